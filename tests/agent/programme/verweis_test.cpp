// Links are never entered by the walk. Natively the test makes its own
// links; under Wine a program cannot make one (CreateSymbolicLinkW creates
// nothing there), so the fixture verweise.sh makes the same tree from the
// Linux side inside the prefix's drive C, where Wine lists each link as a
// directory with a reparse point.
#include <gtest/gtest.h>

#include <memory>

#include "agent/programme/programme.h"
#include "agent/programme/testbaum.h"

namespace trovik::programme {
namespace {

using Namen = std::set<std::string>;

// ziel/drinnen.exe, ziel/tief/tiefer.exe, baum/echt/echt.exe,
// baum/verweis -> ziel, baum/kreis -> baum (a circle).
class Verweisbaum {
 public:
  Verweisbaum() {
#ifdef _WIN32
    wurzel_ = "C:\\trovik-verweis";
#else
    baum_ = std::make_unique<test::Baum>();
    baum_->Datei("ziel/drinnen.exe");
    baum_->Datei("ziel/tief/tiefer.exe");
    baum_->Datei("baum/echt/echt.exe");
    baum_->Verweis("baum/verweis", "../ziel");
    baum_->Verweis("baum/kreis", "../baum");
    wurzel_ = baum_->Wurzel();
#endif
  }
  std::string Pfad(std::string_view relativ) const {
    std::string p = wurzel_;
    for (char c : relativ) p += c == '/' ? kTrenner : c;
    return p;
  }

 private:
#ifdef _WIN32
  static constexpr char kTrenner = '\\';
#else
  static constexpr char kTrenner = '/';
#endif
  std::unique_ptr<test::Baum> baum_;
  std::string wurzel_;
};

const Namen kGesucht = {"drinnen.exe", "tiefer.exe", "echt.exe", "verweis", "kreis"};

TEST(Verweise, WerdenAngesehenAberNichtBetreten) {
  const Verweisbaum v;
  ASSERT_EQ(Erweitere(v.Pfad("/ziel/drinnen.exe")).size(), 1u) << "Baum fehlt: " << v.Pfad("");
  EXPECT_EQ(Suche({{v.Pfad("/baum"), 5}}, kGesucht, Passt), Namen{"echt.exe"});
  // The links are entries of the listing like any other.
  EXPECT_EQ(Suche({{v.Pfad("/baum"), 5}}, kGesucht, [](std::string_view, bool) { return true; }),
            (Namen{"echt.exe", "kreis", "verweis"}));
}

TEST(Verweise, WindowsMeldetVerzeichnisverweisAlsOrdner) {
  const Verweisbaum v;
  bool ordner = false;
  Suche({{v.Pfad("/baum"), 0}}, {"verweis"}, [&](std::string_view, bool o) { return ordner = o; });
#ifdef _WIN32
  EXPECT_TRUE(ordner);  // a directory link: DIRECTORY with REPARSE_POINT
#else
  EXPECT_FALSE(ordner);  // readdir says "link" and no more
#endif
}

TEST(Verweise, WurzelUndMusterWerdenGeoeffnetWieBenannt) {
  const Verweisbaum v;
  // A root that is itself a link is opened as named; below it no link is followed.
  EXPECT_EQ(Suche({{v.Pfad("/baum/verweis"), 1}}, kGesucht, Passt), (Namen{"drinnen.exe", "tiefer.exe"}));
  // So is each match of a pattern; "kreis" leads back into baum, whose own
  // links are then not entered.
  EXPECT_EQ(Suche({{v.Pfad("/baum/*"), 0}}, kGesucht, Passt), (Namen{"drinnen.exe", "echt.exe"}));
}

}  // namespace
}  // namespace trovik::programme
