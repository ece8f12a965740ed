// The counts of what a capture source could not deliver, over all its runs:
// events, and (ETW) real-time buffers, each of which held many events.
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

struct Verlust {
  std::uint64_t ereignisse = 0;  // events dropped (ETW: EventsLost; libpcap: drops)
  std::uint64_t puffer = 0;      // real-time buffers not delivered (ETW), 0 elsewhere
  bool operator==(const Verlust&) const = default;
};

class Verluste {
 public:
  // A run begins with its counter at zero; the number names it in Lies.
  std::uint64_t Beginne() {
    std::lock_guard lock(mu_);
    basis_.ereignisse += lauf_.ereignisse;
    basis_.puffer += lauf_.puffer;
    lauf_ = {};
    return ++nummer_;
  }

  // A reading of run `lauf`'s counters. Counters only grow; a smaller
  // reading of either (a reset the platform made, or a value read before a
  // later one) changes nothing for it.
  void Lies(std::uint64_t lauf, const Verlust& verloren) {
    std::lock_guard lock(mu_);
    if (lauf != nummer_) return;
    if (verloren.ereignisse > lauf_.ereignisse) lauf_.ereignisse = verloren.ereignisse;
    if (verloren.puffer > lauf_.puffer) lauf_.puffer = verloren.puffer;
  }

  // The run in progress or last ended (0 before the first).
  std::uint64_t Nummer() const {
    std::lock_guard lock(mu_);
    return nummer_;
  }

  // Lost since the source was made.
  Verlust Summe() const {
    std::lock_guard lock(mu_);
    return {basis_.ereignisse + lauf_.ereignisse, basis_.puffer + lauf_.puffer};
  }

 private:
  mutable std::mutex mu_;
  std::uint64_t nummer_ = 0;
  Verlust basis_;
  Verlust lauf_;
};

}  // namespace trovik::erfassung
