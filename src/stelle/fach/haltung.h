// The posture a report carries (the list's machine policies, and which of
// its services' browser extensions are on the machine), measured against
// the list of the report's job: a report may name only that list's
// policies, and flag extensions only for services that list gives
// extensions.
//
// Right after an administrator replaces the job's list, an agent still
// reports what it read for the list it holds until its next job poll
// fetches the new one (polls every 5 minutes, a failed download is tried
// again at the next one). So for kListenwechselFrist after a replacement
// the identifiers of the job's previous list are taken as well: a report
// refused in that time would look like a broken office, and its counts
// would wait for the next cycle. The window is bounded, so that an agent
// that never fetches the new list is refused again, and only the one list
// before counts.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/zaehler/zaehler.h"
#include "stelle/fach/haltungsfreigabe.h"
#include "stelle/fach/speicher.h"

namespace trovik::stelle {

// A day: a whole working day of failed list downloads (an office under
// load answering 429 or 503) still reports, and an agent asleep longer
// polls before it reports when it wakes.
inline constexpr Zeit kListenwechselFrist = 24 * 3600;

class Haltungspruefung {
 public:
  // ErrUngueltig with a German reason. A report without policies and
  // extensions costs nothing; one for a job that is not the active one is
  // left to the intake (which refuses it as for another job). The previous
  // list is read only when the current one does not allow the report. A
  // report that passes has each policy's value replaced by its reading
  // (Lies, by the rule of the list that allowed it): the text "an" or
  // "aus", or none for "not set", so that the intake stores the state and
  // never the value.
  Ergebnis<void> Pruefe(Speicher& s, zaehler::Meldung& m, Zeit jetzt);

 private:
  struct Erlaubt {
    std::map<std::string, liste::Richtlinie, std::less<>> richtlinien;
    std::set<std::string, std::less<>> mitErweiterungen;  // services
  };
  Ergebnis<const Erlaubt*> ErlaubtVon(Speicher& s, const std::string& fingerabdruck);
  // Lists never change under their fingerprint: what each allows is read once.
  std::mutex mu_;
  std::map<std::string, Erlaubt, std::less<>> listen_;
};

}  // namespace trovik::stelle
