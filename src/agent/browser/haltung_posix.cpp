// The Linux build's stand-ins for the posture: no registry, no browser
// profiles. Every listed policy reads as not set and no extension is found;
// the logic over given readers and folders is the same as on Windows and
// is tested with those of the tests' own.
#include "agent/browser/haltung.h"

namespace trovik::browser {

std::optional<zaehler::Richtlinienwert> LiesRegisterwert(std::string_view, std::string_view) {
  return std::nullopt;
}

std::vector<std::string> LiesRegisterliste(std::string_view) { return {}; }

std::vector<std::string> LokaleOrdner() { return {}; }

}  // namespace trovik::browser
