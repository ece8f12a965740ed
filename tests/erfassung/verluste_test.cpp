// The count of lost events over the runs of a capture source.
#include "erfassung/verluste.h"

#include <gtest/gtest.h>

namespace trovik::erfassung {
namespace {

TEST(Verluste, WaechstUeberAlleLaeufeUndZaehltNichtsDoppelt) {
  Verluste v;
  EXPECT_EQ(v.Summe(), 0u);
  EXPECT_EQ(v.Nummer(), 0u);

  const std::uint64_t erster = v.Beginne();
  struct Schritt {
    const char* name;
    int lauf;  // 1: the first run, 2: the second, 0: a reading without a run
    std::uint64_t gelesen;
    std::uint64_t summe;
  };
  const std::uint64_t zweiter = erster + 1;
  const Schritt schritte[] = {
      {"first reading", 1, 4, 4},
      {"the counter grows", 1, 9, 9},
      {"a smaller reading is older, not news", 1, 6, 9},
      {"a reading before any run", 0, 50, 9},
  };
  for (const Schritt& s : schritte) {
    v.Lies(s.lauf == 1 ? erster : 0, s.gelesen);
    EXPECT_EQ(v.Summe(), s.summe) << s.name;
  }

  // The next run starts at zero on the platform; the first run's count stays.
  EXPECT_EQ(v.Beginne(), zweiter);
  EXPECT_EQ(v.Summe(), 9u);
  v.Lies(erster, 30);  // the first run's reading, come late: dropped
  EXPECT_EQ(v.Summe(), 9u);
  v.Lies(zweiter, 2);
  EXPECT_EQ(v.Summe(), 11u);
  v.Lies(zweiter, 5);
  EXPECT_EQ(v.Summe(), 14u);
  // A run that lost nothing adds nothing.
  v.Beginne();
  EXPECT_EQ(v.Summe(), 14u);
}

}  // namespace
}  // namespace trovik::erfassung
