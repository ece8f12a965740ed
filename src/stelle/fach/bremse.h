// The brake on failed logins of the pages.
//
// Failures slow down per address, per user name and per pair of both:
// after the third failure in a row each further attempt waits twice as long
// as the one before (1 s, 2 s, 4 s …), up to 15 minutes for an address but
// only 5 seconds for a name or a pair, so that failures from anywhere cannot
// lock an administrator out.
//
// A pair that has logged in before is known: it waits only for its own
// failures, neither for the name's nor for the address's. Behind an SSH
// tunnel every administrator comes from 127.0.0.1, and one of them (or a
// guesser on that machine) typing wrong must not lock out the others. A
// success clears its own pair only: the address keeps its count, so logging
// in with one account does not reset the brake on guessing other names.
//
// Kept in the process: several offices each brake on their own, which
// still bounds the guessing rate per office. Entries quiet for a day (known
// pairs: 30 days) are dropped, and the table holds at most `hoechstens`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "stelle/fach/modell.h"

namespace trovik::stelle {

class Bremse {
 public:
  explicit Bremse(std::size_t hoechstens = 100000) : hoechstens_(hoechstens) {}

  // Seconds to wait before this name may try again from this address; 0: go on.
  Zeit Warten(std::string_view benutzer, std::string_view adresse, Zeit jetzt);
  void Fehlschlag(std::string_view benutzer, std::string_view adresse, Zeit jetzt);
  void Erfolg(std::string_view benutzer, std::string_view adresse, Zeit jetzt);

  static constexpr Zeit kAdresseHoechstens = 15 * 60;
  static constexpr Zeit kBenutzerHoechstens = 5;
  static Zeit Sperrzeit(std::int64_t fehlversuche, Zeit hoechstens = kAdresseHoechstens);

 private:
  struct Eintrag {
    std::int64_t fehlversuche = 0;
    Zeit zuletzt = 0;
    Zeit frei = 0;
    bool bekannt = false;  // pairs: has logged in
  };
  void Raeume(Zeit jetzt);
  Eintrag& Hole(const std::string& schluessel, Zeit jetzt);
  void Zaehle(const std::string& schluessel, Zeit jetzt, Zeit hoechstens);

  std::mutex mu_;
  std::size_t hoechstens_;
  std::map<std::string, Eintrag, std::less<>> eintraege_;
};

}  // namespace trovik::stelle
