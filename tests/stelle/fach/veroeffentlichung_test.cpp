// The release rules as tables of small fleets.
#include "stelle/fach/veroeffentlichung.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "stelle/fach/exakt.h"
#include "stelle/fach/zellschluessel.h"

namespace trovik::stelle {
namespace {

const Regeln kRegeln{};  // threshold 5, p = 10
const Zellgeheimnis kGeheimnis("tabellen");

Tabelle Woche(std::string_view woche, const Beitraege& b, const std::vector<std::string>& dienste,
              const Regeln& r = kRegeln) {
  return Exakt(WocheFreigeben(woche, b, dienste, r, kGeheimnis), b, r);
}

Tabelle Zeitraum(const std::vector<Tabelle>& wochen, const Beitraege& gesammelt,
                 const std::vector<std::string>& dienste, const Regeln& r = kRegeln) {
  return Exakt(ZeitraumFreigeben(wochen, gesammelt, dienste, r, kGeheimnis), gesammelt, r);
}

// Builds the contributions of one period: each call adds devices of one
// group, one per entry of `anfragen` (0: reported, no queries); the first
// `installiert` of them have the program.
struct Flotte {
  Beitraege b;
  int n = 0;
  Flotte& Dazu(const std::string& gruppe, std::vector<std::int64_t> anfragen, std::int64_t installiert = 0,
               const std::string& dienst = "x") {
    for (std::size_t i = 0; i < anfragen.size(); ++i) {
      GeraeteBeitrag& g = b["g" + std::to_string(++n)];
      g.Gruppe = gruppe;
      g.Gemeldet = true;
      g.Dienste[dienst] = {.Anfragen = anfragen[i], .Installiert = static_cast<std::int64_t>(i) < installiert};
    }
    return *this;
  }
  Flotte& Still(const std::string& gruppe, int anzahl) {  // enrolled, did not report
    for (int i = 0; i < anzahl; ++i) b["g" + std::to_string(++n)] = {.Gruppe = gruppe, .Gemeldet = false, .Dienste = {}};
    return *this;
  }
};

std::vector<std::int64_t> Mal(int anzahl, std::int64_t wert) { return std::vector<std::int64_t>(anzahl, wert); }
std::vector<std::int64_t> Und(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One service of a table in one line: "party reporting: with-queries
// queries installed | ...", a withheld field as its reason's letter
// (z too few, s protects another, d dominated, n not released).
std::string Bild(const Tabelle& t, const std::string& dienst = "x") {
  auto feld = [](const Feld& f) -> std::string {
    if (f.Wert) return std::to_string(*f.Wert);
    switch (f.Warum) {
      case Grund::ZuWenigeGeraete: return "z";
      case Grund::SchuetztAndere: return "s";
      case Grund::Dominiert: return "d";
      case Grund::NichtFreigegeben: return "n";
      case Grund::Gezeigt: return "?";
    }
    return "?";
  };
  auto partei = [&](const std::string& name, const Partei& p) {
    const DienstFelder& d = p.Dienste.at(dienst);
    return name + " " + std::to_string(p.Gemeldet) + ": " + feld(d.MitAnfragen) + " " + feld(d.Anfragen) + " " +
           feld(d.Installiert);
  };
  std::string aus = partei("F", t.Flotte);
  for (const auto& [g, p] : t.Gruppen) aus += " | " + partei(g, p);
  return aus;
}

struct Fall {
  const char* name;
  Flotte flotte;
  std::string erwartet;
  Regeln regeln = kRegeln;
};

TEST(Veroeffentlichung, RegelnAnKleinenFlotten) {
  const Fall faelle[] = {
      {"an der Schwelle gezeigt, Gegenstück auch",
       Flotte().Dazu("a", Und(Mal(5, 3), Mal(5, 0)), 5).Dazu("b", Und(Mal(6, 2), Mal(6, 0)), 6),
       "F 22: 11 27 11 | a 10: 5 15 5 | b 12: 6 12 6"},
      {"alle der Gruppe: 5 von 5 verborgen, und die nächstkleinere Gruppe mit",
       Flotte().Dazu("a", Mal(5, 4), 5).Dazu("b", Und(Mal(6, 2), Mal(6, 0)), 6).Dazu("c", Und(Mal(7, 2), Mal(7, 0)), 7),
       "F 31: 18 46 18 | a 5: z 20 z | b 12: s 12 s | c 14: 7 14 7"},
      {"keiner der Gruppe: 0 von 12 verborgen",
       Flotte().Dazu("a", Mal(12, 0)).Dazu("b", Und(Mal(6, 2), Mal(6, 0))).Dazu("c", Und(Mal(7, 2), Mal(7, 0))),
       "F 38: 13 26 z | a 12: z z z | b 12: s s z | c 14: 7 14 z"},
      // Fleet minus "it" would be the lab machine's 0.
      {"das einzige Laborgerät: seine 0 ist geschützt",
       Flotte().Dazu("it", Und(Mal(10, 5), Mal(10, 0)), 10).Dazu("labor", {0}),
       "F 21: 10 50 10 | it 20: s s s | labor 1: z z z"},
      {"eine Null der ganzen Flotte ist verborgen",
       Flotte().Dazu("a", Mal(30, 0)),
       "F 30: z z z | a 30: z z z"},
      {"ein Vielnutzer unter vieren: Anfragen dominiert, Geräte gezeigt",
       Flotte().Dazu("a", Und({1000, 10, 10, 10, 10}, Mal(5, 0))),
       "F 10: 5 d z | a 10: 5 d z"},
      {"mehrere gleich starke Nutzer sind nicht dominiert",
       Flotte().Dazu("a", Und({500, 500, 400, 10, 10}, Mal(5, 0))),
       "F 10: 5 1420 z | a 10: 5 1420 z"},
      {"p = 0 schaltet die Dominanzregel ab",
       Flotte().Dazu("a", Und({1000, 10, 10, 10, 10}, Mal(5, 0))),
       "F 10: 5 1040 z | a 10: 5 1040 z", Regeln{.Schwelle = 5, .P = 0, .N = 0, .K = 0}},
      {"(1,50)-Regel zusätzlich: 60 % bei einem Gerät",
       Flotte().Dazu("a", Und({60, 10, 10, 10, 10}, Mal(5, 0))),
       "F 10: 5 d z | a 10: 5 d z", Regeln{.Schwelle = 5, .P = 10, .N = 1, .K = 50}},
      // Fleet minus a and c gives b's 3 devices and their queries.
      {"eine einzelne zu kleine Gruppe zieht die kleinste gezeigte mit",
       Flotte()
           .Dazu("a", Und(Mal(6, 10), Mal(6, 0)))
           .Dazu("b", Und(Mal(3, 10), Mal(6, 0)))
           .Dazu("c", Und(Mal(8, 10), Mal(8, 0))),
       "F 37: 17 170 z | a 12: s s z | b 9: z z z | c 16: 8 80 z"},
      // Two withheld groups, but their union has only 2 devices without
      // queries: the fleet minus c would say so. Their queries together rest
      // on 8 devices: c's stay.
      {"zwei verborgene Gruppen, deren Gegenstück zu klein ist",
       Flotte()
           .Dazu("a", Und(Mal(4, 1), Mal(1, 0)))
           .Dazu("b", Und(Mal(4, 1), Mal(1, 0)))
           .Dazu("c", Und(Mal(6, 1), Mal(6, 0))),
       "F 22: 14 14 z | a 5: z z z | b 5: z z z | c 12: s 6 z"},
      {"die Vereinigung der verborgenen Gruppen selbst dominiert",
       Flotte()
           .Dazu("a", Und({900, 10, 10}, Mal(6, 0)))
           .Dazu("b", Und({10, 10}, Mal(6, 0)))
           .Dazu("c", Und(Mal(6, 100), Mal(6, 0))),
       "F 29: 11 1540 z | a 9: z z z | b 8: z z z | c 12: 6 s z"},
      // Taking a (10 devices, 5 with queries) to cover b: its reason
      // "protects another figure" says 5 <= x <= 10 - 5, so x = 5, and the
      // fleet minus c gives b. d (11 devices) leaves 5 or 6. For the
      // queries no such bound exists: a covers b.
      {"eine Deckung, die ihr Grund verrät, deckt nicht",
       Flotte()
           .Dazu("a", Und(Mal(5, 1), Mal(5, 0)))
           .Dazu("b", Und({1}, Mal(2, 0)))
           .Dazu("c", Und(Mal(10, 1), Mal(10, 0)))
           .Dazu("d", Und(Mal(5, 1), Mal(6, 0))),
       "F 44: 21 21 z | a 10: 5 s z | b 3: z z z | c 20: 10 10 z | d 11: s 5 z"},
      // b's queries are 0. Covered by a alone, the fleet minus c gives
      // a + b = 5, and a's 5 devices shown with queries say a >= 5: b = 0.
      // (For the counts a cannot cover: 10 devices, its reason would say 5.)
      {"Anfragen: eine Deckung an ihrer Untergrenze deckt nicht",
       Flotte()
           .Dazu("a", Und(Mal(5, 1), Mal(5, 0)))
           .Dazu("b", Mal(3, 0))
           .Dazu("c", Und(Mal(10, 5), Mal(10, 0))),
       "F 33: 15 55 z | a 10: 5 s z | b 3: z z z | c 20: s s z"},
      {"eine Gruppe allein: die Flotte ist sie selbst",
       Flotte().Dazu("a", Und(Mal(4, 1), Mal(6, 0))),
       "F 10: z z z | a 10: z z z"},
      {"nicht meldende Geräte zählen nicht, ihre Gruppe deckt nichts",
       Flotte().Dazu("a", Und(Mal(6, 1), Mal(6, 0))).Dazu("b", Und(Mal(5, 1), Mal(5, 0))).Still("c", 3).Still("a", 2),
       "F 22: 11 11 z | a 12: 6 6 z | b 10: 5 5 z | c 0: z z z"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(Bild(Woche("2027-W01", f.flotte.b, {"x"}, f.regeln)), f.erwartet) << f.name;
  }
}

TEST(Veroeffentlichung, DiensteAusDerListeUndAusDenBeitraegen) {
  Flotte f;
  f.Dazu("a", Und(Mal(6, 1), Mal(6, 0)), 0, "y");
  const Tabelle t = Woche("2027-W01", f.b, {"x"});
  EXPECT_EQ(Bild(t, "x"), "F 12: z z z | a 12: z z z");  // nobody used it: withheld, not "0"
  EXPECT_EQ(Bild(t, "y"), "F 12: 6 6 z | a 12: 6 6 z");
  EXPECT_EQ(t.Von, "2027-W01");
  EXPECT_EQ(t.Bis, "2027-W01");
}

TEST(Veroeffentlichung, UnveroeffentlichtZeigtNurDieMeldenden) {
  Flotte f;
  f.Dazu("a", Mal(9, 100), 9).Still("b", 4);
  EXPECT_EQ(Bild(Unveroeffentlicht("2027-W02", f.b, {"x"})), "F 9: n n n | a 9: n n n | b 0: n n n");
}

TEST(Veroeffentlichung, EineFreigabeBleibtWieSieIst) {
  Flotte f;
  f.Dazu("a", Und(Mal(6, 1), Mal(6, 0))).Dazu("b", Und(Mal(6, 1), Mal(6, 0)));
  const Tabelle erst = WocheFreigeben(std::nullopt, "2027-W01", f.b, {"x"}, kRegeln, kGeheimnis);
  f.Dazu("a", {348});  // a late report for the same week
  EXPECT_EQ(WocheFreigeben(erst, "2027-W01", f.b, {"x"}, kRegeln, kGeheimnis), erst);
  EXPECT_NE(WocheFreigeben(std::nullopt, "2027-W01", f.b, {"x"}, kRegeln, kGeheimnis), erst);
}

TEST(Veroeffentlichung, GruendeInWorten) {
  EXPECT_EQ(GrundText(Grund::SchuetztAndere), "verborgen: schützt andere Zahlen");
  EXPECT_EQ(GrundText(Grund::ZuWenigeGeraete), "verborgen: zu wenige Geräte");
  EXPECT_EQ(GrundText(Grund::NichtFreigegeben), "noch nicht freigegeben");
  EXPECT_EQ(GrundSchluessel(Grund::Dominiert), "dominiert");
}

TEST(Veroeffentlichung, Dominanz) {
  struct D {
    std::vector<std::int64_t> werte;
    Regeln r;
    bool dominiert;
  };
  const D faelle[] = {
      {{1000, 10, 10, 10, 10}, kRegeln, true},
      {{100, 90, 10}, kRegeln, false},                 // rest 10 = 10 % of 100: just enough
      {{100, 90, 9}, kRegeln, true},
      {{50, 50}, kRegeln, true},                       // each of two knows the other
      {{7}, kRegeln, true},
      {{0, 0, 0}, kRegeln, false},
      {{10, 0, 1000, 0, 10, 10}, kRegeln, true},      // order and zeros do not matter
      {{4'000'000'000'000'000'000, 4'000'000'000'000'000'000, 1'000'000'000'000'000'000}, kRegeln, false},
      {{80, 10, 10}, {.Schwelle = 5, .P = 0, .N = 1, .K = 75}, true},
      {{70, 20, 10}, {.Schwelle = 5, .P = 0, .N = 1, .K = 75}, false},
      {{45, 45, 10}, {.Schwelle = 5, .P = 0, .N = 2, .K = 85}, true},
  };
  for (const D& d : faelle) {
    EXPECT_EQ(Dominiert(d.werte, d.r), d.dominiert) << testing::PrintToString(d.werte);
  }
}

// ------------------------------------------------------- longer periods

TEST(Zeitraum, SammeltNurWasDieWochenHatten) {
  Beitraege z;
  Sammle(z, {{"g1", {.Gruppe = "a", .Gemeldet = true, .Dienste = {{"x", {.Anfragen = 3, .Installiert = false}}}}},
             {"g2", {.Gruppe = "a", .Gemeldet = false, .Dienste = {{"x", {.Anfragen = 99, .Installiert = true}}}}}});
  Sammle(z, {{"g1", {.Gruppe = "b", .Gemeldet = true, .Dienste = {{"x", {.Anfragen = 4, .Installiert = true}}}}},
             {"g2", {.Gruppe = "b", .Gemeldet = false, .Dienste = {}}}});
  EXPECT_EQ(z.at("g1").Gruppe, "b");  // its latest week's group
  EXPECT_EQ(z.at("g1").Dienste.at("x").Anfragen, 7);
  EXPECT_TRUE(z.at("g1").Dienste.at("x").Installiert);
  EXPECT_FALSE(z.at("g2").Gemeldet);  // a non-reporting week adds nothing
  EXPECT_TRUE(z.at("g2").Dienste.empty());
}

TEST(Zeitraum, AusDenFreigegebenenWochen) {
  // Three weeks of a and b; b's second week is too small.
  std::vector<Flotte> wochen(3);
  wochen[0].Dazu("a", Und(Mal(6, 2), Mal(6, 0))).Dazu("b", Und(Mal(6, 3), Mal(6, 0)));
  wochen[1].Dazu("a", Und(Mal(6, 2), Mal(6, 0))).Dazu("b", Und(Mal(2, 3), Mal(6, 0)));
  wochen[2].Dazu("a", Und(Mal(6, 2), Mal(6, 0))).Dazu("b", Und(Mal(6, 3), Mal(6, 0)));
  std::vector<Tabelle> tabellen;
  Beitraege gesammelt;
  for (std::size_t i = 0; i < wochen.size(); ++i) {
    // The same devices every week: g1.. within a week's builder.
    tabellen.push_back(Woche("2027-W0" + std::to_string(i + 1), wochen[i].b, {"x"}));
    Sammle(gesammelt, wochen[i].b);
  }
  EXPECT_EQ(Bild(tabellen[1]), "F 20: 8 18 z | a 12: s s z | b 8: z z z");
  const Tabelle t = Zeitraum(tabellen, gesammelt, {"x"});
  EXPECT_EQ(t.Von, "2027-W01");
  EXPECT_EQ(t.Bis, "2027-W03");
  // a's and b's figures of the period would stand beside their withheld
  // week 2 (the period's queries minus weeks 1 and 3 would give it back);
  // the fleet's are the sum of its shown weeks.
  EXPECT_EQ(Bild(t), "F 24: 12 78 z | a 12: s s z | b 12: s s z");

  // All weeks shown: the period's queries are the weeks' sums, its devices
  // distinct devices.
  std::vector<Tabelle> gut;
  Beitraege alle;
  for (int i = 0; i < 3; ++i) {
    gut.push_back(Woche("2027-W0" + std::to_string(i + 1), wochen[0].b, {"x"}));
    Sammle(alle, wochen[0].b);
  }
  EXPECT_EQ(Bild(Zeitraum(gut, alle, {"x"})), "F 24: 12 90 z | a 12: 6 36 z | b 12: 6 54 z");
  // Two weeks of 20 devices with 6 users each: the weeks' 12 minus the
  // period's count is the number of devices that used it in both weeks.
  struct Paar {
    std::vector<std::int64_t> zweite;
    const char* erwartet;
  };
  const std::vector<std::int64_t> erste = Und(Mal(6, 2), Mal(14, 0));
  for (const Paar& p : {Paar{Und(Mal(4, 0), Und(Mal(6, 2), Mal(10, 0))), "F 20: s 24 z | a 20: s 24 z"},  // 2 in both
                        Paar{Und(Mal(6, 0), Und(Mal(6, 2), Mal(8, 0))), "F 20: 12 24 z | a 20: 12 24 z"},  // none
                        Paar{erste, "F 20: 6 24 z | a 20: 6 24 z"}}) {                                   // all 6
    Flotte eins;
    eins.Dazu("a", erste);
    Flotte zwei;
    zwei.Dazu("a", p.zweite);
    Beitraege z;
    Sammle(z, eins.b);
    Sammle(z, zwei.b);
    const std::vector<Tabelle> wt{Woche("2027-W01", eins.b, {"x"}),
                                 Woche("2027-W02", zwei.b, {"x"})};
    EXPECT_EQ(Bild(Zeitraum(wt, z, {"x"})), p.erwartet);
  }
}

// A group of exactly twice the threshold in a period: its count can only
// pass the rule at the threshold itself, so "protects another figure" would
// say its value. a's second week (5 of 6) is withheld; beside it the
// period's count of a may not be shown, and must not be withheld with that
// reason either.
TEST(Zeitraum, GruppeVonGenauZweimalDerSchwelle) {
  Flotte eins;
  eins.Dazu("b", Und(Mal(6, 1), Mal(6, 0))).Dazu("a", Und(Mal(5, 1), Mal(5, 0)));
  Flotte zwei;
  zwei.Dazu("b", Und(Mal(6, 1), Mal(6, 0))).Dazu("a", Und(Mal(5, 1), Mal(1, 0)));
  Beitraege z;
  Sammle(z, eins.b);
  Sammle(z, zwei.b);
  const std::vector<Tabelle> wt{Woche("2027-W01", eins.b, {"x"}), Woche("2027-W02", zwei.b, {"x"})};
  EXPECT_EQ(Bild(wt[0]), "F 22: 11 11 z | a 10: 5 5 z | b 12: 6 6 z");
  EXPECT_EQ(Bild(wt[1]), "F 18: 11 11 z | a 6: z 5 z | b 12: s 6 z");
  EXPECT_EQ(Bild(Zeitraum(wt, z, {"x"})), "F 22: 11 22 z | a 10: z 10 z | b 12: s 12 z");
}

TEST(Zeitraum, UeberWochenNurAusFreigegebenem) {
  Flotte voll;
  voll.Dazu("a", Und(Mal(6, 2), Mal(6, 0))).Dazu("b", Und(Mal(6, 3), Mal(6, 0)));
  Flotte klein;
  klein.Dazu("a", Und(Mal(6, 2), Mal(6, 0))).Dazu("b", Und(Mal(2, 3), Mal(6, 0)));
  Flotte ohneB;
  ohneB.Dazu("a", Und(Mal(6, 2), Mal(6, 0)));
  const auto w1 = Woche("2027-W01", voll.b, {"x"});
  const auto w2 = Woche("2027-W02", klein.b, {"x"});
  const auto w3 = Woche("2027-W03", ohneB.b, {"x"});
  auto m = [](std::vector<std::optional<Tabelle>> w, const char* g) { return UeberWochen(w, g, "x"); };
  EXPECT_EQ(m({w1, w1}, "").Anfragen.Wert, 60);
  EXPECT_EQ(m({w1, w1}, "b").GeraeteWochen.Wert, 12);
  EXPECT_EQ(m({w1, w1}, "b").Wochen, 2);
  EXPECT_EQ(m({w1, w2}, "a").Anfragen.Warum, Grund::SchuetztAndere);
  EXPECT_EQ(m({w1, std::nullopt, w2}, "a").Anfragen.Warum, Grund::NichtFreigegeben);
  EXPECT_EQ(m({w1, w3}, "b").Anfragen.Wert, 18);  // b had no device in week 3: nothing to add
  EXPECT_EQ(m({w3}, "b").Anfragen.Warum, Grund::ZuWenigeGeraete);  // no device in the range at all
  EXPECT_EQ(UeberWochen({w1}, "", "unbekannt").Anfragen.Warum, Grund::ZuWenigeGeraete);
}

TEST(Veroeffentlichung, AusschnittLaesstNurWeg) {
  Flotte f;
  f.Dazu("a", Und(Mal(6, 1), Mal(6, 0))).Dazu("b", Und(Mal(3, 1), Mal(6, 0)));
  const Tabelle t = Woche("2027-W01", f.b, {"x"});
  const Tabelle nurA = Ausschnitt(t, "a");
  EXPECT_EQ(nurA.Flotte, t.Flotte);
  ASSERT_EQ(nurA.Gruppen.size(), 1u);
  EXPECT_EQ(nurA.Gruppen.at("a"), t.Gruppen.at("a"));
  EXPECT_TRUE(Ausschnitt(t, "fehlt").Gruppen.empty());
  EXPECT_EQ(Ausschnitt(t, std::nullopt), t);
}

}  // namespace
}  // namespace trovik::stelle
