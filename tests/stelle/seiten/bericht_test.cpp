// The overview's parts drawn from small released weeks: the release rules
// decide (veroeffentlichung.h), these tests check what the page makes of
// their decisions.
#include "stelle/seiten/bericht.h"

#include <gtest/gtest.h>

#include "stelle/fach/zellschluessel.h"
#include "stelle/seiten/dokumente.h"
#include "stelle/seiten/markup.h"

namespace trovik::seiten {
namespace {

using stelle::Beitraege;
using stelle::GeraeteBeitrag;

// `n` reporting devices of a group; the first `chatgpt` of them with 10
// queries to ChatGPT, the first `claude` with 5 to Claude.
void Gruppe(Beitraege& b, const std::string& gruppe, int n, int chatgpt, int claude) {
  for (int i = 0; i < n; ++i) {
    GeraeteBeitrag g;
    g.Gruppe = gruppe;
    g.Gemeldet = true;
    if (i < chatgpt) g.Dienste["chatgpt"].Anfragen = 10;
    if (i < claude) g.Dienste["claude"].Anfragen = 5;
    b[gruppe + "-" + std::to_string(i)] = std::move(g);
  }
}

const std::vector<std::string> kDienste = {"chatgpt", "claude", "gemini"};
const stelle::Regeln kRegeln{};
const stelle::Zellgeheimnis kGeheimnis("bericht");

Bericht Fixture() {
  Beitraege w1, w2, w3;
  Gruppe(w1, "Nord", 10, 6, 2);
  Gruppe(w1, "Sued", 10, 6, 0);
  Gruppe(w1, "Labor", 1, 1, 0);
  Gruppe(w2, "Nord", 10, 7, 2);
  Gruppe(w2, "Sued", 10, 7, 0);
  Gruppe(w3, "Nord", 4, 4, 0);
  Bericht b;
  b.Freigegeben = {stelle::WocheFreigeben("2027-W01", w1, kDienste, kRegeln, kGeheimnis),
                   stelle::WocheFreigeben("2027-W02", w2, kDienste, kRegeln, kGeheimnis)};
  b.Offen = {stelle::Unveroeffentlicht("2027-W03", w3, kDienste)};
  b.Dienste = {{"claude", "Claude <KI>"}, {"chatgpt", "ChatGPT"}, {"gemini", "Gemini"}};
  b.Zulassung = {{"chatgpt", stelle::Zulassung::Freigegeben}, {"gemini", stelle::Zulassung::NichtFreigegeben}};
  return b;
}

std::size_t Anzahl(const std::string& s, const std::string& was) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = s.find(was, p)) != std::string::npos; p += was.size()) ++n;
  return n;
}

bool Gueltig(const std::string& teil) { return test::Maengel("<html lang=\"de\">" + teil + "</html>").empty(); }

