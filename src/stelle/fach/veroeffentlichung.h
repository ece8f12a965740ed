// The released figures of one closed period, and the rules that decide
// which of them may be handed out.
//
// The office treats every figure as a publication: a table is computed once
// for a closed ISO week (or a longer period aligned to weeks) from what each
// device contributed to it, and never changes afterwards. Every AI figure of
// the table is either a value or withheld with its reason. The rules, all in
// this one place:
//
//  - Reporting devices are coverage, not AI use: always shown, and everything
//    below assumes a reader knows them for the fleet and every group.
//  - Minimum frequency for counts of devices (devices with queries, devices
//    with the program installed): a count X out of R reporting devices is
//    shown only when X >= schwelle AND R - X >= schwelle. The second half is
//    the complement: "all of the group" and "none of the group" say something
//    about every single device, so they are withheld like small counts. A 0
//    is therefore never shown, for a group or for the fleet (a released 0 for
//    the fleet would say 0 for every group).
//  - Queries rest on the devices that made them: shown only when at least
//    schwelle devices made queries and the sum is not dominated.
//  - Dominance (p % rule): with the contributions sorted x1 >= x2 >= ...,
//    a sum T is withheld when T - x1 - x2 < p/100 * x1, i.e. when the second
//    largest contributor, knowing its own value, could estimate the largest
//    one to within p %. Default p = 10 (statistical offices choose their
//    own p and keep it to themselves; 10 is the order of the examples in
//    the literature): only a reader with a large contribution of its own
//    in the sum gets that close, anyone else stays further off by that
//    contribution, and DNS lookups (cached, retried) measure one person's
//    use only roughly anyway; the rule withholds the typical case of one heavy
//    user among light ones (1,000 lookups beside four times 10) and every
//    sum of two contributors, and keeps sums to which several devices add
//    real shares. A larger p withholds more sums of mixed users.
//    The (n,k) rule (withheld when the n largest make more than k % of the
//    sum) is available beside it but off by default: the p % rule says
//    directly what a reader who knows one contribution learns about another,
//    while n and k have no such reading, and for n >= 2 the (n,k) rule
//    withholds sums of a few equally heavy users that need no protection.
//    p = 0 switches the p % rule off (a demo with a threshold of 1; there,
//    too, a count of the only device is "all of the group" and withheld).
//  - Secondary suppression across groups: the fleet minus the shown groups
//    gives the sum over the withheld ones. Whenever the fleet's figure is
//    shown, the withheld groups (with at least one reporting device) are
//    either none, or at least two whose union passes the same rule as a
//    single figure (counts: union's X and R - X both >= schwelle; queries:
//    union's devices >= schwelle and not dominated), and none of them can
//    be pinned by that sum together with what the reasons say: "protects
//    another figure" tells that a count passes the rule itself (between
//    schwelle and R - schwelle), "too few devices" that it does not, and a
//    withheld sum of queries is at least its group's shown devices. Each
//    withheld group must be able to trade some amount with another one
//    within those ranges. Otherwise the shown group with the fewest
//    reporting devices is withheld too ("protects another figure"), until
//    that holds or the fleet itself is withheld; a group of exactly
//    2 * schwelle devices is never taken, its reason would give its count
//    (schwelle) away. For the same cause a count of a party of exactly
//    2 * schwelle devices that must be withheld although it passes the rule
//    (the fleet when no group can cover, a longer period's count beside
//    its weeks) reads "too few devices", never "protects another figure".
//  - Across the weeks of a longer period: its queries are the sum of the
//    released weekly sums, shown only when every weekly sum of that party and
//    service was shown, so the period adds nothing a reader could subtract.
//    Its device counts are distinct devices over the period, computed from
//    the same contributions the weeks were released from (never from late
//    reports), with the rules above, and shown only when every weekly count
//    of that party was shown (beside a withheld week they would narrow it)
//    and when the one figure they add by subtraction rests on enough
//    devices: the weekly counts' sum minus the period's is the number of
//    repeated weeks, sum over devices of (weeks counted - 1); it rests on
//    the devices counted in two weeks or more, which must be none or at
//    least schwelle (in a period of two weeks it is the number of devices
//    counted in both).
//  - Counts of devices in a stable state (the program installed) are,
//    once every decision above is taken on the exact values, released with
//    a small deviation from the cell key method (-2..+2, variance 1, kept
//    within [schwelle, R - schwelle]; stelle/fach/zellschluessel.h): the
//    same devices give the same value in every release, while one device
//    joining or leaving moves the value by a practically independent
//    amount, so the difference of two releases no longer says what that
//    device has. Queries and devices with queries stay exact: they are one
//    week's use, not a state carried from week to week, and a device that
//    joins adds its own week of use, which the threshold and the dominance
//    rule judge like everyone else's; a deviation on them would also no
//    longer add up over the weeks of a period.
//
// All of it is decided on the whole table, before any filter: a reader who
// sees the fleet and any selection of groups sees nothing a reader of the
// whole table does not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::stelle {

