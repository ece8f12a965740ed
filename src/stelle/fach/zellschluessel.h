// Small, repeatable noise on released counts of devices in a stable state
// (the cell key method of the statistical offices' census tables).
//
// Devices with a program installed are nearly the same set from one week
// to the next. When one device joins (its first report) or leaves (it turns
// stale), the next released count differs from the previous one by exactly
// that device, and no threshold stops it: the difference says whether that
// device has the program. So a shown count of such a state is released as
// the exact count plus a small deviation, taken from a fixed table by the
// cell's key:
//
//  - Every device has a record key: HMAC-SHA-256 of the office-wide secret
//    and the device identifier. The secret is created once per database,
//    never shown, exported or logged, and travels with backups, so a
//    restored office releases the same values. A reader who knows a
//    device's identifier cannot compute its key.
//  - A cell is "X of the R reporting devices of a party have the state".
//    Its key is the sum (modulo 2^64) of the counted devices' record keys
//    and of a second, independent record key of each of the other R - X
//    devices. R is always shown, so the count and its complement are one
//    figure; a key over the counted devices alone would stay the same when
//    a device without the state joins, and any change of the released
//    value would then prove that the joining device has it. With both
//    halves in the key, every change of one device (joining or leaving,
//    with or without the state) gives a practically independent deviation.
//  - The same devices in the same split always give the same key, and so
//    the same released value: releasing the same cell again (another
//    period with the same devices, the same devices as fleet and group)
//    cannot average the deviation away.
//  - Deviations -2..+2 with probabilities 6, 26, 36, 26, 6 %: mean 0,
//    variance exactly 1, so a share of a few hundred devices moves by well
//    under a percentage point while the difference of two releases around
//    one device spreads over -4..+5 whatever that device has (the
//    differences with and without it overlap in all but their extreme
//    values, which together occur in under 1 % of the cases). A wider
//    table would hide more and spoil small groups' figures.
//  - The released value stays within [schwelle, R - schwelle], where the
//    rule for counts says the exact value lies (a shown count never says
//    "all" or "none" by its noise); a value that would leave the range is
//    held at its edge.
//
// What it does not stop: a reader who sees many releases of the same
// devices in the same state, each beside a different set of other devices
// (weeks in which devices without the state come and go), can average
// those and approach the exact count; with the exact counts of many weeks
// around one device's joining, the difference returns. That needs a fleet
// that stays otherwise unchanged for many weeks.
//
// Suppression is decided on exact values before the deviation is added;
// queries and devices with queries are not perturbed (they are each week's
// use, not a stable state: who joins adds his own week of use, which the
// threshold and the dominance rule already judge).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "stelle/fach/veroeffentlichung.h"

namespace trovik::stelle {

// One device's two record keys: added to a cell's key when it is counted
// in the cell, and when it is among the party's other reporting devices.
struct Satzschluessel {
  std::uint64_t Gezaehlt = 0;
  std::uint64_t Uebrig = 0;

  friend bool operator==(const Satzschluessel&, const Satzschluessel&) = default;
};

// The office-wide secret (any non-empty bytes; the office uses 32 random
// bytes, base64url) and the record keys made from it.
class Zellgeheimnis {
 public:
  explicit Zellgeheimnis(std::string_view geheimnis);

  // HMAC-SHA-256(secret, device identifier): the first 8 bytes are the key
  // for counted, the next 8 for the other devices.
  Satzschluessel Von(std::string_view geraet) const;

 private:
  struct Zustand;  // the HMAC's state after the key, copied for each device
  std::shared_ptr<const Zustand> zustand_;
};

// A cell's key, built device by device in any order.
class Zellschluessel {
 public:
  void Dazu(const Satzschluessel& s, bool gezaehlt) { schluessel_ += gezaehlt ? s.Gezaehlt : s.Uebrig; }
  // A device added as one of the others is counted after all (so a table
  // adds every reporting device once to its party and then moves only the
  // counted ones).
  void Zaehle(const Satzschluessel& s) { schluessel_ += s.Gezaehlt - s.Uebrig; }
  // Adds another cell's devices (a fleet from its groups).
  void Dazu(const Zellschluessel& z) { schluessel_ += z.schluessel_; }
  std::uint64_t Schluessel() const { return schluessel_; }

 private:
  std::uint64_t schluessel_ = 0;
};

// The deviations and their probabilities in percent.
inline constexpr std::array<std::int64_t, 5> kAbweichungen{-2, -1, 0, 1, 2};
inline constexpr std::array<std::int64_t, 5> kAbweichungsProzent{6, 26, 36, 26, 6};

// The deviation a cell key picks from the table.
std::int64_t Abweichung(std::uint64_t zellschluessel);

// The released value of the exact count `x` of a cell with that key: x plus
// its deviation, held within [von, bis] (which must contain x).
std::int64_t Ueberlagert(std::int64_t x, std::uint64_t zellschluessel, std::int64_t von, std::int64_t bis);

// The generic step for a released count of devices in a stable state,
// after every suppression decision: a shown field's value (the exact count
// X of R reporting devices) becomes its perturbed value within
// [schwelle, R - schwelle]; a withheld field stays as it is.
//
// Any count of devices in a stable state released from a set of devices
// (a program installed, a browser extension, a machine policy in a state)
// goes this way: one Zellschluessel per cell over all of the party's
// reporting devices (Dazu(geheimnis.Von(kennung), counted)), the rules
// decided on the exact count, then this step.
void Ueberlagere(Feld& f, const Zellschluessel& z, std::int64_t gemeldet, const Regeln& r);

// The same from the devices' identifiers: `gezaehlt` those counted,
// `uebrige` the party's other reporting devices (R is both together).
void Ueberlagere(Feld& f, const Zellgeheimnis& g, std::span<const std::string> gezaehlt,
                 std::span<const std::string> uebrige, const Regeln& r);

}  // namespace trovik::stelle