TEST(Bericht, TrendShowsSharesOfReleasedWeeksAndMarksOpenOnes) {
  const Bericht b = Fixture();
  const std::string s = Trend(b, "v");
  EXPECT_TRUE(Gueltig(s)) << ::testing::PrintToString(test::Maengel("<html lang=\"de\">" + s + "</html>"));
  EXPECT_NE(s.find("role=\"img\""), std::string::npos);
  EXPECT_NE(s.find("aria-label=\"Anteil der meldenden Geräte mit DNS-Anfragen je Woche, ganze Flotte\""), std::string::npos);
  EXPECT_NE(s.find("<title id=\"v-titel\">"), std::string::npos);
  // The axis starts at 0 and names its unit.
  EXPECT_NE(s.find(">0 %</text>"), std::string::npos);
  EXPECT_NE(s.find("DNS-Anfragen"), std::string::npos);
  // Sorted by size: ChatGPT (13 + 14 devices) before Claude and Gemini, whatever the list's order.
  EXPECT_LT(s.find("<th scope=\"col\" class=\"zahl\">ChatGPT</th>"), s.find("<th scope=\"col\" class=\"zahl\">Claude &lt;KI&gt;</th>"));
  // W01: 13 of 21; W02: 14 of 20, as shares.
  EXPECT_NE(s.find("<td class=\"zahl\">61,9\u00a0%</td>"), std::string::npos) << s;
  EXPECT_NE(s.find("<td class=\"zahl\">70,0\u00a0%</td>"), std::string::npos);
  // Claude rests on two devices: its reason in words, never a number or "weniger als".
  EXPECT_NE(s.find("verborgen: zu wenige Geräte"), std::string::npos);
  EXPECT_EQ(s.find("weniger als"), std::string::npos);
  // The open week: its reporting devices, no AI figure, marked in the chart.
  EXPECT_NE(s.find("KW 3/2027 <span class=\"leise\">(noch nicht freigegeben)</span></th><td class=\"zahl\">4</td>"),
            std::string::npos);
  EXPECT_EQ(Anzahl(s, "<rect class=\"offen\""), 1u);
  EXPECT_EQ(s.find("<td class=\"zahl\">100,0\u00a0%</td>"), std::string::npos);
  // One line (ChatGPT over two weeks); withheld points draw nothing.
  EXPECT_EQ(Anzahl(s, "<polyline"), 1u);
  EXPECT_EQ(Anzahl(s, "<circle"), 2u);
  EXPECT_EQ(s.find("<img"), std::string::npos);
}

TEST(Bericht, TrendPerDeviceAndForOneGroup) {
  Bericht b = Fixture();
  b.JeGeraet = true;
  b.Gruppe = "Nord";
  const std::string s = Trend(b, "v");
  EXPECT_NE(s.find("DNS-Anfragen je meldendem Gerät und Woche, Gruppe „Nord“"), std::string::npos);
  // Every figure of Nord is either a released value over Nord's reporting devices, or its reason.
  for (const auto& t : b.Freigegeben) {
    const auto& f = t.Gruppen.at("Nord").Dienste.at("chatgpt").Anfragen;
    if (f.Wert) {
      EXPECT_NE(s.find(std::to_string(*f.Wert / 10) + ",0</td>"), std::string::npos) << s;
    } else {
      EXPECT_NE(s.find(std::string(stelle::GrundText(f.Warum))), std::string::npos);
    }
  }
}

TEST(Bericht, ServicesByGroupsCarryEveryWithheldFieldsReason) {
  const Bericht b = Fixture();
  const std::string s = DiensteNachGruppen(b);
  EXPECT_TRUE(Gueltig(s));
  // The lab's single device is withheld, and the rules withhold the other
  // groups beside it so that it does not come back by subtraction; over
  // two weeks the reason is the most telling one.
  EXPECT_NE(s.find("verborgen: schützt andere Zahlen"), std::string::npos);
  EXPECT_NE(s.find("<td class=\"zahl\">65,9\u00a0%<br><span class=\"klein\">270 DNS-Anfragen</span></td>"), std::string::npos) << s;
  Bericht eine = b;
  eine.Freigegeben.resize(1);
  const std::string w1 = DiensteNachGruppen(eine);
  EXPECT_NE(w1.find("verborgen: zu wenige Geräte"), std::string::npos);
  EXPECT_NE(w1.find("KW 1/2027:"), std::string::npos);
  for (const auto& t : b.Freigegeben) {
    for (const auto& [g, p] : t.Gruppen) {
      for (const auto& [d, f] : p.Dienste) {
        if (!f.MitAnfragen.Wert && f.MitAnfragen.Warum != stelle::Grund::ZuWenigeGeraete) {
          EXPECT_NE(s.find(std::string(stelle::GrundText(f.MitAnfragen.Warum))), std::string::npos) << g << " " << d;
        }
      }
    }
  }
  EXPECT_EQ(s.find("weniger als"), std::string::npos);
  // Approval beside each service.
  EXPECT_NE(s.find("<th scope=\"row\">ChatGPT</th><td>freigegeben</td>"), std::string::npos);
  EXPECT_NE(s.find("<th scope=\"row\">Claude &lt;KI&gt;</th><td>ungeprüft</td>"), std::string::npos);
  EXPECT_NE(s.find("Nord"), std::string::npos);
  EXPECT_NE(s.find("KW 1/2027 bis KW 2/2027"), std::string::npos);
  // No week released: nothing to compare.
  Bericht leer;
  EXPECT_NE(DiensteNachGruppen(leer).find("noch keine Woche freigegeben"), std::string::npos);
}

