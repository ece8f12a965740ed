// Environment variables of the test process, set for the time of one case
// and put back afterwards. Windows builds only (Wine's environment block).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trovik::test {

class Umgebung {
 public:
  // Sets each of `namen` to its value in `werte`, or unsets it when `werte`
  // has none.
  Umgebung(const std::vector<std::string>& namen, const std::map<std::string, std::string>& werte);
  ~Umgebung();
  Umgebung(const Umgebung&) = delete;
  Umgebung& operator=(const Umgebung&) = delete;

 private:
  std::map<std::wstring, std::optional<std::wstring>> alt_;
};

// The four variables that locate program folders and profiles.
inline const std::vector<std::string> kOrtsvariablen = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                                                        "SystemDrive"};

}  // namespace trovik::test
