// Posture figures: reading a policy's value, and releasing a policy's
// three states as a partition of the reporting devices.
#include "stelle/fach/haltungsfreigabe.h"
#include "stelle/fach/exakt.h"
#include "stelle/fach/zellschluessel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>

namespace trovik::stelle {
namespace {

const Zellgeheimnis kGeheimnis("haltung");

const Regeln kRegeln{};  // threshold 5

TEST(Haltung, WertNachDerListe) {
  liste::Richtlinie beide{.ID = "p", .Name = "P", .Schluessel = "", .Wert = "", .An = {{"1"}}, .Aus = {{"0"}},
                          .Bedeutung = "", .Quelle = ""};
  liste::Richtlinie nurAn = beide;
  nurAn.Aus.reset();
  liste::Richtlinie nurAus = beide;
  nurAus.An.reset();
  liste::Richtlinie texte = beide;
  texte.An = {{"0", "1"}};
  texte.Aus = {{"2", "aus"}};
  auto zahl = [](std::int64_t n) { return std::optional(zaehler::Richtlinienwert{.Zahl = n, .Text = {}}); };
  auto text = [](std::string t) { return std::optional(zaehler::Richtlinienwert{.Zahl = {}, .Text = std::move(t)}); };
  const struct {
    const char* name;
    const liste::Richtlinie& r;
    std::optional<zaehler::Richtlinienwert> wert;
    Zustand erwartet;
  } faelle[] = {
      {"an", beide, zahl(1), Zustand::An},
      {"aus", beide, zahl(0), Zustand::Aus},
      {"nicht gesetzt", beide, std::nullopt, Zustand::NichtGesetzt},
      {"ein Wert, den die Liste nicht kennt: wie nicht gesetzt", beide, zahl(7), Zustand::NichtGesetzt},
      {"eine Zahl als Text liest sich wie die Zahl", beide, text("1"), Zustand::An},
      {"nur an genannt: jeder andere Wert ist aus", nurAn, zahl(7), Zustand::Aus},
      {"nur aus genannt: jeder andere Wert ist an", nurAus, zahl(7), Zustand::An},
      {"nur aus genannt, nicht gesetzt bleibt nicht gesetzt", nurAus, std::nullopt, Zustand::NichtGesetzt},
      {"Texte", texte, text("aus"), Zustand::Aus},
      {"Texte unterscheiden Groß und klein", texte, text("AUS"), Zustand::NichtGesetzt},
      {"negative Zahl", texte, zahl(-1), Zustand::NichtGesetzt},
  };
  for (const auto& f : faelle) EXPECT_EQ(Lies(f.r, f.wert), f.erwartet) << f.name;
}

// Devices of one group with one policy "p": how many in each state.
struct Flotte {
  Beitraege gemeldet;
  Haltungsbeitraege haltung;
  int n = 0;
  Flotte& Dazu(const std::string& gruppe, int an, int aus, int nicht) {
    for (auto [z, anzahl] : {std::pair{Zustand::An, an}, {Zustand::Aus, aus}, {Zustand::NichtGesetzt, nicht}}) {
      for (int i = 0; i < anzahl; ++i) {
        const std::string k = "g" + std::to_string(++n);
        gemeldet[k] = {.Gruppe = gruppe, .Gemeldet = true, .Dienste = {}};
        haltung[k] = {.Gruppe = gruppe, .Richtlinien = std::map<std::string, Zustand>{{"p", z}}, .Erweiterungen = {}};
      }
    }
    return *this;
  }
};

// "party reporting: on off not-set", a withheld count as its reason's
// letter (z too few, s protects another).
std::string Bild(const Tabelle& t, const std::string& r = "p") {
  auto feld = [](const Feld& f) -> std::string {
    if (f.Wert) return std::to_string(*f.Wert);
    return f.Warum == Grund::ZuWenigeGeraete ? "z" : f.Warum == Grund::SchuetztAndere ? "s" : "?";
  };
  auto partei = [&](const std::string& name, const Partei& p) {
    std::string aus = name + " " + std::to_string(p.Gemeldet) + ":";
    for (Zustand z : kZustaende) aus += " " + feld(p.Dienste.at(Klasse(r, z)).Installiert);
    return aus;
  };
  std::string aus = partei("F", t.Flotte);
  for (const auto& [g, p] : t.Gruppen) aus += " | " + partei(g, p);
  return aus;
}

// The policy table with each shown state's count put back to its exact
// value (checked to be within its deviation's reach first): the tables
// below are about which counts are shown.
Tabelle Richtlinien(const Flotte& f, const Regeln& r = kRegeln) {
  Beitraege zustaende;
  for (const auto& [k, h] : f.haltung) {
    if (!h.Richtlinien) continue;
    GeraeteBeitrag& b = zustaende[k];
    b.Gruppe = h.Gruppe;
    b.Gemeldet = true;
    for (const auto& [id, z] : *h.Richtlinien) b.Dienste[Klasse(id, z)].Installiert = true;
  }
  return Exakt(HaltungFreigeben("2027-W01", f.gemeldet, f.haltung, {"p"}, {}, r, kGeheimnis).Richtlinien, zustaende,
               r);
}

TEST(Haltung, DreiZustaendeAlsTeilung) {
  const struct {
    const char* name;
    Flotte flotte;
    std::string erwartet;
  } faelle[] = {
      {"jeder Zustand auf genug Geräten: alles gezeigt", Flotte().Dazu("a", 5, 6, 7), "F 18: 5 6 7 | a 18: 5 6 7"},
      {"ein kleiner Zustand: die ganze Teilung verborgen, sonst gäbe die Differenz ihn zurück",
       Flotte().Dazu("a", 6, 7, 2), "F 15: z z z | a 15: z z z"},
      {"eine Null ist verborgen wie eine kleine Zahl", Flotte().Dazu("a", 8, 7, 0), "F 15: z z z | a 15: z z z"},
      {"überall nicht gesetzt: alle der Gruppe, also verborgen", Flotte().Dazu("a", 0, 0, 12),
       "F 12: z z z | a 12: z z z"},
      {"ein Zustand für fast alle: sein Gegenstück ist zu klein", Flotte().Dazu("a", 5, 5, 20),
       "F 30: 5 5 20 | a 30: 5 5 20"},
      {"... oder nicht", Flotte().Dazu("a", 2, 5, 20), "F 27: z z z | a 27: z z z"},
      {"weniger Geräte als die Schwelle: nichts gezeigt", Flotte().Dazu("a", 1, 2, 1), "F 4: z z z | a 4: z z z"},
      {"zwei kleine Gruppen decken einander neben der Flotte",
       Flotte().Dazu("a", 3, 3, 3).Dazu("b", 3, 3, 3).Dazu("c", 6, 6, 6), "F 36: 12 12 12 | a 9: z z z | b 9: z z z | c 18: 6 6 6"},
      {"zusammen zu klein: die nächstkleinere Gruppe deckt, die über dreimal der Schwelle hat",
       Flotte().Dazu("a", 1, 2, 1).Dazu("b", 2, 1, 1).Dazu("c", 6, 6, 7),
       "F 27: 9 9 9 | a 4: z z z | b 4: z z z | c 19: s s s"},
      {"dreimal die Schwelle deckt nicht (gezeigt hieße es 5 5 5): die Flotte geht",
       Flotte().Dazu("a", 1, 2, 1).Dazu("b", 2, 1, 1).Dazu("c", 5, 5, 5), "F 23: s s s | a 4: z z z | b 4: z z z | c 15: 5 5 5"},
      {"eine größere Gruppe, die selbst zu klein ist, sagte mit ihrem Grund zu viel: die Flotte geht, keine andere",
       Flotte().Dazu("a", 6, 6, 2).Dazu("b", 6, 6, 6), "F 32: s s s | a 14: z z z | b 18: 6 6 6"},
  };
  for (const auto& f : faelle) EXPECT_EQ(Bild(Richtlinien(f.flotte)), f.erwartet) << f.name;
}

// Over many small fleets: within every party no state of a policy is the
// only withheld one, and across groups no withheld state is the only one
// beside a shown fleet figure; shown figures are the true counts.
TEST(Haltung, NieGenauEinVerborgenerZustand) {
  std::mt19937 zufall(28);
  for (int runde = 0; runde < 400; ++runde) {
    Flotte f;
    const int gruppen = 1 + static_cast<int>(zufall() % 4);
    for (int g = 0; g < gruppen; ++g) {
      f.Dazu(std::string(1, static_cast<char>('a' + g)), static_cast<int>(zufall() % 12), static_cast<int>(zufall() % 12),
             static_cast<int>(zufall() % 12));
    }
    const Tabelle t = Richtlinien(f);
    auto teilung = [&](const std::string& name, const Partei& p) {
      if (p.Gemeldet == 0) return;
      int verborgen = 0;
      for (Zustand z : kZustaende) verborgen += p.Dienste.at(Klasse("p", z)).Installiert.Wert ? 0 : 1;
      EXPECT_NE(verborgen, 1) << "Runde " << runde << ", " << name << ": " << Bild(t);
    };
    teilung("Flotte", t.Flotte);
    for (const auto& [g, p] : t.Gruppen) teilung(g, p);
    for (Zustand z : kZustaende) {
      const std::string k = Klasse("p", z);
      if (!t.Flotte.Dienste.at(k).Installiert.Wert) continue;
      int verborgen = 0;
      for (const auto& [g, p] : t.Gruppen) verborgen += p.Gemeldet > 0 && !p.Dienste.at(k).Installiert.Wert ? 1 : 0;
      EXPECT_NE(verborgen, 1) << "Runde " << runde << ", " << k << ": " << Bild(t);
    }
    for (const auto& [g, p] : t.Gruppen) {
      for (Zustand z : kZustaende) {
        std::int64_t wahr = 0;
        for (const auto& [k, h] : f.haltung) wahr += h.Gruppe == g && h.Richtlinien->at("p") == z ? 1 : 0;
        const Feld& x = p.Dienste.at(Klasse("p", z)).Installiert;
        if (x.Wert) {
          EXPECT_EQ(*x.Wert, wahr) << Bild(t);
        }
      }
    }
  }
}

// As a reader would attack it: every split of each group's reporting
// devices into the three states that agrees with everything released (the
// shown splits of the groups and of the fleet, and what the reason of a
// withheld split says: "too few devices" that some state or its complement
// is below the threshold, "protects another figure" that none is). No
// withheld count may be the same in every such split while being the true
// one.
TEST(Haltung, KeinVerborgenerZustandLaesstSichZurueckrechnen) {
  const Regeln r{.Schwelle = 3, .P = 10, .N = 0, .K = 0};
  auto sicher = [&](const std::array<std::int64_t, 3>& x, std::int64_t n) {
    return std::ranges::all_of(x, [&](std::int64_t v) { return v >= r.Schwelle && n - v >= r.Schwelle; });
  };
  auto feld = [](const Partei& p, int z) -> const Feld& { return p.Dienste.at(Klasse("p", kZustaende[z])).Installiert; };
  // Whether a split agrees with the party's released fields.
  auto passt = [&](const Partei& p, const std::array<std::int64_t, 3>& x) {
    if (feld(p, 0).Wert) {
      for (int z = 0; z < 3; ++z) {
        if (*feld(p, z).Wert != x[static_cast<std::size_t>(z)]) return false;
      }
      return true;
    }
    return feld(p, 0).Warum == Grund::SchuetztAndere ? sicher(x, p.Gemeldet) : !sicher(x, p.Gemeldet);
  };
  std::mt19937 zufall(2027);
  int gepruefteZellen = 0;
  for (int runde = 0; runde < 1000; ++runde) {
    Flotte f;
    const int gruppen = 2 + static_cast<int>(zufall() % 2);
    for (int g = 0; g < gruppen; ++g) {
      const int groesse = 1 + static_cast<int>(zufall() % 3);  // up to 6, 12 or 18 devices
      f.Dazu(std::string(1, static_cast<char>('a' + g)), static_cast<int>(zufall() % (2 * groesse + 1)),
             static_cast<int>(zufall() % (2 * groesse + 1)), static_cast<int>(zufall() % (2 * groesse + 1)));
    }
    const Tabelle t = Richtlinien(f, r);
    for (const auto& [g, p] : t.Gruppen) {
      for (int z = 1; z < 3; ++z) ASSERT_EQ(feld(p, z), feld(p, 0).Wert ? feld(p, z) : feld(p, 0)) << "ganz oder gar nicht";
    }
    std::vector<std::pair<const Partei*, std::vector<std::array<std::int64_t, 3>>>> moeglich;
    for (const auto& [g, p] : t.Gruppen) {
      auto& m = moeglich.emplace_back(&p, std::vector<std::array<std::int64_t, 3>>{}).second;
      for (std::int64_t x = 0; x <= p.Gemeldet; ++x) {
        for (std::int64_t y = 0; x + y <= p.Gemeldet; ++y) {
          const std::array<std::int64_t, 3> teil{x, y, p.Gemeldet - x - y};
          if (passt(p, teil)) m.push_back(teil);
        }
      }
    }
    std::vector<std::array<std::set<std::int64_t>, 3>> werte(moeglich.size());
    std::vector<std::array<std::int64_t, 3>> wahl(moeglich.size());
    std::function<void(std::size_t)> suche = [&](std::size_t i) {
      if (i == moeglich.size()) {
        std::array<std::int64_t, 3> summe{0, 0, 0};
        for (const auto& w : wahl) {
          for (std::size_t z = 0; z < 3; ++z) summe[z] += w[z];
        }
        if (!passt(t.Flotte, summe)) return;
        for (std::size_t k = 0; k < wahl.size(); ++k) {
          for (std::size_t z = 0; z < 3; ++z) werte[k][z].insert(wahl[k][z]);
        }
        return;
      }
      for (const auto& teil : moeglich[i].second) {
        wahl[i] = teil;
        suche(i + 1);
      }
    };
    suche(0);
    std::size_t k = 0;
    for (const auto& [g, p] : t.Gruppen) {
      for (int z = 0; z < 3; ++z) {
        if (feld(p, z).Wert || p.Gemeldet == 0) continue;
        std::int64_t wahr = 0;
        for (const auto& [id, h] : f.haltung) wahr += h.Gruppe == g && h.Richtlinien->at("p") == kZustaende[z] ? 1 : 0;
        const auto& w = werte[k][static_cast<std::size_t>(z)];
        ++gepruefteZellen;
        EXPECT_FALSE(w.size() == 1 && *w.begin() == wahr)
            << "Runde " << runde << ": Gruppe " << g << ", Zustand " << z << " = " << wahr << " folgt aus " << Bild(t);
      }
      ++k;
    }
  }
  EXPECT_GT(gepruefteZellen, 300);
}

TEST(Haltung, WerMeldetUndWasZaehlt) {
  Flotte f;
  f.Dazu("a", 6, 6, 6);
  // Reported, but its agent says nothing about posture: a reporting device
  // for extensions (without one), none for the policies.
  f.gemeldet["alt"] = {.Gruppe = "a", .Gemeldet = true, .Dienste = {}};
  // Its report lacks the policy "p" and names one the list does not have,
  // and an extension of a service the list gives none.
  f.gemeldet["luecke"] = {.Gruppe = "a", .Gemeldet = true, .Dienste = {}};
  f.haltung["luecke"] = {.Gruppe = "a", .Richtlinien = std::map<std::string, Zustand>{{"fremd", Zustand::An}},
                         .Erweiterungen = {"fremd"}};
  for (int i = 0; i < 6; ++i) f.haltung["g" + std::to_string(i + 1)].Erweiterungen = {"x"};
  const Haltungstabelle h = HaltungFreigeben("2027-W01", f.gemeldet, f.haltung, {"p"}, {"x"}, kRegeln, kGeheimnis);
  // Shown counts carry their cell key's deviation: checked within its reach
  // of the counts expected here (the device lacking "p" reads as not set),
  // then compared exactly.
  Beitraege erwartet;
  for (const auto& [k, x] : f.haltung) {
    if (k == "luecke") {
      erwartet[k].Dienste[Klasse("p", Zustand::NichtGesetzt)].Installiert = true;
    } else {
      erwartet[k].Dienste[Klasse("p", x.Richtlinien->at("p"))].Installiert = true;
    }
    erwartet[k].Gruppe = "a";
    erwartet[k].Gemeldet = true;
  }
  EXPECT_EQ(Bild(Exakt(h.Richtlinien, erwartet, kRegeln)), "F 19: 6 6 7 | a 19: 6 6 7");
  EXPECT_FALSE(h.Richtlinien.Flotte.Dienste.contains(Klasse("fremd", Zustand::An)));
  EXPECT_EQ(h.Erweiterungen.Flotte.Gemeldet, 20);
  ASSERT_TRUE(h.Erweiterungen.Flotte.Dienste.at("x").Installiert.Wert);
  EXPECT_LE(std::abs(*h.Erweiterungen.Flotte.Dienste.at("x").Installiert.Wert - 6), 2);
  EXPECT_FALSE(h.Erweiterungen.Flotte.Dienste.contains("fremd"));

  // Extensions are counts like "installed": all of the group is withheld.
  Flotte alle;
  alle.Dazu("a", 6, 0, 0);
  for (auto& [k, x] : alle.haltung) x.Erweiterungen = {"x"};
  const Haltungstabelle h2 = HaltungFreigeben("2027-W01", alle.gemeldet, alle.haltung, {"p"}, {"x"}, kRegeln, kGeheimnis);
  EXPECT_EQ(h2.Erweiterungen.Gruppen.at("a").Dienste.at("x").Installiert.Warum, Grund::ZuWenigeGeraete);
}

}  // namespace
}  // namespace trovik::stelle
