// When a week (or a longer period) is closed, and so may be released.
//
// A week of a job closes
//   - a fixed delay after its end (default 3 days: machines that were off
//     over a weekend or a holiday report their counts on their next start,
//     and three days cover a long weekend while keeping the figures timely),
//   - or when its job ends (no report for the job is accepted afterwards),
//   - or earlier, by an administrator's explicit command for that week.
// Each closed week is released once; what comes later for it is ignored.
// Longer periods are runs of whole ISO weeks (a quarter: weeks 1-13, 14-26,
// 27-39, 40-52 or 53), closed when their last week is released.
//
// Pure functions of the times they are given; times are Unix seconds (UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"

namespace trovik::stelle {

inline constexpr std::int64_t kWocheSekunden = 7 * 86400;
inline constexpr std::int64_t kStandardVerzoegerung = 3 * 86400;

// "2027-W01" -> its Monday 00:00 UTC; none for a malformed key or a week the
// year does not have (W53 of a year with 52 weeks).
std::optional<std::int64_t> WochenBeginn(std::string_view woche);
// The week key of a moment, as the agent writes it ("%d-W%02d").
std::string WocheVon(std::int64_t zeit);
// The week after (or before) a week key; the key must be valid.
std::string NaechsteWoche(std::string_view woche);

enum class Abschluss { Offen, Frist, AuftragEnde, Befehl };

struct AbschlussLage {
  std::int64_t Jetzt = 0;
  std::int64_t Verzoegerung = kStandardVerzoegerung;
  std::int64_t AuftragBeginn = 0;
  std::optional<std::int64_t> AuftragEnde;
  std::set<std::string> Befohlen;         // weeks an administrator closed by command
};

// Whether, and why, a week of the job is closed. A week the job never
// touched, or one that has not begun, is Offen.
Abschluss WocheAbgeschlossen(std::string_view woche, const AbschlussLage& l);

// The job's weeks that are closed and not yet released, oldest first.
std::vector<std::string> Freigebbar(const AbschlussLage& l, const std::set<std::string>& freigegeben);

// The week `trovik-stelle woche abschliessen [--woche W]` closes: the given
// one, or without it the week now running. Refused (with a German reason)
// for a malformed key, a week that has not begun, one the job does not
// touch, and one released already.
Ergebnis<std::string> BefehlsWoche(const std::optional<std::string>& angegeben, const AbschlussLage& l,
                                   const std::set<std::string>& freigegeben);

// The weeks of a quarter ("2027-Q1"), none for a malformed key.
std::optional<std::vector<std::string>> QuartalsWochen(std::string_view quartal);

// A longer period may be released once all of its weeks are.
bool ZeitraumAbgeschlossen(const std::vector<std::string>& wochen, const std::set<std::string>& freigegeben);

}  // namespace trovik::stelle
