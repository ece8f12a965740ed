// haertung_lauf: one agent in a data folder against the test agent office,
// with intervals of milliseconds and a capture that delivers names as fast
// as it can, for the tests that kill it at random moments or read all it
// writes. It logs as the run command does: each line to agent.log in the
// data folder and to the standard error output.
//
//   haertung_lauf ORDNER BEREIT SEKUNDEN [CA-DATEI]
//
// BEREIT is a file created once the capture runs (a job with its list is
// active). After SEKUNDEN, or as soon as a file BEREIT.stopp appears, the
// agent stops as after a stop request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "agent/lauf/agent.h"
#include "gemeinsam/kern/kontext.h"
#include "gemeinsam/kern/protokoll.h"

namespace {

using namespace std::chrono_literals;
using namespace trovik;

// Delivers names without a pause: one in three is a hit of the test list's
// service "chat".
class Pumpe : public erfassung::Erfassung {
 public:
  explicit Pumpe(std::string bereit) : bereit_(std::move(bereit)) {}

  std::string Art() const override { return "Pumpe"; }

  Ergebnis<void> Lauf(const Kontext& kontext, const erfassung::Bereit& bereit,
                      const erfassung::AnfrageRueckruf& anfrage) override {
    bereit();
    std::ofstream(bereit_, std::ios::binary | std::ios::trunc) << "bereit";
    std::uint64_t i = 0;
    while (!kontext.Abgebrochen()) {
      for (int k = 0; k < 64; ++k, ++i) {
        anfrage(i % 3 == 0 ? std::string_view("chat.example") : std::string_view("sonst.example"));
      }
      std::this_thread::yield();
    }
    return {};
  }

 private:
  std::string bereit_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "haertung_lauf ORDNER BEREIT SEKUNDEN [CA-DATEI]\n");
    return 2;
  }
  agent::Agent a;
  a.Pfade.Ordner = argv[1];
  a.Plattform = "test";
  a.Version = "0.1.0";
  a.Erfassung = std::make_shared<Pumpe>(argv[2]);
  a.Abstaende = agent::Abstaende{
      .Takt = 2ms, .Auftrag = 100ms, .Speichern = 0ms, .Melden = 100ms, .ErsteMeldung = 10ms,
      .Programme = 1h, .Erfassung = 10ms, .Abgelehnt = 24h};
  if (argc > 4) a.Verbindung.zertifikate = argv[4];
  a.Verbindung.tls = 1s;
  a.Verbindung.kopf = 1s;
  a.Verbindung.gesamt = 3s;

  std::FILE* datei = std::fopen(a.Pfade.Log().c_str(), "ab");
  Protokoll log([datei](std::string_view zeile) {
    if (datei != nullptr) {
      std::fwrite(zeile.data(), 1, zeile.size(), datei);
      std::fflush(datei);
    }
    std::fwrite(zeile.data(), 1, zeile.size(), stderr);
    std::fflush(stderr);
  });
  a.Log = &log;

  const auto [kontext, abbruch] =
      Kontext::MitFrist(Kontext(), Uhr::now() + std::chrono::seconds(std::atoi(argv[3])));
  const std::string stopp = std::string(argv[2]) + ".stopp";
  std::atomic<bool> fertig{false};
  std::thread waechter([&, abbruch = abbruch] {
    while (!fertig) {
      if (std::ifstream(stopp).good()) abbruch();
      std::this_thread::sleep_for(10ms);
    }
  });
  auto ergebnis = a.Lauf(kontext);
  fertig = true;
  waechter.join();
  if (datei != nullptr) std::fclose(datei);
  if (!ergebnis) {
    std::fprintf(stderr, "Fehler: %s\n", ergebnis.error().Text().c_str());
    return 1;
  }
  return 0;
}
