// The overview's parts drawn from small released weeks: the release rules
// decide (veroeffentlichung.h), these tests check what the page makes of
// their decisions.
#include "stelle/seiten/bericht.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>

#include "stelle/fach/abdeckung.h"
#include "stelle/fach/zellschluessel.h"
#include "stelle/fach/exakt.h"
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

// Two groups' posture in one week: devices of Nord and Sued in the given
// states of the policy "recall", the first `erweiterung` of each group with
// an extension of "copilot".
stelle::Haltungstabelle Haltungswoche(std::string_view woche, int erweiterung) {
  Beitraege gemeldet;
  stelle::Haltungsbeitraege haltung;
  auto dazu = [&](const std::string& g, int an, int aus, int nicht) {
    int i = 0;
    for (auto [z, n] : {std::pair{stelle::Zustand::An, an}, {stelle::Zustand::Aus, aus}, {stelle::Zustand::NichtGesetzt, nicht}}) {
      for (int k = 0; k < n; ++k, ++i) {
        const std::string id = g + "-" + std::to_string(i);
        gemeldet[id] = {.Gruppe = g, .Gemeldet = true, .Dienste = {}};
        haltung[id] = {.Gruppe = g, .Richtlinien = std::map<std::string, stelle::Zustand>{{"recall", z}},
                       .Erweiterungen = {}};
        if (i < erweiterung) haltung[id].Erweiterungen = {"copilot"};
      }
    }
  };
  dazu("Nord", 6, 6, 8);
  dazu("Sued", 6, 6, 2);
  auto t = stelle::HaltungFreigeben(woche, gemeldet, haltung, {"recall"}, {"copilot"}, kRegeln, kGeheimnis);
  // The shares below are read from the exact counts (the release's
  // deviations are the rules' business, not the page's).
  Beitraege zustaende;
  Beitraege erweiterungen;
  for (const auto& [id, h] : haltung) {
    zustaende[id] = {.Gruppe = h.Gruppe, .Gemeldet = true, .Dienste = {}};
    zustaende[id].Dienste[stelle::Klasse("recall", h.Richtlinien->at("recall"))].Installiert = true;
    erweiterungen[id] = {.Gruppe = h.Gruppe, .Gemeldet = true, .Dienste = {}};
    erweiterungen[id].Dienste["copilot"].Installiert = !h.Erweiterungen.empty();
  }
  t.Richtlinien = stelle::Exakt(t.Richtlinien, zustaende, kRegeln);
  t.Erweiterungen = stelle::Exakt(t.Erweiterungen, erweiterungen, kRegeln);
  return t;
}

