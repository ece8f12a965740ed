// Report intake and retention.
//
// A report goes into the device's rows of the job's open weeks
// (WochenAnweisung, freigaben.cpp); the device's stored report keeps only
// its time (which orders the reports), not its counts.
#include <algorithm>
#include <chrono>

#include "gemeinsam/kern/json.h"

#include "stelle/fach/abschluss.h"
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
    // PostgreSQL the report also holds the jobs' lock and the releases'
    // lock shared (taken before the row lock, which LockRows takes on what
    // the join yields): the end of a job or a release takes its lock
    // exclusively and so waits for the reports under way, and the reports
    // after it read the job as ended or the week as released. SQLite
    // serialises every writer anyway.
    auto geraet = v.Frage(v.Postgres() ? "WITH s AS MATERIALIZED (SELECT pg_advisory_xact_lock_shared($2), "
                                         "pg_advisory_xact_lock_shared($3)) "
                                         "SELECT g.gruppe, g.ereignisse_verloren, g.puffer_verloren FROM s, geraet g "
                                         "WHERE g.kennung = $1 FOR UPDATE OF g"
                                       : "SELECT gruppe, ereignisse_verloren, puffer_verloren FROM geraet WHERE kennung = $1",
                          {g.Kennung, kAuftragsSperre, kFreigabeSperre});
    if (geraet.zeilen.empty()) return stelle::Annahme::FalscherAuftrag;
    const std::string gruppe = geraet.zeilen[0].Text(0);

    // One plain read, its snapshot younger than the locks above: the job
    // with the device's stored report of it (0), the job's released weeks
    // (1), the device's rows of the job's weeks (2), and its coverage (3)
    // and posture (4) rows of the report's week.
    auto gelesen = v.Frage(
        "SELECT 0, a.kennung, a.liste, a.gruppen, a.begonnen, a.beendet, m.stand FROM auftrag a "
        "LEFT JOIN meldung m ON m.auftrag = a.kennung AND m.geraet = $2 WHERE a.kennung = $1 AND a.beendet IS NULL "
        "UNION ALL SELECT 1, zeitraum, NULL, NULL, NULL, NULL, NULL FROM freigabe WHERE auftrag = $1 "
        "UNION ALL SELECT 2, woche, gruppe, werte, NULL, NULL, NULL FROM geraet_woche "
        "WHERE auftrag = $1 AND geraet = $2 "
        "UNION ALL SELECT 3, NULL, NULL, NULL, lief, bestaetigt, browser_eigen FROM geraet_woche_erfassung "
        "WHERE auftrag = $1 AND woche = $3 AND geraet = $2 "
        "UNION ALL SELECT 4, NULL, gruppe, werte, NULL, NULL, NULL FROM geraet_woche_haltung "
        "WHERE auftrag = $1 AND woche = $3 AND geraet = $2",
        {m.Auftrag, g.Kennung, stelle::WocheVon(m.Stand)});
    const Zeile* auftrag = nullptr;
    Wochenlage lage;
    lage.EreignisseVerloren = geraet.zeilen[0].Zahl(1);
    lage.PufferVerloren = geraet.zeilen[0].Zahl(2);
    for (const Zeile& z : gelesen.zeilen) {
      switch (z.Zahl(0)) {
        case 0: auftrag = &z; break;
        case 1: lage.Freigegeben.insert(z.Text(1)); break;
        case 2: lage.Bisher.emplace(z.Text(1), Wochenlage::Zeile{z.Text(2), z.Text(3)}); break;
        case 3: lage.ErfassungBisher = Wochenlage::Erfassung{z.Zahl(4), z.Zahl(5), z.Zahl(6)}; break;
        default: lage.HaltungBisher = Wochenlage::Zeile{z.Text(2), z.Text(3)}; break;
      }
    }
    if (auftrag == nullptr) return stelle::Annahme::FalscherAuftrag;
    const stelle::Auftrag job = AuftragAus(*auftrag, 1);
    if (!job.Umfasst(gruppe)) return stelle::Annahme::FalscherAuftrag;
    if (!auftrag->Null(6) && auftrag->Zahl(6) >= m.Stand) return stelle::Annahme::Veraltet;
    SchreibeErfassung(v, lage, m.Auftrag, job.Begonnen, g.Kennung, m);
    SchreibeHaltung(v, lage, m.Auftrag, job.Begonnen, g.Kennung, gruppe, m);

    // The weeks, the stored report and the device's state: one statement on
    // PostgreSQL (data-modifying WITHs, the weeks' parameters after the
    // others), two or three on SQLite, the last two over one list of
    // parameters (SQLite leaves a statement's unused ones alone). Coverage
    // is written above, while the device row still has the previous
    // report's loss counts.
    std::map<std::string, std::string> browser;
    if (m.Browser) browser.insert(m.Browser->begin(), m.Browser->end());
    std::vector<Wert> werte{m.Auftrag,
                                  g.Kennung,
                                  m.Stand,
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
        "INSERT INTO meldung (auftrag, geraet, stand) VALUES ($1, $2, $3) "
        "ON CONFLICT (auftrag, geraet) DO UPDATE SET stand = excluded.stand";
    const std::string geraetNeu =
        "UPDATE geraet SET letzte_meldung = $4, zuletzt = CASE WHEN zuletzt < $4 THEN $4 ELSE zuletzt END, "
        "dns_erfassung = $5, browser = $6, browser_eigen = $7, "
        "plattform = CASE WHEN $8 = '' THEN plattform ELSE $8 END, "
        "version = CASE WHEN $9 = '' THEN version ELSE $9 END, erfassung_pruefung = $10, "
        "erfassung_bestaetigt = COALESCE($11, erfassung_bestaetigt), ereignisse_verloren = $12, "
        "puffer_verloren = $13 WHERE kennung = $2";
    auto wochen = WochenAnweisung(lage, m.Auftrag, job.Begonnen, g.Kennung, gruppe, m,
                                  v.Postgres() ? werte.size() + 1 : 1);
    if (v.Postgres()) {
      std::string sql = "WITH ";
      if (wochen) {
        sql += "w AS (" + wochen->Sql + "), ";
        werte.insert(werte.end(), std::make_move_iterator(wochen->Werte.begin()),
                     std::make_move_iterator(wochen->Werte.end()));
      }
      v.Frage(sql + "m AS (" + meldung + ") " + geraetNeu, werte);
    } else {
      if (wochen) v.Frage(wochen->Sql, wochen->Werte);
      v.Frage(meldung, werte);
      v.Frage(geraetNeu, werte);
    }
    return stelle::Annahme::Gespeichert;
  });
}

