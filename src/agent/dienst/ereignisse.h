// The Application event log: where the service leaves the reason of a start
// that failed or of a stop after a failure, since a service has no console
// and such a failure may come before agent.log is open.
//
// The event source "trovik" is registered by install (with trovik.exe as the
// message file: its message table holds one message whose whole text is the
// first insertion string) and removed by uninstall. On Linux there is no
// event log: registration does nothing and nothing is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"

namespace trovik::dienst {

inline constexpr std::string_view kEreignisquelle = "trovik";

// The registration below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kEreignisSchluessel =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\trovik";

// The id of the one message in trovik.exe's message table (ereignisse.mc in
// src/agent/main): severity error, message number 1, text "%1".
inline constexpr std::uint32_t kEreignisText = 0xC0000001;

// The event-log types the source declares (TypesSupported): error, warning
// and information.
inline constexpr std::uint32_t kEreignisArten = 0x7;

// An entry holds at most this many UTF-16 units per insertion string.
inline constexpr std::size_t kEreignisHoechstlaenge = 31839;

// Registers the source with `programm` (the installed trovik.exe) as its
// message file, replacing an earlier registration.
Ergebnis<void> RegistriereEreignisquelle(const std::string& programm);

// Removes the registration; none there is no error.
Ergebnis<void> EntferneEreignisquelle();

// What the registration holds, or nullopt when there is none (Linux: never).
struct Ereignisquelle {
  std::string nachrichtendatei;  // EventMessageFile
  std::uint32_t arten = 0;       // TypesSupported
  bool operator==(const Ereignisquelle&) const = default;
};
std::optional<Ereignisquelle> LiesEreignisquelle();

// Writes one error entry with `text` under the source; false when it could
// not be written. A text longer than an entry holds is cut.
bool MeldeEreignis(std::string_view text);

// The texts of the two kinds of entry.
std::string FehlstartText(const Fehler& f);     // "Dienst trovik nicht gestartet: …"
std::string FehlerendeText(const Fehler& f);    // "Dienst trovik nach einem Fehler beendet: …"

}  // namespace trovik::dienst
