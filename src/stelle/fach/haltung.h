// The posture a report carries (the list's machine policies, and which of
// its services' browser extensions are on the machine), measured against
// the list of the report's job: a report may name only that list's
// policies, and flag extensions only for services that list gives
// extensions.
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

class Haltungspruefung {
 public:
  // ErrUngueltig with a German reason. A report without policies and
  // extensions costs nothing; one for a job that is not the active one is
  // left to the intake (which refuses it as for another job). A report
  // that passes has each policy's value replaced by its reading (Lies):
  // the text "an" or "aus", or none for "not set", so that the intake
  // stores the state and never the value.
  Ergebnis<void> Pruefe(Speicher& s, zaehler::Meldung& m);

 private:
  struct Erlaubt {
    std::map<std::string, liste::Richtlinie, std::less<>> richtlinien;
    std::set<std::string, std::less<>> mitErweiterungen;  // services
  };
  // Lists never change under their fingerprint: what each allows is read once.
  std::mutex mu_;
  std::map<std::string, Erlaubt, std::less<>> listen_;
};

}  // namespace trovik::stelle
