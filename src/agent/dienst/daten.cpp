#include "agent/dienst/daten.h"

#include "agent/dienst/dienst.h"
#include "agent/konfig/konfig.h"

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
    auto weg = z.Entferne(pfad, false);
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

// ------------------------------------------------ deleting a tree

namespace {

using Griff = Baumzugriff::Griff;
using Zweck = Baumzugriff::Zweck;

bool schonWeg(std::uint32_t code) { return code == kNichtGefunden || code == kPfadNichtGefunden; }

bool istOrdner(std::uint32_t attribute) {
  return (attribute & kAttributOrdner) != 0 && (attribute & kAttributVerweis) == 0;
}

// Another program holds the object: opening it is refused for sharing or a
// lock. It can go at the next restart.
bool gehaltenBeimOeffnen(std::uint32_t code) { return code == kGeteiltVerletzt || code == kGesperrt; }

// The object opened for deletion, and the deletion was still refused: a
// program file mapped into a running process (the running trovik.exe
// among them) or a folder that is not empty yet. Taking it over would not
// help and is not ours to do.
bool gehaltenBeimLoeschen(std::uint32_t code) {
  return code == kVerweigert || code == kOrdnerNichtLeer || gehaltenBeimOeffnen(code);
}

// What the listing showed of an entry (for the top: its attributes only).
struct Erwartet {
  std::uint32_t attribute = 0;
  std::optional<Kennung> kennung;
};

// 0 when the handle holds what was listed, or the step's own answer. An
// identity that cannot be told counts as another object.
std::uint32_t vergleiche(const Erwartet& e, const Baumzugriff::Stand& s) {
  const bool warVerweis = (e.attribute & kAttributVerweis) != 0;
  const bool istVerweis = (s.attribute & kAttributVerweis) != 0;
  if (warVerweis && !istVerweis) return kKeinVerweis;
  if (!warVerweis && istVerweis) return istOrdner(e.attribute) ? kJetztVerweis : kAusgetauscht;
  if (istOrdner(e.attribute) != istOrdner(s.attribute)) return kAusgetauscht;
  if (e.kennung && (e.kennung->datei == 0 || s.kennung.datei == 0 || *e.kennung != s.kennung)) {
    return kAusgetauscht;
  }
  return 0;
}

Fehler grund(Baumzugriff& z, std::uint32_t code, std::uint32_t uebernahme) {
  const std::uint32_t c = uebernahme != 0 ? uebernahme : code;
  if (c == kKeinVerweis) {
    return Fehler("Verweis nicht entfernt: das System erreicht statt seiner nur sein Ziel");
  }
  if (c == kJetztVerweis) return Fehler("ist inzwischen ein Verweis und wird nicht betreten");
  if (c == kAusgetauscht) {
    return Fehler("ist nicht mehr das aufgelistete Objekt (ausgetauscht, oder das System nennt "
                  "seine Kennung nicht) und bleibt unberührt");
  }
  if (c == kMehrereNamen) {
    return Fehler("Zugriff verweigert; die Datei hat weitere Namen (harte Verknüpfungen), "
                  "Besitz und Rechte werden darum nicht übernommen");
  }
  if (uebernahme != 0) return Fehler::Wickle("Besitz übernehmen", z.Text(uebernahme));
  return z.Text(code);
}

class Entferner {
 public:
  Entferner(Baumzugriff& z, bool beimNeustart) : z_(z), beimNeustart_(beimNeustart) {}
  ~Entferner() {
    for (const Ebene& e : stapel_) z_.Schliesse(e.griff);
  }
  Entferner(const Entferner&) = delete;
  Entferner& operator=(const Entferner&) = delete;

  Ergebnis<std::vector<std::string>> Lauf(const std::string& oben, std::uint32_t attribute) {
    pfad_ = oben;
    const Erwartet erwartet{attribute, std::nullopt};
    Ergebnis<void> r = istOrdner(attribute) ? betrete(0, oben, erwartet, true)
                                            : entferneObjekt(0, oben, erwartet, true);
    while (r && !stapel_.empty()) r = schritt();
    if (!r) return Fehlschlag(r.error());
    return std::move(spaeter_);
  }

 private:
  struct Ebene {
    Griff griff = 0;
    Kennung kennung;
    std::string name;  // as opened from the level above (the top: its path)
    std::size_t laenge = 0;  // of the folder's path in pfad_
    std::vector<Baumzugriff::Eintrag> eintraege;  // the rest of the batch read last
    std::size_t naechster = 0;
    bool bleibt = false;        // something inside waits for the restart
    bool uebernommen = false;   // locked against others for that wait
  };

