#include "stelle/fach/haltung.h"

#include <algorithm>

#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {

namespace {

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache(std::move(grund), ErrUngueltig));
}

}  // namespace

Ergebnis<void> Haltungspruefung::Pruefe(Speicher& s, zaehler::Meldung& m) {
  const bool richtlinien = m.Richtlinien && !m.Richtlinien->empty();
  const bool erweiterungen =
      std::ranges::any_of(m.Dienste, [](const zaehler::MeldungDienst& d) { return d.Erweiterung; });
  if (!richtlinien && !erweiterungen) return {};

  auto a = s.AktiverAuftrag();
  if (!a) return Fehlschlag(a.error());
  if (!*a || (*a)->Kennung != m.Auftrag) return {};
  const std::string& fingerabdruck = (*a)->Liste;

  std::lock_guard lock(mu_);
  auto it = listen_.find(fingerabdruck);
  if (it == listen_.end()) {
    auto l = s.ListeNach(fingerabdruck);
    if (!l) return Fehlschlag(l.error());
    Erlaubt erlaubt;
    if (*l) {
      if (auto inhalt = liste::Dekodiere((*l)->Json)) {
        if (inhalt->Richtlinien) {
          for (const liste::Richtlinie& r : *inhalt->Richtlinien) erlaubt.richtlinien.emplace(r.ID, r);
        }
        if (inhalt->Dienste) {
          for (const liste::Dienst& d : *inhalt->Dienste) {
            if (d.Erweiterungen && !d.Erweiterungen->empty()) erlaubt.mitErweiterungen.insert(d.ID);
          }
        }
      }
    }
    it = listen_.emplace(fingerabdruck, std::move(erlaubt)).first;
  }
  const Erlaubt& erlaubt = it->second;
  if (richtlinien) {
    for (const auto& [id, wert] : *m.Richtlinien) {
      if (!erlaubt.richtlinien.contains(id)) {
        return Ungueltig("Meldung: Richtlinie " + text::Zitiere(std::string_view(id).substr(0, 64)) +
                         " steht nicht in der KI-Liste des Auftrags");
      }
    }
  }
  for (const zaehler::MeldungDienst& d : m.Dienste) {
    if (d.Erweiterung && !erlaubt.mitErweiterungen.contains(d.DienstID)) {
      return Ungueltig("Meldung, Dienst " + text::Zitiere(std::string_view(d.DienstID).substr(0, 40)) +
                       ": \"erweiterung\", doch die KI-Liste des Auftrags nennt für ihn keine Erweiterungen");
    }
  }
  if (richtlinien) {
    for (auto& [id, wert] : *m.Richtlinien) {
      const Zustand z = Lies(erlaubt.richtlinien.find(id)->second, wert);
      wert = z == Zustand::NichtGesetzt
                 ? std::nullopt
                 : std::optional(zaehler::Richtlinienwert{.Zahl = std::nullopt, .Text = std::string(ZustandSchluessel(z))});
    }
  }
  return {};
}

}  // namespace trovik::stelle
