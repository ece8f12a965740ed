// How long counting waits for the agent's lock while the counters are saved.
//
// Every DNS query is counted under `mu`; while the main loop saves the
// counters, each query of the machine waits. This fills the counters of a
// large job (2,000 services with a year of weekly buckets), saves them again
// and again through the agent's own save, and meanwhile takes `mu` from a
// second thread as a query would, recording how long each take waited. The
// longest wait is the longest hold of `mu` during a save.
//
//   agent_sperre --daten <empty folder> [--runden 200] [--dienste 2000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent/lauf/agent.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::agent {

// The benchmark's hands on the agent's private state.
struct Einblick {
  static void SetzeZaehler(Agent& a, zaehler::Zaehler z) {
    std::lock_guard lock(a.mu);
    a.zaehler = std::make_shared<zaehler::Zaehler>(std::move(z));
  }
  static std::mutex& Mu(Agent& a) { return a.mu; }
  static void Speichere(Agent& a) { a.speichere(); }
};

}  // namespace trovik::agent

namespace {

using namespace std::chrono_literals;
using namespace trovik;
using Mikro = std::chrono::duration<double, std::micro>;

double Quantil(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string daten;
  int runden = 200, dienste = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--daten") daten = argv[i + 1];
    else if (a == "--runden") runden = std::atoi(argv[i + 1]);
    else if (a == "--dienste") dienste = std::atoi(argv[i + 1]);
  }
  if (daten.empty() || runden < 1 || dienste < 1) {
    std::fprintf(stderr, "agent_sperre --daten <folder> [--runden n] [--dienste n]\n");
    return 2;
  }

  agent::Agent a;
  a.Pfade.Ordner = daten;
  const auto beginn = std::chrono::system_clock::now() - 365 * 24h;
  auto z = zaehler::Zaehler::Neu("auftrag-sperre", beginn);
  for (int d = 0; d < dienste; ++d) {
    const std::string id = "dienst" + std::to_string(d);
    for (int w = 0; w < 53; ++w) z.Treffer(id, "Dienst " + std::to_string(d), beginn + w * 7 * 24h);
  }
  agent::Einblick::SetzeZaehler(a, std::move(z));

  std::atomic<bool> fertig{false};
  std::vector<double> wartezeiten;
  wartezeiten.reserve(1 << 20);
  std::thread zaehlend([&] {
    // As a query would: take the lock, do a moment's work, let go.
    while (!fertig.load(std::memory_order_relaxed)) {
      const auto t0 = std::chrono::steady_clock::now();
      { std::lock_guard lock(agent::Einblick::Mu(a)); }
      wartezeiten.push_back(Mikro(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(20us);
    }
  });

  std::vector<double> speicherzeiten;
  for (int r = 0; r < runden; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    agent::Einblick::Speichere(a);
    speicherzeiten.push_back(Mikro(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  fertig = true;
  zaehlend.join();

  std::FILE* f = std::fopen((daten + "/zustand.json").c_str(), "rb");
  long groesse = -1;
  if (f != nullptr) {
    std::fseek(f, 0, SEEK_END);
    groesse = std::ftell(f);
    std::fclose(f);
  }
  std::printf("services: %d, zustand.json: %ld bytes, saves: %d, takes of mu: %zu\n", dienste, groesse,
              runden, wartezeiten.size());
  std::printf("save (whole call): median %.0f us, p99 %.0f us, longest %.0f us\n",
              Quantil(speicherzeiten, 0.5), Quantil(speicherzeiten, 0.99),
              *std::max_element(speicherzeiten.begin(), speicherzeiten.end()));
  std::printf("wait for mu: median %.1f us, p99 %.0f us, p99.9 %.0f us, longest %.0f us\n",
              Quantil(wartezeiten, 0.5), Quantil(wartezeiten, 0.99), Quantil(wartezeiten, 0.999),
              *std::max_element(wartezeiten.begin(), wartezeiten.end()));
  return 0;
}
