// The service's command line and kopiere, on real files (both systems).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "dienst/installation.h"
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