TEST(Bericht, ShadowAiListsUsedServicesThatAreNotApproved) {
  Bericht b = Fixture();
  // Claude's only figures are withheld: unknown use is not shown as use.
  std::string s = SchattenKi(b);
  EXPECT_NE(s.find("keine Zahl"), std::string::npos) << s;
  // Once ChatGPT is merely tolerated, it is shadow AI with its trend.
  b.Zulassung["chatgpt"] = stelle::Zulassung::Geduldet;
  s = SchattenKi(b);
  EXPECT_NE(s.find("<li>ChatGPT (geduldet)</li>"), std::string::npos);
  EXPECT_EQ(s.find("Gemini"), std::string::npos);
  EXPECT_NE(s.find("role=\"img\""), std::string::npos);
  EXPECT_TRUE(Gueltig(s));
}

TEST(Bericht, CoverageAddsTheGroupsUpToTheFleet) {
  stelle::Lage l;
  l.Gruppen["A"] = {2, 1, 2, 1, 1, 1};
  l.Gruppen["B"] = {2, 1, 1, 2, 0, 0};
  l.Gruppen[""] = {1, 0, 0, 0, 0, 0};
  // What the capture proved: the fleet's counts and those of the groups
  // that have any (B has none).
  l.Abdeckung = {3, 1, 0, 1};
  l.AbdeckungProGruppe["A"] = {2, 0, 0, 1};
  l.AbdeckungProGruppe[""] = {1, 1, 0, 0};
  const auto a = Abdeckungen(l);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].Angemeldet, 5);
  EXPECT_EQ(a[0].Gemeldet7t, 3);
  EXPECT_EQ(a[0].Veraltet, 1);
  EXPECT_EQ(a[0].Erfassung, l.Abdeckung);
  EXPECT_EQ(a[1].Gruppe, "");
  EXPECT_EQ(a[1].Erfassung, l.AbdeckungProGruppe[""]);
  EXPECT_EQ(a[2].Erfassung, l.AbdeckungProGruppe["A"]);
  EXPECT_EQ(a[3].Erfassung, stelle::Lage::Erfassung{});
  const std::string s = AbdeckungsTabelle(a);
  EXPECT_TRUE(Gueltig(s));
  EXPECT_NE(s.find("mit verlorenen Ereignissen</th>"), std::string::npos);
  // The fleet's row: 3 of 5 confirmed, 1 not, none not checkable, 1 with lost events.
  EXPECT_NE(s.find("<td class=\"zahl\">3 <span class=\"leise\">(60,0\u00a0%)</span></td><td class=\"zahl\">1 "
                   "<span class=\"leise\">(20,0\u00a0%)</span></td><td class=\"zahl\">0 <span class=\"leise\">(0,0\u00a0%)"
                   "</span></td><td class=\"zahl\">1 <span class=\"leise\">(20,0\u00a0%)</span></td>"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("<a href=\"/geraete?gruppe=A&amp;zustand=veraltet\">1</a>"), std::string::npos) << s;
  EXPECT_NE(s.find("<a href=\"/geraete?zustand=aktiv\">5</a>"), std::string::npos);
  EXPECT_NE(s.find("(50,0\u00a0%)"), std::string::npos);
  EXPECT_NE(s.find("(ohne Gruppe)"), std::string::npos);
}

