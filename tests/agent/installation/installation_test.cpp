// The service's command line and kopiere, on real files (both systems).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agent/dienst/installation.h"
#include "agent/dienst/kopie.h"
#include "hilfe/dateien.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace trovik::dienst {
namespace {

namespace fs = std::filesystem;
using test::Lies;
using test::Schreibe;

TEST(Befehlszeile, QuotingDesProgrammpfads) {
  struct Fall {
    std::string pfad;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {R"(C:\Program Files\trovik\trovik.exe)", R"("C:\Program Files\trovik\trovik.exe")"},
      {R"(C:\trovik\trovik.exe)", R"(C:\trovik\trovik.exe)"},
      {"C:\\mit\tTab\\t.exe", "\"C:\\mit\tTab\\t.exe\""},
      {R"(C:\Pro gramme\)", R"("C:\Pro gramme\\")"},           // before the closing quote
      {R"(C:\Pro gramme\\)", R"("C:\Pro gramme\\\\")"},
      {R"(a\"b)", R"(a\\\"b)"},                                // before a quote: doubled, plus one
      {R"(a "b")", R"("a \"b\"")"},
      {R"(\\server\share\x y\t.exe)", R"("\\server\share\x y\t.exe")"},
      {"", R"("")"},
      {"C:\\Programme\\Zähler.exe", "C:\\Programme\\Zähler.exe"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(ZitiereArgument(f.pfad), f.erwartet) << f.pfad;
  EXPECT_EQ(Befehlszeile(R"(C:\Program Files\trovik\trovik.exe)"),
            R"("C:\Program Files\trovik\trovik.exe" run)");
  EXPECT_EQ(Befehlszeile(R"(C:\t\trovik.exe)"), R"(C:\t\trovik.exe run)");
}

// The value as the session manager keeps it: each text ended by a zero,
// and (unless told otherwise) one more zero that ends the list.
std::u16string Wert(const std::vector<std::u16string>& texte, bool abschluss = true) {
  std::u16string w;
  for (const std::u16string& t : texte) {
    w += t;
    w.push_back(u'\0');
  }
  if (abschluss) w.push_back(u'\0');
  return w;
}

TEST(Umbenennungen, NimmtNurUnsereLoeschungenZurueck) {
  const std::vector<std::string> pfade = {R"(C:\Program Files\trovik\trovik.exe)",
                                          R"(C:\Program Files\trovik)"};
  const std::vector<std::string> ordner = {R"(C:\ProgramData\trovik)"};
  const std::u16string programm = uR"(\??\C:\Program Files\trovik\trovik.exe)";
  const std::u16string ordnerQ = uR"(\??\C:\Program Files\trovik)";
  const std::u16string log = uR"(\??\C:\ProgramData\trovik\agent.log)";
  const std::u16string fremd = uR"(\??\C:\Temp\alt.tmp)";
  // As reports show current Windows writing it for others' files.
  const std::u16string fremdStern = uR"(*1\??\C:\Windows\System32\gamingservicesproxy_e.dll.0)";
  struct Fall {
    const char* name;
    std::u16string ein;
    std::u16string aus;
    std::size_t zurueck;
  };
  const auto bleibt = [](const char* name, std::u16string quelle) {
    return Fall{name, Wert({quelle, u""}), Wert({quelle, u""}), 0};
  };
  const auto geht = [](const char* name, std::u16string quelle) {
    return Fall{name, Wert({quelle, u""}), Wert({}), 1};
  };
  const Fall faelle[] = {
      {"what uninstall leaves: both go, the end stays", Wert({programm, u"", ordnerQ, u""}),
       Wert({}), 2},
      {"foreign entries before and after stay in order",
       Wert({fremd, u"", programm, u"", uR"(\??\C:\a)", uR"(!\??\C:\b)", ordnerQ, u"", fremdStern, u""}),
       Wert({fremd, u"", uR"(\??\C:\a)", uR"(!\??\C:\b)", fremdStern, u""}), 2},
      geht("letter case does not matter", uR"(\??\c:\PROGRAM FILES\TROVIK\Trovik.EXE)"),
      {"the long-path prefix, no prefix, a trailing backslash",
       Wert({uR"(\\?\C:\Program Files\trovik\trovik.exe)", u"", uR"(C:\Program Files\trovik\)", u""}),
       Wert({}), 2},
      // The undocumented form of current Windows: "*", digits, then "\??\".
      {"*1 before program and folder", Wert({uR"(*1\??\C:\Program Files\trovik\trovik.exe)", u"",
                                             uR"(*1\??\C:\Program Files\trovik)", u""}),
       Wert({}), 2},
      geht("*2 before a file of the data folder", uR"(*2\??\C:\ProgramData\trovik\konfig.json)"),
      geht("more digits, other case, trailing backslash", uR"(*12\??\c:\programdata\TROVIK\)"),
      bleibt("* without digits", uR"(*\??\C:\Program Files\trovik\trovik.exe)"),
      bleibt("*1 without \\??\\", uR"(*1C:\Program Files\trovik\trovik.exe)"),
      bleibt("*1 before the long-path prefix", uR"(*1\\?\C:\Program Files\trovik\trovik.exe)"),
      bleibt("a letter among the digits", uR"(*1a\??\C:\Program Files\trovik\trovik.exe)"),
      bleibt("a foreign file in the *1 form", fremdStern),
      // The data folder goes with everything in it, in every form.
      geht("the data folder itself", uR"(\??\C:\ProgramData\trovik)"),
      geht("a file in it", log),
      geht("deeper, long-path prefix", uR"(\\?\C:\ProgramData\trovik\alt\x\y.tmp)"),
      geht("no prefix, other case", uR"(c:\PROGRAMDATA\Trovik\STATUS.JSON)"),
      bleibt("a folder with a longer name", uR"(\??\C:\ProgramData\trovik2\agent.log)"),
      bleibt("a name that only begins the same", uR"(\??\C:\ProgramData\trovik.alt)"),
      bleibt("\"..\" leading out of the data folder", uR"(\??\C:\ProgramData\trovik\..\andere\x)"),
      bleibt("\".\" inside", uR"(\??\C:\ProgramData\trovik\.\agent.log)"),
      {"a rename of the program is no deletion",
       Wert({programm, uR"(\??\C:\woanders.exe)"}), Wert({programm, uR"(\??\C:\woanders.exe)"}), 0},
      {"a rename of a data file is no deletion", Wert({log, uR"(!\??\C:\alt.log)"}),
       Wert({log, uR"(!\??\C:\alt.log)"}), 0},
      {"a file inside the program folder and a folder with a longer name stay",
       Wert({uR"(\??\C:\Program Files\trovik\alt.dll)", u"", uR"(\??\C:\Program Files\trovik2)", u""}),
       Wert({uR"(\??\C:\Program Files\trovik\alt.dll)", u"", uR"(\??\C:\Program Files\trovik2)", u""}),
       0},
      // Sources in no form we know stay as they are.
      bleibt("the prefix alone", uR"(\??\)"),
      bleibt("a relative name", u"trovik.exe"),
      bleibt("a share", uR"(\??\UNC\server\share\trovik\trovik.exe)"),
      bleibt("a volume name", uR"(\??\Volume{0b1c}\ProgramData\trovik\agent.log)"),
      bleibt("a drive without a backslash", uR"(\??\C:ProgramData\trovik)"),
      {"pairs without the zero that ends the list", Wert({fremd, u"", programm, u""}, false),
       Wert({fremd, u""}, false), 1},
      {"a source without a target stays as it is, unit for unit",
       Wert({programm, u"", fremd}, false), Wert({fremd}, false), 1},
      {"a last text without its zero stays",
       Wert({programm, u""}, false) + uR"(\??\C:\halb)", uR"(\??\C:\halb)", 1},
      {"whatever follows the end of the list stays",
       Wert({programm, u""}) + u"Rest" + u'\0', std::u16string(1, u'\0') + u"Rest" + u'\0', 1},
      {"an unpaired surrogate in a foreign name stays unit for unit",
       Wert({std::u16string(uR"(*1\??\C:\x)") + u'\xD800', u"", log, u""}),
       Wert({std::u16string(uR"(*1\??\C:\x)") + u'\xD800', u""}), 1},
      {"an empty value", u"", u"", 0},
      {"only the end of the list", Wert({}), Wert({}), 0},
  };
  for (const Fall& f : faelle) {
    const Umbenennungen u = NimmLoeschungenZurueck(f.ein, pfade, ordner);
    EXPECT_EQ(u.wert, f.aus) << f.name;
    EXPECT_EQ(u.zurueck, f.zurueck) << f.name;
  }
  // Names beyond ASCII compare without regard to case too.
  Umbenennungen u = NimmLoeschungenZurueck(Wert({uR"(\??\C:\ZÄHLER\trovik.exe)", u""}),
                                           {"C:\\Zähler\\trovik.exe"});
  EXPECT_EQ(u.zurueck, 1u);
  u = NimmLoeschungenZurueck(Wert({uR"(*1\??\C:\DATEN ÄÖÜ\agent.log)", u""}), {}, {"C:\\Daten äöü"});
  EXPECT_EQ(u.zurueck, 1u);
}

TEST(Umbenennen, NeuerVersuchNurWoDasAlteProgrammNochEndet) {
  struct Fall {
    const char* name;
    std::vector<std::uint32_t> antworten;  // of the tries in order; the last one repeats
    std::uint32_t ergebnis;
    int versuche;
  };
  const Fall faelle[] = {
      {"at once", {0}, 0, 1},
      {"sharing violation, then free", {32, 32, 0}, 0, 3},
      {"access denied, then free", {5, 0}, 0, 2},
      {"lock violation, then free", {33, 0}, 0, 2},
      {"still held after all tries", {32}, 32, datei::kVersuche},
      {"path not found: no second try", {3}, 3, 1},
      {"disk full after a sharing violation", {32, 112}, 112, 2},
  };
  for (const Fall& f : faelle) {
    int versuche = 0, pausen = 0;
    const std::uint32_t r = datei::Wiederhole(
        [&] {
          const std::size_t i = std::min<std::size_t>(versuche++, f.antworten.size() - 1);
          return f.antworten[i];
        },
        [&] { ++pausen; });
    EXPECT_EQ(r, f.ergebnis) << f.name;
    EXPECT_EQ(versuche, f.versuche) << f.name;
    EXPECT_EQ(pausen, versuche - 1) << f.name;
  }
}

TEST(DienstEntfernen, SchonZumLoeschenVorgemerktGiltAlsEntfernt) {
  EXPECT_TRUE(DienstGiltAlsEntfernt(1072));
  EXPECT_FALSE(DienstGiltAlsEntfernt(5));
  EXPECT_FALSE(DienstGiltAlsEntfernt(1060));
}

TEST(Ausfallregel, DreiNeustarts) {
  EXPECT_EQ(kAusfallregel.zuruecksetzenNachSekunden, 86400u);
  EXPECT_EQ(kAusfallregel.neustartNachMs, (std::array<std::uint32_t, 3>{60000, 300000, 900000}));
}

// ------------------------------------------------------------------ kopiere

class Kopie : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device zufall;
    ordner = fs::temp_directory_path() / ("trovik-kopie-" + std::to_string(zufall()));
    fs::create_directories(ordner);
    // More than one buffer's worth, with every byte value.
    for (int i = 0; i < 200000; ++i) inhalt.push_back(static_cast<char>(i * 7 % 256));
    quelle = ordner / "quelle.exe";
    Schreibe(quelle, inhalt);
  }
  void TearDown() override {
    std::error_code e;
    fs::remove_all(ordner, e);
  }
  std::string S(const fs::path& p) const { return p.string(); }

  fs::path ordner, quelle;
  std::string inhalt;
};

TEST_F(Kopie, NeuesUndErsetztesZiel) {
  const fs::path ziel = ordner / "ziel.exe";
  ASSERT_TRUE(kopiere(S(quelle), S(ziel), 0755));
  EXPECT_EQ(Lies(ziel), inhalt);
  EXPECT_FALSE(fs::exists(S(ziel) + ".neu"));

  Schreibe(ziel, "alte Fassung, länger als nichts");
  ASSERT_TRUE(kopiere(S(quelle), S(ziel), 0755));
  EXPECT_EQ(Lies(ziel), inhalt);
  EXPECT_FALSE(fs::exists(S(ziel) + ".neu"));

  // A ".neu" file left by an earlier failed rename is simply overwritten.
  Schreibe(S(ziel) + ".neu", "Rest");
  ASSERT_TRUE(kopiere(S(quelle), S(ziel), 0755));
  EXPECT_EQ(Lies(ziel), inhalt);
  EXPECT_FALSE(fs::exists(S(ziel) + ".neu"));

  const fs::path leer = ordner / "leer";
  Schreibe(leer, "");
  ASSERT_TRUE(kopiere(S(leer), S(ziel), 0755));
  EXPECT_EQ(Lies(ziel), "");
}

#ifndef _WIN32
TEST_F(Kopie, Rechte) {
  const mode_t alt = ::umask(022);
  const fs::path ziel = ordner / "ziel";
  ASSERT_TRUE(kopiere(S(quelle), S(ziel), 0755));
  struct stat st {};
  ASSERT_EQ(::stat(S(ziel).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::umask(alt);
}
#endif

// The same file under another name is left alone. A folder at the place of
// the ".neu" file makes any attempt to copy fail, so success shows that
// nothing was tried.
TEST_F(Kopie, DieselbeDateiWirdNichtKopiert) {
  struct Fall {
    const char* name;
    fs::path ziel;
  };
  std::vector<Fall> faelle = {
      {"derselbe Pfad", quelle},
      {"mit . und ..", ordner / "x" / ".." / "." / "quelle.exe"},
  };
  fs::create_directories(ordner / "x");
#ifdef _WIN32
  faelle.push_back({"andere Schreibung", ordner / "QUELLE.EXE"});
#else
  fs::create_symlink(quelle, ordner / "verweis.exe");
  faelle.push_back({"über einen Verweis", ordner / "verweis.exe"});
#endif
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::create_directory(S(f.ziel) + ".neu");
    const auto e = kopiere(S(quelle), S(f.ziel), 0755);
    EXPECT_TRUE(e) << e.error().Text();
    EXPECT_EQ(Lies(quelle), inhalt);
    fs::remove(S(f.ziel) + ".neu");
  }
  // The same check in the other direction proves the trick: another file
  // does get copied, and the folder in the way makes that fail.
  const fs::path anderes = ordner / "anderes.exe";
  fs::create_directory(S(anderes) + ".neu");
  EXPECT_FALSE(kopiere(S(quelle), S(anderes), 0755));
}

TEST_F(Kopie, FehlerUndDerNeuDatei) {
  const fs::path ziel = ordner / "ziel.exe";
  struct Fall {
    const char* name;
    std::function<void()> vorher;
    fs::path quelle;
    bool neuBleibt;
  };
  const Fall faelle[] = {
      // Nothing to read: ends before anything is written.
      {"Quelle fehlt", [] {}, ordner / "fehlt.exe", false},
#ifndef _WIN32
      // Opens, but reading fails: the ".neu" file is made and removed again.
      {"Quelle ist ein Ordner", [&] { fs::create_directories(ordner / "ordner"); },
       ordner / "ordner", false},
#endif
      // The copy is complete but cannot take the target's place.
      {"Ziel ist ein Ordner mit Inhalt",
       [&] {
         fs::create_directories(ziel);
         Schreibe(ziel / "drin", "x");
       },
       quelle, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    f.vorher();
    const auto e = kopiere(S(f.quelle), S(ziel), 0755);
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().Text().find(f.neuBleibt ? S(ziel) + ".neu" : S(f.quelle)),
              std::string::npos)
        << e.error().Text();
    EXPECT_EQ(fs::exists(S(ziel) + ".neu"), f.neuBleibt);
    if (f.neuBleibt) {
      EXPECT_EQ(Lies(S(ziel) + ".neu"), inhalt);
    }
  }
}

}  // namespace
}  // namespace trovik::dienst
