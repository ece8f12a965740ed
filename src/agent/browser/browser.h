// The browser resolver check: does Edge or Chrome resolve names through
// Windows ("windows") or by itself ("eigen")?
//
// A browser counts when it is installed; the machine-wide policies of its
// vendor then decide. Nothing here fails: a missing environment variable
// drops its program root, a missing or ill-typed policy value is absent, and
// absence means "eigen".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/programme/pfad.h"
#include "agent/programme/programme.h"

namespace trovik::browser {

// Result key -> "windows" or "eigen"; a browser that is not installed has no entry.
std::map<std::string, std::string> Pruefe();

// The decision rule for one browser: `gelesen` tells whether the integer
// "BuiltInDnsClientEnabled" was read, `wert` is that integer, `text` is
// "DnsOverHttpsMode" ("" when absent). "windows" only for the built-in
// client switched off (0) and DNS over HTTPS absent, empty or exactly "off".
std::string Einstufung(bool gelesen, std::int64_t wert, std::string_view text);

// ------------------------------------------------------------ the parts

// One row of the browser table.
struct Browser {
  std::string_view schluessel;          // result key
  std::string_view richtlinie;          // policy key below HKEY_LOCAL_MACHINE
  std::vector<std::string_view> dateien;  // program files relative to a program root, "\"-separated
};

// Edge, then Chrome.
const std::vector<Browser>& Tabelle();

// The program roots of this machine: on Windows those of ProgrammWurzelnAus
// for the process's environment. The Linux build has none (the table names
// Windows program files), so there it finds no browser installed.
std::vector<std::string> ProgrammWurzeln();

// "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432" (each when not empty,
// duplicates kept), then every profile's Local folder.
std::vector<std::string> ProgrammWurzelnAus(const programme::Umgebung& env);

// The patterns that `installiert` expands for `b` below `wurzeln`, in order:
// each root joined with each program file, by the path rules of `stil`
// (Windows: joined with "\" and cleaned).
std::vector<std::string> Muster(const Browser& b, const std::vector<std::string>& wurzeln,
                                programme::pfad::Stil stil = programme::pfad::kStil);

// Whether one of the row's program files exists under one of the roots.
bool installiert(const Browser& b);
bool installiert(const Browser& b, const std::vector<std::string>& wurzeln);

// What the policy key of one browser holds.
struct Richtlinie {
  bool gelesen = false;    // "BuiltInDnsClientEnabled" was an integer value
  std::int64_t wert = 0;   // its value
  std::string text;        // "DnsOverHttpsMode" when it is a text value, else ""
};

// Reads the policy key `schluessel` below HKEY_LOCAL_MACHINE (64-bit view).
// A key that cannot be opened reads as nothing at all. The Linux build has
// no such policies and always reads nothing.
Richtlinie LiesRichtlinie(std::string_view schluessel);

using Leser = std::function<Richtlinie(std::string_view schluessel)>;

// Pruefe over the given program roots and policy reader.
std::map<std::string, std::string> Pruefe(const std::vector<std::string>& wurzeln, const Leser& lies);

}  // namespace trovik::browser
