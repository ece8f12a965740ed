// The office's text checks and its one way to print a stored text.
#include "stelle/fach/texte.h"

#include <gtest/gtest.h>

namespace trovik::stelle {
namespace {

TEST(Texte, SteuerzeichenUndSichtbareNamen) {
  struct Fall {
    std::string text;
    bool ohneSteuerzeichen;
    bool sichtbar;
  };
  const Fall faelle[] = {
      {"anna", true, true},
      {"jürgen.m@werk", true, true},
      {"", true, true},
      {"mit leer", true, false},
      {"a\tb", false, false},
      {"a\x1b[2Jb", false, false},
      {"a\x7f", false, false},
      {"a\xc2\x85", false, false},             // U+0085, a C1 control
      {"a\xc2\xa0" "b", true, false},          // no-break space
      {"\xe2\x80\xae" "anna", true, false},    // U+202E right-to-left override
      {"an\xe2\x81\xa6na", true, false},       // U+2066 left-to-right isolate
      {"an\xe2\x81\xa9na", true, false},       // U+2069 pop directional isolate
      {"an\xe2\x80\x8bna", true, false},       // U+200B zero width space
      {"an\xe2\x80\x8fna", true, false},       // U+200F right-to-left mark
      {"an\xef\xbb\xbfna", true, false},       // U+FEFF
      {"\xff", true, false},                   // not UTF-8
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(OhneSteuerzeichen(f.text), f.ohneSteuerzeichen) << Anzeigbar(f.text);
    EXPECT_EQ(Sichtbar(f.text), f.sichtbar) << Anzeigbar(f.text);
  }
}

TEST(Texte, Anzeigbar) {
  const std::pair<std::string, std::string> faelle[] = {
      {"windows 10.0.19045", "windows 10.0.19045"},
      {"Süd \\ Nord", "Süd \\ Nord"},
      {"\x1b]0;titel\x07", "\\x1b]0;titel\\x07"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"x\xc2\x9b" "31m", "x\\u009b31m"},
      {"\xe2\x80\xae" "gpj.exe", "\\u202egpj.exe"},
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(Anzeigbar(ein), aus) << aus;
}

TEST(Texte, Zeiten) {
  EXPECT_EQ(Zeitpunkt(1'771'000'000), "2026-02-13 16:26 UTC");
  EXPECT_EQ(Sekundengenau(1'771'000'007), "2026-02-13 16:26:47 UTC");
  EXPECT_EQ(Datum(1'771'000'000), "2026-02-13 16:26");
  EXPECT_EQ(Tag(1'771'000'000), "2026-02-13");
  EXPECT_EQ(Datum(std::nullopt), "\u2013");
  EXPECT_EQ(Tag(std::nullopt), "\u2013");
}

}  // namespace
}  // namespace trovik::stelle
