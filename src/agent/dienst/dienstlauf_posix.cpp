// The Linux stand-in of the service runner: always the console runner, and
// SIGINT or SIGTERM cancel the run as Ctrl+C does on Windows.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "agent/dienst/dienstlauf.h"

namespace trovik::dienst {
namespace {

// The write end of the pipe that carries signals to the watcher thread; a
// signal handler may only do async-signal-safe things, so it just writes.
std::atomic<int> signalRohr{-1};

constexpr char kSignal = 1;
constexpr char kEnde = 0;

extern "C" void BeiSignal(int) {
  const int gesichert = errno;
  const int fd = signalRohr.load();
  if (fd >= 0) {
    const char c = kSignal;
    [[maybe_unused]] const ssize_t n = write(fd, &c, 1);
  }
  errno = gesichert;
}

}  // namespace

Ergebnis<void> StarteKonsole(const LaufFunktion& lauf) {
  int rohr[2];
  if (pipe2(rohr, O_CLOEXEC) != 0) {
    return Fehlschlag("Konsolensignale binden: " + std::generic_category().message(errno));
  }
  auto [kontext, abbrechen] = Kontext::MitAbbruch(Kontext());
  std::thread waechter([lesen = rohr[0], abbrechen = abbrechen] {
    for (;;) {
      char c = kEnde;
      const ssize_t n = read(lesen, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == kEnde) return;
      // Every further signal only repeats the cancellation.
      abbrechen();
    }
  });
  signalRohr.store(rohr[1]);

  struct sigaction neu {};
  neu.sa_handler = BeiSignal;
  sigemptyset(&neu.sa_mask);
  neu.sa_flags = SA_RESTART;
  struct sigaction altInt {};
  struct sigaction altTerm {};
  sigaction(SIGINT, &neu, &altInt);
  sigaction(SIGTERM, &neu, &altTerm);

  Ergebnis<void> ergebnis = lauf(kontext);

  sigaction(SIGINT, &altInt, nullptr);
  sigaction(SIGTERM, &altTerm, nullptr);
  signalRohr.store(-1);
  const char ende = kEnde;
  while (write(rohr[1], &ende, 1) < 0 && errno == EINTR) {
  }
  waechter.join();
  close(rohr[0]);
  close(rohr[1]);
  return ergebnis;
}

Ergebnis<void> StarteDienst(const LaufFunktion&, std::function<void(const Fehler&)>) {
  return Fehlschlag("als Dienst laufen gibt es auf diesem System nicht");
}

Ergebnis<void> StarteDienst(const LaufFunktion& lauf) { return StarteDienst(lauf, nullptr); }

Ergebnis<bool> DienstStart() { return false; }

Ergebnis<void> Starte(const LaufFunktion& lauf) { return StarteKonsole(lauf); }

void MeldeFehlstart(const Fehler&) {}

}  // namespace trovik::dienst
