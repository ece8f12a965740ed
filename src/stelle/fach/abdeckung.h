// Coverage of a released week: how much of the fleet the week's figures
// can see. Per party (the fleet and each group): the reporting devices, the
// devices whose capture ran, those whose capture proved itself during the
// week, those with a browser that resolves names by itself (its lookups do
// not pass the capture), and the devices that lost events.
//
// Coverage is not AI use and is released without threshold, like the
// reporting devices. It must not let a reader narrow an AI figure, and one
// combination would: a device whose capture did not run all week counts no
// queries, so in a group of 10 reporting devices of which 5 were blind a
// released "5 devices with queries" (which passes X >= schwelle and
// R - X >= schwelle) says that every device that could be seen used the
// service; the devices page names the blind ones. So the week's query
// figures (devices with queries, DNS queries) are released over the
// devices whose capture ran only: the release rules, complement and
// secondary suppression included, see "capture running" as the reporting
// devices of those figures, and a reader who knows it learns nothing the
// rules did not allow. The devices with the program installed do not
// depend on the capture and are released over all reporting devices as
// before. A longer period does the same with the devices whose capture
// ran in one of its weeks. The other coverage figures (confirmed, browsers,
// losses) say nothing certain about a device's queries: a capture that
// never proved itself, or lost events, still counts what it sees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "stelle/fach/veroeffentlichung.h"

namespace trovik::stelle {

// What one device's capture did in one week, by its reports of that week
// (coverage, abdeckung.h).
struct Wochenerfassung {
  bool Lief = false;                    // the capture ran at one of the reports
  bool Bestaetigt = false;              // the capture proved itself during the week
  bool BrowserEigen = false;            // a browser resolved by itself at one of the reports
  std::int64_t Ereignisse = 0;          // events lost in the week
  std::int64_t Puffer = 0;              // buffers lost in the week

  friend bool operator==(const Wochenerfassung&, const Wochenerfassung&) = default;
};

// By device identifier: the week's devices whose reports said.
using Erfassungen = std::map<std::string, Wochenerfassung>;

// A device counts as running in a week when its capture ran at one of its
// reports of that week or it has queries in it; a device without what its
// capture did in the week (rows of before) counts as running, as it was
// released before.
bool ErfassungLief(const GeraeteBeitrag& b, const Wochenerfassung* e);

// The party's coverage from the week's contributions.
Abdeckung AbdeckungVon(const Beitraege& beitraege, const Erfassungen& erfassungen, std::string_view gruppe,
                       bool flotte);

// The released table of one closed week with its coverage: devices with
// the program from all reporting devices, the query figures from the
// devices whose capture ran, and every party's coverage.
Tabelle WocheMitAbdeckung(std::string_view woche, const Beitraege& beitraege, const Erfassungen& erfassungen,
                          const std::vector<std::string>& dienste, const Regeln& r,
                          const Zellgeheimnis& geheimnis);

// The table of a closed longer period, split the same way: the period's
// device counts rest on its gathered contributions, and its query figures
// on the devices whose capture ran in one of its weeks at least (Lief of
// their entry; a device without one counts as running). A device blind in
// every week has no queries in any, so the repeated weeks the period's
// rules look at are the same over either set.
Tabelle ZeitraumMitAbdeckung(const std::vector<Tabelle>& wochen, const Beitraege& gesammelt,
                             const Erfassungen& erfassungen, const std::vector<std::string>& dienste,
                             const Regeln& r, const Zellgeheimnis& geheimnis);

// What the overview says the figures rest on, over released weeks: the
// reporting devices summed over the weeks (devices per week, as the
// figures are), those of them whose capture ran and those whose capture
// was confirmed in their week. Weeks in which the party had no device are
// left out; weeks released without coverage add nothing and are counted
// in Ohne.
struct Grundlage {
  std::int64_t Gemeldet = 0;
  std::int64_t Laufend = 0;
  std::int64_t Bestaetigt = 0;
  std::int64_t Wochen = 0;               // weeks with coverage in which the party had devices
  std::int64_t Ohne = 0;                 // weeks of before, without coverage
};
Grundlage GrundlageVon(const std::vector<Tabelle>& wochen, std::string_view gruppe);

}  // namespace trovik::stelle
