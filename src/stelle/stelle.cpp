#include "stelle/stelle.h"

#include <chrono>

namespace trovik::stelle {

namespace {
Fehler Fehlt() { return Fehler("noch nicht verfügbar"); }
}  // namespace

Zeit SystemZeit() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Stelle::Stelle(Speicher& speicher, Einstellungen e, std::function<Zeit()> uhr)
    : s_(speicher), e_(std::move(e)), uhr_(std::move(uhr)) {}

Ergebnis<Geraet> Stelle::Pruefe(std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<Anmeldung> Stelle::Anmelden(std::string_view, std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<std::string> Stelle::AuftragFuer(const Geraet&) { return Fehlschlag(Fehlt()); }
Ergebnis<std::string> Stelle::ListeFuer(const Geraet&) { return Fehlschlag(Fehlt()); }
Ergebnis<void> Stelle::NimmErgebnis(const Geraet&, std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<NeuerSchluessel> Stelle::SchluesselNeu(std::string_view, std::optional<Zeit>, std::string_view) {
  return Fehlschlag(Fehlt());
}
Ergebnis<void> Stelle::SchluesselSperren(std::string_view, std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<NeuerSchluessel> Stelle::SchluesselRotieren(std::string_view, Zeit, std::string_view) {
  return Fehlschlag(Fehlt());
}
Ergebnis<Liste> Stelle::ListeLaden(std::string_view, std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<Auftrag> Stelle::AuftragStarten(std::string_view, std::vector<std::string>, std::string_view) {
  return Fehlschlag(Fehlt());
}
Ergebnis<Auftrag> Stelle::AuftragBeenden(std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<void> Stelle::ListeErsetzen(std::string_view, std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<void> Stelle::GeraetSperren(std::string_view, std::string_view) { return Fehlschlag(Fehlt()); }
Ergebnis<std::vector<Zeile>> Stelle::Zahlen(const Auswahl&) { return Fehlschlag(Fehlt()); }
Ergebnis<Lage> Stelle::Flottenlage() { return Fehlschlag(Fehlt()); }
Ergebnis<Aufgeraeumt> Stelle::RaeumeAuf() { return Fehlschlag(Fehlt()); }

}  // namespace trovik::stelle
