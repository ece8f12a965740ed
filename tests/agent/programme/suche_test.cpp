// The walk over real folder trees, natively and under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/programme/intern.h"
#include "agent/programme/programme.h"
#include "agent/programme/testbaum.h"

namespace trovik::programme {
namespace {

using Namen = std::set<std::string>;

bool JedesDing(std::string_view, bool) { return true; }

TEST(Suche, TiefeGiltJeWurzel) {
  test::Baum b;
  b.Datei("pf/a.exe");
  b.Datei("pf/l1/b.exe");
  b.Datei("pf/l1/l2/c.exe");
  b.Datei("pf/l1/l2/l3/d.exe");
  b.Datei("pf/l1/l2/l3/l4/e.exe");
  const Namen gesucht = {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"};
  struct {
    std::vector<Wurzel> wurzeln;
    Namen erwartet;
  } const faelle[] = {
      {{{b.Pfad("pf"), 0}}, {"a.exe"}},
      {{{b.Pfad("pf"), 1}}, {"a.exe", "b.exe"}},
      {{{b.Pfad("pf"), 2}}, {"a.exe", "b.exe", "c.exe"}},
      // A program folder, a vendor, a product and one folder more.
      {{{b.Pfad("pf"), 3}}, {"a.exe", "b.exe", "c.exe", "d.exe"}},
      {{{b.Pfad("pf"), -1}}, {"a.exe"}},  // below 0 acts as 0
      // Each root keeps its own depth, also where the trees overlap.
      {{{b.Pfad("pf"), 0}, {b.Pfad("pf/l1/l2"), 1}}, {"a.exe", "c.exe", "d.exe"}},
      {{{b.Pfad("pf/l1/l2/l3/l4"), 0}, {b.Pfad("fehlt"), 3}, {b.Pfad("pf/l1"), 0}}, {"b.exe", "e.exe"}},
      {{}, {}},
  };
  for (const auto& f : faelle) {
    std::string was;
    for (const auto& w : f.wurzeln) was += w.Pfad + ":" + std::to_string(w.Tiefe) + " ";
    EXPECT_EQ(Suche(f.wurzeln, gesucht, Passt), f.erwartet) << was;
  }
}

TEST(Suche, NamenInJederSchreibungKommenKleinZurueck) {
  test::Baum b;
  b.Datei("pf/ChatGPT.EXE");
  b.Datei("pf/Vendor/Claude.Exe");
  b.Datei("pf/Vendor/Tool/ÄRGER.EXE");
  b.Datei("pf/Other/chatgpt.exe");  // the same name twice is one name
  const Namen gefunden =
      Suche({{b.Pfad("pf"), 3}}, {"chatgpt.exe", "claude.exe", "ärger.exe", "fehlt.exe"}, Passt);
  EXPECT_EQ(gefunden, (Namen{"chatgpt.exe", "claude.exe", "ärger.exe"}));
  // The wanted set is compared with lower-case names, so only its
  // lower-case entries can ever be found.
  EXPECT_EQ(Suche({{b.Pfad("pf"), 3}}, {"ChatGPT.EXE"}, Passt), Namen{});
}

TEST(Suche, OrdnerMitProgrammnamenWirdBetretenAberNichtGemeldet) {
  test::Baum b;
  b.Datei("pf/Tool.exe/inner.exe");
  b.Datei("pf/echt.exe");
  const Namen gesucht = {"tool.exe", "inner.exe", "echt.exe"};
  EXPECT_EQ(Suche({{b.Pfad("pf"), 1}}, gesucht, Passt), (Namen{"echt.exe", "inner.exe"}));
  // The test sees the folder as a folder: a test that takes folders too reports it.
  EXPECT_EQ(Suche({{b.Pfad("pf"), 1}}, gesucht, JedesDing), gesucht);
  // Without depth left it is looked at but not entered.
  EXPECT_EQ(Suche({{b.Pfad("pf"), 0}}, gesucht, Passt), Namen{"echt.exe"});
}

TEST(Suche, TestErhaeltKleinenNamenUndOrdnerflag) {
  test::Baum b;
  b.Ordner("pf/Mappe.EXE");
  b.Datei("pf/Datei.EXE");
  std::vector<std::pair<std::string, bool>> gesehen;
  Suche({{b.Pfad("pf"), 0}}, {"mappe.exe", "datei.exe"}, [&](std::string_view n, bool ordner) {
    gesehen.emplace_back(n, ordner);
    return false;
  });
  // Ascending name order of the listing: "Datei.EXE" before "Mappe.EXE".
  EXPECT_EQ(gesehen, (std::vector<std::pair<std::string, bool>>{{"datei.exe", false}, {"mappe.exe", true}}));
}

TEST(Suche, AppOrdnerWerdenNichtBetreten) {
  test::Baum b;
  b.Datei("pf/Foo.APP/x.exe");
  b.Datei("pf/bar.app/y.exe");
  b.Datei("pf/app/z.exe");
  b.Datei("pf/notapp/w.exe");
  b.Datei("pf/v.app.d/u.exe");
  b.Datei("pf/datei.app");
  const Namen gesucht = {"x.exe", "y.exe", "z.exe", "w.exe", "u.exe", "foo.app", "datei.app"};
  EXPECT_EQ(Suche({{b.Pfad("pf"), 3}}, gesucht, Passt), (Namen{"u.exe", "w.exe", "z.exe"}));
  // A ".app" folder is still an entry: it is looked at, only not entered.
  EXPECT_EQ(Suche({{b.Pfad("pf"), 3}}, gesucht, JedesDing),
            (Namen{"datei.app", "foo.app", "u.exe", "w.exe", "z.exe"}));
}

TEST(Suche, BudgetEndetMittenImOrdner) {
  test::Baum b;
  // In name order: a (1), a/1.exe a/2.exe a/3.exe (2-4), b.exe (5), c.exe (6).
  b.Datei("r1/a/1.exe");
  b.Datei("r1/a/2.exe");
  b.Datei("r1/a/3.exe");
  b.Datei("r1/b.exe");
  b.Datei("r1/c.exe");
  // A second root shares the budget: d.exe (7), e.exe (8).
  b.Datei("r2/d.exe");
  b.Datei("r2/e.exe");
  const std::vector<Wurzel> wurzeln = {{b.Pfad("r1"), 1}, {b.Pfad("r2"), 0}};
  const Namen gesucht = {"1.exe", "2.exe", "3.exe", "b.exe", "c.exe", "d.exe", "e.exe"};
  struct {
    std::int64_t budget;
    Namen erwartet;
  } const faelle[] = {
      {-1, {}},
      {0, {}},
      {1, {}},
      {3, {"1.exe", "2.exe"}},
      {4, {"1.exe", "2.exe", "3.exe"}},
      {5, {"1.exe", "2.exe", "3.exe", "b.exe"}},
      {7, {"1.exe", "2.exe", "3.exe", "b.exe", "c.exe", "d.exe"}},
      {8, gesucht},
      {kBudget, gesucht},
  };
  for (const auto& f : faelle) EXPECT_EQ(Suche(wurzeln, gesucht, Passt, f.budget), f.erwartet) << f.budget;
}

TEST(Suche, LeereMengeFindetNichts) {
  test::Baum b;
  b.Datei("pf/a.exe");
  int aufrufe = 0;
  EXPECT_EQ(Suche({{b.Pfad("pf"), 3}}, {}, [&](std::string_view, bool) { return ++aufrufe > 0; }), Namen{});
  EXPECT_EQ(aufrufe, 0);
}

TEST(Suche, FehlendeUndUnlesbareWurzelnWerdenUebersprungen) {
  test::Baum b;
  b.Datei("pf/a.exe");
  b.Datei("eine-datei.exe");
  const std::vector<Wurzel> wurzeln = {
      {"", 3},                          // malformed pattern
      {std::string("x\0y", 3), 3},      // malformed pattern
      {b.Pfad("fehlt"), 3},             // missing
      {b.Pfad("eine-datei.exe"), 3},    // not a folder
      {b.Pfad("fehlt/*/x"), 3},         // no match
      {b.Pfad("pf"), 3},
  };
  EXPECT_EQ(Suche(wurzeln, {"a.exe", "eine-datei.exe"}, Passt), Namen{"a.exe"});
  EXPECT_EQ(Suche(wurzeln, {"a.exe"}, programme::Test{}), Namen{});  // no test: nothing passes
}

TEST(Suche, ProfilmusterWirdFuerJedesProfilDurchsucht) {
  test::Baum b;
  b.Datei("Users/Anna/AppData/Local/Programs/Tool/anna.exe");
  b.Datei("Users/Bert/AppData/Local/Programs/bert.exe");
  b.Datei("Users/Bert/AppData/Local/Microsoft/WindowsApps/alias.exe");
  b.Datei("Users/Bert/AppData/Local/Microsoft/WindowsApps/Paket/tief.exe");
  b.Datei("Users/Cäsar/zu-flach.exe");
  const std::string profile = b.Pfad("Users/*/AppData/Local");
  const std::vector<Wurzel> wurzeln = {
      {b.Pfad("Users/*/AppData/Local/Programs"), 2},
      {b.Pfad("Users/*/AppData/Local/Microsoft/WindowsApps"), 0},
  };
  EXPECT_EQ(Suche(wurzeln, {"anna.exe", "bert.exe", "alias.exe", "tief.exe", "zu-flach.exe"}, Passt),
            (Namen{"alias.exe", "anna.exe", "bert.exe"}));
  // The Local folder itself with depth 2 looks into Programs\Tool and
  // Microsoft\WindowsApps, not into WindowsApps\Paket.
  EXPECT_EQ(Suche({{profile, 2}}, {"anna.exe", "bert.exe", "alias.exe", "tief.exe"}, Passt),
            (Namen{"alias.exe", "anna.exe", "bert.exe"}));
}

TEST(Passt, NurDateienMitExeEndung) {
  struct {
    std::string_view name;
    bool ordner, erwartet;
  } const faelle[] = {
      {"chatgpt.exe", false, true}, {"chatgpt.exe", true, false}, {".exe", false, true},
      {"exe", false, false},        {"a.exe.lnk", false, false},  {"a.EXE", false, false},
      {"a.ex", false, false},       {"", false, false},
  };
  for (const auto& f : faelle) EXPECT_EQ(Passt(f.name, f.ordner), f.erwartet) << f.name << " " << f.ordner;
}

}  // namespace
}  // namespace trovik::programme
