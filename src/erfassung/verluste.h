// The count of events a capture source could not deliver, over all its runs.
//
// The platform's counters start at zero with every run (a new trace
// session, a new capture handle) and are read from two threads: the
// capture's own, when a run ends, and the main loop's, on the status
// schedule. The sum here only grows: each run's last reading stays in it,
// and a reading that comes late, after its run has ended and the next one
// begun, is dropped instead of being counted twice.
#pragma once

#include <cstdint>
#include <mutex>

namespace trovik::erfassung {

class Verluste {
 public:
  // A run begins with its counter at zero; the number names it in Lies.
  std::uint64_t Beginne() {
    std::lock_guard lock(mu_);
    basis_ += lauf_;
    lauf_ = 0;
    return ++nummer_;
  }

  // A reading of run `lauf`'s counter. Counters only grow; a smaller reading
  // (a reset the platform made, or a value read before a later one) changes
  // nothing.
  void Lies(std::uint64_t lauf, std::uint64_t verloren) {
    std::lock_guard lock(mu_);
    if (lauf == nummer_ && verloren > lauf_) lauf_ = verloren;
  }

  // The run in progress or last ended (0 before the first).
  std::uint64_t Nummer() const {
    std::lock_guard lock(mu_);
    return nummer_;
  }

  // Lost since the source was made.
  std::uint64_t Summe() const {
    std::lock_guard lock(mu_);
    return basis_ + lauf_;
  }

 private:
  mutable std::mutex mu_;
  std::uint64_t nummer_ = 0;
  std::uint64_t basis_ = 0;
  std::uint64_t lauf_ = 0;
};

}  // namespace trovik::erfassung