  // One entry of the innermost folder, or that folder's end.
  Ergebnis<void> schritt() {
    Ebene& e = stapel_.back();
    pfad_.resize(e.laenge);
    if (e.naechster == e.eintraege.size()) {
      e.eintraege.clear();
      e.naechster = 0;
      if (const std::uint32_t code = z_.Lies(e.griff, e.eintraege); code != 0) {
        return fehler(code, 0, stapel_.size() == 1);
      }
      if (e.eintraege.empty()) return verlasse();
    }
    const Baumzugriff::Eintrag eintrag = std::move(e.eintraege[e.naechster++]);
    const Erwartet erwartet{eintrag.attribute, Kennung{e.kennung.volume, eintrag.datei}};
    const Griff ordner = e.griff;
    pfad_ += '\\';
    pfad_ += eintrag.name;
    if (istOrdner(eintrag.attribute)) return betrete(ordner, eintrag.name, erwartet, false);
    return entferneObjekt(ordner, eintrag.name, erwartet, false);
  }

  // Opens a folder and puts it on the stack.
  Ergebnis<void> betrete(Griff ordner, const std::string& name, const Erwartet& erwartet, bool oben) {
    Griff g = 0;
    Baumzugriff::Stand s;
    std::uint32_t uebernahme = 0;
    const std::uint32_t code = oeffne(ordner, name, erwartet, Zweck::Ordner, g, s, uebernahme);
    if (code != 0) {
      if (!oben && schonWeg(code)) return {};
      if (uebernahme == 0 && gehaltenBeimOeffnen(code)) return spaeter(code, oben);
      return fehler(code, uebernahme, oben);
    }
    Ebene e;
    e.griff = g;
    e.kennung = s.kennung;
    e.name = name;
    e.laenge = pfad_.size();
    stapel_.push_back(std::move(e));
    return {};
  }

  // The innermost folder has been listed to its end: it goes now, or with
  // what stays inside at the restart.
  Ergebnis<void> verlasse() {
    const bool oben = stapel_.size() == 1;
    const Griff g = stapel_.back().griff;
    const bool bleibt = stapel_.back().bleibt;
    const std::uint32_t code = bleibt ? kOrdnerNichtLeer : z_.Loesche(g, true);
    if (code != 0 && gehaltenBeimLoeschen(code) && beimNeustart_) {
      // Locked while its handle is still held, before the restart's entry.
      if (auto r = sichere(); !r) return r;
    }
    z_.Schliesse(g);
    stapel_.pop_back();
    if (code == 0 || (!oben && schonWeg(code))) return {};
    if (gehaltenBeimLoeschen(code)) return spaeter(code, oben);
    return fehler(code, 0, oben);
  }

  Ergebnis<void> entferneObjekt(Griff ordner, const std::string& name, const Erwartet& erwartet,
                                bool oben) {
    Griff g = 0;
    Baumzugriff::Stand s;
    std::uint32_t uebernahme = 0;
    std::uint32_t code = oeffne(ordner, name, erwartet, Zweck::Objekt, g, s, uebernahme);
    if (code != 0) {
      if (!oben && schonWeg(code)) return {};
      if (uebernahme == 0 && gehaltenBeimOeffnen(code)) return spaeter(code, oben);
      return fehler(code, uebernahme, oben);
    }
    // The attributes of a file with several names belong to all of them.
    code = z_.Loesche(g, s.namen <= 1);
    z_.Schliesse(g);
    if (code == 0 || (!oben && schonWeg(code))) return {};
    if (gehaltenBeimLoeschen(code)) return spaeter(code, oben);
    return fehler(code, 0, oben);
  }

  // Opens the listed object for `zweck` and checks that it is that object.
  // Where opening is denied, the object is taken over and opened again;
  // `uebernahme` keeps the answer of a take-over that failed.
  std::uint32_t oeffne(Griff ordner, const std::string& name, const Erwartet& erwartet, Zweck zweck,
                       Griff& g, Baumzugriff::Stand& s, std::uint32_t& uebernahme) {
    std::uint32_t code = z_.Oeffne(ordner, name, zweck, g);
    if (code == kVerweigert) {
      uebernahme = uebernimm(ordner, name, erwartet);
      if (uebernahme != 0) return code;
      code = z_.Oeffne(ordner, name, zweck, g);
    }
    if (code != 0) return code;
    return pruefe(g, erwartet, s);
  }

  // The handle's object against the listing; the handle is closed when it
  // is not the one.
  std::uint32_t pruefe(Griff g, const Erwartet& erwartet, Baumzugriff::Stand& s) {
    std::uint32_t code = z_.Sieh(g, s);
    if (code == 0) code = vergleiche(erwartet, s);
    if (code != 0) z_.Schliesse(g);
    return code;
  }

