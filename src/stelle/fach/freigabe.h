// What of the stored cells may be handed out: the privacy threshold and the
// guards against getting a withheld figure back by subtraction.
//
// A figure resting on fewer devices than the threshold is absent: in a week
// row the devices and the queries rest on the row's devices; in a totals
// row the devices and queries rest on the devices with queries, and
// "installed" on itself. Two more rules keep a withheld figure from being
// computed out of shown ones:
//   - within one week and service (and likewise in the totals), when the
//     fleet's figure is shown, the withheld group figures are never one
//     alone and never together fewer than the threshold: the next-smallest
//     group figures are withheld too (secondary suppression);
//   - a totals row withholds its queries when any week of that service is
//     withheld for the same group (or the fleet), since the total minus the
//     shown weeks would give them back.
// Both are decided over every week and group of the job before any filter,
// so asking for a narrower selection never shows more.
#pragma once

#include <cstdint>
#include <vector>

#include "stelle/fach/modell.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {

// Rows for the fleet (Gruppe "", the sum over the groups: each device is in
// one group) and for each group, the rules above applied, then filtered by
// a.Gruppe and the week range of `a` (totals rows are kept whatever the
// range). Rows with nothing left are left out. Sorted by week ("" first),
// group ("" first), service. a.Auftrag is not looked at: the cells are the
// job's.
std::vector<Zeile> Schwellenzeilen(const std::vector<Zelle>& zellen, const Auswahl& a, std::int64_t schwelle);

}  // namespace trovik::stelle
