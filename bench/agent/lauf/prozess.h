// What the benchmarks of the agent read about their own process (Linux).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace trovik::bench {

// The number of one line of /proc/self/status ("VmRSS:" in KiB,
// "Threads:"), or -1 when it is missing.
inline long ProzessFeld(const std::string& feld) {
  std::ifstream s("/proc/self/status");
  std::string zeile;
  while (std::getline(s, zeile)) {
    if (zeile.rfind(feld, 0) == 0) return std::strtol(zeile.c_str() + feld.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace trovik::bench
