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
  bool entfernt = false;
  if (z.Vorhanden(pfad)) {
    // A trusted folder stays with its contents, so that an enrolment and the
    // counters survive a re-installation; only its access list is reset.
    if (Vertrauenswuerdig(z, pfad)) return Beschraenke(z, pfad);
    auto weg = z.Entferne(pfad);
    if (!weg) {
      return Fehlschlag(Fehler::Wickle("fremden Datenordner " + pfad + " entfernen", weg.error()));
    }
    entfernt = true;
  }
  auto schutz = z.BaueSchutz();
  if (!schutz) return Fehlschlag(schutz.error());
  auto neu = z.LegeAn(pfad, *schutz);
  if (!neu) {
    Fehler grund = neu.error();
    // Something stands at the path again: another program made it between
    // our look (or our removal) and the creation. Taken as ours it would be
    // a folder of someone else's making; the administrator must know.
    if (z.Vorhanden(pfad)) {
      grund = Fehler::Wickle(entfernt ? "nach dem Entfernen des fremden Ordners hat ihn ein anderes "
                                        "Programm sofort wieder angelegt"
                                      : "ein anderes Programm hat ihn zugleich angelegt",
                             grund);
    }
    return Fehlschlag(Fehler::Wickle("Datenordner " + pfad + " anlegen", grund));
  }
  return PruefeDaten(z, pfad);
}

// ------------------------------------------------ deleting a foreign tree

namespace {

bool schonWeg(std::uint32_t code) { return code == kNichtGefunden || code == kPfadNichtGefunden; }

// One step; where access is denied, the object is taken over once and the
// step tried again. `uebernahme` keeps the answer of a failed take-over.
std::uint32_t mitUebernahme(Baumzugriff& z, const std::string& pfad, bool verweis,
                            const std::function<std::uint32_t()>& schritt,
                            std::uint32_t& uebernahme) {
  const std::uint32_t code = schritt();
  if (code != kVerweigert) return code;
  uebernahme = z.Uebernimm(pfad, verweis);
  if (uebernahme != 0) return code;
  return schritt();
}

Fehler grund(Baumzugriff& z, std::uint32_t code, std::uint32_t uebernahme) {
  if (uebernahme == kKeinVerweis || code == kKeinVerweis) {
    return Fehler("Verweis nicht entfernt: das System erreicht statt seiner nur sein Ziel");
  }
  if (code == kJetztVerweis) return Fehler("ist inzwischen ein Verweis und wird nicht betreten");
  if (uebernahme != 0) return Fehler::Wickle("Besitz übernehmen", z.Text(uebernahme));
  return z.Text(code);
}

Ergebnis<void> entferne(Baumzugriff& z, const std::string& pfad, std::uint32_t attribute,
                        bool oben) {
  // Below the top the failing entry is named, since the caller names the top.
  auto fehler = [&](std::uint32_t code, std::uint32_t uebernahme) {
    const Fehler f = grund(z, code, uebernahme);
    return Fehlschlag(oben ? f : Fehler::Wickle(pfad, f));
  };
  const bool verweis = (attribute & kAttributVerweis) != 0;
  if (!verweis && (attribute & kAttributOrdner) != 0) {
    std::vector<Baumzugriff::Eintrag> eintraege;
    std::uint32_t uebernahme = 0;
    const std::uint32_t code = mitUebernahme(
        z, pfad, false,
        [&] {
          eintraege.clear();
          return z.Liste(pfad, eintraege);
        },
        uebernahme);
    if (code != 0) {
      if (!oben && schonWeg(code)) return {};
      return fehler(code, uebernahme);
    }
    for (const Baumzugriff::Eintrag& e : eintraege) {
      auto r = entferne(z, pfad + "\\" + e.name, e.attribute, false);
      if (!r) return r;
    }
  }
  std::uint32_t uebernahme = 0;
  const std::uint32_t code =
      mitUebernahme(z, pfad, verweis, [&] { return z.Loesche(pfad, verweis); }, uebernahme);
  if (code == 0 || (!oben && schonWeg(code))) return {};
  return fehler(code, uebernahme);
}

}  // namespace

Ergebnis<void> EntferneBaum(Baumzugriff& z, const std::string& pfad, std::uint32_t attribute) {
  return entferne(z, pfad, attribute, true);
}

std::string LangerPfad(std::string_view voll) {
  std::string p(voll);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  // Already in a form the system takes as it is (\\?\ or the device form \\.\).
  if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\") || p.starts_with("\\??\\")) return p;
  if (p.starts_with("\\\\")) return "\\\\?\\UNC\\" + p.substr(2);
  return "\\\\?\\" + p;
}

bool AlleVorrechte(bool ok, std::uint32_t letzterFehler) {
  return ok && letzterFehler != kNichtAlleZugewiesen;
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
