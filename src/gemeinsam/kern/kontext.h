// Cancellation contexts and one-shot completion signals.
//
// A Kontext is a cheap handle to shared state. Cancelling a context cancels
// every context derived from it; a deadline counts as a cancellation once it
// has passed. The agent's main loop, the capture and every request to the
// agent office carry one, so that a stop request reaches all of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace trovik {

using Uhr = std::chrono::steady_clock;

class Kontext {
 public:
  // The root context: never cancelled, no deadline.
  Kontext();

  // A child that is cancelled with its parent or by calling the returned
  // operation (which may be called any number of times, from any thread).
  static std::pair<Kontext, std::function<void()>> MitAbbruch(const Kontext& eltern);

  // A child that also counts as cancelled from `frist` on (or from the
  // parent's deadline, when that is earlier).
  static std::pair<Kontext, std::function<void()>> MitFrist(const Kontext& eltern,
                                                           Uhr::time_point frist);

  // Cancelled explicitly, through a parent, or by its deadline.
  bool Abgebrochen() const;
  std::optional<Uhr::time_point> Frist() const;

  // Waits until the context is cancelled or `bis` has come; true when it was
  // cancelled (a passed deadline included).
  bool WarteBis(Uhr::time_point bis) const;
  void Warte() const;

  // Calls `f` once when the context is cancelled explicitly or through a
  // parent (at once, on this thread, when it already is); never for a mere
  // deadline. Destroying the returned handle unregisters `f` and waits for a
  // call of `f` that is running on another thread.
  class Beobachter {
   public:
    Beobachter() = default;
    Beobachter(Beobachter&&) noexcept;
    Beobachter& operator=(Beobachter&&) noexcept;
    ~Beobachter();

   private:
    friend class Kontext;
    struct Zustand;
    std::shared_ptr<Zustand> zustand_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Beobachter BeiAbbruch(std::function<void()> f) const;

  struct Zustand;

 private:
  explicit Kontext(std::shared_ptr<Zustand> z) : z_(std::move(z)) {}
  std::shared_ptr<Zustand> z_;
};

// A one-shot completion signal: fired once, and every waiter returns as soon
// as it has fired, also one that begins to wait afterwards.
class Signal {
 public:
  void Feuere();
  bool Gefeuert() const;
  void Warte() const;
  // True when it fired before `bis`.
  bool WarteBis(Uhr::time_point bis) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool gefeuert_ = false;
};

}  // namespace trovik
