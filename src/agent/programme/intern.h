// Inner parts of the program search, open to its tests and its benchmark.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/programme/pfad.h"
#include "agent/programme/programme.h"

namespace trovik::programme {

// `Suche` with an entry budget of one's own instead of kBudget.
std::set<std::string> Suche(const std::vector<Wurzel>& wurzeln, const std::set<std::string>& gesucht,
                            const Test& passt, std::int64_t budget);

// Whether one path element `name` matches the element pattern `muster`, in
// which "*" stands for any run of characters. Windows compares without
// regard to letter case, as its file systems do; POSIX compares exactly.
bool PasstElement(std::string_view muster, std::string_view name, pfad::Stil stil);

}  // namespace trovik::programme
