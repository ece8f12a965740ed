// Report intake, the cells of before, and retention.
//
// A report goes into the device's rows of the job's open weeks
// (SchreibeWochen, freigaben.cpp); the device's stored report keeps only
// its time (which orders the reports), not its counts.
#include <algorithm>
#include <chrono>

#include "gemeinsam/kern/json.h"

#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

namespace {

// The day (00:00 UTC) of a report's last confirmation of its capture, not
// after the office's today; none when the report has none.
Wert ErfassungsTag(std::int64_t bestaetigt, std::int64_t jetzt) {
  if (bestaetigt <= 0) return std::monostate{};
  const std::int64_t t = std::min<std::int64_t>(bestaetigt, jetzt);
  return t - t % 86400;
}

}  // namespace

Ergebnis<stelle::Annahme> SqlSpeicher::NimmAn(const stelle::Geraet& g, const zaehler::Meldung& m, Zeit jetzt) {
  return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
    // The device's row lock serialises its reports, in every office. On
    // PostgreSQL the report also holds the jobs' lock shared (taken before
    // the row lock, which LockRows takes on what the join yields): the end
    // of a job takes it exclusively and so waits for the reports under way,
    // and the reports after it read the job as ended. SQLite serialises
    // every writer anyway.
    auto geraet = v.Frage(v.Postgres() ? "WITH s AS MATERIALIZED (SELECT pg_advisory_xact_lock_shared($2)) "
                                         "SELECT g.gruppe FROM s, geraet g WHERE g.kennung = $1 FOR UPDATE OF g"
                                       : "SELECT gruppe FROM geraet WHERE kennung = $1",
                          {g.Kennung, kAuftragsSperre});
    if (geraet.zeilen.empty()) return stelle::Annahme::FalscherAuftrag;
    const std::string gruppe = geraet.zeilen[0].Text(0);

    // The job and the device's stored report of it in one plain read: its
    // snapshot is younger than the lock above.
    auto auftrag = v.Frage(
        "SELECT a.kennung, a.liste, a.gruppen, a.begonnen, a.beendet, m.stand, m.json FROM auftrag a "
        "LEFT JOIN meldung m ON m.auftrag = a.kennung AND m.geraet = $2 WHERE a.kennung = $1 AND a.beendet IS NULL",
        {m.Auftrag, g.Kennung});
    if (auftrag.zeilen.empty() || !AuftragAus(auftrag.zeilen[0]).Umfasst(gruppe)) {
      return stelle::Annahme::FalscherAuftrag;
    }
    const Zeile& alt = auftrag.zeilen[0];
    if (!alt.Null(5) && alt.Zahl(5) >= m.Stand) return stelle::Annahme::Veraltet;
    SchreibeWochen(v, m.Auftrag, alt.Zahl(3), g.Kennung, gruppe, m);
    SchreibeErfassung(v, m.Auftrag, alt.Zahl(3), g.Kennung, m);
    SchreibeHaltung(v, m.Auftrag, alt.Zahl(3), g.Kennung, gruppe, m);

    // The stored report and the device's state: one statement on
    // PostgreSQL (a data-modifying WITH), two on SQLite, over one list of
    // parameters (SQLite leaves a statement's unused ones alone).
    std::map<std::string, std::string> browser;
    if (m.Browser) browser.insert(m.Browser->begin(), m.Browser->end());
    const std::vector<Wert> werte{m.Auftrag,
                                  g.Kennung,
                                  m.Stand,
                                  std::int64_t{0},
                                  std::string("{}"),
                                  jetzt,
                                  std::int64_t{m.DNSErfassung ? 1 : 0},
                                  KodiereBrowser(browser),
                                  BrowserEigen(browser),
                                  m.Plattform,
                                  m.Version,
                                  m.ErfassungPruefung,
                                  ErfassungsTag(m.ErfassungBestaetigt, jetzt),
                                  m.EreignisseVerloren,
                                  m.PufferVerloren};
    const std::string meldung =
        "INSERT INTO meldung (auftrag, geraet, stand, installiert, json) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT (auftrag, geraet) DO UPDATE SET stand = excluded.stand, installiert = excluded.installiert, "
        "json = excluded.json";
    const std::string geraetNeu =
        "UPDATE geraet SET letzte_meldung = $6, zuletzt = CASE WHEN zuletzt < $6 THEN $6 ELSE zuletzt END, "
        "dns_erfassung = $7, browser = $8, browser_eigen = $9, "
        "plattform = CASE WHEN $10 = '' THEN plattform ELSE $10 END, "
        "version = CASE WHEN $11 = '' THEN version ELSE $11 END, erfassung_pruefung = $12, "
        "erfassung_bestaetigt = COALESCE($13, erfassung_bestaetigt), ereignisse_verloren = $14, "
        "puffer_verloren = $15 WHERE kennung = $2";
    if (v.Postgres()) {
      v.Frage("WITH m AS (" + meldung + ") " + geraetNeu, werte);
    } else {
      v.Frage(meldung, werte);
      v.Frage(geraetNeu, werte);
    }
    return stelle::Annahme::Gespeichert;
  });
}

