#include "gemeinsam/kern/kontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Blocks the test program holds, counted through the global allocation
// functions, so a test can see what a long-lived context keeps.
namespace {
std::atomic<long> gLebendeBloecke{0};
}

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  ++gLebendeBloecke;
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  --gLebendeBloecke;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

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

TEST(Kontext, LanglebigerElternteilBehaeltKeineTotenKinder) {
  // The main loop's context lives as long as the agent and derives a child
  // for every capture start and every request; children that are gone must
  // not pile up in it.
  Kontext wurzel;
  struct Fall {
    const char* name;
    bool abbrechen;  // the child's cancel operation is called before it goes
    bool frist;      // derived with a deadline (as every request is)
  };
  const Fall faelle[] = {
      {"cancelled child", true, false},
      {"child that just ends", false, false},
      {"child with a deadline", false, true},
  };
  for (const Fall& f : faelle) {
    auto runde = [&] {
      auto [kind, brichAb] = f.frist ? Kontext::MitFrist(wurzel, Uhr::now() + 1h)
                                     : Kontext::MitAbbruch(wurzel);
      if (f.abbrechen) brichAb();
    };
    runde();  // the first child and the list's first block
    const long vorher = gLebendeBloecke.load();
    for (int i = 0; i < 10000; ++i) runde();
    EXPECT_LE(gLebendeBloecke.load() - vorher, 2) << f.name;
  }
  // A live child is still reached by the parent's cancel.
  auto [eltern, brichAb] = Kontext::MitAbbruch(wurzel);
  for (int i = 0; i < 100; ++i) (void)Kontext::MitAbbruch(eltern);
  auto [lebend, _] = Kontext::MitAbbruch(eltern);
  brichAb();
  EXPECT_TRUE(lebend.Abgebrochen());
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
