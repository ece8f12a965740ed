// The capture interface: a source of the machine's DNS query names.
//
// Lauf runs until the context is cancelled (then it returns success) or the
// capture fails (then it returns that error). It calls `bereit` once when the
// capture is running, and `anfrage` with each query name, on a thread of the
// capture's own; both may come while the caller works on other things.
//
// Verloren tells how many events, and apart from them how many of the
// platform's buffers, the source could not deliver since it was made (the
// buffers were full, or the capture fell behind), over all its runs; it may
// be asked from any thread, during a run and after.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "agent/erfassung/verluste.h"
#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/kontext.h"

namespace trovik::erfassung {

using Bereit = std::function<void()>;
using AnfrageRueckruf = std::function<void(std::string_view name)>;

class Erfassung {
 public:
  virtual ~Erfassung() = default;
  // A human-readable name of the kind of capture, shown in the status file.
  virtual std::string Art() const = 0;
  virtual Ergebnis<void> Lauf(const Kontext& kontext, const Bereit& bereit,
                              const AnfrageRueckruf& anfrage) = 0;
  // Lost since the source was made; zeros for a source that cannot tell.
  virtual Verlust Verloren() { return {}; }
  // What the source could not do without failing, as a short German text
  // (its loss counters could not be read at the last Verloren); empty when
  // nothing. May be asked from any thread.
  virtual std::string Hinweis() { return {}; }
};

}  // namespace trovik::erfassung
