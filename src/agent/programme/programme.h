// The search for installed program files.
//
// The search walks search roots (folder patterns with a depth) and answers
// which of a set of wanted file names exist below them. It reports names, not
// paths, opens no file, asks nothing about an entry beyond what the directory
// listing tells (name, directory or not, link or not), never enters a link,
// and looks at no more than kBudget entries per call.
#pragma once

#include <cstdint>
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

// How many directory entries one search may look at, over all its roots.
inline constexpr std::int64_t kBudget = 300'000;

// The roots of this machine. Windows: the program folders named by
// "ProgramFiles", "ProgramFiles(x86)" and "ProgramW6432" (depth 3, each
// folder once), then every profile's Local\Programs (2),
// Local\Microsoft\WindowsApps (0) and Local (2) below "SystemDrive". Linux:
// see wurzeln_posix.cpp.
std::vector<Wurzel> Wurzeln();

// The wanted (lower-case) names found below the roots that pass the test.
// Runs on the caller's thread and never fails; an unreadable folder is
// skipped, a spent budget ends the search with what was found so far.
std::set<std::string> Suche(const std::vector<Wurzel>& wurzeln,
                            const std::set<std::string>& gesucht, const Test& passt);

// Not a directory and ends with ".exe".
bool Passt(std::string_view name, bool istOrdner);

// ------------------------------------------------- shared with the browser check

// Reads an environment variable: its value, or "" when it is unset.
using Umgebung = std::function<std::string(std::string_view name)>;

// This process's environment.
std::string Umgebungswert(std::string_view name);

// Windows' roots as the environment `env` gives them (what Wurzeln answers
// on Windows).
std::vector<Wurzel> WurzelnAus(const Umgebung& env);

// The pattern of every profile's Local folder: "SystemDrive" (or "C:"),
// "\", then "Users\*\AppData\Local".
std::string Benutzermuster(const Umgebung& env);

// The paths that a file-name pattern names, in ascending name order at each
// wildcard; "*" matches any run of characters within one path element. A
// pattern without "*" names itself when it exists. A malformed pattern
// (empty, or holding a NUL) names nothing.
std::vector<std::string> Erweitere(std::string_view muster);

}  // namespace trovik::programme
