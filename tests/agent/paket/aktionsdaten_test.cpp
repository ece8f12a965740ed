// The data the package's custom actions hand on, and the command lines they
// run.
#include "agent/paket/aktionsdaten.h"

#include <gtest/gtest.h>

namespace trovik::paket {
namespace {

TEST(Aktionsdaten, FelderUeberlebenJedesZeichen) {
  const std::vector<std::vector<std::string>> faelle = {
      {},
      {""},
      {"", "", ""},
      {"C:\\Program Files\\trovik\\trovik.exe"},
      // Separators, digits and colons inside a field must not split or shift it.
      {"3:abc", "12:", ":", "0:"},
      {"schlüssel mit ümlaut", std::string("nul\0mitte", 9), "zeile\numbruch"},
      {std::string(5000, 'x'), "y"},
  };
  for (const auto& felder : faelle) {
    auto zurueck = Entpacke(Packe(felder));
    ASSERT_TRUE(zurueck.has_value());
    EXPECT_EQ(*zurueck, felder);
  }
}

TEST(Aktionsdaten, KaputteDatenWerdenAbgelehnt) {
  for (const std::string_view kaputt : {":", "a:b", "3:ab", "-1:a", "+1:a", "1a:b", "5", "2:ab3:",
                                        "99999999999999999999999:a"}) {
    EXPECT_FALSE(Entpacke(kaputt).has_value()) << kaputt;
  }
}

TEST(Aktionsdaten, AngabenHinUndZurueck) {
  Angaben a{"C:\\Program Files\\trovik\\trovik.exe", "https://a.example/x", "D:\\s.txt",
            "geheim", "1", true};
  auto b = EntpackeAngaben(PackeAngaben(a));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->programm, a.programm);
  EXPECT_EQ(b->url, a.url);
  EXPECT_EQ(b->schluesselDatei, a.schluesselDatei);
  EXPECT_EQ(b->schluessel, a.schluessel);
  EXPECT_EQ(b->httpErlauben, a.httpErlauben);
  EXPECT_TRUE(b->vorherLeer);

