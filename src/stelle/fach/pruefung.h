// The checks of what comes in from outside: an AI list an administrator
// loads, and a report an agent sends.
//
// Both refuse with ErrUngueltig. A list names every fault, one per line,
// with its service and member, so an administrator fixes the file in one
// go; a report gets one short German reason (the agent only logs it).
#pragma once

#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/modell.h"
#include "gemeinsam/liste/liste.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::stelle {

// Limits of a report. Counts are capped far above what a machine can
// query, so that sums over a whole fleet never overflow.
inline constexpr std::size_t kHoechstDienste = 1000;
inline constexpr std::size_t kHoechstWochen = 60;
inline constexpr std::size_t kHoechstText = 200;
inline constexpr std::int64_t kHoechstAnfragen = 1'000'000'000'000;
// A policy's REG_SZ value as the agent reads it: at most 1024 UTF-16
// units, which are at most 3072 bytes of UTF-8. A REG_DWORD is 0 to 2^32 - 1.
inline constexpr std::size_t kHoechstRichtlinientext = 3 * 1024;
inline constexpr std::int64_t kHoechstDword = 0xFFFF'FFFF;

// The checked list with its fingerprint filled in. Absent "domains" or
// "programme" become empty lists, so content that means the same gets the
// same fingerprint.
Ergebnis<liste::Liste> PruefeListe(std::string_view json);

// "sha256:" and the hex SHA-256 of the list's compact JSON with the
// fingerprint emptied: the same content always gives the same fingerprint,
// whatever the file's layout or its own "fingerabdruck".
std::string Fingerabdruck(const liste::Liste& l);

// A report as PUT /agent/ergebnis carries it.
Ergebnis<zaehler::Meldung> PruefeMeldung(std::string_view koerper);
// The same, and the report's weeks measured against the office's clock
// `jetzt`: a week more than one week after the current ISO week can only
// come from a clock that runs ahead, and is refused.
Ergebnis<zaehler::Meldung> PruefeMeldung(std::string_view koerper, Zeit jetzt);

// "YYYY-Www" with a week that exists in that ISO year (W53 only in years
// that have one).
bool GueltigeWoche(std::string_view woche);

}  // namespace trovik::stelle