Ergebnis<stelle::Aufgeraeumt> SqlSpeicher::RaeumeAuf(const stelle::Fristen& f, Zeit jetzt) {
  return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
    stelle::Aufgeraeumt r;  // NeuVeraltet stays 0: no totals follow stale devices any more
    const Zeit aufbewahrung = f.AufbewahrungWochen * 7 * 86400;

    // Rows of released weeks a report may have left behind in a race with
    // an older office go with the next sweep.
    r.Wochenzellen = v.Frage("DELETE FROM geraet_woche WHERE EXISTS (SELECT 1 FROM freigabe f "
                             "WHERE f.auftrag = geraet_woche.auftrag AND f.zeitraum = geraet_woche.woche)",
                             {})
                         .geaendert;
    // Coverage rows go with their week's row (a released week, a week
    // after its job's end).
    v.Frage("DELETE FROM geraet_woche_erfassung WHERE NOT EXISTS (SELECT 1 FROM geraet_woche w "
            "WHERE w.auftrag = geraet_woche_erfassung.auftrag AND w.woche = geraet_woche_erfassung.woche "
            "AND w.geraet = geraet_woche_erfassung.geraet)",
            {});
    v.Frage("DELETE FROM geraet_woche_haltung WHERE EXISTS (SELECT 1 FROM freigabe f "
            "WHERE f.auftrag = geraet_woche_haltung.auftrag AND f.zeitraum = geraet_woche_haltung.woche)",
            {});
    r.Geraete = v.Frage("DELETE FROM geraet WHERE zuletzt < $1", {jetzt - aufbewahrung}).geaendert;
    r.Sitzungen = v.Frage("DELETE FROM sitzung WHERE zuletzt + $2 <= $1 OR beginn + $3 <= $1",
                          {jetzt, f.SitzungLeerlauf, f.SitzungHoechstens})
                      .geaendert;
    return r;
  });
}

}  // namespace trovik::speicher
