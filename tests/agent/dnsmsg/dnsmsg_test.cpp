#include "agent/dnsmsg/dnsmsg.h"

#include <gtest/gtest.h>

#include <set>

namespace trovik::dnsmsg {
namespace {

TEST(Typen, GenauDieGezaehlten) {
  // A, CNAME, AAAA, SVCB, HTTPS; nothing else of the whole 16-bit range.
  const std::set<unsigned> erwartet = {1, 5, 28, 64, 65};
  std::set<unsigned> gefunden;
  for (unsigned t = 0; t <= 0xFFFF; ++t) {
    if (Gezaehlt(static_cast<std::uint16_t>(t))) gefunden.insert(t);
  }
  EXPECT_EQ(gefunden, erwartet);
}

}  // namespace
}  // namespace trovik::dnsmsg
