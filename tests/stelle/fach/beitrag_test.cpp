#include "stelle/fach/beitrag.h"

#include <gtest/gtest.h>

namespace trovik::stelle {
namespace {

zaehler::MeldungDienst D(std::string id, std::int64_t anfragen, bool installiert,
                         zaehler::Karte<std::int64_t> wochen = {}, std::string name = "") {
  return zaehler::MeldungDienst{.DienstID = id,
                                .Name = name.empty() ? id + "-Name" : name,
                                .Anfragen = anfragen,
                                .Installiert = installiert,
                                .Wochen = std::move(wochen)};
}

// Weeks "2025-Wvon" to "2025-Wbis" with one query each, and `dazu`.
zaehler::Karte<std::int64_t> Wochen(int von, int bis, zaehler::Karte<std::int64_t> dazu = {}) {
  for (int w = von; w <= bis; ++w) dazu[(w < 10 ? "2025-W0" : "2025-W") + std::to_string(w)] = 1;
  return dazu;
}

Beitrag B(std::vector<zaehler::MeldungDienst> dienste) {
  zaehler::Meldung m;
  m.Dienste = std::move(dienste);
  return BeitragAus(m);
}

TEST(BeitragAus, NimmtWochenOhneAnfragenNichtAuf) {
  Beitrag b = B({D("a", 3, true, {{"2026-W01", 0}, {"2026-W02", 3}}), D("b", 0, false)});
  ASSERT_EQ(b.Dienste.size(), 2u);
  EXPECT_EQ(b.Dienste["a"].Wochen, (std::map<std::string, std::int64_t>{{"2026-W02", 3}}));
  EXPECT_TRUE(b.Dienste["a"].Installiert);
  EXPECT_EQ(b.Dienste["a"].Name, "a-Name");
  EXPECT_TRUE(b.Dienste["b"].Wochen.empty());
}

struct Fall {
  const char* name;
  Beitrag alt;
  Beitrag neu;
  std::vector<Aenderung> erwartet;
};

TEST(Differenz, Tabelle) {
  const Fall faelle[] = {
      {"erste Meldung: jede Zelle vom leeren Beitrag aus",
       {},
       B({D("a", 5, true, {{"2026-W02", 2}, {"2026-W01", 3}})}),
       {{"", "a", "a-Name", 1, 5, 1}, {"2026-W01", "a", "a-Name", 1, 3, 0},
        {"2026-W02", "a", "a-Name", 1, 2, 0}}},
      {"gleiche Meldung noch einmal: nichts ändert sich",
       B({D("a", 5, true, {{"2026-W01", 5}})}),
       B({D("a", 5, true, {{"2026-W01", 5}})}),
       {}},
      {"kumulativ: nur die Differenz, Geräte bleiben",
       B({D("a", 5, false, {{"2026-W01", 5}})}),
       B({D("a", 9, false, {{"2026-W01", 5}, {"2026-W02", 4}})}),
       {{"", "a", "a-Name", 0, 4, 0}, {"2026-W02", "a", "a-Name", 1, 4, 0}}},
      {"nur installiert: Summenzeile ohne Gerät mit Anfragen",
       {},
       B({D("a", 0, true)}),
       {{"", "a", "a-Name", 0, 0, 1}}},
      {"Programm verschwunden",
       B({D("a", 2, true, {{"2026-W01", 2}})}),
       B({D("a", 2, false, {{"2026-W01", 2}})}),
       {{"", "a", "a-Name", 0, 0, -1}}},
      {"Gerät verlässt die Zahlen: alles zurück",
       B({D("a", 2, true, {{"2026-W01", 2}}), D("b", 1, false, {{"2026-W03", 1}})}),
       {},
       {{"", "a", "a-Name", -1, -2, -1}, {"", "b", "b-Name", -1, -1, 0},
        {"2026-W01", "a", "a-Name", -1, -2, 0}, {"2026-W03", "b", "b-Name", -1, -1, 0}}},
      {"Woche fehlt in einem Bericht unter 52 Wochen: sie geht zurück",
       B({D("a", 7, false, {{"2025-W01", 3}, {"2026-W01", 4}})}),
       B({D("a", 8, false, {{"2026-W01", 5}})}),
       {{"", "a", "a-Name", 0, 1, 0}, {"2025-W01", "a", "a-Name", -1, -3, 0},
        {"2026-W01", "a", "a-Name", 0, 1, 0}}},
      {"voller Bericht (52 Wochen): ältere Wochen hat der Agent abgeschnitten",
       B({D("a", 54, false, Wochen(1, 51, {{"2024-W50", 3}}))}),
       B({D("a", 55, false, Wochen(1, 52))}),
       {{"", "a", "a-Name", 0, 1, 0}, {"2025-W52", "a", "a-Name", 1, 1, 0}}},
      {"voller Bericht: eine fehlende Woche in seinem Bereich geht zurück",
       B({D("a", 53, false, Wochen(1, 52, {{"2024-W50", 1}}))}),
       B({D("a", 52, false, Wochen(1, 51, {{"2026-W01", 1}}))}),
       {{"", "a", "a-Name", 0, -1, 0}, {"2025-W52", "a", "a-Name", -1, -1, 0},
        {"2026-W01", "a", "a-Name", 1, 1, 0}}},
      {"voller Bericht nur für einen Dienst: der andere geht ganz zurück",
       B({D("a", 52, false, Wochen(1, 51, {{"2024-W50", 1}})), D("b", 1, false, {{"2024-W50", 1}})}),
       B({D("a", 52, false, Wochen(1, 52)), D("b", 0, false)}),
       {{"", "b", "b-Name", -1, -1, 0}, {"2024-W50", "b", "b-Name", -1, -1, 0},
        {"2025-W52", "a", "a-Name", 1, 1, 0}}},
      {"neuerer Name in jeder Zeile",
       B({D("a", 1, false, {{"2026-W01", 1}}, "Alt")}),
       B({D("a", 2, false, {{"2026-W01", 2}}, "Neu")}),
       {{"", "a", "Neu", 0, 1, 0}, {"2026-W01", "a", "Neu", 0, 1, 0}}},
      {"nur der Name ändert sich: keine Zelle",
       B({D("a", 1, false, {}, "Alt")}),
       B({D("a", 1, false, {}, "Neu")}),
       {}},
      {"sortiert nach Woche, dann Dienst",
       {},
       B({D("z", 1, false, {{"2026-W01", 1}}), D("a", 1, false, {{"2026-W02", 1}})}),
       {{"", "a", "a-Name", 1, 1, 0}, {"", "z", "z-Name", 1, 1, 0},
        {"2026-W01", "z", "z-Name", 1, 1, 0}, {"2026-W02", "a", "a-Name", 1, 1, 0}}},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(Differenz(f.alt, f.neu), f.erwartet) << f.name;
  }
}

// Applying the differences of a device's successive reports leaves exactly
// the cells of its last report, whatever came in between.
TEST(Differenz, FolgeErgibtLetzteMeldung) {
  const Beitrag folge[] = {
      B({D("a", 1, true, {{"2026-W01", 1}})}),
      B({D("a", 4, false, {{"2026-W01", 1}, {"2026-W02", 3}}), D("b", 2, true, {{"2026-W02", 2}})}),
      B({D("b", 2, false, {{"2026-W02", 2}})}),
      B({D("a", 6, true, {{"2026-W03", 6}})}),
  };
  std::map<std::pair<std::string, std::string>, Aenderung> zellen;
  Beitrag vorher;
  for (const Beitrag& b : folge) {
    for (const Aenderung& a : Differenz(vorher, b)) {
      Aenderung& z = zellen[{a.Woche, a.DienstID}];
      z.Geraete += a.Geraete;
      z.Anfragen += a.Anfragen;
      z.Installiert += a.Installiert;
    }
    vorher = b;
  }
  std::map<std::pair<std::string, std::string>, Aenderung> erwartet;
  for (const Aenderung& a : Differenz({}, folge[3])) {
    Aenderung& z = erwartet[{a.Woche, a.DienstID}];
    z.Geraete = a.Geraete;
    z.Anfragen = a.Anfragen;
    z.Installiert = a.Installiert;
  }
  std::erase_if(zellen, [](const auto& e) {
    return e.second.Geraete == 0 && e.second.Anfragen == 0 && e.second.Installiert == 0;
  });
  EXPECT_EQ(zellen, erwartet);
}

}  // namespace
}  // namespace trovik::stelle
