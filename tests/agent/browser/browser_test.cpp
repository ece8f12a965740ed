// The decision rule, the patterns of the installed test, and the check over
// real trees (natively with the Linux build's reader, which finds no policy).
#include <gtest/gtest.h>

#include <map>

#include "agent/browser/browser.h"
#include "hilfe/vektoren.h"
#include "agent/programme/testbaum.h"

namespace trovik::browser {
namespace {

TEST(Einstufung, NachVektoren) {
  for (const auto& f : test::LadeFaelle("einstufung.json")) {
    const json::Wert& e = f.eingabe;
    const bool gelesen = test::Member(e, "gelesen").wahr;
    const std::int64_t wert = std::stoll(test::Member(e, "wert").text);
    EXPECT_EQ(Einstufung(gelesen, wert, test::Member(e, "text").text), f.erwartet.text) << f.name;
  }
}

TEST(Einstufung, Entscheidungstabelle) {
  struct {
    bool gelesen;
    std::int64_t wert;
    std::string_view text, erwartet;
  } const faelle[] = {
      {false, 0, "", "eigen"},          // key missing, or the integer absent
      {false, 0, "off", "eigen"},
      {true, 1, "", "eigen"},           // own client on
      {true, 1, "off", "eigen"},
      {true, -1, "off", "eigen"},
      {true, 0, "", "windows"},         // DNS over HTTPS absent or empty
      {true, 0, "off", "windows"},
      {true, 0, "Off", "eigen"},        // only the exact word
      {true, 0, "OFF", "eigen"},
      {true, 0, " off", "eigen"},
      {true, 0, "secure", "eigen"},
      {true, 0, "automatic", "eigen"},
      {true, 0, std::string_view("off\0", 4), "eigen"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Einstufung(f.gelesen, f.wert, f.text), f.erwartet)
        << f.gelesen << " " << f.wert << " \"" << f.text << "\"";
  }
}

programme::Umgebung AusFall(const json::Wert& env) {
  std::map<std::string, std::string, std::less<>> werte;
  for (const auto& [k, v] : env.member) werte[k] = v.text;
  return [werte](std::string_view name) {
    const auto it = werte.find(name);
    return it == werte.end() ? std::string() : it->second;
  };
}

TEST(Tabelle, MusterNachVektoren) {
  for (const auto& f : test::LadeFaelle("paths.json", "browser_muster")) {
    const std::vector<std::string> wurzeln = ProgrammWurzelnAus(AusFall(test::Member(f.eingabe, "env")));
    std::map<std::string, std::vector<std::string>> muster;
    for (const Browser& b : Tabelle()) muster[std::string(b.schluessel)] = Muster(b, wurzeln, programme::pfad::Stil::windows);
    std::map<std::string, std::vector<std::string>> erwartet;
    for (const auto& [k, v] : f.erwartet.member) {
      for (const json::Wert& m : v.elemente) erwartet[k].push_back(m.text);
    }
    EXPECT_EQ(muster, erwartet) << f.name;
  }
}

TEST(Tabelle, EdgeDannChrome) {
  ASSERT_EQ(Tabelle().size(), 2u);
  EXPECT_EQ(Tabelle()[0].schluessel, "edge");
  EXPECT_EQ(Tabelle()[0].richtlinie, "SOFTWARE\\Policies\\Microsoft\\Edge");
  EXPECT_EQ(Tabelle()[1].schluessel, "chrome");
  EXPECT_EQ(Tabelle()[1].richtlinie, "SOFTWARE\\Policies\\Google\\Chrome");
}

// Program roots below a test tree: two program folders and the profiles'
// Local folders.
struct Maschine {
  test::Baum baum;
  std::vector<std::string> Wurzeln() const {
    return {baum.Pfad("pf"), baum.Pfad("fehlt"), baum.Pfad("pf86"), baum.Pfad("Users/*/AppData/Local")};
  }
};

TEST(Installiert, UnterJederWurzelAuchNurImProfil) {
  struct {
    std::vector<std::string> dateien;
    bool edge, chrome;
  } const faelle[] = {
      {{}, false, false},
      {{"pf/Microsoft/Edge/Application/msedge.exe"}, true, false},
      {{"pf86/Google/Chrome/Application/chrome.exe"}, false, true},
      // Installed for one user only.
      {{"Users/Anna/AppData/Local/Google/Chrome/Application/chrome.exe"}, false, true},
      // The wrong place or the wrong depth is not an installation.
      {{"pf/Edge/Application/msedge.exe", "pf/Microsoft/Edge/msedge.exe",
        "Users/AppData/Local/Google/Chrome/Application/chrome.exe"},
       false, false},
  };
  for (const auto& f : faelle) {
    Maschine m;
    m.baum.Ordner("pf");
    for (const std::string& d : f.dateien) m.baum.Datei(d);
    EXPECT_EQ(installiert(Tabelle()[0], m.Wurzeln()), f.edge) << testing::PrintToString(f.dateien);
    EXPECT_EQ(installiert(Tabelle()[1], m.Wurzeln()), f.chrome) << testing::PrintToString(f.dateien);
  }
}

TEST(Installiert, EinOrdnerMitDemProgrammnamenZaehltAuch) {
  // The installed test asks only whether the path exists.
  Maschine m;
  m.baum.Ordner("pf/Microsoft/Edge/Application/msedge.exe");
  EXPECT_TRUE(installiert(Tabelle()[0], m.Wurzeln()));
}

TEST(Pruefe, NurInstallierteBrowserMitEintrag) {
  Maschine m;
  EXPECT_EQ(Pruefe(m.Wurzeln(), LiesRichtlinie), (std::map<std::string, std::string>{}));
  m.baum.Datei("Users/Bert/AppData/Local/Microsoft/Edge/Application/msedge.exe");
  // The Linux build reads no policy, and the test prefix under Wine has none:
  // an installed browser may resolve names itself.
  EXPECT_EQ(Pruefe(m.Wurzeln(), LiesRichtlinie), (std::map<std::string, std::string>{{"edge", "eigen"}}));
  m.baum.Datei("pf/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(Pruefe(m.Wurzeln(), LiesRichtlinie),
            (std::map<std::string, std::string>{{"chrome", "eigen"}, {"edge", "eigen"}}));
  EXPECT_EQ(Pruefe(m.Wurzeln(), Leser{}),
            (std::map<std::string, std::string>{{"chrome", "eigen"}, {"edge", "eigen"}}));
}

#ifndef _WIN32
TEST(Pruefe, LinuxKenntKeineRichtlinieUndKeinenBrowser) {
  const Richtlinie r = LiesRichtlinie("SOFTWARE\\Policies\\Microsoft\\Edge");
  EXPECT_FALSE(r.gelesen);
  EXPECT_EQ(r.text, "");
  EXPECT_TRUE(ProgrammWurzeln().empty());
  EXPECT_EQ(Pruefe(), (std::map<std::string, std::string>{}));
}
#endif

}  // namespace
}  // namespace trovik::browser
