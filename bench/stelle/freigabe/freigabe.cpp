// How long the office takes to release the figures of a closed week, and of
// a closed quarter, from what each device contributed.
//
// A release runs once per week (at start and on a timer), over every
// device's contribution to that week: its cost follows the fleet's size
// times the services of the list. The fixture is a fleet of 100,000 devices
// in 50 groups of unequal size (20 to 4,000 devices), a list of 30
// services, each device using a service with a chance of 30 % (one user in
// ten a heavy one) and having its program with 20 %; 95 % of the devices
// report in a week.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "stelle/fach/veroeffentlichung.h"
#include "stelle/fach/zellschluessel.h"

using namespace trovik;

namespace {

constexpr int kGeraete = 100'000;
constexpr int kGruppen = 50;
constexpr int kDienste = 30;

// The cell keys' secret (the office keeps 32 random bytes, base64url).
const stelle::Zellgeheimnis kGeheimnis("bench-geheimnis-0123456789abcdefghijklmnopq");

std::vector<std::string> Dienste() {
  std::vector<std::string> d;
  for (int i = 0; i < kDienste; ++i) d.push_back("dienst-" + std::to_string(i));
  return d;
}

stelle::Beitraege Woche(std::uint32_t saat) {
  std::mt19937 z(saat);
  // Group sizes from 20 upward, growing: the sum is about 100,000.
  std::vector<int> groesse;
  int summe = 0;
  for (int g = 0; g < kGruppen; ++g) {
    groesse.push_back(20 + g * 78);
    summe += groesse.back();
  }
  const auto dienste = Dienste();
  stelle::Beitraege b;
  int nummer = 0;
  for (int g = 0; g < kGruppen; ++g) {
    const int n = groesse[static_cast<std::size_t>(g)] * kGeraete / summe;
    for (int i = 0; i < n; ++i) {
      stelle::GeraeteBeitrag& x = b["geraet-" + std::to_string(++nummer)];
      x.Gruppe = "gruppe-" + std::to_string(g);
      x.Gemeldet = std::bernoulli_distribution(0.95)(z);
      for (const auto& d : dienste) {
        stelle::GeraeteBeitrag::Dienst w;
        if (std::bernoulli_distribution(0.3)(z)) {
          w.Anfragen = std::bernoulli_distribution(0.1)(z) ? std::uniform_int_distribution<std::int64_t>(500, 5000)(z)
                                                           : std::uniform_int_distribution<std::int64_t>(1, 50)(z);
        }
        w.Installiert = std::bernoulli_distribution(0.2)(z);
        if (w.Anfragen > 0 || w.Installiert) x.Dienste[d] = w;
      }
    }
  }
  return b;
}

void WocheFreigeben(benchmark::State& state) {
  const auto b = Woche(1);
  const auto dienste = Dienste();
  for (auto _ : state) {
    auto t = stelle::WocheFreigeben("2027-W01", b, dienste, stelle::Regeln{}, kGeheimnis);
    benchmark::DoNotOptimize(t);
  }
  state.counters["Geraete"] = static_cast<double>(b.size());
}
BENCHMARK(WocheFreigeben)->Unit(benchmark::kMillisecond);

// The part of a week's release that the cell keys take: one HMAC-SHA-256
// per reporting device, added to its group's cell among the others and
// moved to the counted ones of each service it has installed (as
// WocheFreigeben does it).
void Zellschluessel(benchmark::State& state) {
  const auto b = Woche(1);
  for (auto _ : state) {
    std::map<std::string, stelle::Zellschluessel> uebrig;
    std::map<std::string, std::map<std::string, stelle::Zellschluessel>> gezaehlt;
    for (const auto& [kennung, x] : b) {
      if (!x.Gemeldet) continue;
      const stelle::Satzschluessel k = kGeheimnis.Von(kennung);
      uebrig[x.Gruppe].Dazu(k, false);
      for (const auto& [d, w] : x.Dienste) {
        if (w.Installiert) gezaehlt[d][x.Gruppe].Zaehle(k);
      }
    }
    benchmark::DoNotOptimize(uebrig);
    benchmark::DoNotOptimize(gezaehlt);
  }
}
BENCHMARK(Zellschluessel)->Unit(benchmark::kMillisecond);

// A quarter: the weeks are gathered as they are released (Sammle per week),
// then the quarter is released from the gathered contributions and the 13
// weekly tables.
void QuartalFreigeben(benchmark::State& state) {
  const auto dienste = Dienste();
  std::vector<stelle::Beitraege> wochen;
  for (std::uint32_t w = 0; w < 13; ++w) wochen.push_back(Woche(w + 1));
  std::vector<stelle::Tabelle> tabellen;
  stelle::Beitraege gesammelt;
  for (std::size_t w = 0; w < wochen.size(); ++w) {
    tabellen.push_back(stelle::WocheFreigeben("2027-W" + std::string(w < 9 ? "0" : "") + std::to_string(w + 1),
                                              wochen[w], dienste, stelle::Regeln{}, kGeheimnis));
    stelle::Sammle(gesammelt, wochen[w]);
  }
  for (auto _ : state) {
    auto t = stelle::ZeitraumFreigeben(tabellen, gesammelt, dienste, stelle::Regeln{}, kGeheimnis);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(QuartalFreigeben)->Unit(benchmark::kMillisecond);

void WocheSammeln(benchmark::State& state) {
  const auto b = Woche(1);
  for (auto _ : state) {
    stelle::Beitraege gesammelt;
    stelle::Sammle(gesammelt, b);
    benchmark::DoNotOptimize(gesammelt);
  }
}
BENCHMARK(WocheSammeln)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
