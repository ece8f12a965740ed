// One device's contribution to its job's aggregate cells, and the change
// of the cells when that contribution goes from one report to the next.
//
// Reports are cumulative: each one carries the device's totals since the
// job began. The cells of the device's group therefore change by the
// difference between its new and its previous report, never by the new
// report's figures themselves; a device's first report is the difference
// from an empty one, and a device leaving the figures is the difference to
// an empty one. A report that holds kAgentWochen weeks of a service has had
// its older weeks cut by the agent: those keep their figures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::stelle {

struct Beitrag {
  struct Dienst {
    std::string Name;
    std::int64_t Anfragen = 0;                      // all weeks
    bool Installiert = false;
    std::map<std::string, std::int64_t> Wochen;     // week key -> queries (> 0 only)
  };
  std::map<std::string, Dienst> Dienste;            // by service id
};

// The contribution of a (checked) report.
Beitrag BeitragAus(const zaehler::Meldung& m);

// The change of one cell of the device's group: Woche "" is the job's
// totals. Geraete and Installiert change by −1, 0 or +1.
struct Aenderung {
  std::string Woche;
  std::string DienstID;
  std::string Name;                                 // the newer name
  std::int64_t Geraete = 0;
  std::int64_t Anfragen = 0;
  std::int64_t Installiert = 0;

  friend bool operator==(const Aenderung&, const Aenderung&) = default;
};

// The most weeks with hits an agent reports per service: it drops older ones.
inline constexpr std::size_t kAgentWochen = 52;

// Only cells that change, sorted by week ("" first) and service.
std::vector<Aenderung> Differenz(const Beitrag& alt, const Beitrag& neu);

}  // namespace trovik::stelle
