// The threshold and the guards against differencing, as tables.
#include "stelle/fach/freigabe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace trovik::stelle {

void PrintTo(const Zeile& z, std::ostream* os) {
  auto f = [](const std::optional<std::int64_t>& x) { return x ? std::to_string(*x) : std::string("-"); };
  *os << "{" << z.Woche << "|" << z.Gruppe << "|" << z.DienstID << " g=" << f(z.Geraete)
      << " a=" << f(z.Anfragen) << " i=" << f(z.Installiert) << "}";
}

namespace {

constexpr std::int64_t S = 5;
const auto F = std::nullopt;  // a withheld figure

Zelle W(std::string woche, std::string gruppe, std::string dienst, std::int64_t geraete,
        std::int64_t anfragen) {
  return Zelle{.Auftrag = "a-1", .Woche = woche, .Gruppe = gruppe, .DienstID = dienst,
               .Name = dienst + "-Name", .Geraete = geraete, .Anfragen = anfragen, .Installiert = 0};
}
Zelle T(std::string gruppe, std::string dienst, std::int64_t geraete, std::int64_t anfragen,
        std::int64_t installiert) {
  Zelle z = W("", gruppe, dienst, geraete, anfragen);
  z.Installiert = installiert;
  return z;
}
Zeile R(std::string woche, std::string gruppe, std::string dienst, std::optional<std::int64_t> g,
        std::optional<std::int64_t> a, std::optional<std::int64_t> i = std::nullopt) {
  return Zeile{.Auftrag = "a-1", .Woche = woche, .Gruppe = gruppe, .DienstID = dienst,
               .Name = dienst + "-Name", .Geraete = g, .Anfragen = a, .Installiert = i};
}

struct Fall {
  const char* name;
  std::vector<Zelle> zellen;
  Auswahl auswahl;
  std::vector<Zeile> erwartet;
};

TEST(Freigabe, Tabelle) {
  const Fall faelle[] = {
      {"Flotte ist die Summe der Gruppen; an der Schwelle gezeigt",
       {W("2026-W07", "it", "x", 5, 50), W("2026-W07", "hr", "x", 6, 7)},
       {},
       {R("2026-W07", "", "x", 11, 57), R("2026-W07", "hr", "x", 6, 7), R("2026-W07", "it", "x", 5, 50)}},
      {"unter der Schwelle: Geräte und Anfragen fehlen, die leere Zeile auch",
       {W("2026-W07", "it", "x", 4, 400)},
       {},
       {}},
      {"Summen: installiert ruht auf sich selbst, Anfragen auf den Geräten",
       {T("it", "x", 2, 9, 7)},
       {},
       {R("", "", "x", F, F, 7), R("", "it", "x", F, F, 7)}},
      {"Summen: installiert unter der Schwelle fehlt allein",
       {T("it", "x", 8, 90, 3)},
       {},
       {R("", "", "x", 8, 90), R("", "it", "x", 8, 90)}},
      // Without the second rule the fleet minus "it" minus "vertrieb" would
      // give the 2 devices and 30 queries of "hr".
      {"eine einzelne zurückgehaltene Gruppe zieht die nächstkleinere mit",
       {W("2026-W07", "it", "x", 10, 100), W("2026-W07", "vertrieb", "x", 6, 60),
        W("2026-W07", "hr", "x", 2, 30)},
       {},
       {R("2026-W07", "", "x", 18, 190), R("2026-W07", "it", "x", 10, 100)}},
      {"zwei zurückgehaltene unter der Schwelle zusammen: eine dritte dazu",
       {W("2026-W07", "a", "x", 9, 1), W("2026-W07", "b", "x", 7, 1), W("2026-W07", "c", "x", 1, 1),
        W("2026-W07", "d", "x", 2, 1)},
       {},
       {R("2026-W07", "", "x", 19, 4), R("2026-W07", "a", "x", 9, 1)}},
      {"zwei zurückgehaltene mit zusammen genug Geräten: nichts weiter",
       {W("2026-W07", "a", "x", 9, 1), W("2026-W07", "c", "x", 3, 1), W("2026-W07", "d", "x", 4, 1)},
       {},
       {R("2026-W07", "", "x", 16, 3), R("2026-W07", "a", "x", 9, 1)}},
      {"Flotte selbst zurückgehalten: keine zweite Regel nötig",
       {W("2026-W07", "a", "x", 2, 1), W("2026-W07", "b", "x", 2, 1)},
       {},
       {}},
      // Without the third rule "it"'s total minus its shown week 2026-W07
      // would give its withheld week 2026-W08.
      {"Summe ohne Anfragen, wenn eine Woche zurückgehalten ist",
       {T("it", "x", 10, 100, 0), W("2026-W07", "it", "x", 9, 97), W("2026-W08", "it", "x", 3, 3)},
       {},
       {R("", "", "x", 10, F), R("", "it", "x", 10, F), R("2026-W07", "", "x", 9, 97),
        R("2026-W07", "it", "x", 9, 97)}},
      // The fleet's total minus its shown weeks would give its withheld week.
      {"auch die Summe der Flotte",
       {T("it", "x", 10, 100, 0), T("hr", "x", 8, 40, 0), W("2026-W07", "it", "x", 10, 100),
        W("2026-W07", "hr", "x", 6, 37), W("2026-W08", "hr", "x", 2, 3)},
       {},
       {R("", "", "x", 18, F), R("", "hr", "x", 8, F), R("", "it", "x", 10, 100),
        R("2026-W07", "", "x", 16, 137), R("2026-W07", "hr", "x", 6, 37), R("2026-W07", "it", "x", 10, 100)}},
      // "hr"'s small week 2026-W08 pulls "it"'s in (second rule), and both
      // their totals lose the queries (third rule): otherwise "it"'s total
      // minus its week 2026-W07 gives its week 2026-W08, and with the fleet
      // week that gives "hr"'s.
      {"zweite und dritte Regel zusammen",
       {T("it", "x", 10, 100, 0), T("hr", "x", 8, 40, 0), T("vertrieb", "x", 6, 60, 0),
        W("2026-W07", "it", "x", 10, 95), W("2026-W07", "hr", "x", 6, 37),
        W("2026-W08", "it", "x", 5, 5), W("2026-W08", "hr", "x", 2, 3), W("2026-W08", "vertrieb", "x", 6, 60)},
       {},
       {R("", "", "x", 24, 200), R("", "hr", "x", 8, F), R("", "it", "x", 10, F), R("", "vertrieb", "x", 6, 60),
        R("2026-W07", "", "x", 16, 132), R("2026-W07", "hr", "x", 6, 37), R("2026-W07", "it", "x", 10, 95),
        R("2026-W08", "", "x", 13, 68), R("2026-W08", "vertrieb", "x", 6, 60)}},
      {"Wochenbereich und Gruppe filtern erst nach den Regeln",
       {T("it", "x", 10, 100, 0), W("2026-W06", "it", "x", 2, 2), W("2026-W07", "it", "x", 9, 90),
        W("2026-W08", "it", "x", 9, 8), W("2026-W07", "hr", "x", 5, 5)},
       {.Auftrag = "a-1", .VonWoche = "2026-W07", .BisWoche = "2026-W07", .Gruppe = "it"},
       {R("", "it", "x", 10, F), R("2026-W07", "it", "x", 9, 90)}},
      {"Gruppe \"\" wählt die Flotte",
       {W("2026-W07", "it", "x", 9, 90), W("2026-W07", "hr", "x", 5, 5)},
       {.Auftrag = "", .VonWoche = "", .BisWoche = "", .Gruppe = ""},
       {R("2026-W07", "", "x", 14, 95)}},
      {"leere Zellen zählen nicht als zurückgehalten",
       {W("2026-W07", "it", "x", 9, 90), W("2026-W07", "hr", "x", 0, 0)},
       {},
       {R("2026-W07", "", "x", 9, 90), R("2026-W07", "it", "x", 9, 90)}},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(Schwellenzeilen(f.zellen, f.auswahl, S), f.erwartet) << f.name;
  }
}

// Over a random fleet: no shown figure falls below the threshold, no fleet
// figure is shown beside exactly one withheld group figure or withheld
// groups of too few devices, and no total's queries are shown beside a
// withheld week.
TEST(Freigabe, KeinRueckschlussAufZurueckgehaltenes) {
  std::mt19937 zufall(7);
  const std::string gruppen[] = {"a", "b", "c", "d", "e"};
  const std::string wochen[] = {"2026-W01", "2026-W02", "2026-W03"};
  const std::string dienste[] = {"x", "y"};
  for (int lauf = 0; lauf < 300; ++lauf) {
    std::vector<Zelle> zellen;
    for (const auto& d : dienste) {
      for (const auto& g : gruppen) {
        std::int64_t summeG = 0;
        std::int64_t summeA = 0;
        for (const auto& w : wochen) {
          const std::int64_t geraete = std::uniform_int_distribution<std::int64_t>(0, 12)(zufall);
          if (geraete == 0) continue;
          zellen.push_back(W(w, g, d, geraete, geraete * 3));
          summeG = std::max(summeG, geraete);
          summeA += geraete * 3;
        }
        const std::int64_t inst = std::uniform_int_distribution<std::int64_t>(0, 9)(zufall);
        if (summeG > 0 || inst > 0) zellen.push_back(T(g, d, summeG, summeA, inst));
      }
    }
    const auto zeilen = Schwellenzeilen(zellen, {}, S);
    std::map<std::tuple<std::string, std::string, std::string>, const Zeile*> nach;
    for (const Zeile& z : zeilen) {
      nach[{z.Woche, z.DienstID, z.Gruppe}] = &z;
      EXPECT_GE(z.Geraete.value_or(S), S);
      EXPECT_GE(z.Installiert.value_or(S), S);
      EXPECT_TRUE(!z.Anfragen || z.Geraete);
    }
    auto figur = [&](const std::string& w, const std::string& d, const std::string& g,
                     std::optional<std::int64_t> Zeile::*m) -> std::optional<std::int64_t> {
      auto it = nach.find({w, d, g});
      return it == nach.end() ? std::nullopt : it->second->*m;
    };
    auto hat = [&](const std::string& w, const std::string& d, const std::string& g) {
      return std::any_of(zellen.begin(), zellen.end(), [&](const Zelle& z) {
        return z.Woche == w && z.DienstID == d && z.Gruppe == g && (z.Geraete > 0 || z.Installiert > 0);
      });
    };
    auto wert = [&](const std::string& w, const std::string& d, const std::string& g,
                    std::int64_t Zelle::*m) {
      for (const Zelle& z : zellen) {
        if (z.Woche == w && z.DienstID == d && z.Gruppe == g) return z.*m;
      }
      return std::int64_t{0};
    };
    std::vector<std::string> alleWochen(std::begin(wochen), std::end(wochen));
    alleWochen.insert(alleWochen.begin(), "");
    for (const auto& d : dienste) {
      for (const auto& w : alleWochen) {
        for (auto [m, basis] : {std::pair{&Zeile::Anfragen, &Zelle::Geraete},
                                std::pair{&Zeile::Geraete, &Zelle::Geraete},
                                std::pair{&Zeile::Installiert, &Zelle::Installiert}}) {
          if (!figur(w, d, "", m)) continue;
          int zurueck = 0;
          std::int64_t summe = 0;
          for (const auto& g : gruppen) {
            if (hat(w, d, g) && !figur(w, d, g, m) && wert(w, d, g, basis) > 0) {
              ++zurueck;
              summe += wert(w, d, g, basis);
            }
          }
          EXPECT_TRUE(zurueck == 0 || (zurueck >= 2 && summe >= S))
              << "Lauf " << lauf << " " << w << " " << d << " " << zurueck << " " << summe << " "
              << testing::PrintToString(zeilen);
        }
      }
      // A shown total of queries has every week of its party shown.
      for (const std::string g : {"", "a", "b", "c", "d", "e"}) {
        if (!figur("", d, g, &Zeile::Anfragen)) continue;
        for (const auto& w : wochen) {
          const bool belegt = g.empty() ? std::any_of(std::begin(gruppen), std::end(gruppen),
                                                      [&](const std::string& x) { return hat(w, d, x); })
                                        : hat(w, d, g);
          if (belegt) {
            EXPECT_TRUE(figur(w, d, g, &Zeile::Geraete).has_value())
                << "Lauf " << lauf << ": Summe von \"" << g << "\"/" << d << " neben zurückgehaltener Woche " << w;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace trovik::stelle
