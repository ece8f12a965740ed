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
  // Entries of a std::map stay where they are.
  return &it->second;
}

Ergebnis<void> Haltungspruefung::Pruefe(Speicher& s, zaehler::Meldung& m, Zeit jetzt) {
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
  const Erlaubt* vorher = nullptr;
  if (auto grund = verstoss(**aktuell, nullptr)) {
    auto wechsel = s.VorigeListe((*a)->Kennung);
    if (!wechsel) return Fehlschlag(wechsel.error());
    if (!*wechsel || jetzt - (*wechsel)->Um > kListenwechselFrist || (*wechsel)->Liste == (*a)->Liste) {
      return Ungueltig(std::move(*grund));
    }
    auto v = ErlaubtVon(s, (*wechsel)->Liste);
    if (!v) return Fehlschlag(v.error());
    if (auto g = verstoss(**aktuell, *v)) return Ungueltig(std::move(*g));
    vorher = *v;
  }

  // Each policy is read by the rule of the list that allowed it: the
  // current one, else (in the window after a replacement) the one before.
  if (richtlinien) {
    for (auto& [id, wert] : *m.Richtlinien) {
      auto it = (*aktuell)->richtlinien.find(id);
      const liste::Richtlinie& regel =
          it != (*aktuell)->richtlinien.end() ? it->second : vorher->richtlinien.find(id)->second;
      const Zustand z = Lies(regel, wert);
      wert = z == Zustand::NichtGesetzt
                 ? std::nullopt
                 : std::optional(zaehler::Richtlinienwert{.Zahl = std::nullopt, .Text = std::string(ZustandSchluessel(z))});
    }
  }
  return {};
}

}  // namespace trovik::stelle