Ergebnis<std::vector<stelle::Zelle>> SqlSpeicher::Zellen(std::string_view auftrag) {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Zelle> aus;
    // Cells a leaving contribution brought back to nothing are not figures.
    for (const auto& z : v.Frage("SELECT auftrag, woche, gruppe, dienst_id, name, geraete, anfragen, installiert "
                                 "FROM zelle WHERE auftrag = $1 "
                                 "AND (geraete <> 0 OR anfragen <> 0 OR installiert <> 0) "
                                 "ORDER BY woche, gruppe, dienst_id",
                                 {std::string(auftrag)})
                             .zeilen) {
      aus.push_back(stelle::Zelle{z.Text(0), z.Text(1), z.Text(2), z.Text(3), z.Text(4), z.Zahl(5), z.Zahl(6),
                                  z.Zahl(7)});
    }
    return aus;
  });
}

Ergebnis<stelle::Aufgeraeumt> SqlSpeicher::RaeumeAuf(const stelle::Fristen& f, Zeit jetzt) {
  return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
    stelle::Aufgeraeumt r;  // NeuVeraltet stays 0: no totals follow stale devices any more
    const Zeit aufbewahrung = f.AufbewahrungWochen * 7 * 86400;
    const std::string grenzwoche =
        zaehler::Woche(std::chrono::system_clock::time_point(std::chrono::seconds(jetzt - aufbewahrung)));

    // Rows of released weeks a report may have left behind in a race with
    // an older office go with the next sweep.
    v.Frage("DELETE FROM geraet_woche WHERE EXISTS (SELECT 1 FROM freigabe f WHERE f.auftrag = geraet_woche.auftrag "
            "AND f.zeitraum = geraet_woche.woche)",
            {});
    // Coverage rows go with their week's row (a released week, a week
    // after its job's end).
    v.Frage("DELETE FROM geraet_woche_erfassung WHERE NOT EXISTS (SELECT 1 FROM geraet_woche w "
            "WHERE w.auftrag = geraet_woche_erfassung.auftrag AND w.woche = geraet_woche_erfassung.woche "
            "AND w.geraet = geraet_woche_erfassung.geraet)",
            {});
    v.Frage("DELETE FROM geraet_woche_haltung WHERE EXISTS (SELECT 1 FROM freigabe f "
            "WHERE f.auftrag = geraet_woche_haltung.auftrag AND f.zeitraum = geraet_woche_haltung.woche)",
            {});
    r.Wochenzellen = v.Frage("DELETE FROM zelle WHERE woche <> '' AND woche < $1", {grenzwoche}).geaendert;
    r.Geraete = v.Frage("DELETE FROM geraet WHERE zuletzt < $1", {jetzt - aufbewahrung}).geaendert;
    r.Sitzungen = v.Frage("DELETE FROM sitzung WHERE zuletzt + $2 <= $1 OR beginn + $3 <= $1",
                          {jetzt, f.SitzungLeerlauf, f.SitzungHoechstens})
                      .geaendert;
    return r;
  });
}

}  // namespace trovik::speicher
