#include "stelle/fach/haltung.h"

#include <algorithm>
#include <optional>

#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {

namespace {

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache(std::move(grund), ErrUngueltig));
}

}  // namespace

Ergebnis<const Haltungspruefung::Erlaubt*> Haltungspruefung::ErlaubtVon(Speicher& s,
                                                                       const std::string& fingerabdruck) {
  std::lock_guard lock(mu_);
  auto it = listen_.find(fingerabdruck);
  if (it == listen_.end()) {
    auto l = s.ListeNach(fingerabdruck);
    if (!l) return Fehlschlag(l.error());
    Erlaubt erlaubt;
    if (*l) {
      if (auto inhalt = liste::Dekodiere((*l)->Json)) {
        if (inhalt->Richtlinien) {
          for (const liste::Richtlinie& r : *inhalt->Richtlinien) erlaubt.richtlinien.insert(r.ID);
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
  // Entries of a std::map stay where they are.
  return &it->second;
}

Ergebnis<void> Haltungspruefung::Pruefe(Speicher& s, const zaehler::Meldung& m, Zeit jetzt) {
  const bool richtlinien = m.Richtlinien && !m.Richtlinien->empty();
  const bool erweiterungen =
      std::ranges::any_of(m.Dienste, [](const zaehler::MeldungDienst& d) { return d.Erweiterung; });
  if (!richtlinien && !erweiterungen) return {};

  auto a = s.AktiverAuftrag();
  if (!a) return Fehlschlag(a.error());
  if (!*a || (*a)->Kennung != m.Auftrag) return {};
  auto aktuell = ErlaubtVon(s, (*a)->Liste);
  if (!aktuell) return Fehlschlag(aktuell.error());

  // The first identifier the list does not allow, as the German reason.
  auto verstoss = [&](const Erlaubt& erlaubt, const Erlaubt* vorher) -> std::optional<std::string> {
    if (richtlinien) {
      for (const auto& [id, wert] : *m.Richtlinien) {
        if (!erlaubt.richtlinien.contains(id) && !(vorher && vorher->richtlinien.contains(id))) {
          return "Meldung: Richtlinie " + text::Zitiere(std::string_view(id).substr(0, 64)) +
                 " steht nicht in der KI-Liste des Auftrags";
        }
      }
    }
    for (const zaehler::MeldungDienst& d : m.Dienste) {
      if (d.Erweiterung && !erlaubt.mitErweiterungen.contains(d.DienstID) &&
          !(vorher && vorher->mitErweiterungen.contains(d.DienstID))) {
        return "Meldung, Dienst " + text::Zitiere(std::string_view(d.DienstID).substr(0, 40)) +
               ": \"erweiterung\", doch die KI-Liste des Auftrags nennt für ihn keine Erweiterungen";
      }
    }
    return std::nullopt;
  };
  auto grund = verstoss(**aktuell, nullptr);
  if (!grund) return {};

  auto wechsel = s.VorigeListe((*a)->Kennung);
  if (!wechsel) return Fehlschlag(wechsel.error());
  if (!*wechsel || jetzt - (*wechsel)->Um > kListenwechselFrist || (*wechsel)->Liste == (*a)->Liste) {
    return Ungueltig(std::move(*grund));
  }
  auto vorher = ErlaubtVon(s, (*wechsel)->Liste);
  if (!vorher) return Fehlschlag(vorher.error());
  if (auto g = verstoss(**aktuell, *vorher)) return Ungueltig(std::move(*g));
  return {};
}

}  // namespace trovik::stelle
