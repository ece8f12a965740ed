// Resident memory of the running agent in its steady state.
//
// Runs the agent against an agent office (normally the test office with the
// demo list, started by speicher.py) with short intervals, so that polls,
// saves, reports and surveys come every few seconds, and a stand-in capture
// that delivers a steady stream of query names on its own thread. Reads the
// process's resident set (VmRSS) once a second and its peak (VmHWM), and
// prints what it saw after a warm-up.
//
//   agent_speicher --daten <folder with konfig.json> [--ca <pem>]
//                  [--sekunden 60] [--rate 500]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/lauf/agent.h"
#include "prozess.h"
#include "agent/lauf/status.h"
#include "agent/programme/programme.h"

namespace {

using namespace std::chrono_literals;
using namespace trovik;

// Kibibytes of one line of /proc/self/status ("VmRSS:", "VmHWM:").
long Kib(const std::string& feld) { return bench::ProzessFeld(feld); }

// Names as a machine sends them: most of them miss the list, some hit it.
class Strom : public erfassung::Erfassung {
 public:
  explicit Strom(int rate) : rate_(rate) {}
  std::string Art() const override { return "synthetischer Strom"; }
  Ergebnis<void> Lauf(const Kontext& k, const erfassung::Bereit& bereit,
                      const erfassung::AnfrageRueckruf& anfrage) override {
    static const char* const kNamen[] = {
        "www.example.com",   "chatgpt.com",      "cdn.example.net",     "claude.ai",
        "update.example.org", "api.openai.com",  "mail.example.com",    "gemini.google.com",
        "ads.example.net",    "copilot.microsoft.com", "images.example.com", "a.b.c.example"};
    bereit();
    const int proTakt = std::max(1, rate_ / 100);
    std::size_t i = 0;
    auto naechster = Uhr::now();
    while (!k.WarteBis(naechster)) {
      for (int n = 0; n < proTakt; ++n, ++i) anfrage(kNamen[i % std::size(kNamen)]);
      geliefert_ += static_cast<std::uint64_t>(proTakt);
      naechster += 10ms;
    }
    return {};
  }
  std::uint64_t Geliefert() const { return geliefert_; }

 private:
  int rate_;
  std::atomic<std::uint64_t> geliefert_{0};
};

}  // namespace

int main(int argc, char** argv) {
  std::string daten, ca;
  int sekunden = 60, rate = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--daten") daten = argv[i + 1];
    else if (a == "--ca") ca = argv[i + 1];
    else if (a == "--sekunden") sekunden = std::atoi(argv[i + 1]);
    else if (a == "--rate") rate = std::atoi(argv[i + 1]);
  }
  if (daten.empty() || sekunden < 4) {
    std::fprintf(stderr, "agent_speicher --daten <folder> [--ca <pem>] [--sekunden >= 4] [--rate n]\n");
    return 2;
  }

  std::FILE* logdatei = std::fopen((daten + "/agent.log").c_str(), "a");
  if (logdatei == nullptr) return 1;
  Protokoll log = Protokoll::AufStrom(logdatei);
  auto strom = std::make_shared<Strom>(rate);

  agent::Agent a;
  a.Pfade.Ordner = daten;
  a.Plattform = "linux";
  a.Version = "0.1.0";
  a.Erfassung = strom;
  a.Wurzeln = programme::Wurzeln();
  a.Passt = programme::Passt;
  a.Log = &log;
  a.Verbindung.zertifikate = ca;
  a.Abstaende = agent::Abstaende{.Takt = 1s, .Auftrag = 5s, .Speichern = 5s, .Melden = 5s,
                                 .ErsteMeldung = 2s, .Programme = 20s, .Erfassung = 5s, .Abgelehnt = 24h};

  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  Ergebnis<void> ergebnis;
  std::thread lauf([&, k = k] { ergebnis = a.Lauf(k); });

  std::vector<long> rss;
  for (int s = 0; s < sekunden; ++s) {
    std::this_thread::sleep_for(1s);
    rss.push_back(Kib("VmRSS:"));
  }
  brichAb();
  lauf.join();
  std::fclose(logdatei);
  if (!ergebnis) {
    std::fprintf(stderr, "Start: %s\n", ergebnis.error().Text().c_str());
    return 1;
  }

  // Steady state: the second half of the run, after the list, the first
  // survey and the first reports are behind.
  long minimum = rss[rss.size() / 2], maximum = minimum;
  for (std::size_t i = rss.size() / 2; i < rss.size(); ++i) {
    minimum = std::min(minimum, rss[i]);
    maximum = std::max(maximum, rss[i]);
  }
  std::printf("seconds: %d, names delivered: %llu (%d/s)\n", sekunden,
              static_cast<unsigned long long>(strom->Geliefert()), rate);
  std::printf("VmRSS after %zu s: %ld KiB; steady state (second half): %ld-%ld KiB = %.2f-%.2f MiB\n",
              rss.size() / 2, rss[rss.size() / 2 - 1], minimum, maximum, minimum / 1024.0, maximum / 1024.0);
  std::printf("VmHWM (peak): %ld KiB = %.2f MiB\n", Kib("VmHWM:"), Kib("VmHWM:") / 1024.0);
  // Private memory against pages of mapped files (the program and its
  // shared libraries, which other processes share).
  std::printf("at the end: RssAnon %ld KiB, RssFile %ld KiB\n", Kib("RssAnon:"), Kib("RssFile:"));
  return 0;
}