TEST(Bericht, BurstsOfEnrolmentsUnderOneKey) {
  auto anmeldungen = [](std::string schluessel, int n, stelle::Zeit ab, stelle::Zeit abstand) {
    std::vector<stelle::Anmeldevorgang> v;
    for (int i = 0; i < n; ++i) v.push_back({schluessel, "G", ab + i * abstand});
    return v;
  };
  const stelle::Zeit jetzt = 1000 * 86400;
  struct Fall {
    const char* name;
    std::vector<stelle::Anmeldevorgang> anmeldungen;
    std::size_t haeufungen;
  } faelle[] = {
      {"five in an hour", anmeldungen("k1", 5, jetzt - 7200, 600), 1},
      {"four in an hour", anmeldungen("k1", 4, jetzt - 7200, 600), 0},
      {"five spread over five hours", anmeldungen("k1", 5, jetzt - 86400, 3600), 0},
      {"five long ago", anmeldungen("k1", 5, jetzt - 60 * 86400, 60), 0},
  };
  for (const auto& f : faelle) EXPECT_EQ(Haeufungen(f.anmeldungen, jetzt).size(), f.haeufungen) << f.name;
  // Two keys with four each are no burst of one key.
  auto zwei = anmeldungen("k1", 4, jetzt - 7200, 60);
  auto k2 = anmeldungen("k2", 4, jetzt - 7200, 60);
  zwei.insert(zwei.end(), k2.begin(), k2.end());
  EXPECT_TRUE(Haeufungen(zwei, jetzt).empty());
  const auto h = Haeufungen(anmeldungen("k9", 7, jetzt - 7200, 60), jetzt);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Anzahl, 7);
  EXPECT_EQ(h[0].Schluessel, "k9");
}

TEST(Bericht, WeekLabels) {
  EXPECT_EQ(KW("2027-W01"), "KW 1/2027");
  EXPECT_EQ(KW("2026-W53"), "KW 53/2026");
  EXPECT_EQ(KW("kaputt"), "kaputt");
}

TEST(Dokumente, StateTheConfiguredValues) {
  Rahmen r;
  r.Schwelle = 7;
  r.P = 15;
  r.VerzoegerungTage = 4;
  r.AufbewahrungWochen = 26;
  r.Kontakt = "Datenschutz <dsb@example.org>";
  std::vector<std::string> texte = {TransparenzSeite(r)};
  for (const auto& d : Dokumente()) {
    auto inhalt = DokumentInhalt(d.Art, r);
    ASSERT_TRUE(inhalt) << d.Art;
    texte.push_back(*inhalt);
    EXPECT_NE(DokumentDatei(d, r, "2027-01-03").find("<!DOCTYPE html>"), std::string::npos);
  }
  for (const auto& t : texte) {
    EXPECT_TRUE(Gueltig(t)) << t.substr(0, 200);
    EXPECT_NE(t.find("7"), std::string::npos);
    EXPECT_NE(t.find("p = 15"), std::string::npos) << t.substr(0, 200);
    EXPECT_NE(t.find("26 Wochen"), std::string::npos) << t.substr(0, 200);
    EXPECT_NE(t.find("Datenschutz &lt;dsb@example.org&gt;"), std::string::npos);
    EXPECT_EQ(t.find("<dsb"), std::string::npos);
    EXPECT_NE(t.find("höchstens 2 Geräte nach oben oder unten"), std::string::npos) << t.substr(0, 200);
  }
  // The installed counts' deviation, and the range it keeps to.
  EXPECT_NE(texte[0].find("im Mittel 0, und nie unter 7"), std::string::npos);
  EXPECT_NE(texte[0].find("mindestens 7 Geräten"), std::string::npos);
  EXPECT_NE(texte[0].find("4 Tage nach ihrem Ende"), std::string::npos);
  EXPECT_EQ(texte[0].find("niedriger als die Voreinstellung"), std::string::npos);
  EXPECT_FALSE(DokumentInhalt("unbekannt", r));
  // A demo's threshold of 1 is said plainly; a missing contact too.
  r.Schwelle = 1;
  r.Kontakt.clear();
  const std::string demo = TransparenzSeite(r);
  EXPECT_NE(demo.find("niedriger als die Voreinstellung 5"), std::string::npos);
  EXPECT_NE(demo.find("noch nicht eingetragen"), std::string::npos);
}

}  // namespace
}  // namespace trovik::seiten