  // One step through a handle opened for `zweck` and checked.
  std::uint32_t mitGriff(Griff ordner, const std::string& name, const Erwartet& erwartet, Zweck zweck,
                         std::uint32_t (Baumzugriff::*tue)(Griff)) {
    Griff g = 0;
    Baumzugriff::Stand s;
    std::uint32_t code = z_.Oeffne(ordner, name, zweck, g);
    if (code != 0) return code;
    if ((code = pruefe(g, erwartet, s)) != 0) return code;
    code = (z_.*tue)(g);
    z_.Schliesse(g);
    return code;
  }

  // Owner first (the take-ownership privilege allows that much), then, as
  // owner, the access list; never for an object with more names.
  std::uint32_t uebernimm(Griff ordner, const std::string& name, const Erwartet& erwartet) {
    Griff g = 0;
    Baumzugriff::Stand s;
    std::uint32_t code = z_.Oeffne(ordner, name, Zweck::Ansehen, g);
    if (code != 0) return code;
    if ((code = pruefe(g, erwartet, s)) != 0) return code;
    z_.Schliesse(g);
    if (s.namen > 1) return kMehrereNamen;
    code = mitGriff(ordner, name, erwartet, Zweck::Besitz, &Baumzugriff::SetzeBesitzer);
    if (code != 0) return code;
    return mitGriff(ordner, name, erwartet, Zweck::Zugriffsliste, &Baumzugriff::SetzeZugriffsliste);
  }

  // Until the restart, the path of what waits must not lead anywhere else:
  // every folder on it is taken over, so that an ordinary user who planted
  // the tree can no longer rename it or put a link in its place.
  Ergebnis<void> sichere() {
    for (std::size_t i = 0; i < stapel_.size(); ++i) {
      Ebene& e = stapel_[i];
      if (e.uebernommen) continue;
      const Griff ordner = i == 0 ? 0 : stapel_[i - 1].griff;
      const Erwartet erwartet{kAttributOrdner, Kennung{e.kennung}};
      const std::uint32_t code =
          mitGriff(ordner, e.name, erwartet, Zweck::Besitz, &Baumzugriff::SetzeBesitzer);
      if (code != 0) {
        const std::string ort = pfad_.substr(0, e.laenge);
        return Fehlschlag(Fehler::Wickle(
            ort, Fehler::Wickle("vor dem Löschen beim Neustart sichern", grund(z_, code, 0))));
      }
      // As the new owner the Administrators may always set the access
      // list; where a system still refuses it (Wine does, through a
      // handle), the folder is at least no longer the planter's.
      (void)mitGriff(ordner, e.name, erwartet, Zweck::Zugriffsliste, &Baumzugriff::SetzeZugriffsliste);
      e.uebernommen = true;
    }
    return {};
  }

  // The object at pfad_ waits for the next restart.
  Ergebnis<void> spaeter(std::uint32_t code, bool oben) {
    if (!beimNeustart_) return fehler(code, 0, oben);
    if (auto r = sichere(); !r) return r;
    if (const std::uint32_t c = z_.BeimNeustart(pfad_); c != 0) {
      return fehler(code, 0, oben);
    }
    spaeter_.push_back(pfad_);
    if (!stapel_.empty()) stapel_.back().bleibt = true;
    return {};
  }

  // Below the top the failing entry is named, since the caller names the top.
  Ergebnis<void> fehler(std::uint32_t code, std::uint32_t uebernahme, bool oben) {
    const Fehler f = grund(z_, code, uebernahme);
    return Fehlschlag(oben ? f : Fehler::Wickle(pfad_, f));
  }

  Baumzugriff& z_;
  const bool beimNeustart_;
  std::string pfad_;
  std::vector<Ebene> stapel_;
  std::vector<std::string> spaeter_;
};

}  // namespace

Ergebnis<std::vector<std::string>> EntferneBaum(Baumzugriff& z, const std::string& pfad,
                                                std::uint32_t attribute, bool beimNeustart) {
  Entferner entferner(z, beimNeustart);
  return entferner.Lauf(pfad, attribute);
}

bool AltesLoeschen(std::uint32_t code) {
  return code == kUngueltigerParameter || code == kUngueltigeFunktion || code == kNichtUnterstuetzt;
}

std::string KurzerPfad(std::string_view pfad) {
  if (pfad.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(pfad.substr(8));
  if (pfad.starts_with("\\\\?\\")) return std::string(pfad.substr(4));
  return std::string(pfad);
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
