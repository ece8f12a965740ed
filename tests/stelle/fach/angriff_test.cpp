// A reader who holds everything the office ever released tries to get back
// a withheld figure, a complement or one device's contribution.
//
// Over many random fleets of a few groups, three weeks and the period made
// of them, with devices joining, leaving, falling silent and reporting late
// (a device's group is its enrolment key's and never changes), the reader
// knows every released value and every group's reporting devices, and sees
// the fleet with any group it chooses. Its knowledge is modelled as linear
// equations: each released value is a known sum over "atoms" (one group's
// figure in one week, or in the period, for one service). A sum over
// withheld atoms is known exactly when its indicator vector lies in the span
// of the released ones. Every such known sum must pass the rule of a single
// figure, checked here from the devices themselves: a count and its
// complement rest on at least the threshold, a sum of queries on at least
// the threshold of devices without being dominated. A single withheld atom
// must never be known. The period's distinct devices are no sum of the
// weeks'; the one figure their difference gives (repeated weeks) is checked
// on its own. Left out of the model: bounds (a count is at least 0), and
// guesses that other devices behaved the same in two weeks. Installed
// counts are released with their cell key deviation; the model takes them
// as exact sums all the same, a reader stronger than the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "stelle/fach/veroeffentlichung.h"
#include "stelle/fach/zellschluessel.h"

