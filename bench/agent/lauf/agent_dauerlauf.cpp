// A long-running agent must not grow: the agent for a great many steps of a
// millisecond each against the test agent office, with everything that
// happens over months compressed into minutes.
//
// dauerlauf.py starts the office and queues its answers: a job whose list
// is swapped and that is replaced by another every few hundred steps, and
// faults sprinkled among the answers (server errors, closed connections,
// 401, 409, 429). The capture fails at once at every start, so it is
// started again at nearly every step. The steps run as Lauf runs them
// (start, one step per tick of 1 ms, never two at a time, stop).
//
// Printed at the start (after a warm-up) and at the end: heap in use
// (mallinfo2), resident memory, open descriptors and threads. Linux only.
// mallinfo2 counts the free blocks in glibc's per-thread cache as in use;
// dauerlauf.py turns that cache off unless asked to keep it.
//
//   agent_dauerlauf --daten <folder with konfig.json> [--ca <pem>]
//                   [--schritte 100000] [--aufwaermen 2000]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "agent/lauf/agent.h"
#include "prozess.h"

namespace trovik::agent {

// The benchmark's hands on the agent's private operations.
struct Einblick {
  static Ergebnis<void> Starte(Agent& a) { return a.starte(); }
  static void Schritt(Agent& a, const Kontext& k) { a.schritt(k); }
  static void Beende(Agent& a) { a.beende(); }
};

}  // namespace trovik::agent

namespace {

using namespace std::chrono_literals;
using namespace trovik;

// A capture source that fails at once, as one without the right to start a
// trace session does.
class Scheitert : public erfassung::Erfassung {
 public:
  std::string Art() const override { return "scheitert sofort"; }
  Ergebnis<void> Lauf(const Kontext&, const erfassung::Bereit&,
                      const erfassung::AnfrageRueckruf&) override {
    ++starts;
    return Fehlschlag("ETW-Sitzung starten: Zugriff verweigert");
  }
  std::atomic<std::uint64_t> starts{0};
};

struct Messung {
  std::size_t heap;  // bytes in use by malloc
  long rss;          // KiB
  long deskriptoren;
  long faeden;
};

Messung Miss() {
  Messung m{};
  m.heap = mallinfo2().uordblks;
  m.rss = bench::ProzessFeld("VmRSS:");
  m.faeden = bench::ProzessFeld("Threads:");
  m.deskriptoren = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++m.deskriptoren;
  }
  return m;
}

void Zeige(const char* wann, std::uint64_t schritt, const Messung& m) {
  std::printf("%-6s step %7llu: heap in use %9zu bytes, VmRSS %6ld KiB, descriptors %3ld, threads %2ld\n",
              wann, static_cast<unsigned long long>(schritt), m.heap, m.rss, m.deskriptoren, m.faeden);
}

}  // namespace

int main(int argc, char** argv) {
  std::string daten, ca;
  std::uint64_t schritte = 100000, aufwaermen = 2000;
  // The least time between two capture starts; a long one leaves the
  // restarts out, to see what the requests alone do.
  long long erfassungMs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--daten") daten = argv[i + 1];
    else if (a == "--ca") ca = argv[i + 1];
    else if (a == "--schritte") schritte = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--aufwaermen") aufwaermen = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--erfassung-ms") erfassungMs = std::strtoll(argv[i + 1], nullptr, 10);
  }
  if (daten.empty() || schritte <= aufwaermen) {
    std::fprintf(stderr, "agent_dauerlauf --daten <folder> [--ca <pem>] [--schritte n] [--aufwaermen n]\n");
    return 2;
  }

  std::FILE* logdatei = std::fopen((daten + "/agent.log").c_str(), "a");
  if (logdatei == nullptr) return 1;
  Protokoll log = Protokoll::AufStrom(logdatei);
  auto quelle = std::make_shared<Scheitert>();

  agent::Agent a;
  a.Pfade.Ordner = daten;
  a.Plattform = "linux";
  a.Version = "0.1.0";
  a.Erfassung = quelle;
  a.Log = &log;
  a.Verbindung.zertifikate = ca;
  a.Abstaende = agent::Abstaende{.Takt = 1ms, .Auftrag = 100ms, .Speichern = 20ms, .Melden = 100ms,
                                 .ErsteMeldung = 20ms, .Programme = 1h, .Erfassung = std::chrono::milliseconds(erfassungMs),
                                 .Abgelehnt = 2ms};

  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  if (auto s = agent::Einblick::Starte(a); !s) {
    std::fprintf(stderr, "Start: %s\n", s.error().Text().c_str());
    return 1;
  }
  // The grid of Lauf's timer: a step per millisecond, a late one at once.
  const auto beginn = Uhr::now();
  Messung anfang{};
  for (std::uint64_t i = 0; i < schritte; ++i) {
    if (i == aufwaermen) {
      anfang = Miss();
      Zeige("start", i, anfang);
    } else if (i > aufwaermen && i % 10000 == 0) {
      Zeige("", i, Miss());
    }
    agent::Einblick::Schritt(a, k);
    const auto naechster = agent::NaechsterTakt(beginn, a.Abstaende.Takt, Uhr::now());
    std::this_thread::sleep_until(naechster);
  }
  const Messung ende = Miss();
  Zeige("end", schritte, ende);
  brichAb();
  agent::Einblick::Beende(a);
  std::fclose(logdatei);

  const double sekunden = std::chrono::duration<double>(Uhr::now() - beginn).count();
  std::printf("steps: %llu in %.0f s; capture starts: %llu\n", static_cast<unsigned long long>(schritte),
              sekunden, static_cast<unsigned long long>(quelle->starts.load()));
  std::printf("growth from start to end: heap %+lld bytes, VmRSS %+ld KiB, descriptors %+ld, threads %+ld\n",
              static_cast<long long>(ende.heap) - static_cast<long long>(anfang.heap), ende.rss - anfang.rss,
              ende.deskriptoren - anfang.deskriptoren, ende.faeden - anfang.faeden);
  return 0;
}
