// The count of lost events over the runs of a capture source.
#include "agent/erfassung/verluste.h"

#include <gtest/gtest.h>

namespace trovik::erfassung {
namespace {

TEST(Verluste, WaechstUeberAlleLaeufeUndZaehltNichtsDoppelt) {
  Verluste v;
  EXPECT_EQ(v.Summe(), Verlust{});
  EXPECT_EQ(v.Nummer(), 0u);

  const std::uint64_t erster = v.Beginne();
  struct Schritt {
    const char* name;
    int lauf;  // 1: the first run, 2: the second, 0: a reading without a run
    Verlust gelesen;
    Verlust summe;
  };
  const std::uint64_t zweiter = erster + 1;
  const Schritt schritte[] = {
      {"first reading", 1, {4, 1}, {4, 1}},
      {"the counters grow", 1, {9, 1}, {9, 1}},
      {"a smaller reading is older, not news", 1, {6, 0}, {9, 1}},
      // Events and buffers are separate counters: each keeps its largest.
      {"only the buffers grow", 1, {8, 3}, {9, 3}},
      {"a reading before any run", 0, {50, 50}, {9, 3}},
  };
  for (const Schritt& s : schritte) {
    v.Lies(s.lauf == 1 ? erster : 0, s.gelesen);
    EXPECT_EQ(v.Summe(), s.summe) << s.name;
  }

  // The next run starts at zero on the platform; the first run's count stays.
  EXPECT_EQ(v.Beginne(), zweiter);
  EXPECT_EQ(v.Summe(), (Verlust{9, 3}));
  v.Lies(erster, {30, 30});  // the first run's reading, come late: dropped
  EXPECT_EQ(v.Summe(), (Verlust{9, 3}));
  v.Lies(zweiter, {2, 0});
  EXPECT_EQ(v.Summe(), (Verlust{11, 3}));
  v.Lies(zweiter, {5, 4});
  EXPECT_EQ(v.Summe(), (Verlust{14, 7}));
  // A run that lost nothing adds nothing.
  v.Beginne();
  EXPECT_EQ(v.Summe(), (Verlust{14, 7}));
}

}  // namespace
}  // namespace trovik::erfassung