TEST(Bericht, PostureSharesPerGroupWithEveryWithheldReason) {
  Bericht b;
  b.Freigegeben = {stelle::WocheFreigeben("2027-W01", {}, kDienste, kRegeln, kGeheimnis),
                   stelle::WocheFreigeben("2027-W02", {}, kDienste, kRegeln, kGeheimnis),
                   stelle::WocheFreigeben("2027-W03", {}, kDienste, kRegeln, kGeheimnis)};
  // W01 was released before posture was kept: it adds nothing.
  b.Haltung = {std::nullopt, Haltungswoche("2027-W02", 7), Haltungswoche("2027-W03", 7)};
  b.Richtlinien = {{"recall", "Recall <Windows>"}};
  b.MitErweiterungen = {{"copilot", "Copilot"}};
  const std::string s = Haltung(b);
  EXPECT_TRUE(Gueltig(s)) << s;
  EXPECT_NE(s.find("Recall &lt;Windows&gt;"), std::string::npos);
  EXPECT_NE(s.find("KW 2/2027 bis KW 3/2027"), std::string::npos);
  // Sued's 2 devices without the setting are too few, and with 14 devices
  // its reason would say too much beside the fleet: the fleet's split is
  // withheld, Nord's shown (12 of 40 device-weeks on); over two weeks the
  // reason is the most telling one.
  EXPECT_NE(s.find("<th scope=\"row\">Recall &lt;Windows&gt;</th><td class=\"zahl verborgen\">verborgen: schützt andere "
                   "Zahlen</td><td class=\"zahl\">an: 30,0\u00a0%<br>aus: 30,0\u00a0%<br>nicht gesetzt: 40,0\u00a0%</td>"
                   "<td class=\"zahl verborgen\">verborgen: schützt andere Zahlen</td>"),
            std::string::npos)
      << s;
  Bericht eine = b;
  eine.Freigegeben.resize(2);
  eine.Haltung.resize(2);
  const std::string w2 = Haltung(eine);
  EXPECT_NE(w2.find("nicht gesetzt: 40,0\u00a0%</td><td class=\"zahl verborgen\">verborgen: zu wenige Geräte</td>"),
            std::string::npos)
      << w2;
  EXPECT_NE(w2.find("KW 2/2027:"), std::string::npos);
  EXPECT_EQ(s.find("weniger als"), std::string::npos);
  // Extensions: 14 of 34 devices; 7 of Sued's 14 and of Nord's 20.
  EXPECT_NE(s.find("<th scope=\"row\">Copilot</th><td class=\"zahl\">41,2\u00a0%</td><td class=\"zahl\">35,0\u00a0%</td>"
                   "<td class=\"zahl\">50,0\u00a0%</td>"),
            std::string::npos)
      << s;

  // A split withheld whole for one reason says it once.
  Beitraege drei;
  stelle::Haltungsbeitraege dreiAn;
  for (const char* g : {"x", "y", "z"}) {
    drei[g] = {.Gruppe = "Labor", .Gemeldet = true, .Dienste = {}};
    dreiAn[g] = {.Gruppe = "Labor", .Richtlinien = std::map<std::string, stelle::Zustand>{{"recall", stelle::Zustand::An}},
                 .Erweiterungen = {}};
  }
  Bericht klein = eine;
  klein.Haltung = {std::nullopt, stelle::HaltungFreigeben("2027-W02", drei, dreiAn, {"recall"}, {"copilot"}, kRegeln, kGeheimnis)};
  EXPECT_NE(Haltung(klein).find("<th scope=\"row\">Recall &lt;Windows&gt;</th><td class=\"zahl verborgen\">verborgen: zu "
                                "wenige Geräte</td>"),
            std::string::npos)
      << Haltung(klein);

  Bericht ohne = b;
  ohne.Haltung = {std::nullopt, std::nullopt, std::nullopt};
  EXPECT_NE(Haltung(ohne).find("noch keine Woche mit KI-Einstellungen"), std::string::npos);
  ohne.Richtlinien.clear();
  ohne.MitErweiterungen.clear();
  EXPECT_NE(Haltung(ohne).find("nennt keine Richtlinien"), std::string::npos);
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

// A released week with coverage: per group `n` devices, of them the first
// `bestaetigt` confirmed and the last `blind` without a running capture
// (and without queries); the others have 10 queries to ChatGPT.
stelle::Tabelle MitAbdeckung(const std::string& woche, const std::map<std::string, std::array<int, 3>>& gruppen) {
  Beitraege b;
  stelle::Erfassungen e;
  for (const auto& [g, zahl] : gruppen) {
    const auto [n, bestaetigt, blind] = zahl;
    for (int i = 0; i < n; ++i) {
      const std::string k = g + "-" + std::to_string(i);
      b[k].Gruppe = g;
      b[k].Gemeldet = true;
      const bool istBlind = i >= n - blind;
      if (!istBlind) b[k].Dienste["chatgpt"].Anfragen = 10;
      e[k] = {.Lief = !istBlind, .Bestaetigt = i < bestaetigt, .BrowserEigen = i == 0, .Ereignisse = i == 1 ? 7 : 0,
              .Puffer = 0};
    }
  }
  return stelle::WocheMitAbdeckung(woche, b, e, kDienste, kRegeln, kGeheimnis);
}

TEST(Bericht, WhatTheFiguresRestOnAndTheCoverageOfTheChosenWeeks) {
  const stelle::Tabelle w1 = MitAbdeckung("2027-W01", {{"Nord", {10, 8, 1}}, {"Sued", {10, 10, 0}}});
  const stelle::Tabelle w2 = MitAbdeckung("2027-W02", {{"Nord", {11, 6, 0}}});
  Beitraege alt;
  Gruppe(alt, "Nord", 10, 6, 0);
  const stelle::Tabelle vorher = stelle::WocheFreigeben("2026-W52", alt, kDienste, kRegeln, kGeheimnis);  // without coverage
  struct Fall {
    std::vector<stelle::Tabelle> wochen;
    std::string gruppe;
    std::vector<std::string> saetze;
  };
  const Fall faelle[] = {
      {{w1}, "", {"Die Zahlen von KW 1/2027 (ganze Flotte) beruhen auf 20 meldenden Geräten; bei 18 davon war die "
                  "DNS-Erfassung bestätigt.",
                  "1 Gerät ohne laufende Erfassung ist darin nicht enthalten."}},
      // Nord: 10 and 11 devices, 8 and 6 confirmed: 11 and 7 per week on average.
      {{w1, w2}, "Nord", {"Die Zahlen der gewählten Wochen (Gruppe „Nord“) beruhen auf 11 meldenden Geräten je Woche "
                          "im Mittel; bei 7 davon war die DNS-Erfassung bestätigt."}},
      // Sued has no device in W02: that week is left out, not counted as 0.
      {{w1, w2}, "Sued", {"Die Zahlen von KW 1/2027 (Gruppe „Sued“) beruhen auf 10 meldenden Geräten; bei 10 davon"}},
      {{vorher, w2}, "", {"beruhen auf 11 meldenden Geräten; bei 6 davon",
                          "1 Woche wurde freigegeben, bevor die Bestätigung festgehalten wurde"}},
      {{vorher}, "", {"wie viele der meldenden Geräte bestätigt waren, ist für sie nicht bekannt"}},
      {{}, "", {"noch keine Woche freigegeben"}},
  };
  for (const Fall& f : faelle) {
    Bericht b;
    b.Freigegeben = f.wochen;
    b.Gruppe = f.gruppe;
    const std::string satz = GrundlageSatz(b);
    EXPECT_TRUE(Gueltig(satz)) << satz;
    for (const std::string& teil : f.saetze) EXPECT_NE(satz.find(teil), std::string::npos) << teil << "\n" << satz;
  }

  Bericht b;
  b.Freigegeben = {vorher, w1, w2};
  const std::string flotte = WochenAbdeckung(b);
  EXPECT_TRUE(Gueltig(flotte)) << flotte;
  // W01 of the fleet: 20 reporting, 19 running, 18 confirmed, 2 browsers,
  // 2 devices with 14 lost events.
  EXPECT_NE(flotte.find("<th scope=\"row\">KW 1/2027</th><td class=\"zahl\">20</td><td class=\"zahl\">19 "), std::string::npos)
      << flotte;
  EXPECT_NE(flotte.find("<td class=\"zahl\">14</td></tr>"), std::string::npos) << flotte;
  EXPECT_NE(flotte.find("vor der Bestätigung der Erfassung freigegeben"), std::string::npos);
  // The groups over the range: Nord 11 per week (10 and 11), 7 lost twice.
  EXPECT_NE(flotte.find("<th scope=\"row\">Nord</th><td class=\"zahl\">11</td>"), std::string::npos) << flotte;
  b.Gruppe = "Sued";
  const std::string sued = WochenAbdeckung(b);
  EXPECT_TRUE(Gueltig(sued)) << sued;
  EXPECT_EQ(sued.find("Abdeckung je Gruppe"), std::string::npos);
  EXPECT_NE(sued.find("<th scope=\"row\">KW 2/2027</th><td class=\"zahl\">0</td><td colspan=\"5\">kein meldendes Gerät"),
            std::string::npos)
      << sued;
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

// The notice names the day of a burst, never its time: the devices page
// shows days only, and a minute beside the weekly figures would help to
// pin one device to a moment.
TEST(Bericht, BurstNoticeShowsDaysNotTimes) {
  const stelle::Zeit tag = 1000 * 86400;  // 1972-09-27
  struct Fall {
    stelle::Zeit von, bis;
    const char* wann;
  } faelle[] = {
      {tag + 10 * 3600 + 5 * 60, tag + 10 * 3600 + 50 * 60, "am 1972-09-27 kurz"},
      {tag + 23 * 3600 + 40 * 60, tag + 86400 + 20 * 60, "zwischen dem 1972-09-27 und dem 1972-09-28 kurz"},
      {tag, tag, "am 1972-09-27 kurz"},
  };
  for (const auto& f : faelle) {
    const std::string s = HaeufungsHinweis({"k<1>", "Labor & Co", 7, f.von, f.bis});
    SCOPED_TRACE(s);
    EXPECT_TRUE(Gueltig(s));
    EXPECT_NE(s.find(std::string("Auffällig: 7 Geräte wurden ") + f.wann), std::string::npos);
    EXPECT_NE(s.find("<code>k&lt;1&gt;</code> (Gruppe „Labor &amp; Co“)"), std::string::npos);
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
      EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(s[i])) && s[i + 1] == ':' &&
                   std::isdigit(static_cast<unsigned char>(s[i + 2])))
          << "a time of day at " << i;
    }
    EXPECT_EQ(s.find("UTC"), std::string::npos);
  }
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
