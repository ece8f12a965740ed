// The service runner's parts that do not need Windows: the queues between
// the service manager's threads and the handler, the handler `behandler`
// with its Execute, and the rule that tells a service from a console start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/dienst/dienst.h"
#include "gemeinsam/kern/kontext.h"

namespace trovik::dienst {

// Values of the service manager's SERVICE_STATUS and control codes.
inline constexpr std::uint32_t kDienstEigenerProzess = 0x10;  // SERVICE_WIN32_OWN_PROCESS
inline constexpr std::uint32_t kGestoppt = 1;                 // SERVICE_STOPPED
inline constexpr std::uint32_t kStartet = 2;                  // SERVICE_START_PENDING
inline constexpr std::uint32_t kStoppt = 3;                   // SERVICE_STOP_PENDING
inline constexpr std::uint32_t kLaeuft = 4;                   // SERVICE_RUNNING
inline constexpr std::uint32_t kNimmtStopp = 0x1;             // SERVICE_ACCEPT_STOP
inline constexpr std::uint32_t kNimmtHerunterfahren = 0x4;    // SERVICE_ACCEPT_SHUTDOWN
inline constexpr std::uint32_t kStopp = 1;                    // SERVICE_CONTROL_STOP
inline constexpr std::uint32_t kAbfrage = 4;                  // SERVICE_CONTROL_INTERROGATE
inline constexpr std::uint32_t kHerunterfahren = 5;           // SERVICE_CONTROL_SHUTDOWN

// One status as the service manager receives it.
struct Stand {
  std::uint32_t zustand = 0;
  std::uint32_t annahmen = 0;  // accepted controls
  std::uint32_t pruefpunkt = 0;
  std::uint32_t wartehinweis = 0;
  std::uint32_t win32Code = 0;
  std::uint32_t eigenerCode = 0;
  bool operator==(const Stand&) const = default;
};

// The three statuses the handler sends.
inline constexpr Stand kStartStand{kStartet, 0, 0, 0, 0, 0};
inline constexpr Stand kLaufStand{kLaeuft, kNimmtStopp | kNimmtHerunterfahren, 0, 0, 0, 0};
inline constexpr Stand kStoppStand{kStoppt, 0, 0, 0, 0, 0};

// A control request with the status that was current when it came.
struct Anfrage {
  std::uint32_t code = 0;
  Stand aktuell;
};

// Several queues may share one Wecker, so that one receiver can wait for the
// first entry in any of them.
struct Wecker {
  std::mutex mu;
  std::condition_variable cv;
};

// A queue between threads: any number of senders, one receiver. Copies are
// handles to the same queue, so a sender may outlive the receiver's scope.
// Sending never blocks.
template <class T>
class Kanal {
 public:
  explicit Kanal(std::shared_ptr<Wecker> wecker = std::make_shared<Wecker>())
      : z_(std::make_shared<Zustand>(std::move(wecker))) {}

  void Sende(T wert) {
    {
      std::lock_guard lock(z_->wecker->mu);
      z_->schlange.push_back(std::move(wert));
    }
    z_->wecker->cv.notify_all();
  }

  // After Schliesse, Empfange returns nullopt once the queue is empty.
  void Schliesse() {
    {
      std::lock_guard lock(z_->wecker->mu);
      z_->geschlossen = true;
    }
    z_->wecker->cv.notify_all();
  }

  // Waits for the next entry; nullopt when the queue is closed and empty.
  std::optional<T> Empfange() {
    std::unique_lock lock(z_->wecker->mu);
    z_->wecker->cv.wait(lock, [&] { return !z_->schlange.empty() || z_->geschlossen; });
    return NimmGesperrt();
  }

  // Waits until `bis` at most; nullopt when nothing came.
  std::optional<T> EmpfangeBis(Uhr::time_point bis) {
    std::unique_lock lock(z_->wecker->mu);
    z_->wecker->cv.wait_until(lock, bis, [&] { return !z_->schlange.empty() || z_->geschlossen; });
    return NimmGesperrt();
  }

  const std::shared_ptr<Wecker>& wecker() const { return z_->wecker; }

  // With the Wecker's lock held.
  bool LeerGesperrt() const { return z_->schlange.empty(); }
  std::optional<T> NimmGesperrt() {
    if (z_->schlange.empty()) return std::nullopt;
    T wert = std::move(z_->schlange.front());
    z_->schlange.pop_front();
    return wert;
  }

 private:
  struct Zustand {
    explicit Zustand(std::shared_ptr<Wecker> w) : wecker(std::move(w)) {}
    std::shared_ptr<Wecker> wecker;
    std::deque<T> schlange;
    bool geschlossen = false;
  };
  std::shared_ptr<Zustand> z_;
};

// The service handler: runs the agent while the service manager lets it.
struct behandler {
  LaufFunktion lauf;
  // How long a stop request waits for the run before the service reports
  // itself stopped anyway.
  std::chrono::nanoseconds frist = std::chrono::seconds(20);
  // Called on Execute's thread with the error of a run that ended by itself
  // with one (the service then stops with exit code 1); not on the stop
  // path, where the run's error is not reported. May be empty.
  std::function<void(const Fehler&)> beiFehler;

  // Called once per service start with the start arguments (ignored), the
  // incoming control requests and the outgoing status changes. Returns the
  // service-specific-code flag (always false) and the exit code: 1 when the
  // run ended by itself with an error, otherwise 0. Returns at most `frist`
  // after a stop or shutdown request, also when the run does not end.
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& argumente,
                                         Kanal<Anfrage>& anfragen, Kanal<Stand>& staende) const;
};

// One entry of the system's process list.
struct Prozess {
  std::uint64_t kennung = 0;
  std::string name;  // image name, UTF-8
  std::uint32_t sitzung = 0;
};

// True when the parent is the service manager's own process: its image
// name is "services.exe" in any letter case and it runs in session 0. A
// parent that is not in the list is no service manager.
bool IstDienstStart(std::uint64_t eltern, const std::vector<Prozess>& prozesse);

// True when the service manager started this process (IstDienstStart over
// the real parent and process list; Linux: never); a failed query is
// returned.
Ergebnis<bool> DienstStart();

// The two ways of running, apart from the decision between them. As a
// service, the error of a run that ended by itself goes to `melde`; by
// default it becomes an event-log entry (FehlerendeText).
Ergebnis<void> StarteKonsole(const LaufFunktion& lauf);
Ergebnis<void> StarteDienst(const LaufFunktion& lauf);
Ergebnis<void> StarteDienst(const LaufFunktion& lauf, std::function<void(const Fehler&)> melde);

}  // namespace trovik::dienst
