// The search for installed program files.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::programme {

struct Wurzel {
  std::string Pfad;  // may hold "*" within its elements
  int Tiefe = 0;     // directory levels entered below each matching folder
};

// Decides whether an entry counts: lower-case name, is it a directory.
using Test = std::function<bool(std::string_view name, bool istOrdner)>;

// The roots of this machine.
std::vector<Wurzel> Wurzeln();

// The wanted (lower-case) names found below the roots that pass the test.
std::set<std::string> Suche(const std::vector<Wurzel>& wurzeln,
                            const std::set<std::string>& gesucht, const Test& passt);

// Not a directory and ends with ".exe".
bool Passt(std::string_view name, bool istOrdner);

}  // namespace trovik::programme
