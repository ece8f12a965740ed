// When weeks and longer periods close.
#include "stelle/fach/abschluss.h"

#include <gtest/gtest.h>

#include <random>

namespace trovik::stelle {
namespace {

constexpr std::int64_t kTag = 86400;

std::int64_t Beginn(const char* woche) { return *WochenBeginn(woche); }

TEST(Abschluss, WochenschluesselHinUndZurueck) {
  EXPECT_EQ(Beginn("2027-W01"), 1'799'020'800);  // Monday 4 January 2027
  EXPECT_EQ(Beginn("2026-W53"), 1'798'416'000);  // 2026 has 53 weeks
  EXPECT_EQ(Beginn("2021-W01"), 1'609'718'400);  // week 1 of 2021 begins 4 January
  EXPECT_EQ(Beginn("2020-W01"), 1'577'664'000);  // ... of 2020 on 30 December 2019
  for (const char* falsch : {"2027-W53", "2027-W00", "2027-W1", "2027W01", "-W01", "02027-W01", "2027-W0a",
                             "2027-W01 ", "", "20271-W01"}) {
    EXPECT_FALSE(WochenBeginn(falsch).has_value()) << falsch;
  }
  // Every moment lies in the week its key names.
  std::mt19937_64 zufall(3);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t t = std::uniform_int_distribution<std::int64_t>(0, 4'102'444'800)(zufall);
    const std::string w = WocheVon(t);
    const auto b = WochenBeginn(w);
    ASSERT_TRUE(b.has_value()) << w;
    EXPECT_LE(*b, t);
    EXPECT_LT(t, *b + kWocheSekunden);
  }
  EXPECT_EQ(NaechsteWoche("2026-W52"), "2026-W53");
  EXPECT_EQ(NaechsteWoche("2026-W53"), "2027-W01");
}

TEST(Abschluss, WannEineWocheSchliesst) {
  const std::int64_t w1 = Beginn("2027-W01");
  const std::int64_t ende = w1 + kWocheSekunden;
  struct Fall {
    const char* name;
    AbschlussLage lage;
    const char* woche;
    Abschluss erwartet;
  };
  const AbschlussLage basis{.Jetzt = 0, .Verzoegerung = 3 * kTag, .AuftragBeginn = w1 - 30 * kTag,
                            .AuftragEnde = std::nullopt, .Befohlen = {}};
  auto mit = [&](std::int64_t jetzt, std::optional<std::int64_t> auftragEnde = std::nullopt,
                 std::set<std::string> befohlen = {}) {
    AbschlussLage l = basis;
    l.Jetzt = jetzt;
    l.AuftragEnde = auftragEnde;
    l.Befohlen = std::move(befohlen);
    return l;
  };
  const Fall faelle[] = {
      {"drei Tage nach dem Ende noch offen", mit(ende + 3 * kTag - 1), "2027-W01", Abschluss::Offen},
      {"drei Tage nach dem Ende geschlossen", mit(ende + 3 * kTag), "2027-W01", Abschluss::Frist},
      {"das Ende des Auftrags schließt die laufende Woche", mit(w1 + kTag, w1 + kTag), "2027-W01",
       Abschluss::AuftragEnde},
      {"der Befehl schließt die laufende Woche", mit(w1 + kTag, std::nullopt, {"2027-W01"}), "2027-W01",
       Abschluss::Befehl},
      {"kein Befehl für eine Woche, die nicht begonnen hat", mit(w1 - 1, std::nullopt, {"2027-W01"}), "2027-W01",
       Abschluss::Offen},
      {"eine Woche vor dem Auftrag gehört nicht dazu", mit(ende + 30 * kTag), "2026-W40", Abschluss::Offen},
      {"eine Woche nach dem Ende des Auftrags gehört nicht dazu", mit(ende + 30 * kTag, w1), "2027-W01",
       Abschluss::Offen},
      {"kein Wochenschlüssel", mit(ende + 30 * kTag), "2027-W1", Abschluss::Offen},
  };
  for (const Fall& f : faelle) EXPECT_EQ(WocheAbgeschlossen(f.woche, f.lage), f.erwartet) << f.name;
}

TEST(Abschluss, FreigebbareWochen) {
  const std::int64_t w1 = Beginn("2027-W01");
  AbschlussLage l{.Jetzt = w1 + 16 * kTag, .Verzoegerung = 3 * kTag,
                  .AuftragBeginn = w1 - 3 * kTag, .AuftragEnde = std::nullopt, .Befohlen = {}};
  // Job from Friday of 2026-W53; now Wednesday of 2027-W03 (2027-W02 closes on Thursday).
  EXPECT_EQ(Freigebbar(l, {}), (std::vector<std::string>{"2026-W53", "2027-W01"}));
  EXPECT_EQ(Freigebbar(l, {"2026-W53"}), (std::vector<std::string>{"2027-W01"}));
  l.Befohlen = {"2027-W03"};
  EXPECT_EQ(Freigebbar(l, {"2026-W53"}), (std::vector<std::string>{"2027-W01", "2027-W03"}));
  // The job ended on Tuesday of 2027-W02: that week closes, none after it.
  l.Befohlen.clear();
  l.AuftragEnde = w1 + 8 * kTag;
  EXPECT_EQ(Freigebbar(l, {"2026-W53", "2027-W01"}), (std::vector<std::string>{"2027-W02"}));
  // Before the job began, nothing.
  l = {.Jetzt = w1, .Verzoegerung = 0, .AuftragBeginn = w1 + kTag, .AuftragEnde = std::nullopt, .Befohlen = {}};
  EXPECT_TRUE(Freigebbar(l, {}).empty());
}

TEST(Abschluss, BefehlsWoche) {
  const std::int64_t w1 = Beginn("2027-W01");
  const AbschlussLage l{.Jetzt = w1 + 9 * kTag, .Verzoegerung = 3 * kTag, .AuftragBeginn = w1,
                        .AuftragEnde = std::nullopt, .Befohlen = {}};
  EXPECT_EQ(BefehlsWoche(std::nullopt, l, {}).value(), "2027-W02");
  EXPECT_EQ(BefehlsWoche("2027-W01", l, {}).value(), "2027-W01");
  struct Fall {
    const char* woche;
    const char* grund;
  };
  for (const Fall f : {Fall{"2027-W3", "keine Kalenderwoche (erwartet wie 2027-W01): 2027-W3"},
                       Fall{"2027-W03", "die Woche 2027-W03 hat noch nicht begonnen"},
                       Fall{"2026-W52", "die Woche 2026-W52 gehört nicht zum Auftrag"},
                       Fall{"2027-W01", "die Woche 2027-W01 ist schon freigegeben"}}) {
    const auto e = BefehlsWoche(f.woche, l, {"2027-W01"});
    ASSERT_FALSE(e.has_value()) << f.woche;
    EXPECT_EQ(e.error().Text(), f.grund);
  }
}

TEST(Abschluss, Quartale) {
  const auto q1 = QuartalsWochen("2027-Q1");
  ASSERT_TRUE(q1.has_value());
  EXPECT_EQ(q1->size(), 13u);
  EXPECT_EQ(q1->front(), "2027-W01");
  EXPECT_EQ(q1->back(), "2027-W13");
  EXPECT_EQ(QuartalsWochen("2026-Q4")->size(), 14u);  // with week 53
  EXPECT_EQ(QuartalsWochen("2026-Q4")->back(), "2026-W53");
  EXPECT_EQ(QuartalsWochen("2027-Q4")->back(), "2027-W52");
  for (const char* falsch : {"2027-Q5", "2027-Q0", "2027Q1", "x-Q1", "2027-Q12"}) {
    EXPECT_FALSE(QuartalsWochen(falsch).has_value()) << falsch;
  }
  EXPECT_TRUE(ZeitraumAbgeschlossen(*q1, std::set<std::string>(q1->begin(), q1->end())));
  EXPECT_FALSE(ZeitraumAbgeschlossen(*q1, std::set<std::string>(q1->begin(), q1->end() - 1)));
  EXPECT_FALSE(ZeitraumAbgeschlossen({}, {}));
}

}  // namespace
}  // namespace trovik::stelle
