// How long the office takes to release a closed week's posture: per
// machine policy the devices on, off and not set (a partition of the
// reporting devices, withheld in whole sets), and per service the devices
// with a listed AI extension.
//
// The fixture is the fleet of the figures' benchmark (freigabe.cpp):
// 100,000 devices in 50 groups of unequal size (20 to 4,000 devices), 95 %
// of them reporting in the week, with a list of 13 policies (as many as
// the demo list names) and 3 services with extensions. Each group has its
// own mix of states (set by policy in some, left alone in others), so that
// small states, zeros and secondary suppression all occur; 5 % of the
// devices have an extension. Beside the whole release, the policies'
// state counts alone, released as whole splits and, for comparison, one
// by one as plain counts of devices.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "stelle/fach/haltungsfreigabe.h"
#include "stelle/fach/zellschluessel.h"

using namespace trovik;

namespace {

const stelle::Zellgeheimnis kGeheimnis("bench-haltung-0123456789abcdefghijklmnop");

constexpr int kGeraete = 100'000;
constexpr int kGruppen = 50;
constexpr int kRichtlinien = 13;

std::vector<std::string> Richtlinien() {
  std::vector<std::string> r;
  for (int i = 0; i < kRichtlinien; ++i) r.push_back("richtlinie-" + std::to_string(i));
  return r;
}

const std::vector<std::string> kErweiterungen{"dienst-0", "dienst-1", "dienst-2"};

struct Woche {
  stelle::Beitraege gemeldet;
  stelle::Haltungsbeitraege haltung;
};

Woche Fixture(std::uint32_t saat) {
  std::mt19937 z(saat);
  std::vector<int> groesse;
  int summe = 0;
  for (int g = 0; g < kGruppen; ++g) {
    groesse.push_back(20 + g * 78);
    summe += groesse.back();
  }
  const auto richtlinien = Richtlinien();
  Woche w;
  int nummer = 0;
  for (int g = 0; g < kGruppen; ++g) {
    // Per group and policy: the share on, off (the rest not set).
    std::vector<std::pair<double, double>> mix;
    for (int r = 0; r < kRichtlinien; ++r) {
      const double an = std::uniform_real_distribution<double>(0, 1)(z);
      mix.emplace_back(an, std::uniform_real_distribution<double>(0, 1 - an)(z));
    }
    const int n = groesse[static_cast<std::size_t>(g)] * kGeraete / summe;
    for (int i = 0; i < n; ++i) {
      const std::string id = "geraet-" + std::to_string(++nummer);
      const std::string gruppe = "gruppe-" + std::to_string(g);
      if (!std::bernoulli_distribution(0.95)(z)) continue;
      w.gemeldet[id] = {.Gruppe = gruppe, .Gemeldet = true, .Dienste = {}};
      stelle::Haltungsbeitrag& h = w.haltung[id];
      h.Gruppe = gruppe;
      h.Richtlinien.emplace();
      for (int r = 0; r < kRichtlinien; ++r) {
        const double x = std::uniform_real_distribution<double>(0, 1)(z);
        const auto [an, aus] = mix[static_cast<std::size_t>(r)];
        (*h.Richtlinien)[richtlinien[static_cast<std::size_t>(r)]] =
            x < an ? stelle::Zustand::An : x < an + aus ? stelle::Zustand::Aus : stelle::Zustand::NichtGesetzt;
      }
      for (const auto& d : kErweiterungen) {
        if (std::bernoulli_distribution(0.05)(z)) h.Erweiterungen.insert(d);
      }
    }
  }
  return w;
}

const Woche& Daten() {
  static const Woche w = Fixture(28);
  return w;
}

void HaltungFreigeben(benchmark::State& state) {
  const Woche& w = Daten();
  const auto richtlinien = Richtlinien();
  const stelle::Regeln r{};
  for (auto _ : state) {
    auto t = stelle::HaltungFreigeben("2027-W01", w.gemeldet, w.haltung, richtlinien, kErweiterungen, r, kGeheimnis);
    benchmark::DoNotOptimize(t);
  }
  state.counters["geraete"] = static_cast<double>(w.gemeldet.size());
}
BENCHMARK(HaltungFreigeben)->Unit(benchmark::kMillisecond);

// The policies' state counts alone, as HaltungFreigeben hands them on:
// as whole splits, and one by one as plain counts of devices.
struct Zustaende {
  stelle::Beitraege beitraege;
  std::vector<std::string> klassen;
  std::vector<std::vector<std::string>> teilungen;
};

const Zustaende& ZustandsDaten() {
  static const Zustaende z = [] {
    Zustaende aus;
    for (const auto& id : Richtlinien()) {
      auto& teil = aus.teilungen.emplace_back();
      for (stelle::Zustand x : stelle::kZustaende) teil.push_back(stelle::Klasse(id, x));
      aus.klassen.insert(aus.klassen.end(), teil.begin(), teil.end());
    }
    for (const auto& [geraet, h] : Daten().haltung) {
      stelle::GeraeteBeitrag& b = aus.beitraege[geraet];
      b.Gruppe = h.Gruppe;
      b.Gemeldet = true;
      for (const auto& [id, x] : *h.Richtlinien) b.Dienste[stelle::Klasse(id, x)].Installiert = true;
    }
    return aus;
  }();
  return z;
}

void MitTeilung(benchmark::State& state) {
  const Zustaende& z = ZustandsDaten();
  const stelle::Regeln r{};
  for (auto _ : state) {
    auto t = stelle::TeilungenFreigeben("2027-W01", z.beitraege, z.klassen, z.teilungen, r, kGeheimnis);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(MitTeilung)->Unit(benchmark::kMillisecond);

void OhneTeilung(benchmark::State& state) {
  const Zustaende& z = ZustandsDaten();
  const stelle::Regeln r{};
  for (auto _ : state) {
    auto t = stelle::TeilungenFreigeben("2027-W01", z.beitraege, z.klassen, {}, r, kGeheimnis);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(OhneTeilung)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
