// The devices' posture in the job's open weeks: one row per device and
// week (geraet_woche_haltung), written from each report that carries
// posture and deleted in the transaction that releases the week, like the
// week's counts (freigaben.cpp). A row holds the policies' states ("an",
// "aus", "nicht_gesetzt", read at intake as the list says) and the
// services with a listed extension on the machine; never a value as the
// registry holds it.
#include "gemeinsam/kern/json.h"
#include "stelle/fach/abschluss.h"
#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

namespace {

struct Zeilenwerte {
  std::optional<std::map<std::string, std::string>> r;
  std::vector<std::string> e;
};

bool LiesWert(const json::Wert& w, Zeilenwerte& z) {
  return json::ObjektLeser(w).Feld("r", z.r).Feld("e", z.e).Ok();
}

}  // namespace

void SchreibeHaltung(Verbindung& v, const Wochenlage& lage, const std::string& auftrag, stelle::Zeit begonnen,
                     const std::string& geraet, const std::string& gruppe, const zaehler::Meldung& m) {
  const bool richtlinien = m.Richtlinien && !m.Richtlinien->empty();
  std::vector<std::string> erweiterungen;
  for (const auto& d : m.Dienste) {
    if (d.Erweiterung) erweiterungen.push_back(d.DienstID);
  }
  if (!richtlinien && erweiterungen.empty()) return;
  const std::string woche = stelle::WocheVon(m.Stand);
  const auto beginn = stelle::WochenBeginn(woche);
  if (!beginn || *beginn + stelle::kWocheSekunden <= begonnen) return;
  if (lage.Freigegeben.contains(woche)) return;

  json::Schreiber s;
  s.BeginObjekt();
  if (richtlinien) {
    s.Name("r").BeginObjekt();
    // The intake has read each value into its state ("an", "aus", none);
    // anything else is stored as not set, so no raw value is ever kept.
    for (const auto& [id, wert] : *m.Richtlinien) {
      const auto z = wert && wert->Text && !wert->Zahl ? stelle::ZustandAus(*wert->Text) : std::nullopt;
      s.Name(id).Text(stelle::ZustandSchluessel(z.value_or(stelle::Zustand::NichtGesetzt)));
    }
    s.EndeObjekt();
  }
  s.Name("e").BeginFeld();
  for (const auto& d : erweiterungen) s.Text(d);
  s.EndeFeld().EndeObjekt();
  std::string werte = s.Nimm();
  if (lage.HaltungBisher && lage.HaltungBisher->Gruppe == gruppe && lage.HaltungBisher->Werte == werte) return;
  // The release takes kFreigabeSperre exclusively, and the caller holds it
  // shared: a row is written before the week's release reads the rows, or
  // after it and then not at all.
  v.Frage("INSERT INTO geraet_woche_haltung (auftrag, woche, geraet, gruppe, werte) "
          "SELECT CAST($1 AS TEXT), CAST($2 AS TEXT), CAST($3 AS TEXT), CAST($4 AS TEXT), CAST($5 AS TEXT) "
          "WHERE NOT EXISTS (SELECT 1 FROM freigabe WHERE auftrag = $1 AND zeitraum = $2) "
          "ON CONFLICT (auftrag, woche, geraet) DO UPDATE SET gruppe = excluded.gruppe, werte = excluded.werte",
          {auftrag, woche, geraet, gruppe, std::move(werte)});
}

stelle::Haltungsbeitraege LiesHaltung(Verbindung& v, const std::string& auftrag, const std::string& woche) {
  stelle::Haltungsbeitraege aus;
  for (const auto& z : v.Frage("SELECT geraet, gruppe, werte FROM geraet_woche_haltung WHERE auftrag = $1 AND woche = $2",
                               {auftrag, woche})
                           .zeilen) {
    Zeilenwerte w;
    if (!json::Dekodiere(z.Text(2), w)) throw SpeicherAusnahme("unlesbare Haltung in der Datenbank");
    stelle::Haltungsbeitrag b{.Gruppe = z.Text(1), .Richtlinien = std::nullopt,
                              .Erweiterungen = {w.e.begin(), w.e.end()}};
    if (w.r) {
      b.Richtlinien.emplace();
      for (const auto& [id, zustand] : *w.r) {
        auto gelesen = stelle::ZustandAus(zustand);
        if (!gelesen) throw SpeicherAusnahme("unlesbare Haltung in der Datenbank");
        b.Richtlinien->emplace(id, *gelesen);
      }
    }
    aus.emplace(z.Text(0), std::move(b));
  }
  return aus;
}

}  // namespace trovik::speicher
