// The decisions of the trace session over the plain status codes the
// platform returns, apart from the calls, so that they are tested as tables
// on every build (Wine's ETW calls are stubs that never return most of
// these codes).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trovik::erfassung::regeln {

// Windows error codes the session tells apart.
inline constexpr std::uint32_t kErfolg = 0;
inline constexpr std::uint32_t kZugriffVerweigert = 5;      // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kMehrDaten = 234;            // ERROR_MORE_DATA
inline constexpr std::uint32_t kGibtEsSchon = 183;          // ERROR_ALREADY_EXISTS
inline constexpr std::uint32_t kKeineSitzungFrei = 1450;    // ERROR_NO_SYSTEM_RESOURCES
inline constexpr std::uint32_t kNichtGefunden = 4201;       // ERROR_WMI_INSTANCE_NOT_FOUND

// StartTraceW's answer on the n-th attempt (1 or 2).
enum class Start {
  Laeuft,                 // the session runs
  AlteStoppenUndNochmal,  // a left-over session of the name: stop it, start once more
  Fehler,                 // give up this run; the supervision tries again later
};
Start NachStart(std::uint32_t status, int versuch);

// A text of its own for the start failures an administrator has to
// understand without looking the code up; none: the system's text.
// ERROR_NO_SYSTEM_RESOURCES means every one of the system's trace sessions
// (64 on current Windows) is taken by other tools.
std::optional<std::string_view> StartText(std::uint32_t status);

// ControlTraceW's answer to a stop or a query.
enum class Steuerung {
  Gelesen,      // done; the statistics in the buffer are valid
  Groesser,     // (query) the buffer was too small: ask again with the size ETW gave
  OhneZahlen,   // (stop) the session is stopped, its statistics are not to be trusted
  Fehler,       // nothing done (no such session, no right)
};
// `stoppen` tells a stop from a query; `versuch` counts from 1; a query is
// asked again at most once, and only for a size ETW named that is larger
// than the buffer given and at most kHoechstEigenschaften.
Steuerung NachSteuerung(std::uint32_t status, bool stoppen, int versuch, std::uint32_t gegeben,
                        std::uint32_t verlangt);
inline constexpr std::uint32_t kHoechstEigenschaften = 64 * 1024;

// How a run ended: ProcessTrace's status and whether the context was
// cancelled first. A return while nobody cancelled is never a normal end:
// status 0 then means the session was stopped from outside (logman stop,
// another tool, another copy of the agent), and is an error like any other.
enum class Ende {
  Abgebrochen,   // the agent ended the run: no error
  VonAussen,     // "ETW-Sitzung wurde von außen beendet"
  Lesefehler,    // "ETW-Ereignisse lesen: <system text>"
};
Ende NachVerarbeitung(bool abgebrochen, std::uint32_t status);

}  // namespace trovik::erfassung::regeln
