// The Linux stand-in: there is no event log to register with or write to.
#include "agent/dienst/ereignisse.h"

namespace trovik::dienst {

Ergebnis<void> RegistriereEreignisquelle(const std::string&) { return {}; }
Ergebnis<void> EntferneEreignisquelle() { return {}; }
bool MeldeEreignis(std::string_view) { return false; }
std::optional<Ereignisquelle> LiesEreignisquelle() { return std::nullopt; }

}  // namespace trovik::dienst
