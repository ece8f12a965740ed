// File-name patterns and Windows' path rules.
#include <gtest/gtest.h>

#include "agent/programme/intern.h"
#include "agent/programme/pfad.h"
#include "agent/programme/programme.h"
#include "agent/programme/testbaum.h"

namespace trovik::programme {
namespace {

using Pfade = std::vector<std::string>;

TEST(Muster, SternPasstInnerhalbEinesElements) {
  struct {
    std::string_view muster, name;
    bool posix, windows;
  } const faelle[] = {
      {"*", "Anna", true, true},
      {"*", ".versteckt", true, true},
      {"*", "", true, true},
      {"A*", "Anna", true, true},
      {"a*", "Anna", false, true},  // Windows names have no letter case
      {"*nn*", "Anna", true, true},
      {"A*a", "Anna", true, true},
      {"A*a", "Ann", false, false},
      {"*a*a*", "Anna", false, true},
      {"**", "x", true, true},
      {"B*t", "Bert", true, true},
      {"B*t", "Berta", false, false},
      {"Cä*", "Cäsar", true, true},
      {"CÄ*", "cäsar", false, true},
      {"[a]", "[a]", true, true},  // no character classes
      {"[a]", "a", false, false},
      {"?", "a", false, false},    // "?" is no wildcard
      {"Anna", "Anna", true, true},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(PasstElement(f.muster, f.name, pfad::Stil::posix), f.posix) << f.muster << " " << f.name;
    EXPECT_EQ(PasstElement(f.muster, f.name, pfad::Stil::windows), f.windows) << f.muster << " " << f.name;
  }
}

TEST(Muster, TrefferInAufsteigenderNamensfolge) {
  test::Baum b;
  for (const char* p : {"Users/b/AppData/Local", "Users/A/AppData/Local", "Users/a/AppData/Local",
                        "Users/.x/AppData/Local", "Users/Z/AppData/Local/Programs", "Users/ohne/AppData"}) {
    b.Ordner(p);
  }
  b.Datei("Users/datei");
  const std::string rest = std::string(1, pfad::kStil == pfad::Stil::windows ? '\\' : '/') + "AppData" +
                           (pfad::kStil == pfad::Stil::windows ? "\\" : "/") + "Local";
  Pfade erwartet;
  // Byte order of the names: ".x" < "A" < "Z" < "a" < "b". (On Windows "A"
  // and "a" cannot both exist, so that check is POSIX-only below.)
  for (const char* n : {".x", "A", "Z", "a", "b"}) erwartet.push_back(b.Pfad(std::string("Users/") + n) + rest);
  const Pfade treffer = Erweitere(b.Pfad("Users/*/AppData/Local"));
  if (pfad::kStil == pfad::Stil::posix) {
    EXPECT_EQ(treffer, erwartet);
  } else {
    ASSERT_EQ(treffer.size(), 4u);
    EXPECT_EQ(treffer[0], erwartet[0]);
    EXPECT_EQ(treffer[1], erwartet[1]);
    EXPECT_EQ(treffer[2], erwartet[2]);
    EXPECT_EQ(treffer[3], erwartet[4]);
  }
}

TEST(Muster, SternUeberschreitetKeinenTrenner) {
  test::Baum b;
  b.Ordner("Users/Anna/AppData/Local");
  b.Ordner("Users/Bert/Neu/AppData/Local");
  EXPECT_EQ(Erweitere(b.Pfad("Users/*/AppData/Local")), Pfade{b.Pfad("Users/Anna/AppData/Local")});
  EXPECT_EQ(Erweitere(b.Pfad("*/AppData")), Pfade{});
  EXPECT_EQ(Erweitere(b.Pfad("Users/*/*/AppData/Local")), Pfade{b.Pfad("Users/Bert/Neu/AppData/Local")});
  EXPECT_EQ(Erweitere(b.Pfad("Users/B*/*/*/L*")), Pfade{b.Pfad("Users/Bert/Neu/AppData/Local")});
}

TEST(Muster, OhneSternBeiDemSichSelbst) {
  test::Baum b;
  b.Datei("Programme/a.exe");
  struct {
    std::string muster;
    Pfade erwartet;
  } const faelle[] = {
      {b.Pfad("Programme"), {b.Pfad("Programme")}},
      {b.Pfad("Programme/a.exe"), {b.Pfad("Programme/a.exe")}},
      {b.Pfad("Programme/b.exe"), {}},
      {b.Pfad("Fehlt/*"), {}},
      {b.Pfad("Programme/*.exe"), {b.Pfad("Programme/a.exe")}},
      {b.Pfad("Programme/*.dll"), {}},
      {"", {}},
      {std::string("Programme\0*", 11), {}},
  };
  for (const auto& f : faelle) EXPECT_EQ(Erweitere(f.muster), f.erwartet) << f.muster;
}

TEST(Pfad, WindowsRegeln) {
  struct {
    std::string ein, aus;
  } const faelle[] = {
      {"C:\\Program Files", "C:\\Program Files"},
      {"C:\\Program Files\\", "C:\\Program Files"},
      {"C:/a//b/./c/..", "C:\\a\\b"},
      {"C:\\..\\a", "C:\\a"},
      {"E:\\\\Users", "E:\\Users"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:", "C:."},
      {"", "."},
      {"\\", "\\"},
  };
  for (const auto& f : faelle) EXPECT_EQ(pfad::Bereinige(f.ein), f.aus) << f.ein;

  EXPECT_EQ(pfad::Verbinde({"C:\\", "Users", "*", "AppData"}), "C:\\Users\\*\\AppData");
  EXPECT_EQ(pfad::Verbinde({"C:", "Users"}), "C:Users");
  EXPECT_EQ(pfad::Verbinde({"", "C:\\x", "", "y"}), "C:\\x\\y");
  EXPECT_EQ(pfad::Verbinde({"\\", "server", "share"}), "\\server\\share");  // never a share by accident
  EXPECT_EQ(pfad::Verbinde({"\\\\server\\share", "x"}), "\\\\server\\share\\x");
  EXPECT_EQ(pfad::Verbinde({}), "");
}

TEST(Pfad, ZerlegeNachStil) {
  struct {
    std::string muster;
    pfad::Stil stil;
    std::string anfang;
    std::vector<std::string> teile;
  } const faelle[] = {
      {"C:\\Users\\*\\AppData", pfad::Stil::windows, "C:\\", {"Users", "*", "AppData"}},
      {"C:/Users//*/", pfad::Stil::windows, "C:/", {"Users", "*"}},
      {"\\\\srv\\f\\*", pfad::Stil::windows, "\\\\srv\\f\\", {"*"}},
      {"C:*", pfad::Stil::windows, "C:", {"*"}},
      {"*\\x", pfad::Stil::windows, "", {"*", "x"}},
      {"/home/*/.local", pfad::Stil::posix, "/", {"home", "*", ".local"}},
      {"a\\b/*", pfad::Stil::posix, "", {"a\\b", "*"}},
  };
  for (const auto& f : faelle) {
    const pfad::Zerlegt z = pfad::Zerlege(f.muster, f.stil);
    EXPECT_EQ(z.anfang, f.anfang) << f.muster;
    EXPECT_EQ(z.teile, f.teile) << f.muster;
  }
}

}  // namespace
}  // namespace trovik::programme
