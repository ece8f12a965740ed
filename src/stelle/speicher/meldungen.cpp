// Report intake, the figures, and retention.
#include <chrono>

#include "gemeinsam/kern/json.h"

#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

namespace {

// The cells' changes as one statement parameter, whatever their number:
// a JSON array of [week, service, name, devices, queries, installed].
// PostgreSQL refuses the escaped NUL in a JSON text (and cuts a bound text
// at it): texts end at a NUL on both engines.
std::string Zeilen(const std::vector<const stelle::Aenderung*>& aenderungen) {
  auto bisNul = [](const std::string& t) { return std::string_view(t).substr(0, t.find('\0')); };
  json::Schreiber s;
  s.BeginFeld();
  for (const auto* a : aenderungen) {
    s.BeginFeld().Text(bisNul(a->Woche)).Text(bisNul(a->DienstID)).Text(bisNul(a->Name));
    s.Zahl(a->Geraete).Zahl(a->Anfragen).Zahl(a->Installiert).EndeFeld();
  }
  s.EndeFeld();
  return s.Nimm();
}

// The rows of that array as (woche, dienst_id, name, geraete, anfragen,
// installiert), for a FROM clause, named `d`.
std::string Aus(const Verbindung& v, const char* parameter) {
  if (v.Postgres()) {
    return std::string("(SELECT e->>0 AS woche, e->>1 AS dienst_id, e->>2 AS name, (e->>3)::bigint AS geraete, "
                       "(e->>4)::bigint AS anfragen, (e->>5)::bigint AS installiert FROM json_array_elements(") +
           parameter + "::json) AS e) AS d";
  }
  return std::string("(SELECT value->>0 AS woche, value->>1 AS dienst_id, value->>2 AS name, value->>3 AS geraete, "
                     "value->>4 AS anfragen, value->>5 AS installiert FROM json_each(") +
         parameter + ")) AS d";
}

// Applies a contribution's change to the cells of one group, in one
// statement however many cells change (and a second when a figure goes
// down). The rows are locked in the order of the changes (by week and
// service), as in every other report, so that two reports of one group
// never deadlock.
//
// A change that lowers a figure of a cell that no longer exists (a week the
// retention removed) creates nothing: there is nothing left to lower; the
// row it inserts has no figure above zero and goes with the cells that a
// change brought back to nothing. Those are deleted: an empty cell is no
// figure, and a device that once sent many services or weeks must not
// leave their rows behind for ever. (No cell that holds a figure has all
// three at zero or below: devices count whenever queries do.)
void Wende(Verbindung& v, const std::string& auftrag, const std::string& gruppe,
           const std::vector<stelle::Aenderung>& aenderungen) {
  if (aenderungen.empty()) return;
  std::vector<const stelle::Aenderung*> alle;
  bool weniger = false;
  for (const auto& a : aenderungen) {
    alle.push_back(&a);
    weniger = weniger || a.Geraete < 0 || a.Anfragen < 0 || a.Installiert < 0;
  }
  const std::string zeilen = Zeilen(alle);
  v.Frage(std::string("INSERT INTO zelle (auftrag, woche, gruppe, dienst_id, name, geraete, anfragen, installiert) "
                      "SELECT $1, d.woche, $2, d.dienst_id, d.name, d.geraete, d.anfragen, d.installiert FROM ") +
              Aus(v, "$3") +
              // SQLite needs the WHERE to read ON CONFLICT as the upsert's.
              " WHERE true ON CONFLICT (auftrag, woche, gruppe, dienst_id) DO UPDATE SET name = excluded.name, "
              "geraete = zelle.geraete + excluded.geraete, anfragen = zelle.anfragen + excluded.anfragen, "
              "installiert = zelle.installiert + excluded.installiert",
          {auftrag, gruppe, zeilen});
  if (weniger) {
    v.Frage("DELETE FROM zelle WHERE auftrag = $1 AND gruppe = $2 AND geraete <= 0 AND anfragen <= 0 "
            "AND installiert <= 0 AND (woche, dienst_id) IN (SELECT d.woche, d.dienst_id FROM " +
                Aus(v, "$3") + ")",
            {auftrag, gruppe, zeilen});
  }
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
    stelle::Beitrag vorher;
    if (!alt.Null(5)) {
      if (alt.Zahl(5) >= m.Stand) return stelle::Annahme::Veraltet;
      vorher = LiesBeitrag(alt.Text(6));
    }
    stelle::Beitrag neu = stelle::BeitragAus(m);
    Wende(v, m.Auftrag, gruppe, stelle::Differenz(vorher, neu));
    SchreibeWochen(v, m.Auftrag, alt.Zahl(3), g.Kennung, gruppe, m);

    // The stored report and the device's state: one statement on
    // PostgreSQL (a data-modifying WITH), two on SQLite, over one list of
    // parameters (SQLite leaves a statement's unused ones alone).
    std::map<std::string, std::string> browser;
    if (m.Browser) browser.insert(m.Browser->begin(), m.Browser->end());
    const std::vector<Wert> werte{m.Auftrag,
                                  g.Kennung,
                                  m.Stand,
                                  std::int64_t{IrgendeinProgramm(neu) ? 1 : 0},
                                  KodiereBeitrag(neu),
                                  jetzt,
                                  std::int64_t{m.DNSErfassung ? 1 : 0},
                                  KodiereBrowser(browser),
                                  BrowserEigen(browser),
                                  m.Plattform,
                                  m.Version};
    const std::string meldung =
        "INSERT INTO meldung (auftrag, geraet, stand, installiert, json) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT (auftrag, geraet) DO UPDATE SET stand = excluded.stand, installiert = excluded.installiert, "
        "json = excluded.json";
    const std::string geraetNeu =
        "UPDATE geraet SET letzte_meldung = $6, zuletzt = CASE WHEN zuletzt < $6 THEN $6 ELSE zuletzt END, "
        "dns_erfassung = $7, browser = $8, browser_eigen = $9, "
        "plattform = CASE WHEN $10 = '' THEN plattform ELSE $10 END, "
        "version = CASE WHEN $11 = '' THEN version ELSE $11 END WHERE kennung = $2";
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
    stelle::Aufgeraeumt r;
    const Zeit aufbewahrung = f.AufbewahrungWochen * 7 * 86400;
    const std::string grenzwoche =
        zaehler::Woche(std::chrono::system_clock::time_point(std::chrono::seconds(jetzt - aufbewahrung)));

    // Programs of devices that turned stale leave the active job's totals;
    // their weeks stay, and a later report adds the programs back.
    auto veraltet = v.Frage(
        "SELECT m.auftrag, m.geraet, g.gruppe, m.json FROM meldung m JOIN geraet g ON g.kennung = m.geraet "
        "JOIN auftrag a ON a.kennung = m.auftrag "
        "WHERE a.beendet IS NULL AND m.installiert = 1 AND g.zuletzt < $1 ORDER BY m.geraet",
        {jetzt - f.VeraltetNach});
    for (const auto& z : veraltet.zeilen) {
      // Locked and read again: the device may have reported meanwhile.
      auto noch = v.Frage(Sperrend(v, "SELECT 1 FROM geraet WHERE kennung = $1 AND zuletzt < $2"),
                          {z.Text(1), jetzt - f.VeraltetNach});
      if (noch.zeilen.empty()) continue;
      auto m = v.Frage("SELECT json FROM meldung WHERE auftrag = $1 AND geraet = $2 AND installiert = 1",
                       {z.Text(0), z.Text(1)});
      if (m.zeilen.empty()) continue;
      stelle::Beitrag vorher = LiesBeitrag(m.zeilen[0].Text(0));
      stelle::Beitrag ohne = vorher;
      for (auto& [id, d] : ohne.Dienste) d.Installiert = false;
      Wende(v, z.Text(0), z.Text(2), stelle::Differenz(vorher, ohne));
      v.Frage("UPDATE meldung SET installiert = 0, json = $3 WHERE auftrag = $1 AND geraet = $2",
              {z.Text(0), z.Text(1), KodiereBeitrag(ohne)});
      ++r.NeuVeraltet;
    }

    // Rows of released weeks a report may have left behind in a race with
    // an older office go with the next sweep.
    v.Frage("DELETE FROM geraet_woche WHERE EXISTS (SELECT 1 FROM freigabe f WHERE f.auftrag = geraet_woche.auftrag "
            "AND f.zeitraum = geraet_woche.woche)",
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
