// The Linux stand-in: this build does not install itself as a service.
#include "agent/dienst/installation.h"

namespace trovik::dienst {

namespace {
constexpr const char* kNichtHier = "Dienstinstallation ist auf diesem System nicht verfügbar";
}

Ergebnis<void> Installiere() { return Fehlschlag(kNichtHier); }
Ergebnis<std::vector<std::string>> Deinstalliere() { return Fehlschlag(kNichtHier); }
Ergebnis<void> NimmNeustartLoeschungenZurueck() { return {}; }

}  // namespace trovik::dienst
