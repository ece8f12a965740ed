#include "gemeinsam/kern/fehler.h"

#include <gtest/gtest.h>

namespace trovik {
namespace {

const Fehler kFest("Auftrag gilt nicht mehr (409)");

TEST(Fehler, WickelnSetztPhraseVorDieUrsache) {
  const Fehler f = Fehler::Wickle("GET /agent/auftrag", Fehler("Verbindung abgelehnt"));
  EXPECT_EQ(f.Text(), "GET /agent/auftrag: Verbindung abgelehnt");
  ASSERT_NE(f.Ursache(), nullptr);
  EXPECT_EQ(f.Ursache()->Text(), "Verbindung abgelehnt");
}

TEST(Fehler, FesterWertWirdDurchJedeTiefeErkannt) {
  const Fehler tief = Fehler::Wickle("Melden", Fehler::Wickle("PUT /agent/ergebnis", kFest));
  EXPECT_TRUE(kFest.Ist(kFest));
  EXPECT_TRUE(tief.Ist(kFest));
  EXPECT_EQ(tief.Text(), "Melden: PUT /agent/ergebnis: Auftrag gilt nicht mehr (409)");
  const Fehler eigenerText = Fehler::MitUrsache("Datenordner C:\\x: kaputt", kFest);
  EXPECT_TRUE(eigenerText.Ist(kFest));
}

TEST(Fehler, GleicherTextIstNichtDieselbeIdentitaet) {
  const Fehler nachgemacht(kFest.Text());
  EXPECT_FALSE(nachgemacht.Ist(kFest));
  EXPECT_FALSE(Fehler::Wickle("x", nachgemacht).Ist(kFest));
  const Fehler kopie = kFest;  // a copy is the same value
  EXPECT_TRUE(kopie.Ist(kFest));
}

TEST(Fehler, ErgebnisTraegtWertOderFehler) {
  auto teile = [](int a, int b) -> Ergebnis<int> {
    if (b == 0) return Fehlschlag("durch null");
    return a / b;
  };
  EXPECT_EQ(teile(6, 3).value(), 2);
  EXPECT_EQ(teile(1, 0).error().Text(), "durch null");
}

}  // namespace
}  // namespace trovik
