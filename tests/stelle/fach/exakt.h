// Test help: released tables with their installed counts put back to the
// exact values, for tests about the rules, which decide on exact values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stelle/fach/veroeffentlichung.h"

namespace trovik::stelle {

// A released table with its installed counts put back to their exact
// values, once each shown one is checked to be within its deviation's
// reach (±2) of the exact count and within [schwelle, R - schwelle]: the
// tests are about the rules, which decide on exact values.
inline Tabelle Exakt(Tabelle t, const Beitraege& b, const Regeln& r) {
  auto pruefe = [&](Partei& p, const std::string* gruppe) {
    for (auto& [d, f] : p.Dienste) {
      if (!f.Installiert.Wert) continue;
      std::int64_t exakt = 0;
      for (const auto& [k, g] : b) {
        if (!g.Gemeldet || (gruppe && g.Gruppe != *gruppe)) continue;
        auto it = g.Dienste.find(d);
        exakt += it != g.Dienste.end() && it->second.Installiert;
      }
      const std::int64_t v = *f.Installiert.Wert;
      EXPECT_LE(std::abs(v - exakt), 2) << d << " " << (gruppe ? *gruppe : "Flotte");
      EXPECT_TRUE(v >= r.Schwelle && p.Gemeldet - v >= r.Schwelle) << d << " " << v << " von " << p.Gemeldet;
      f.Installiert.Wert = exakt;
    }
  };
  pruefe(t.Flotte, nullptr);
  for (auto& [g, p] : t.Gruppen) pruefe(p, &g);
  return t;
}

}  // namespace trovik::stelle
