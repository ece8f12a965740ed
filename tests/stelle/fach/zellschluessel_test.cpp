// The cell key deviation of released counts of devices in a stable state.
#include "stelle/fach/zellschluessel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace trovik::stelle {
namespace {

const Zellgeheimnis kGeheimnis("zellschluessel-test");

// The key of a cell: `gezaehlt` devices counted, `uebrig` among the others.
std::uint64_t Schluessel(const Zellgeheimnis& g, const std::vector<std::string>& gezaehlt,
                         const std::vector<std::string>& uebrig) {
  Zellschluessel z;
  for (const auto& k : gezaehlt) z.Dazu(g.Von(k), true);
  for (const auto& k : uebrig) z.Dazu(g.Von(k), false);
  return z.Schluessel();
}

std::vector<std::string> Geraete(int von, int bis) {
  std::vector<std::string> aus;
  for (int i = von; i < bis; ++i) aus.push_back("g-" + std::to_string(i));
  return aus;
}

TEST(Zellschluessel, SatzschluesselHaengenAmGeheimnis) {
  const Satzschluessel a = kGeheimnis.Von("g-1");
  EXPECT_EQ(kGeheimnis.Von("g-1"), a);
  EXPECT_EQ(Zellgeheimnis("zellschluessel-test").Von("g-1"), a);  // a restored office: the same keys
  EXPECT_NE(kGeheimnis.Von("g-2"), a);
  EXPECT_NE(Zellgeheimnis("anderes").Von("g-1"), a);  // the identifier alone does not give the key
  EXPECT_NE(a.Gezaehlt, a.Uebrig);
  EXPECT_THROW(Zellgeheimnis(""), std::invalid_argument);
}

TEST(Zellschluessel, DieselbenGeraeteDerselbeWert) {
  auto drin = Geraete(0, 7);
  auto draussen = Geraete(7, 20);
  const std::uint64_t k = Schluessel(kGeheimnis, drin, draussen);
  std::ranges::reverse(drin);
  std::ranges::rotate(draussen, draussen.begin() + 5);
  EXPECT_EQ(Schluessel(kGeheimnis, drin, draussen), k);  // the order does not matter
  EXPECT_EQ(Ueberlagert(7, Schluessel(kGeheimnis, drin, draussen), 5, 15), Ueberlagert(7, k, 5, 15));
  // A fleet from its groups is the cell of all their devices.
  Zellschluessel a;
  Zellschluessel b;
  for (const auto& g : Geraete(0, 4)) a.Dazu(kGeheimnis.Von(g), true);
  for (const auto& g : Geraete(4, 7)) b.Dazu(kGeheimnis.Von(g), true);
  for (const auto& g : Geraete(7, 20)) b.Dazu(kGeheimnis.Von(g), false);
  a.Dazu(b);
  EXPECT_EQ(a.Schluessel(), k);
  // From the identifiers directly: the same value as from the cell key.
  Feld roh{.Wert = 7, .Warum = Grund::Gezeigt};
  Ueberlagere(roh, kGeheimnis, drin, draussen, Regeln{});
  EXPECT_EQ(roh.Wert, Ueberlagert(7, k, 5, 15));
  // One device moved from counted to the others is another cell.
  EXPECT_NE(Schluessel(kGeheimnis, Geraete(0, 6), Geraete(6, 20)), k);
}

TEST(Zellschluessel, GrenzenDerRegel) {
  struct Fall {
    std::int64_t x, von, bis;
  };
  // In the middle, at each edge, and a range of one value (a group of
  // exactly twice the threshold: the rule leaves only the threshold).
  const Fall faelle[] = {{10, 5, 20}, {5, 5, 20}, {6, 5, 20}, {20, 5, 20}, {19, 5, 20}, {5, 5, 5}, {1, 1, 1},
                         {2, 1, 3}};
  std::mt19937_64 z(7);
  for (const Fall& f : faelle) {
    std::map<std::int64_t, int> gesehen;
    for (int i = 0; i < 5000; ++i) {
      const std::int64_t v = Ueberlagert(f.x, z(), f.von, f.bis);
      ASSERT_GE(v, f.von) << f.x;
      ASSERT_LE(v, f.bis) << f.x;
      ASSERT_LE(std::abs(v - f.x), 2) << f.x;
      ++gesehen[v];
    }
    // Every value of the reach the range allows occurs.
    const auto n = static_cast<std::size_t>(std::min(f.bis, f.x + 2) - std::max(f.von, f.x - 2) + 1);
    EXPECT_EQ(gesehen.size(), n) << f.x << " in [" << f.von << ", " << f.bis << "]";
  }
  // A withheld field stays withheld; a shown one is kept to [schwelle, R - schwelle].
  Feld verborgen{.Wert = std::nullopt, .Warum = Grund::SchuetztAndere};
  Ueberlagere(verborgen, Zellschluessel{}, 20, Regeln{});
  EXPECT_EQ(verborgen, (Feld{.Wert = std::nullopt, .Warum = Grund::SchuetztAndere}));
  for (std::uint64_t k : {0ULL, ~0ULL, 0x8000'0000'0000'0000ULL}) {
    Feld f{.Wert = 5, .Warum = Grund::Gezeigt};
    Zellschluessel s;
    s.Dazu(Satzschluessel{.Gezaehlt = k, .Uebrig = 0}, true);
    Ueberlagere(f, s, 10, Regeln{});
    EXPECT_EQ(f.Wert, 5);
  }
}

// Over many cells of random devices: the deviations follow the table
// (mean 0, variance 1), and two cells that differ in one device, counted
// or not, get practically independent deviations.
TEST(Zellschluessel, VerteilungUeberVieleZellen) {
  std::mt19937 z(31);
  constexpr int kZellen = 15'000;
  std::map<std::int64_t, int> haeufig;
  std::map<std::int64_t, int> gleich;  // per kind of change: deviations equal
  double summe = 0;
  double quadrate = 0;
  for (int i = 0; i < kZellen; ++i) {
    const int n = std::uniform_int_distribution<int>(10, 60)(z);
    const int x = std::uniform_int_distribution<int>(0, n)(z);
    const auto geraete = Geraete(i * 100, i * 100 + n);
    const std::vector<std::string> drin(geraete.begin(), geraete.begin() + x);
    const std::vector<std::string> draussen(geraete.begin() + x, geraete.end());
    const std::uint64_t k = Schluessel(kGeheimnis, drin, draussen);
    const std::int64_t d = Abweichung(k);
    ++haeufig[d];
    summe += static_cast<double>(d);
    quadrate += static_cast<double>(d * d);
    // A device joins: with the state (0) or without (1).
    const std::string neu = "neu-" + std::to_string(i);
    auto mit = drin;
    mit.push_back(neu);
    auto ohne = draussen;
    ohne.push_back(neu);
    gleich[0] += Abweichung(Schluessel(kGeheimnis, mit, draussen)) == d;
    gleich[1] += Abweichung(Schluessel(kGeheimnis, drin, ohne)) == d;
  }
  // Within 4.5 standard deviations of a binomial count.
  auto spanne = [&](double p) { return 450.0 * std::sqrt(p * (1 - p) / kZellen); };
  for (std::size_t j = 0; j < kAbweichungen.size(); ++j) {
    const double anteil = 100.0 * haeufig[kAbweichungen[j]] / kZellen;
    const double p = static_cast<double>(kAbweichungsProzent[j]);
    EXPECT_NEAR(anteil, p, spanne(p / 100)) << kAbweichungen[j];
  }
  const double mittel = summe / kZellen;
  EXPECT_NEAR(mittel, 0.0, 0.03);
  EXPECT_NEAR(quadrate / kZellen - mittel * mittel, 1.0, 0.05);
  // Independent deviations are equal with the chance sum of p^2 = 27.68 %.
  for (const auto& [art, n] : gleich) EXPECT_NEAR(100.0 * n / kZellen, 27.68, spanne(0.2768)) << art;
}

}  // namespace
}  // namespace trovik::stelle
