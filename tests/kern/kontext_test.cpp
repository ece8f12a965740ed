#include "kern/kontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace trovik {
namespace {

using namespace std::chrono_literals;

TEST(Kontext, AbbruchErreichtKinderUndWartende) {
  Kontext wurzel;
  auto [eltern, brichAb] = Kontext::MitAbbruch(wurzel);
  auto [kind, _] = Kontext::MitAbbruch(eltern);
  std::thread wartender([&] { kind.Warte(); });
  EXPECT_FALSE(kind.Abgebrochen());
  brichAb();
  wartender.join();
  EXPECT_TRUE(eltern.Abgebrochen());
  EXPECT_TRUE(kind.Abgebrochen());
  EXPECT_FALSE(wurzel.Abgebrochen());
  auto [spaet, __] = Kontext::MitAbbruch(eltern);  // derived after the cancel
  EXPECT_TRUE(spaet.Abgebrochen());
}

TEST(Kontext, FristZaehltAlsAbbruch) {
  auto [k, _] = Kontext::MitFrist(Kontext(), Uhr::now() + 20ms);
  EXPECT_FALSE(k.Abgebrochen());
  EXPECT_TRUE(k.WarteBis(Uhr::now() + 10s));
  EXPECT_TRUE(k.Abgebrochen());
  auto [kind, __] = Kontext::MitAbbruch(k);
  EXPECT_EQ(kind.Frist(), k.Frist());
}

TEST(Kontext, WarteBisEndetOhneAbbruch) {
  Kontext k;
  EXPECT_FALSE(k.WarteBis(Uhr::now() + 5ms));
}

TEST(Kontext, BeobachterWirdEinmalGerufenUndAbgemeldet) {
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  std::atomic<int> gerufen{0}, abgemeldet{0};
  auto b = k.BeiAbbruch([&] { ++gerufen; });
  {
    auto weg = k.BeiAbbruch([&] { ++abgemeldet; });
  }
  brichAb();
  brichAb();
  EXPECT_EQ(gerufen, 1);
  EXPECT_EQ(abgemeldet, 0);
  auto sofort = k.BeiAbbruch([&] { ++gerufen; });
  EXPECT_EQ(gerufen, 2);
}

TEST(Signal, EinmaligUndFuerSpaeteWartende) {
  Signal s;
  EXPECT_FALSE(s.WarteBis(Uhr::now() + 1ms));
  std::thread t([&] { s.Feuere(); });
  s.Warte();
  t.join();
  s.Warte();
  EXPECT_TRUE(s.Gefeuert());
}

}  // namespace
}  // namespace trovik
