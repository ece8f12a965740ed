// The posture figures: what a device's machine policies and AI browser
// extensions were in an open week, and how a closed week releases them
// under the rules of counts of devices (veroeffentlichung.h).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/liste/liste.h"
#include "gemeinsam/zaehler/zaehler.h"
#include "stelle/fach/veroeffentlichung.h"

namespace trovik::stelle {

// A machine policy's state as the list says to read its value.
enum class Zustand { An, Aus, NichtGesetzt };
inline constexpr Zustand kZustaende[] = {Zustand::An, Zustand::Aus, Zustand::NichtGesetzt};
std::string_view ZustandSchluessel(Zustand z);  // "an", "aus", "nicht_gesetzt"
std::string_view ZustandText(Zustand z);        // "an", "aus", "nicht gesetzt"
std::optional<Zustand> ZustandAus(std::string_view schluessel);

// A value among the list's "an" values is on, among its "aus" values off.
// When the list names only one of the two, every other value is the other
// state. A value neither names (or no value) leaves the policy at the
// behaviour its documentation gives for "not set", and reads as such.
Zustand Lies(const liste::Richtlinie& r, const std::optional<zaehler::Richtlinienwert>& wert);

// What one device said about its posture in one open week (its newest
// report of the week): the policies' states, absent when its reports carry
// none (an agent older than the list's policies), and the services with a
// listed extension on the machine.
struct Haltungsbeitrag {
  std::string Gruppe;
  std::optional<std::map<std::string, Zustand>> Richtlinien;
  std::set<std::string> Erweiterungen;

  friend bool operator==(const Haltungsbeitrag&, const Haltungsbeitrag&) = default;
};
using Haltungsbeitraege = std::map<std::string, Haltungsbeitrag>;  // by device

// The posture figures of one released week. Richtlinien: one count per
// policy and state, keyed by Klasse(); a party's reporting devices are
// those whose reports carry the policies, and the three states of a
// policy are a partition of them. Erweiterungen: per service with listed
// extensions the devices that have one, out of every reporting device,
// like "installed". Only the fields' Installiert mean anything.
struct Haltungstabelle {
  Tabelle Richtlinien;
  Tabelle Erweiterungen;

  friend bool operator==(const Haltungstabelle&, const Haltungstabelle&) = default;
};

// "an:windows-recall": a state before the policy's identifier.
std::string Klasse(std::string_view richtlinie, Zustand z);

// Releases a week's posture under the rules of counts of devices
// (veroeffentlichung.h). `gemeldet` are the week's contributions (who
// reported, in which group); `haltung` what the devices said about their
// posture; `richtlinien` the list's policies, `erweiterungen` its services
// with extensions. A policy missing from a device's states reads as not
// set; policies and services the list lacks are left out.
Haltungstabelle HaltungFreigeben(std::string_view woche, const Beitraege& gemeldet, const Haltungsbeitraege& haltung,
                                 const std::vector<std::string>& richtlinien,
                                 const std::vector<std::string>& erweiterungen, const Regeln& r,
                                 const Zellgeheimnis& geheimnis);

}  // namespace trovik::stelle