namespace trovik::stelle {
namespace {

constexpr std::int64_t kS = 5;
constexpr std::int64_t kPProzent = 10;
const Regeln kRegeln{.Schwelle = kS, .P = kPProzent, .N = 0, .K = 0};
const Zellgeheimnis kGeheimnis("angriff");

// ------------------------------------------------- linear algebra mod p
// Exact over the rationals except for a negligible chance: a sum is known
// over Q exactly when it is over GF(p) for all but finitely many primes,
// and the coefficients here are 0 and ±1.

constexpr std::uint64_t kPrim = 2'147'483'647;

std::uint64_t Mal(std::uint64_t a, std::uint64_t b) { return a * b % kPrim; }
std::uint64_t Hoch(std::uint64_t a, std::uint64_t e) {
  std::uint64_t r = 1;
  for (; e; e >>= 1, a = Mal(a, a)) {
    if (e & 1) r = Mal(r, a);
  }
  return r;
}

// The kernel of the released rows: x such that every released row · x = 0.
// A sum over atoms is known exactly when it is orthogonal to the kernel.
std::vector<std::vector<std::uint64_t>> Kern(std::vector<std::vector<std::uint64_t>> zeilen, std::size_t n) {
  std::vector<std::size_t> pivot;
  std::size_t rang = 0;
  for (std::size_t spalte = 0; spalte < n && rang < zeilen.size(); ++spalte) {
    std::size_t z = rang;
    while (z < zeilen.size() && zeilen[z][spalte] == 0) ++z;
    if (z == zeilen.size()) continue;
    std::swap(zeilen[z], zeilen[rang]);
    const std::uint64_t inv = Hoch(zeilen[rang][spalte], kPrim - 2);
    for (auto& x : zeilen[rang]) x = Mal(x, inv);
    for (std::size_t andere = 0; andere < zeilen.size(); ++andere) {
      if (andere == rang || zeilen[andere][spalte] == 0) continue;
      const std::uint64_t f = zeilen[andere][spalte];
      for (std::size_t k = 0; k < n; ++k) {
        zeilen[andere][k] = (zeilen[andere][k] + kPrim - Mal(f, zeilen[rang][k])) % kPrim;
      }
    }
    pivot.push_back(spalte);
    ++rang;
  }
  std::vector<std::vector<std::uint64_t>> kern;
  std::vector<bool> istPivot(n, false);
  for (std::size_t c : pivot) istPivot[c] = true;
  for (std::size_t frei = 0; frei < n; ++frei) {
    if (istPivot[frei]) continue;
    std::vector<std::uint64_t> v(n, 0);
    v[frei] = 1;
    for (std::size_t r = 0; r < pivot.size(); ++r) v[pivot[r]] = (kPrim - zeilen[r][frei]) % kPrim;
    kern.push_back(std::move(v));
  }
  return kern;
}

// Every non-empty subset of `kandidaten` (atom indices) whose sum is known.
std::vector<std::vector<std::size_t>> BekannteSummen(const std::vector<std::vector<std::uint64_t>>& kern,
                                                     const std::vector<std::size_t>& kandidaten) {
  std::vector<std::vector<std::size_t>> aus;
  const std::size_t m = kern.size();
  const std::size_t u = kandidaten.size();
  if (u > 20) ADD_FAILURE() << "zu viele verborgene Felder für eine vollständige Suche: " << u;
  std::vector<std::uint64_t> summe(m, 0);
  // Gray code: step i flips one atom, so each subset costs O(m).
  std::uint64_t maske = 0;
  for (std::uint64_t i = 1; i < (std::uint64_t{1} << u); ++i) {
    const auto bit = static_cast<std::size_t>(std::countr_zero(i));
    maske ^= std::uint64_t{1} << bit;
    const bool dazu = (maske >> bit) & 1;
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint64_t x = kern[k][kandidaten[bit]];
      summe[k] = dazu ? (summe[k] + x) % kPrim : (summe[k] + kPrim - x) % kPrim;
    }
    if (std::ranges::all_of(summe, [](std::uint64_t x) { return x == 0; })) {
      std::vector<std::size_t> teil;
      for (std::size_t b = 0; b < u; ++b) {
        if ((maske >> b) & 1) teil.push_back(kandidaten[b]);
      }
      aus.push_back(std::move(teil));
    }
  }
  return aus;
}

// ------------------------------------------------ the rules, written again

bool DominiertNachHand(std::vector<std::int64_t> x) {
  std::ranges::sort(x, std::greater<>());
  if (x.empty() || x[0] == 0) return false;
  std::int64_t summe = 0;
  for (auto v : x) summe += v;
  const std::int64_t rest = summe - x[0] - (x.size() > 1 ? x[1] : 0);
  return rest * 100 < kPProzent * x[0];
}

// ------------------------------------------------------------ the fleet

const std::vector<std::string> kDienste{"x", "y"};

struct Lauf {
  std::vector<std::string> gruppen;
  std::vector<Beitraege> wochen;       // as released
  Beitraege spaet;                     // week 1 with a late report besides
};

Lauf Zufallsflotte(std::mt19937& z) {
  auto wuerfel = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(z); };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(z); };
  Lauf l;
  const int gruppen = wuerfel(2, 4);
  for (int g = 0; g < gruppen; ++g) l.gruppen.push_back(std::string(1, static_cast<char>('a' + g)));
  // Per group and service: how likely a device uses it, has it installed.
  const double anteile[] = {0.0, 0.3, 0.7, 1.0};
  std::set<std::pair<std::string, std::string>> einzeln;
  std::map<std::pair<std::string, std::string>, std::pair<double, double>> neigung;
  for (const auto& g : l.gruppen) {
    for (const auto& d : kDienste) {
      neigung[{g, d}] = {anteile[wuerfel(0, 3)], anteile[wuerfel(0, 3)]};
      if (chance(0.25)) einzeln.insert({g, d});
    }
  }
  struct Geraet {
    std::string gruppe;
    double da;  // chance to be there in a week
  };
  std::map<std::string, Geraet> geraete;
  int nummer = 0;
  for (const auto& g : l.gruppen) {
    const int n = wuerfel(1, 14);
    for (int i = 0; i < n; ++i) geraete["g" + std::to_string(++nummer)] = {g, chance(0.7) ? 1.0 : 0.5};
  }
  auto beitrag = [&](const std::string& gruppe) {
    GeraeteBeitrag b{.Gruppe = gruppe, .Gemeldet = chance(0.9), .Dienste = {}};
    for (const auto& d : kDienste) {
      const auto [nutzt, hat] = neigung[{gruppe, d}];
      GeraeteBeitrag::Dienst x;
      if (chance(nutzt)) {
        // In some groups every user makes one lookup: sums at their bounds.
        x.Anfragen = einzeln.contains({gruppe, d}) ? 1 : chance(0.1) ? wuerfel(500, 5000) : wuerfel(1, 30);
      }
      x.Installiert = chance(hat);
      if (x.Anfragen > 0 || x.Installiert) b.Dienste[d] = x;
    }
    return b;
  };
  for (int w = 0; w < 3; ++w) {
    Beitraege woche;
    for (auto& [kennung, g] : geraete) {
      if (chance(g.da)) woche[kennung] = beitrag(g.gruppe);
    }
    l.wochen.push_back(std::move(woche));
  }
  // After week 1 was released: a device that was silent reports for it, or
  // a device enrolled since reports its first counts for it.
  l.spaet = l.wochen[0];
  GeraeteBeitrag neu = beitrag(l.gruppen[0]);
  neu.Gemeldet = true;
  neu.Dienste["x"] = {.Anfragen = 348, .Installiert = true};
  auto still = std::ranges::find_if(l.spaet, [](const auto& e) { return !e.second.Gemeldet; });
  if (still != l.spaet.end()) {
    neu.Gruppe = still->second.Gruppe;
    still->second = neu;
  } else {
    l.spaet["g-neu"] = neu;
  }
  return l;
}

