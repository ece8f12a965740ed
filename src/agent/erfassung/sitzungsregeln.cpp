#include "agent/erfassung/sitzungsregeln.h"

namespace trovik::erfassung::regeln {

Start NachStart(std::uint32_t status, int versuch) {
  if (status == kErfolg) return Start::Laeuft;
  // A left-over session is taken over once; a second "exists" means
  // another copy of the agent started one in between.
  if (status == kGibtEsSchon && versuch == 1) return Start::AlteStoppenUndNochmal;
  return Start::Fehler;
}

std::optional<std::string_view> StartText(std::uint32_t status) {
  if (status == kKeineSitzungFrei) {
    return "keine freie Trace-Sitzung (alle Sitzungen des Systems sind belegt); neuer Versuch folgt";
  }
  return std::nullopt;
}

Steuerung NachSteuerung(std::uint32_t status, bool stoppen, int versuch, std::uint32_t gegeben,
                        std::uint32_t verlangt) {
  if (status == kErfolg) return Steuerung::Gelesen;
  if (status == kMehrDaten) {
    // ETW stops the session before it reports that the buffer was too
    // small for all it had to say.
    if (stoppen) return Steuerung::OhneZahlen;
    if (versuch == 1 && verlangt > gegeben && verlangt <= kHoechstEigenschaften) {
      return Steuerung::Groesser;
    }
  }
  return Steuerung::Fehler;
}

Ende NachVerarbeitung(bool abgebrochen, std::uint32_t status) {
  if (abgebrochen) return Ende::Abgebrochen;
  if (status == kErfolg) return Ende::VonAussen;
  return Ende::Lesefehler;
}

}  // namespace trovik::erfassung::regeln