  a.vorherLeer = false;
  EXPECT_FALSE(EntpackeAngaben(PackeAngaben(a))->vorherLeer);
  // Wrong number of fields, no program, an unknown flag.
  EXPECT_FALSE(EntpackeAngaben(Packe({"p", "u", "d", "s", "h"})).has_value());
  EXPECT_FALSE(EntpackeAngaben(Packe({"", "u", "d", "s", "h", ""})).has_value());
  EXPECT_FALSE(EntpackeAngaben(Packe({"p", "u", "d", "s", "h", "ja"})).has_value());
}

TEST(Aktionsdaten, Installationsaufruf) {
  const std::string programm = "C:\\Program Files\\trovik\\trovik.exe";
  const std::string p = "\"" + programm + "\"";
  struct Fall {
    Angaben angaben;
    std::string aufruf;
  };
  const std::vector<Fall> faelle = {
      // Nothing given: the update path.
      {{programm, "", "", "", "", false}, p + " install"},
      {{programm, "https://as.example", "", "", "", false},
       p + " install --url=https://as.example"},
      // The key never appears; it goes through the environment.
      {{programm, "https://as.example", "", "geheim", "", false},
       p + " install --url=https://as.example"},
      {{programm, "http://10.0.0.1", "C:\\Schlüssel ordner\\k.txt", "", "1", false},
       p + " install --url=http://10.0.0.1 \"--schluessel-datei=C:\\Schlüssel ordner\\k.txt\""
           " --http-erlauben=1"},
      // A value that looks like an option stays the value of its own option;
      // quotes are escaped by the Windows rules.
      {{programm, "--schluessel=x", "", "", "", false}, p + " install --url=--schluessel=x"},
      {{programm, "a\"b c\\", "", "", "", false}, p + " install \"--url=a\\\"b c\\\\\""},
      // A wrong switch value goes to trovik, which names it in its error.
      {{programm, "", "", "", "ja", false}, p + " install --http-erlauben=ja"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Installationsaufruf(f.angaben), f.aufruf);
}

TEST(Aktionsdaten, Entfernungsaufruf) {
  EXPECT_EQ(Entfernungsaufruf("C:\\Windows\\Temp\\trovik-{1}\\trovik.exe"),
            "C:\\Windows\\Temp\\trovik-{1}\\trovik.exe uninstall");
  EXPECT_EQ(Entfernungsaufruf("C:\\Users\\Ad Min\\Temp\\trovik.exe"),
            "\"C:\\Users\\Ad Min\\Temp\\trovik.exe\" uninstall");
}

// The block handed to install and uninstall: sorted by name as CreateProcess
// requires (upper case, then unit order, no locale), the key variable only
// as given.
std::u16string Block(const std::vector<std::u16string>& eintraege) {
  std::u16string b;
  for (const auto& e : eintraege) {
    b += e;
    b.push_back(u'\0');
  }
  b.push_back(u'\0');
  if (b.size() == 1) b.push_back(u'\0');
  return b;
}

TEST(Umgebung, SortiertNachNamenOhneFallUndOhneGebietsschema) {
  struct Fall {
    const char* name;
    std::vector<std::u16string> alt;
    std::u16string zusatz;
    std::vector<std::u16string> erwartet;
  };
  const Fall faelle[] = {
      {"unsorted", {u"windir=C:\\Windows", u"ALLUSERSPROFILE=C:\\ProgramData", u"Path=C:\\x"}, u"",
       {u"ALLUSERSPROFILE=C:\\ProgramData", u"Path=C:\\x", u"windir=C:\\Windows"}},
      // Lower case would put "B" before "a".
      {"letter case ignored", {u"c=3", u"B=2", u"a=1"}, u"", {u"a=1", u"B=2", u"c=3"}},
      // Upper case: "_" (0x5F) comes after "E" (0x45); in lower case it would
      // come before "e" (0x65).
      {"underscore after letters", {u"PATH_X=1", u"pathext=.EXE"}, u"",
       {u"pathext=.EXE", u"PATH_X=1"}},
      // By name: "A" is shorter than "A1"; by the whole text "A1=" would come
      // first, "1" (0x31) being smaller than "=" (0x3D).
      {"the name alone decides", {u"A1=2", u"A-B=3", u"A=1"}, u"", {u"A=1", u"A-B=3", u"A1=2"}},
      {"hidden drive entries keep their leading =", {u"Path=x", u"=C:=C:\\t", u"=::=::\\"}, u"",
       {u"=::=::\\", u"=C:=C:\\t", u"Path=x"}},
      {"equal names keep their order", {u"x=2", u"X=1"}, u"", {u"x=2", u"X=1"}},
      {"Latin-1 in upper case", {u"\u00e9t\u00e9=1", u"Zeit=2", u"\u00c9T\u00c9X=3"}, u"",
       {u"Zeit=2", u"\u00e9t\u00e9=1", u"\u00c9T\u00c9X=3"}},
      // The key variable: every earlier one goes, whatever its case; the
      // given one takes its place in the order.
      {"key added in order",
       {u"USERNAME=SYSTEM", u"trovik_schluessel=alt", u"TMP=C:\\t", u"TROVIK_SCHLUESSELX=bleibt"},
       u"TROVIK_SCHLUESSEL=neu",
       {u"TMP=C:\\t", u"TROVIK_SCHLUESSEL=neu", u"TROVIK_SCHLUESSELX=bleibt", u"USERNAME=SYSTEM"}},
      {"key removed when none is given", {u"TROVIK_SCHLUESSEL=alt", u"A=1"}, u"", {u"A=1"}},
      {"nothing at all", {}, u"", {}},
      {"only the key", {}, u"TROVIK_SCHLUESSEL=k", {u"TROVIK_SCHLUESSEL=k"}},
  };
  std::vector<std::pair<const char*, VergleicheNamen>> vergleiche = {
      {"portable", &VergleicheOhneFall}};
#ifdef _WIN32
  vergleiche.push_back({"CompareStringOrdinal", &VergleicheWieWindows});
#endif
  for (const auto& [art, v] : vergleiche) {
    for (const Fall& f : faelle) {
      EXPECT_EQ(Umgebungsblock(Block(f.alt), u"TROVIK_SCHLUESSEL", f.zusatz, v), Block(f.erwartet))
          << art << ": " << f.name;
    }
  }
  // A block without its final zero (cut short) loses nothing it holds.
  EXPECT_EQ(Umgebungsblock(std::u16string(u"b=2\0a=1", 7), u"TROVIK_SCHLUESSEL", u"",
                           &VergleicheOhneFall),
            Block({u"a=1", u"b=2"}));
}

}  // namespace
}  // namespace trovik::paket