const std::string kWochen[] = {"2027-W01", "2027-W02", "2027-W03"};

// One service's atoms: (group, table) with table 0..2 the weeks, 3 the
// period; atoms of a group without reporting devices in a table are known
// to be nothing and left out.
struct Atome {
  std::map<std::pair<std::string, int>, std::size_t> index;
  std::vector<std::pair<std::string, int>> liste;
  std::size_t Nummer(const std::string& g, int t) {
    auto [it, neu] = index.try_emplace({g, t}, liste.size());
    if (neu) liste.push_back({g, t});
    return it->second;
  }
};

const Partei* ParteiIn(const Tabelle& t, const std::string& g) {
  if (g.empty()) return &t.Flotte;
  auto it = t.Gruppen.find(g);
  return it == t.Gruppen.end() ? nullptr : &it->second;
}

TEST(Angriff, NichtsVerborgenesKommtZurueck) {
  std::mt19937 zufall(27);
  int bekannteSummen = 0;
  int spaeteAenderungen = 0;
  int verborgen = 0;
  int zeitraumGezeigt = 0;
  int zweimalSchwelle = 0;  // parties of exactly twice the threshold seen
  int geschuetzt = 0;      // counts withheld as protecting another figure
  for (int lauf = 0; lauf < 400; ++lauf) {
    const Lauf l = Zufallsflotte(zufall);
    std::vector<Tabelle> tabellen;
    Beitraege gesammelt;
    for (int w = 0; w < 3; ++w) {
      tabellen.push_back(WocheFreigeben(std::nullopt, kWochen[w], l.wochen[static_cast<std::size_t>(w)], kDienste,
                                        kRegeln, kGeheimnis));
      Sammle(gesammelt, l.wochen[static_cast<std::size_t>(w)]);
    }
    // The late report changes nothing handed out: asked again, the office
    // returns the released week. Computed afresh it would differ.
    EXPECT_EQ(WocheFreigeben(tabellen[0], kWochen[0], l.spaet, kDienste, kRegeln, kGeheimnis), tabellen[0]);
    if (WocheFreigeben(kWochen[0], l.spaet, kDienste, kRegeln, kGeheimnis) != tabellen[0]) ++spaeteAenderungen;
    tabellen.push_back(ZeitraumFreigeben(tabellen, gesammelt, kDienste, kRegeln, kGeheimnis));
    std::vector<const Beitraege*> roh{&l.wochen[0], &l.wochen[1], &l.wochen[2], &gesammelt};

    // Every filter shows only what the whole table shows.
    for (const Tabelle& t : tabellen) {
      for (const auto& g : l.gruppen) {
        const Tabelle a = Ausschnitt(t, g);
        EXPECT_EQ(a.Flotte, t.Flotte);
        for (const auto& [name, p] : a.Gruppen) EXPECT_EQ(p, t.Gruppen.at(name));
      }
    }

    for (const auto& d : kDienste) {
      // The figures from the devices themselves.
      auto mitglieder = [&](int t, const std::string& g) {
        std::vector<const GeraeteBeitrag*> aus;
        for (const auto& [k, b] : *roh[static_cast<std::size_t>(t)]) {
          if (b.Gemeldet && (g.empty() || b.Gruppe == g)) aus.push_back(&b);
        }
        return aus;
      };
      auto dienst = [&](const GeraeteBeitrag& b) {
        auto it = b.Dienste.find(d);
        return it == b.Dienste.end() ? GeraeteBeitrag::Dienst{} : it->second;
      };

      // Shown values are true and pass the rules; reporting devices are right.
      for (int t = 0; t < 4; ++t) {
        const Tabelle& tab = tabellen[static_cast<std::size_t>(t)];
        std::vector<std::string> parteien{""};
        for (const auto& [g, p] : tab.Gruppen) parteien.push_back(g);
        for (const auto& g : parteien) {
          const Partei& p = *ParteiIn(tab, g);
          const auto m = mitglieder(t, g);
          const auto r = static_cast<std::int64_t>(m.size());
          ASSERT_EQ(p.Gemeldet, r);
          const DienstFelder& f = p.Dienste.at(d);
          std::int64_t mit = 0;
          std::int64_t inst = 0;
          std::int64_t summe = 0;
          for (const auto* b : m) {
            mit += dienst(*b).Anfragen > 0;
            inst += dienst(*b).Installiert;
            summe += dienst(*b).Anfragen;
          }
          for (const Feld* feld : {&f.MitAnfragen, &f.Anfragen, &f.Installiert}) {
            EXPECT_EQ(feld->Wert.has_value(), feld->Warum == Grund::Gezeigt);
            verborgen += !feld->Wert;
          }
          // "Protects another figure" on a count says it lies in
          // [threshold, R - threshold]: never a single value.
          for (const Feld* feld : {&f.MitAnfragen, &f.Installiert}) {
            if (feld->Warum == Grund::SchuetztAndere) {
              EXPECT_GT(r, 2 * kS) << "Lauf " << lauf << ": Grund verrät die Zahl in Tabelle " << t;
              ++geschuetzt;
            }
          }
          zweimalSchwelle += r == 2 * kS;
          if (f.MitAnfragen.Wert) {
            EXPECT_EQ(*f.MitAnfragen.Wert, mit);
            EXPECT_TRUE(mit >= kS && r - mit >= kS) << "Lauf " << lauf;
          }
          // Installed counts carry their cell key's deviation, within the
          // range the rule leaves.
          if (f.Installiert.Wert) {
            EXPECT_LE(std::abs(*f.Installiert.Wert - inst), 2) << "Lauf " << lauf;
            EXPECT_TRUE(*f.Installiert.Wert >= kS && r - *f.Installiert.Wert >= kS) << "Lauf " << lauf;
            EXPECT_TRUE(inst >= kS && r - inst >= kS) << "Lauf " << lauf;
          }
          if (f.Anfragen.Wert && t < 3) {
            EXPECT_EQ(*f.Anfragen.Wert, summe);
          }
          // A period's count beside a withheld weekly count of the party
          // would narrow it. Beside shown ones, the weeks' sum minus the
          // period's is the number of repeated weeks: it must rest on no
          // device or on enough of them.
          if (t == 3) {
            for (auto feld : {&DienstFelder::MitAnfragen, &DienstFelder::Installiert}) {
              if (!(f.*feld).Wert) continue;
              ++zeitraumGezeigt;
              std::int64_t wochenSumme = 0;
              for (int w = 0; w < 3; ++w) {
                const Partei* pw = ParteiIn(tabellen[static_cast<std::size_t>(w)], g);
                if (!pw || pw->Gemeldet == 0) continue;
                const Feld& fw = pw->Dienste.at(d).*feld;
                EXPECT_TRUE(fw.Wert.has_value()) << "Lauf " << lauf;
                wochenSumme += fw.Wert.value_or(0);
              }
              std::map<std::string, int> gezaehlt;  // device -> weeks counted
              for (int w = 0; w < 3; ++w) {
                for (const auto* b : mitglieder(w, g)) {
                  const auto x = dienst(*b);
                  if (feld == &DienstFelder::MitAnfragen ? x.Anfragen > 0 : x.Installiert) {
                    ++gezaehlt[std::ranges::find_if(*roh[static_cast<std::size_t>(w)], [&](const auto& e) {
                                 return &e.second == b;
                               })->first];
                  }
                }
              }
              std::int64_t wiederholt = 0;
              std::int64_t mehrfach = 0;
              for (const auto& [k, n] : gezaehlt) {
                wiederholt += n - 1;
                mehrfach += n >= 2;
              }
              // (Installed counts are perturbed: their difference only
              // approximates it, and says less.)
              if (feld == &DienstFelder::MitAnfragen) {
                EXPECT_EQ(wochenSumme - *(f.*feld).Wert, wiederholt);
              }
              EXPECT_TRUE(mehrfach == 0 || mehrfach >= kS) << "Lauf " << lauf << ": " << mehrfach << " Geräte in mehreren Wochen";
            }
          }
        }
      }

      // ---- queries: atoms (group, week); the period is a sum of them.
      {
        Atome a;
        for (int w = 0; w < 3; ++w) {
          for (const auto& [g, p] : tabellen[static_cast<std::size_t>(w)].Gruppen) {
            if (p.Gemeldet > 0) a.Nummer(g, w);
          }
        }
        const std::size_t n = a.liste.size();
        std::vector<std::vector<std::uint64_t>> zeilen;
        auto summeUeber = [&](const std::string& g, int woche) {  // -1: every week
          std::vector<std::uint64_t> v(n, 0);
          for (std::size_t i = 0; i < n; ++i) {
            const auto& [ag, aw] = a.liste[i];
            if ((g.empty() || ag == g) && (woche < 0 || aw == woche)) v[i] = 1;
          }
          return v;
        };
        for (int t = 0; t < 4; ++t) {
          const Tabelle& tab = tabellen[static_cast<std::size_t>(t)];
          const int woche = t < 3 ? t : -1;
          if (tab.Flotte.Dienste.at(d).Anfragen.Wert) zeilen.push_back(summeUeber("", woche));
          for (const auto& [g, p] : tab.Gruppen) {
            if (p.Dienste.at(d).Anfragen.Wert) zeilen.push_back(summeUeber(g, woche));
          }
        }
        std::vector<std::size_t> zurueck;
        for (std::size_t i = 0; i < n; ++i) {
          const auto& [g, w] = a.liste[i];
          if (!tabellen[static_cast<std::size_t>(w)].Gruppen.at(g).Dienste.at(d).Anfragen.Wert) zurueck.push_back(i);
        }
        for (const auto& teil : BekannteSummen(Kern(zeilen, n), zurueck)) {
          ++bekannteSummen;
          EXPECT_GE(teil.size(), 2u) << "Lauf " << lauf << ": verborgene Anfragen zurückgewonnen";
          // Per device, its queries in the atoms of the sum.
          std::map<std::string, std::int64_t> jeGeraet;
          for (std::size_t i : teil) {
            const auto& [g, w] = a.liste[i];
            for (const auto& [k, b] : l.wochen[static_cast<std::size_t>(w)]) {
              if (b.Gemeldet && b.Gruppe == g) jeGeraet[k] += dienst(b).Anfragen;
            }
          }
          std::vector<std::int64_t> werte;
          for (const auto& [k, x] : jeGeraet) {
            if (x > 0) werte.push_back(x);
          }
          EXPECT_GE(static_cast<std::int64_t>(werte.size()), kS) << "Lauf " << lauf << ": bekannte Summe auf zu wenigen Geräten";
          EXPECT_FALSE(DominiertNachHand(werte)) << "Lauf " << lauf << ": bekannte Summe dominiert";
          // What else a reader knows of each member: at least its shown
          // devices with queries, and at least the threshold when its reason
          // says it passes the count rule ("protects another", "dominated").
          // Sums have no upper bound, so a member is pinned exactly when
          // all of them sit at their lower bounds.
          std::int64_t summe = 0;
          std::int64_t untergrenzen = 0;
          for (std::size_t i : teil) {
            const auto& [g, w] = a.liste[i];
            const DienstFelder& f = tabellen[static_cast<std::size_t>(w)].Gruppen.at(g).Dienste.at(d);
            std::int64_t unten = 0;
            if (f.Anfragen.Warum == Grund::SchuetztAndere || f.Anfragen.Warum == Grund::Dominiert) unten = kS;
            unten = std::max(unten, f.MitAnfragen.Wert.value_or(0));
            untergrenzen += unten;
            for (const auto& [k, b] : l.wochen[static_cast<std::size_t>(w)]) {
              if (b.Gemeldet && b.Gruppe == g) summe += dienst(b).Anfragen;
            }
          }
          EXPECT_GT(summe, untergrenzen) << "Lauf " << lauf << ": Anfragen aus Summe und Gründen zurückgewonnen";
        }
      }

      // ---- counts: atoms (group, table). A party reporting in one week of
      // the period only has the same devices there: the reader knows the
      // period's atom equals that week's.
      for (auto feld : {&DienstFelder::MitAnfragen, &DienstFelder::Installiert}) {
        Atome a;
        for (int t = 0; t < 4; ++t) {
          for (const auto& [g, p] : tabellen[static_cast<std::size_t>(t)].Gruppen) {
            if (p.Gemeldet > 0) a.Nummer(g, t);
          }
        }
        const std::size_t n = a.liste.size();
        std::vector<std::vector<std::uint64_t>> zeilen;
        for (int t = 0; t < 4; ++t) {
          const Tabelle& tab = tabellen[static_cast<std::size_t>(t)];
          std::vector<std::uint64_t> flotte(n, 0);
          for (std::size_t i = 0; i < n; ++i) flotte[i] = a.liste[i].second == t;
          if ((tab.Flotte.Dienste.at(d).*feld).Wert) zeilen.push_back(flotte);
          for (const auto& [g, p] : tab.Gruppen) {
            if (p.Gemeldet == 0 || !(p.Dienste.at(d).*feld).Wert) continue;
            std::vector<std::uint64_t> v(n, 0);
            v[a.index.at({g, t})] = 1;
            zeilen.push_back(v);
          }
        }
        for (const auto& g : l.gruppen) {
          std::vector<int> wochen;
          for (int w = 0; w < 3; ++w) {
            if (a.index.contains({g, w})) wochen.push_back(w);
          }
          if (wochen.size() == 1 && a.index.contains({g, 3})) {
            std::vector<std::uint64_t> v(n, 0);
            v[a.index.at({g, 3})] = 1;
            v[a.index.at({g, wochen[0]})] = kPrim - 1;
            zeilen.push_back(v);
          }
        }
        const auto kern = Kern(zeilen, n);
        for (int t = 0; t < 4; ++t) {
          std::vector<std::size_t> zurueck;
          for (std::size_t i = 0; i < n; ++i) {
            const auto& [g, at] = a.liste[i];
            if (at == t && !(tabellen[static_cast<std::size_t>(t)].Gruppen.at(g).Dienste.at(d).*feld).Wert) {
              zurueck.push_back(i);
            }
          }
          for (const auto& teil : BekannteSummen(kern, zurueck)) {
            ++bekannteSummen;
            EXPECT_GE(teil.size(), 2u) << "Lauf " << lauf << ": verborgene Zahl zurückgewonnen";
            std::int64_t x = 0;
            std::int64_t r = 0;
            for (std::size_t i : teil) {
              for (const auto* b : mitglieder(t, a.liste[i].first)) {
                ++r;
                x += feld == &DienstFelder::MitAnfragen ? dienst(*b).Anfragen > 0 : dienst(*b).Installiert;
              }
            }
            EXPECT_TRUE(x >= kS && r - x >= kS)
                << "Lauf " << lauf << ": bekannte Summe " << x << " von " << r << " in Tabelle " << t;
            // The reasons say more: "protects another figure" means the
            // figure passes the rule itself (between the threshold and its
            // group's devices minus the threshold), "too few devices" that
            // it does not. Every value each member can still take, given the
            // known sum, by trying them all: never only one.
            std::vector<std::vector<std::int64_t>> moeglich;
            std::vector<std::int64_t> gemeldet;
            for (std::size_t i : teil) {
              const Partei& p = tabellen[static_cast<std::size_t>(t)].Gruppen.at(a.liste[i].first);
              const bool selbstSicher = (p.Dienste.at(d).*feld).Warum == Grund::SchuetztAndere;
              // A period's party of exactly twice the threshold withheld
              // beside its weeks reads "too few devices" whatever its count.
              const bool alles = t == 3 && p.Gemeldet == 2 * kS;
              std::vector<std::int64_t> werte;
              for (std::int64_t v = 0; v <= p.Gemeldet; ++v) {
                if (alles || (v >= kS && p.Gemeldet - v >= kS) == selbstSicher) werte.push_back(v);
              }
              moeglich.push_back(std::move(werte));
              gemeldet.push_back(p.Gemeldet);
            }
            std::vector<std::set<std::int64_t>> gesehen(teil.size());
            std::vector<std::int64_t> wahl(teil.size());
            std::function<void(std::size_t, std::int64_t)> probiere = [&](std::size_t k, std::int64_t rest) {
              if (k == teil.size()) {
                if (rest == 0) {
                  for (std::size_t j = 0; j < teil.size(); ++j) gesehen[j].insert(wahl[j]);
                }
                return;
              }
              for (std::int64_t v : moeglich[k]) {
                if (v > rest) break;
                wahl[k] = v;
                probiere(k + 1, rest - v);
              }
            };
            probiere(0, x);
            for (std::size_t j = 0; j < teil.size(); ++j) {
              EXPECT_GE(gesehen[j].size(), 2u) << "Lauf " << lauf << ": Gruppe " << a.liste[teil[j]].first
                                               << " mit " << gemeldet[j] << " Geräten in Tabelle " << t
                                               << " aus den Gründen zurückgewonnen";
            }
          }
        }
        // Singles across all tables.
        std::vector<std::size_t> alle;
        for (std::size_t i = 0; i < n; ++i) {
          const auto& [g, t] = a.liste[i];
          if (!(tabellen[static_cast<std::size_t>(t)].Gruppen.at(g).Dienste.at(d).*feld).Wert) alle.push_back(i);
        }
        for (std::size_t i : alle) {
          EXPECT_EQ(BekannteSummen(kern, {i}).size(), 0u) << "Lauf " << lauf << ": verborgene Zahl zurückgewonnen";
        }
      }
    }
  }
  // The test saw what it is about: known sums over withheld figures, late
  // reports that would have changed a table, withheld figures, and shown
  // counts of the period beside the weeks'.
  EXPECT_GT(bekannteSummen, 100);
  EXPECT_GT(spaeteAenderungen, 100);
  EXPECT_GT(verborgen, 1000);
  EXPECT_GT(zeitraumGezeigt, 100);
  EXPECT_GT(zweimalSchwelle, 100);
  EXPECT_GT(geschuetzt, 100);
}

