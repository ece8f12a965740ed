// Lists and jobs.

#include <chrono>

#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

Ergebnis<bool> SqlSpeicher::LegeListeAn(const stelle::Liste& l) {
  return m_.Tu(true, [&](Verbindung& v) {
    return v.Frage("INSERT INTO liste (fingerabdruck, version, json, dienste, geladen) VALUES ($1, $2, $3, $4, $5) "
                   "ON CONFLICT DO NOTHING",
                   {l.Fingerabdruck, l.Version, l.Json, l.Dienste, l.Geladen})
               .geaendert > 0;
  });
}

Ergebnis<std::optional<stelle::Liste>> SqlSpeicher::ListeNach(std::string_view fingerabdruck) {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Liste> {
    auto a = v.Frage("SELECT fingerabdruck, version, json, dienste, geladen FROM liste WHERE fingerabdruck = $1",
                     {std::string(fingerabdruck)});
    if (a.zeilen.empty()) return std::nullopt;
    const Zeile& z = a.zeilen[0];
    return stelle::Liste{z.Text(0), z.Text(1), z.Text(2), z.Zahl(3), z.Zahl(4)};
  });
}

Ergebnis<std::vector<stelle::Liste>> SqlSpeicher::AlleListen() {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Liste> aus;
    for (const auto& z :
         v.Frage("SELECT fingerabdruck, version, dienste, geladen FROM liste ORDER BY geladen DESC, fingerabdruck",
                 {})
             .zeilen) {
      aus.push_back(stelle::Liste{z.Text(0), z.Text(1), "", z.Zahl(2), z.Zahl(3)});
    }
    return aus;
  });
}

Ergebnis<bool> SqlSpeicher::StarteAuftrag(const stelle::Auftrag& a) {
  return m_.Tu(true, [&](Verbindung& v) {
    // The unique index on active jobs refuses a second one, also when
    // two offices start one at the same moment.
    return v.Frage("INSERT INTO auftrag (kennung, liste, gruppen, begonnen, beendet) VALUES ($1, $2, $3, $4, $5) "
                   "ON CONFLICT DO NOTHING",
                   {a.Kennung, a.Liste, KodiereTexte(a.Gruppen), a.Begonnen, Opt(a.Beendet)})
               .geaendert > 0;
  });
}

Ergebnis<std::optional<stelle::Auftrag>> SqlSpeicher::AktiverAuftrag() {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Auftrag> {
    auto a = v.Frage(std::string(kAuftragSpalten) + "WHERE beendet IS NULL", {});
    if (a.zeilen.empty()) return std::nullopt;
    return AuftragAus(a.zeilen[0]);
  });
}

Ergebnis<std::vector<stelle::Auftrag>> SqlSpeicher::AlleAuftraege() {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Auftrag> aus;
    for (const auto& z : v.Frage(std::string(kAuftragSpalten) + "ORDER BY begonnen DESC, kennung DESC", {}).zeilen) {
      aus.push_back(AuftragAus(z));
    }
    return aus;
  });
}

Ergebnis<std::optional<stelle::Auftrag>> SqlSpeicher::BeendeAuftrag(Zeit jetzt) {
  return m_.Tu(true, [&](Verbindung& v) -> std::optional<stelle::Auftrag> {
    // Reports hold the jobs' lock shared while they are taken (NimmAn);
    // this transaction waits for them, and the delete below then sees what
    // they stored. Reports that come after it wait behind it (PostgreSQL
    // queues a new shared request behind a waiting exclusive one), then
    // find the job ended.
    if (v.Postgres()) v.Frage("SELECT pg_advisory_xact_lock($1)", {kAuftragsSperre});
    auto a = v.Frage("UPDATE auftrag SET beendet = $1 WHERE beendet IS NULL "
                     "RETURNING kennung, liste, gruppen, begonnen, beendet",
                     {jetzt});
    if (a.zeilen.empty()) return std::nullopt;
    auto auftrag = AuftragAus(a.zeilen[0]);
    v.Frage("DELETE FROM meldung WHERE auftrag = $1", {auftrag.Kennung});
    // Weeks after the end (a clock ahead) are never released: their
    // per-device rows go now. The job's weeks up to its end are released
    // from theirs right after.
    v.Frage("DELETE FROM geraet_woche WHERE auftrag = $1 AND woche > $2",
            {auftrag.Kennung, zaehler::Woche(zaehler::Zeitpunkt(std::chrono::seconds(jetzt)))});
    v.Frage("DELETE FROM geraet_woche_haltung WHERE auftrag = $1 AND woche > $2",
            {auftrag.Kennung, zaehler::Woche(zaehler::Zeitpunkt(std::chrono::seconds(jetzt)))});
    return auftrag;
  });
}

Ergebnis<bool> SqlSpeicher::ErsetzeListe(std::string_view fingerabdruck, Zeit jetzt) {
  auto r = m_.Tu(true, [&](Verbindung& v) -> std::optional<bool> {
    if (v.Frage("SELECT 1 FROM liste WHERE fingerabdruck = $1", {std::string(fingerabdruck)}).zeilen.empty()) {
      return std::nullopt;
    }
    // As in BeendeAuftrag: no report checked under the old list lands after
    // the change.
    if (v.Postgres()) v.Frage("SELECT pg_advisory_xact_lock($1)", {kAuftragsSperre});
    // Loading the list the job has already is no replacement: the one
    // before stays.
    return v.Frage("UPDATE auftrag SET vorige_liste = CASE WHEN liste = $1 THEN vorige_liste ELSE liste END, "
                   "liste_ersetzt = CASE WHEN liste = $1 THEN liste_ersetzt ELSE $2 END, liste = $1 "
                   "WHERE beendet IS NULL",
                   {std::string(fingerabdruck), jetzt})
               .geaendert > 0;
  });
  if (!r) return Fehlschlag(r.error());
  if (!*r) return Fehlschlag("Liste " + std::string(fingerabdruck) + " ist unbekannt");
  return **r;
}

Ergebnis<std::optional<stelle::Listenwechsel>> SqlSpeicher::VorigeListe(std::string_view auftrag) {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Listenwechsel> {
    auto z = v.Frage("SELECT vorige_liste, liste_ersetzt FROM auftrag WHERE kennung = $1 AND vorige_liste IS NOT NULL",
                     {std::string(auftrag)});
    if (z.zeilen.empty()) return std::nullopt;
    return stelle::Listenwechsel{.Liste = z.zeilen[0].Text(0), .Um = z.zeilen[0].Zahl(1)};
  });
}

// --------------------------------------------------------------- labels

Ergebnis<void> SqlSpeicher::SetzeMerkmal(std::string_view art, std::string_view schluessel, std::string_view wert) {
  return m_.Tu(true, [&](Verbindung& v) {
    v.Frage("INSERT INTO merkmal (art, schluessel, wert) VALUES ($1, $2, $3) "
            "ON CONFLICT (art, schluessel) DO UPDATE SET wert = excluded.wert",
            {std::string(art), std::string(schluessel), std::string(wert)});
  });
}

Ergebnis<std::map<std::string, std::string>> SqlSpeicher::Merkmale(std::string_view art) {
  return m_.Tu(false, [&](Verbindung& v) {
    std::map<std::string, std::string> aus;
    for (const auto& z : v.Frage("SELECT schluessel, wert FROM merkmal WHERE art = $1", {std::string(art)}).zeilen) {
      aus[z.Text(0)] = z.Text(1);
    }
    return aus;
  });
}

}  // namespace trovik::speicher
