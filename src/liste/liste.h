// The AI list and its matcher.
//
// A Liste is what the agent office hands out: services with their domains and
// program file names. An Abgleich is built from one list and never changes
// afterwards, so any number of threads may ask it at once without a lock.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kern/fehler.h"
#include "kern/json.h"

namespace trovik::liste {

struct Dienst {
  std::string ID;                                     // "id"
  std::string Name;                                   // "name"
  std::optional<std::vector<std::string>> Domains;    // "domains"; absent is written as null
  std::optional<std::vector<std::string>> Programme;  // "programme"
};

struct Liste {
  std::string Version;                          // "version"
  std::string Fingerabdruck;                    // "fingerabdruck"
  std::optional<std::vector<Dienst>> Dienste;   // "dienste"
};

// JSON form (from the agent office or liste.json). LiesWert follows the
// reading rules of kern/json.h; Dekodiere fails on invalid JSON or a value of
// the wrong kind. Kodiere writes the compact form of liste.json.
bool LiesWert(const json::Wert& w, Dienst& d);
bool LiesWert(const json::Wert& w, Liste& l);
Ergebnis<Liste> Dekodiere(std::string_view dokument);
std::string Kodiere(const Liste& l);

class Abgleich {
 public:
  // Builds the matcher; never fails. The matcher keeps the list alive.
  static std::shared_ptr<const Abgleich> Neu(std::shared_ptr<const Liste> liste);

  // The service a host name belongs to, or nullptr. Asked for every counted
  // DNS query of the machine: allocates nothing for a name that matches
  // nothing.
  const Dienst* Host(std::string_view name) const;

  // The service whose program a file name or full path is, or nullptr.
  const Dienst* Programm(std::string_view datei) const;

  // Every program name of the matcher, lower-case.
  std::set<std::string> Programmnamen() const;

  // (private members chosen by the implementation)
};

}  // namespace trovik::liste