class Zellgeheimnis;  // stelle/fach/zellschluessel.h

// What one device contributed to one closed period. A device that did not
// report adds nothing (its Dienste are not looked at).
struct GeraeteBeitrag {
  struct Dienst {
    std::int64_t Anfragen = 0;          // DNS queries in the period; > 0: "devices with queries"
    bool Installiert = false;           // the service's program was found
    // Only in a longer period's gathered contributions: in how many of its
    // weeks the device had queries, and had the program.
    std::int64_t WochenMitAnfragen = 0;
    std::int64_t WochenInstalliert = 0;
  };
  std::string Gruppe;
  bool Gemeldet = false;                // reported at least once in the period
  std::map<std::string, Dienst> Dienste;  // by service id
};

// By device identifier. The identifiers are only used to tell devices apart.
using Beitraege = std::map<std::string, GeraeteBeitrag>;

struct Regeln {
  std::int64_t Schwelle = 5;            // minimum frequency (devices)
  std::int64_t P = 10;                  // p % rule in percent; 0: off
  std::int64_t N = 0;                   // (n,k) rule: the n largest ...; 0: off
  std::int64_t K = 0;                   // ... more than k % of the sum
};

enum class Grund {
  Gezeigt,                 // not withheld
  ZuWenigeGeraete,         // the figure or its complement rests on fewer than schwelle devices
  SchuetztAndere,          // shown, it would give back another withheld figure
  Dominiert,               // one or two devices make nearly all of the sum
  NichtFreigegeben,        // the period is not closed yet
};

// Reason for pages ("verborgen: schützt andere Zahlen") and its key for exports.
std::string_view GrundText(Grund g);
std::string_view GrundSchluessel(Grund g);

struct Feld {
  std::optional<std::int64_t> Wert;     // present exactly when Warum == Gezeigt
  Grund Warum = Grund::NichtFreigegeben;

  friend bool operator==(const Feld&, const Feld&) = default;
};

struct DienstFelder {
  Feld MitAnfragen;                     // devices with at least one query
  Feld Anfragen;                        // DNS queries
  Feld Installiert;                     // devices with the program installed

  friend bool operator==(const DienstFelder&, const DienstFelder&) = default;
};

// A party's coverage in a released week (abdeckung.h), shown without
// threshold like the reporting devices.
struct Abdeckung {
  std::int64_t Laufend = 0;             // capture ran: the query figures rest on these
  std::int64_t Bestaetigt = 0;          // capture confirmed during the week
  std::int64_t BrowserEigen = 0;        // a browser resolving by itself (its lookups unseen)
  std::int64_t MitVerlust = 0;          // devices that lost events or buffers
  std::int64_t Verloren = 0;            // events lost, summed

  friend bool operator==(const Abdeckung&, const Abdeckung&) = default;
};

struct Partei {
  std::int64_t Gemeldet = 0;            // reporting devices (always shown)
  std::map<std::string, DienstFelder> Dienste;
  std::optional<Abdeckung> Erfassung;   // released weeks from coverage on

  friend bool operator==(const Partei&, const Partei&) = default;
};

// A released table: the fleet and each group that had a device in the
// contributions, for every service.
struct Tabelle {
  std::string Von;                      // first ISO week, "2027-W01"
  std::string Bis;                      // last ISO week (== Von for one week)
  Partei Flotte;
  std::map<std::string, Partei> Gruppen;

  friend bool operator==(const Tabelle&, const Tabelle&) = default;
};