// Two releases around one device that joins (its first report) or leaves
// (it turns stale), everything else the same: the reader knows which device
// it was (the devices page shows it) and subtracts the released "installed"
// counts of its group and of the fleet, week from week and between two
// periods of two weeks. Exact counts would differ by 1 exactly when that
// device has the program. Over many random fleets, the differences seen
// when it has the program and when it has not must overlap: the best guess
// from a difference (per value, the truth seen more often with it) must be
// right not much more often than a coin.
//
// What this proves: one pair of releases around one device, read through
// the cell key's deviation, tells little about that device (about 64 %
// right guesses in the middle of the range, a little more at its edges).
// What it does not: a reader with many releases of the same devices in the
// same state beside changing other devices can average the deviations
// away (see zellschluessel.h), and guesses from outside knowledge (that
// a department installs everything) are not modelled.
TEST(Angriff, EinGeraetKommtOderGehtBeimInstalliertenUnerkannt) {
  std::mt19937 zufall(2027);
  auto wuerfel = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(zufall); };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(zufall); };
  // Per truth (the device has the program or not): how often each difference was seen.
  std::map<std::int64_t, int> gesehen[2];
  int beobachtet = 0;
  for (int lauf = 0; lauf < 1500; ++lauf) {
    Beitraege vorher;
    const int gruppen = wuerfel(1, 3);
    int nummer = 0;
    for (int g = 0; g < gruppen; ++g) {
      const double hat = std::array{0.2, 0.5, 0.8}[static_cast<std::size_t>(wuerfel(0, 2))];
      const int n = wuerfel(10, 40);
      for (int i = 0; i < n; ++i) {
        GeraeteBeitrag b{.Gruppe = std::string(1, static_cast<char>('a' + g)), .Gemeldet = true, .Dienste = {}};
        b.Dienste["x"] = {.Anfragen = wuerfel(0, 3), .Installiert = chance(hat)};
        vorher["l" + std::to_string(lauf) + "-" + std::to_string(++nummer)] = b;
      }
    }
    const bool wahr = chance(0.5);
    Beitraege nachher = vorher;
    std::string gruppe;
    const bool kommt = chance(0.5);
    if (kommt) {  // one joins
      gruppe = std::string(1, static_cast<char>('a' + wuerfel(0, gruppen - 1)));
      GeraeteBeitrag b{.Gruppe = gruppe, .Gemeldet = true, .Dienste = {}};
      b.Dienste["x"] = {.Anfragen = 0, .Installiert = wahr};
      nachher["l" + std::to_string(lauf) + "-neu"] = b;
    } else {  // one leaves: a device with or without the program, as the truth says
      auto it = std::ranges::find_if(nachher, [&](const auto& e) { return e.second.Dienste.at("x").Installiert == wahr; });
      if (it == nachher.end()) continue;
      gruppe = it->second.Gruppe;
      nachher.erase(it);
    }
    // Week from week, and two periods of two weeks each.
    const Tabelle w1 = WocheFreigeben("2027-W01", vorher, {"x"}, kRegeln, kGeheimnis);
    const Tabelle w2 = WocheFreigeben("2027-W02", nachher, {"x"}, kRegeln, kGeheimnis);
    Beitraege zv;
    Sammle(zv, vorher);
    Sammle(zv, vorher);
    Beitraege zn;
    Sammle(zn, nachher);
    Sammle(zn, nachher);
    const Tabelle p1 = ZeitraumFreigeben({w1, w1}, zv, {"x"}, kRegeln, kGeheimnis);
    const Tabelle p2 = ZeitraumFreigeben({w2, w2}, zn, {"x"}, kRegeln, kGeheimnis);
    for (const auto& [a, b] : {std::pair{&w1, &w2}, std::pair{&p1, &p2}}) {
      for (const std::string& g : {std::string(), gruppe}) {
        const Partei* pa = ParteiIn(*a, g);
        const Partei* pb = ParteiIn(*b, g);
        if (!pa || !pb) continue;
        const Feld& fa = pa->Dienste.at("x").Installiert;
        const Feld& fb = pb->Dienste.at("x").Installiert;
        if (!fa.Wert || !fb.Wert) continue;
        // Signed so that the program's device moves it up either way.
        ++gesehen[wahr ? 1 : 0][kommt ? *fb.Wert - *fa.Wert : *fa.Wert - *fb.Wert];
        ++beobachtet;
      }
    }
  }
  ASSERT_GT(beobachtet, 1000);
  // Per truth, the share of its observations at each difference; the best
  // guess picks per difference the larger share.
  double n[2] = {0, 0};
  for (int t = 0; t < 2; ++t) {
    for (const auto& [d, k] : gesehen[t]) n[t] += k;
  }
  std::set<std::int64_t> werte;
  for (const auto& h : gesehen) {
    for (const auto& [d, k] : h) werte.insert(d);
  }
  double treffer = 0;
  double gemeinsam = 0;  // the share of observations at differences both truths produce
  for (std::int64_t d : werte) {
    const double a = gesehen[0].contains(d) ? gesehen[0].at(d) / n[0] : 0;
    const double b = gesehen[1].contains(d) ? gesehen[1].at(d) / n[1] : 0;
    treffer += std::max(a, b) / 2;
    if (a > 0 && b > 0) gemeinsam += (a + b) / 2;
  }
  std::cout << "Treffer der besten Schätzung aus einer Differenz: " << treffer << " (Münze 0.5, genaue Zahlen 1)\n";
  EXPECT_GT(gemeinsam, 0.95) << "die Differenzen beider Wahrheiten überlappen kaum";
  // Exact counts give 1.0; a key over the counted devices alone about 0.89.
  EXPECT_LT(treffer, 0.72) << "die Differenz verrät, ob das Gerät das Programm hat";
}

}  // namespace
}  // namespace trovik::stelle
