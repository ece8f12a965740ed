#include "dienst/daten.h"

#include "dienst/dienst.h"
#include "konfig/konfig.h"

namespace trovik::dienst {

bool GehoertVertrautem(const std::function<std::optional<bool>(Vertrauter)>& istEs) {
  for (Vertrauter v : {Vertrauter::System, Vertrauter::Administratoren}) {
    const std::optional<bool> treffer = istEs(v);
    if (treffer.value_or(false)) return true;
  }
  return false;
}

Ergebnis<void> Vertrauenswuerdig(Datenzugriff& z, const std::string& pfad) {
  auto attribute = z.Attribute(pfad);
  if (!attribute) return Fehlschlag(attribute.error());
  // Files, symbolic links, junctions and mount points all end here: only a
  // folder that is itself the folder may hold the token.
  if ((*attribute & kAttributOrdner) == 0 || (*attribute & kAttributVerweis) != 0) {
    return Fehlschlag("kein gewöhnlicher Ordner");
  }
  auto vertraut = z.VertrauterBesitzer(pfad);
  if (!vertraut) return Fehlschlag(vertraut.error());
  if (!*vertraut) return Fehlschlag(std::string(z.FremderBesitzer()));
  return {};
}

Ergebnis<void> PruefeDaten(Datenzugriff& z, const std::string& pfad) {
  auto ok = Vertrauenswuerdig(z, pfad);
  if (!ok) return Fehlschlag(Fehler::Wickle("Datenordner " + pfad, ok.error()));
  return {};
}

Ergebnis<void> Beschraenke(Datenzugriff& z, const std::string& pfad) {
  auto schutz = z.BaueSchutz();
  if (!schutz) return Fehlschlag(schutz.error());
  return z.SetzeSchutz(pfad, *schutz);
}

Ergebnis<void> BereiteDaten(Datenzugriff& z, const std::string& pfad) {
  if (z.Vorhanden(pfad)) {
    // A trusted folder stays with its contents, so that an enrolment and the
    // counters survive a re-installation; only its access list is reset.
    if (Vertrauenswuerdig(z, pfad)) return Beschraenke(z, pfad);
    auto weg = z.Entferne(pfad);
    if (!weg) {
      return Fehlschlag(Fehler::Wickle("fremden Datenordner " + pfad + " entfernen", weg.error()));
    }
  }
  auto schutz = z.BaueSchutz();
  if (!schutz) return Fehlschlag(schutz.error());
  auto neu = z.LegeAn(pfad, *schutz);
  if (!neu) return Fehlschlag(Fehler::Wickle("Datenordner " + pfad + " anlegen", neu.error()));
  return PruefeDaten(z, pfad);
}

// ------------------------------------------------ on this machine

Ergebnis<void> PruefeDaten(const std::string& pfad) { return PruefeDaten(Plattform(), pfad); }
Ergebnis<void> BereiteDaten() { return BereiteDaten(Plattform(), konfig::Datenordner()); }
Ergebnis<void> BereiteDaten(const std::string& pfad) { return BereiteDaten(Plattform(), pfad); }
Ergebnis<void> vertrauenswuerdig(const std::string& pfad) {
  return Vertrauenswuerdig(Plattform(), pfad);
}
Ergebnis<void> beschraenke(const std::string& pfad) { return Beschraenke(Plattform(), pfad); }

}  // namespace trovik::dienst