// The table of one closed ISO week. `dienste` are the job's list's services:
// each gets its fields even when nobody contributed to it (then withheld);
// services found only in the contributions are added.
// Counts of devices with the program installed are released with the
// deviation of their cell key (stelle/fach/zellschluessel.h), made from the
// office's secret.
Tabelle WocheFreigeben(std::string_view woche, const Beitraege& beitraege,
                       const std::vector<std::string>& dienste, const Regeln& r, const Zellgeheimnis& geheimnis);

// Releasing is done once: an existing release is returned unchanged, whatever
// the contributions are now (late reports change nothing handed out).
Tabelle WocheFreigeben(const std::optional<Tabelle>& bestehend, std::string_view woche,
                       const Beitraege& beitraege, const std::vector<std::string>& dienste,
                       const Regeln& r, const Zellgeheimnis& geheimnis);

// What a week not yet released shows: the reporting devices, every AI field
// withheld as not released.
Tabelle Unveroeffentlicht(std::string_view woche, const Beitraege& beitraege,
                          const std::vector<std::string>& dienste);

// A device's contribution to a longer period, gathered week by week as each
// week is released (so the period rests on exactly what its weeks rest on):
// reported in any week, queries summed, installed in any week, and the
// number of weeks with queries and with the program counted. A device that
// changed group between weeks counts in its latest week's group.
void Sammle(Beitraege& zeitraum, const Beitraege& woche);

// The table of a closed longer period (its weeks in order, every one of them
// released): device counts from the gathered contributions, queries from the
// weekly tables.
Tabelle ZeitraumFreigeben(const std::vector<Tabelle>& wochen, const Beitraege& gesammelt,
                          const std::vector<std::string>& dienste, const Regeln& r,
                          const Zellgeheimnis& geheimnis);

// A figure over a range of released weeks for one party (group "" = fleet)
// and service, built from released figures only: the queries summed and the
// devices with queries per week on average. Withheld with the most telling
// reason (not released > protects another figure) when any week of the range
// is missing (not released) or withholds it; a week in which the party had
// no reporting device adds nothing (a reader knows it to be nothing); one
// without a reporting device in the whole range has no figure.
struct Mehrwochen {
  Feld Anfragen;                        // sum over the weeks
  Feld GeraeteWochen;                   // sum of the weekly devices with queries
  std::int64_t Wochen = 0;              // weeks in the range

  friend bool operator==(const Mehrwochen&, const Mehrwochen&) = default;
};
Mehrwochen UeberWochen(const std::vector<std::optional<Tabelle>>& wochen, std::string_view gruppe,
                       std::string_view dienst);

// The rows a reader's selection sees: the fleet and, if given, one group
// (absent: every group). Only drops parties; never computes anything.
Tabelle Ausschnitt(const Tabelle& t, const std::optional<std::string>& gruppe);

// The p % and (n,k) rules on one sum's contributions (any order; zeros are
// ignored).
bool Dominiert(std::vector<std::int64_t> beitraege, const Regeln& r);

}  // namespace trovik::stelle

namespace trovik::stelle {

// A week's table of counts of devices with a state: one key per state (in
// the Installiert fields only; a device counts in a key's class when its
// contribution has Installiert for it, other fields stay "not released").
// Some keys form partitions (`teilungen`): classes every reporting device
// falls into exactly one of, the states of one machine setting. A party's
// classes of a partition add up to its reporting devices, so one withheld
// class would come back by subtraction: a partition is shown or withheld
// per party as a whole. Its split is shown when every class and its
// complement rest on at least schwelle devices (so no class is "none" or
// "all" of the party); withheld, every class carries the split's reason.
// Across groups, the fleet's split minus the shown groups' is the withheld
// groups' split taken together: whenever the fleet is shown, the withheld
// groups are none, or at least two whose joint split passes the rule and
// leaves every class of the groups withheld as too small open, given what
// "protects another figure" says of the others (each of their classes
// passes the rule). Otherwise the shown group with the fewest devices that
// can cover is withheld too, and with none left the fleet is. Keys outside
// the partitions are released as counts of devices like "installed"
// (minimum frequency with the complement, zeros, secondary suppression).
// `schluessel` are every key (the partitions' among them), each given its
// fields also when nobody counted in it.
Tabelle TeilungenFreigeben(std::string_view woche, const Beitraege& beitraege, const std::vector<std::string>& schluessel,
                           const std::vector<std::vector<std::string>>& teilungen, const Regeln& r,
                           const Zellgeheimnis& geheimnis);

}  // namespace trovik::stelle
