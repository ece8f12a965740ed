// Posture figures: reading a policy's value, and releasing a policy's
// three states as a partition of the reporting devices.
#include "stelle/fach/haltungsfreigabe.h"

#include <gtest/gtest.h>

#include <random>

namespace trovik::stelle {
namespace {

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

Tabelle Richtlinien(const Flotte& f, const Regeln& r = kRegeln) {
  return HaltungFreigeben("2027-W01", f.gemeldet, f.haltung, {"p"}, {}, r).Richtlinien;
}

TEST(Haltung, DreiZustaendeAlsTeilung) {
  const struct {
    const char* name;
    Flotte flotte;
    std::string erwartet;
  } faelle[] = {
      {"jeder Zustand auf genug Geräten: alles gezeigt", Flotte().Dazu("a", 5, 6, 7), "F 18: 5 6 7 | a 18: 5 6 7"},
      {"ein kleiner Zustand nimmt den kleinsten gezeigten mit, sonst gäbe die Differenz ihn zurück",
       Flotte().Dazu("a", 6, 7, 2), "F 15: s 7 z | a 15: s 7 z"},
      {"eine Null ist verborgen wie eine kleine Zahl", Flotte().Dazu("a", 8, 7, 0), "F 15: 8 s z | a 15: 8 s z"},
      {"überall nicht gesetzt: alle der Gruppe, also verborgen", Flotte().Dazu("a", 0, 0, 12),
       "F 12: z z z | a 12: z z z"},
      {"zwei kleine Zustände decken einander", Flotte().Dazu("a", 3, 2, 9), "F 14: z z 9 | a 14: z z 9"},
      {"doppelte Schwelle: eine verborgene 5 wäre bekannt, die ganze Teilung ist zu klein",
       Flotte().Dazu("a", 5, 5, 0), "F 10: z z z | a 10: z z z"},
      {"weniger Geräte als die Schwelle: nichts gezeigt", Flotte().Dazu("a", 1, 2, 1), "F 4: z z z | a 4: z z z"},
      {"über Gruppen und in der Teilung zugleich: bis nichts mehr zurückzurechnen ist",
       Flotte().Dazu("a", 6, 6, 2).Dazu("b", 6, 6, 6), "F 32: 12 12 8 | a 14: s 6 z | b 18: s 6 s"},
      {"eine Gruppe ohne Auffälliges bleibt, wenn zwei andere einander decken",
       Flotte().Dazu("a", 6, 6, 2).Dazu("b", 6, 6, 3).Dazu("c", 7, 8, 9),
       "F 53: 19 20 14 | a 14: s 6 z | b 15: s 6 z | c 24: 7 8 9"},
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
  const Haltungstabelle h = HaltungFreigeben("2027-W01", f.gemeldet, f.haltung, {"p"}, {"x"}, kRegeln);
  EXPECT_EQ(Bild(h.Richtlinien), "F 19: 6 6 7 | a 19: 6 6 7");
  EXPECT_FALSE(h.Richtlinien.Flotte.Dienste.contains(Klasse("fremd", Zustand::An)));
  EXPECT_EQ(h.Erweiterungen.Flotte.Gemeldet, 20);
  EXPECT_EQ(h.Erweiterungen.Flotte.Dienste.at("x").Installiert.Wert, 6);
  EXPECT_FALSE(h.Erweiterungen.Flotte.Dienste.contains("fremd"));

  // Extensions are counts like "installed": all of the group is withheld.
  Flotte alle;
  alle.Dazu("a", 6, 0, 0);
  for (auto& [k, x] : alle.haltung) x.Erweiterungen = {"x"};
  const Haltungstabelle h2 = HaltungFreigeben("2027-W01", alle.gemeldet, alle.haltung, {"p"}, {"x"}, kRegeln);
  EXPECT_EQ(h2.Erweiterungen.Gruppen.at("a").Dienste.at("x").Installiert.Warum, Grund::ZuWenigeGeraete);
}

}  // namespace
}  // namespace trovik::stelle
