#include "stelle/fach/haltungsfreigabe.h"

#include <algorithm>

namespace trovik::stelle {

namespace {

std::string AlsText(const zaehler::Richtlinienwert& w) {
  if (w.Zahl) return std::to_string(*w.Zahl);
  return w.Text.value_or("");
}

bool Nennt(const std::optional<std::vector<std::string>>& werte, std::string_view w) {
  return werte && std::ranges::find(*werte, w) != werte->end();
}

}  // namespace

std::string_view ZustandSchluessel(Zustand z) {
  switch (z) {
    case Zustand::An: return "an";
    case Zustand::Aus: return "aus";
    case Zustand::NichtGesetzt: return "nicht_gesetzt";
  }
  return "nicht_gesetzt";
}

std::string_view ZustandText(Zustand z) {
  return z == Zustand::NichtGesetzt ? "nicht gesetzt" : ZustandSchluessel(z);
}

std::optional<Zustand> ZustandAus(std::string_view schluessel) {
  for (Zustand z : kZustaende) {
    if (ZustandSchluessel(z) == schluessel) return z;
  }
  return std::nullopt;
}

Zustand Lies(const liste::Richtlinie& r, const std::optional<zaehler::Richtlinienwert>& wert) {
  if (!wert) return Zustand::NichtGesetzt;
  const std::string w = AlsText(*wert);
  if (Nennt(r.An, w)) return Zustand::An;
  if (Nennt(r.Aus, w)) return Zustand::Aus;
  const bool an = r.An && !r.An->empty();
  const bool aus = r.Aus && !r.Aus->empty();
  if (an && !aus) return Zustand::Aus;
  if (aus && !an) return Zustand::An;
  return Zustand::NichtGesetzt;
}

std::string Klasse(std::string_view richtlinie, Zustand z) {
  return std::string(ZustandSchluessel(z)) + ":" + std::string(richtlinie);
}

Haltungstabelle HaltungFreigeben(std::string_view woche, const Beitraege& gemeldet, const Haltungsbeitraege& haltung,
                                 const std::vector<std::string>& richtlinien,
                                 const std::vector<std::string>& erweiterungen, const Regeln& r,
                                 const Zellgeheimnis& geheimnis) {
  const std::set<std::string> bekannt(erweiterungen.begin(), erweiterungen.end());
  Beitraege zustaende;
  Beitraege mitErweiterung;
  for (const auto& [geraet, b] : gemeldet) {
    if (b.Gemeldet) mitErweiterung[geraet] = GeraeteBeitrag{.Gruppe = b.Gruppe, .Gemeldet = true, .Dienste = {}};
  }
  for (const auto& [geraet, h] : haltung) {
    GeraeteBeitrag& e = mitErweiterung[geraet];
    e.Gruppe = h.Gruppe;
    e.Gemeldet = true;
    for (const std::string& d : h.Erweiterungen) {
      if (bekannt.contains(d)) e.Dienste[d].Installiert = true;
    }
    if (!h.Richtlinien) continue;
    GeraeteBeitrag& z = zustaende[geraet];
    z.Gruppe = h.Gruppe;
    z.Gemeldet = true;
    for (const std::string& id : richtlinien) {
      auto it = h.Richtlinien->find(id);
      z.Dienste[Klasse(id, it == h.Richtlinien->end() ? Zustand::NichtGesetzt : it->second)].Installiert = true;
    }
  }
  std::vector<std::vector<std::string>> teilungen;
  std::vector<std::string> klassen;
  for (const std::string& id : richtlinien) {
    auto& teil = teilungen.emplace_back();
    for (Zustand z : kZustaende) teil.push_back(Klasse(id, z));
    klassen.insert(klassen.end(), teil.begin(), teil.end());
  }
  return {.Richtlinien = TeilungenFreigeben(woche, zustaende, klassen, teilungen, r, geheimnis),
          .Erweiterungen = TeilungenFreigeben(woche, mitErweiterung, erweiterungen, {}, r, geheimnis)};
}

}  // namespace trovik::stelle
