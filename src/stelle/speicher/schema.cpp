// The schema, as numbered migrations, and the pool of connections.
//
// A migration is never changed once released: a later change is a new
// entry at the end. Both engines share the tables' text; only what they
// spell differently (the audit log's numbering and the triggers that keep
// it append-only) is written twice.
#include <charconv>
#include <string>

#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {

std::int64_t Zeile::Zahl(std::size_t i) const { return OptZahl(i).value_or(0); }

std::optional<std::int64_t> Zeile::OptZahl(std::size_t i) const {
  const auto& s = spalten.at(i);
  if (!s) return std::nullopt;
  std::int64_t z = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), z);
  if (ec != std::errc() || p != s->data() + s->size()) {
    throw SpeicherAusnahme("Zahl in der Datenbank unlesbar: " + *s);
  }
  return z;
}

std::unique_ptr<Verbindung> Pool::Hole() {
  {
    std::lock_guard lock(mu_);
    if (!frei_.empty()) {
      auto v = std::move(frei_.back());
      frei_.pop_back();
      return v;
    }
  }
  return fabrik_();
}

void Pool::GibZurueck(std::unique_ptr<Verbindung> v) {
  if (!v) return;
  std::vector<std::unique_ptr<Verbindung>> weg;  // closed outside the lock
  std::lock_guard lock(mu_);
  if (v->Kaputt()) {
    weg.swap(frei_);
    weg.push_back(std::move(v));
  } else if (frei_.size() < behalten_) {
    frei_.push_back(std::move(v));
  }
}

namespace {

// Tables of version 1. Times are Unix seconds, flags 0/1, all as BIGINT.
constexpr const char* kTabellen = R"SQL(
CREATE TABLE schluessel (
  kennung TEXT PRIMARY KEY,
  gruppe TEXT NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  erstellt BIGINT NOT NULL,
  gueltig_bis BIGINT,
  gesperrt_ab BIGINT,
  zuletzt_benutzt BIGINT,
  geraete BIGINT NOT NULL DEFAULT 0,
  nachfolger TEXT NOT NULL DEFAULT ''
);
CREATE TABLE geraet (
  kennung TEXT PRIMARY KEY,
  gruppe TEXT NOT NULL,
  schluessel TEXT NOT NULL REFERENCES schluessel (kennung),
  token_hash TEXT NOT NULL UNIQUE,
  plattform TEXT NOT NULL,
  version TEXT NOT NULL,
  erstmals BIGINT NOT NULL,
  zuletzt BIGINT NOT NULL,
  gesperrt BIGINT,
  letzte_meldung BIGINT,
  dns_erfassung BIGINT,
  browser TEXT NOT NULL DEFAULT '{}',
  browser_eigen BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX geraet_zuletzt ON geraet (zuletzt);
CREATE INDEX geraet_schluessel ON geraet (schluessel);
CREATE TABLE liste (
  fingerabdruck TEXT PRIMARY KEY,
  version TEXT NOT NULL,
  json TEXT NOT NULL,
  dienste BIGINT NOT NULL,
  geladen BIGINT NOT NULL
);
CREATE TABLE auftrag (
  kennung TEXT PRIMARY KEY,
  liste TEXT NOT NULL REFERENCES liste (fingerabdruck),
  gruppen TEXT NOT NULL,
  begonnen BIGINT NOT NULL,
  beendet BIGINT
);
CREATE UNIQUE INDEX auftrag_hoechstens_ein_aktiver ON auftrag ((beendet IS NULL)) WHERE beendet IS NULL;
CREATE TABLE meldung (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  geraet TEXT NOT NULL REFERENCES geraet (kennung) ON DELETE CASCADE,
  stand BIGINT NOT NULL,
  installiert BIGINT NOT NULL,
  json TEXT NOT NULL,
  PRIMARY KEY (auftrag, geraet)
);
CREATE INDEX meldung_geraet ON meldung (geraet);
CREATE TABLE zelle (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  woche TEXT NOT NULL,
  gruppe TEXT NOT NULL,
  dienst_id TEXT NOT NULL,
  name TEXT NOT NULL,
  geraete BIGINT NOT NULL,
  anfragen BIGINT NOT NULL,
  installiert BIGINT NOT NULL,
  PRIMARY KEY (auftrag, woche, gruppe, dienst_id)
);
CREATE INDEX zelle_woche ON zelle (woche);
CREATE TABLE benutzer (
  name TEXT PRIMARY KEY,
  recht TEXT NOT NULL,
  passwort_hash TEXT NOT NULL,
  erstellt BIGINT NOT NULL,
  gesperrt BIGINT
);
CREATE TABLE sitzung (
  hash TEXT PRIMARY KEY,
  benutzer TEXT NOT NULL REFERENCES benutzer (name) ON DELETE CASCADE,
  beginn BIGINT NOT NULL,
  zuletzt BIGINT NOT NULL
);
CREATE INDEX sitzung_benutzer ON sitzung (benutzer);
)SQL";

constexpr const char* kProtokollSqlite = R"SQL(
CREATE TABLE protokoll (
  nummer INTEGER PRIMARY KEY AUTOINCREMENT,
  zeitpunkt BIGINT NOT NULL,
  wer TEXT NOT NULL,
  was TEXT NOT NULL
);
CREATE TRIGGER protokoll_nie_aendern BEFORE UPDATE ON protokoll
BEGIN SELECT RAISE(ABORT, 'das Protokoll wird nur ergänzt'); END;
CREATE TRIGGER protokoll_nie_loeschen BEFORE DELETE ON protokoll
BEGIN SELECT RAISE(ABORT, 'das Protokoll wird nur ergänzt'); END;
)SQL";

constexpr const char* kProtokollPostgres = R"SQL(
CREATE TABLE protokoll (
  nummer BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  zeitpunkt BIGINT NOT NULL,
  wer TEXT NOT NULL,
  was TEXT NOT NULL
);
CREATE FUNCTION protokoll_nur_ergaenzen() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'das Protokoll wird nur ergänzt';
END
$$;
CREATE TRIGGER protokoll_nie_aendern BEFORE UPDATE OR DELETE ON protokoll
  FOR EACH ROW EXECUTE FUNCTION protokoll_nur_ergaenzen();
CREATE TRIGGER protokoll_nie_leeren BEFORE TRUNCATE ON protokoll
  FOR EACH STATEMENT EXECUTE FUNCTION protokoll_nur_ergaenzen();
)SQL";

// Version 2: the indexes of the pages over a large fleet. The devices page's
// default order (newest first, then by identifier) read from either end;
// the overview's fleet state and the filters' groups and platforms from
// one covering index instead of the table.
std::string IndexeDerSeiten(bool postgres) {
  return std::string("DROP INDEX geraet_zuletzt;\n") + "CREATE INDEX geraet_neueste ON geraet (zuletzt DESC, kennung" +
         (postgres ? " COLLATE \"C\"" : "") +
         ");\n"
         "CREATE INDEX geraet_lage ON geraet (gruppe, plattform, gesperrt, zuletzt, letzte_meldung, dns_erfassung, "
         "browser_eigen);\n";
}

// Version 3: clients of the read-only API, and the people added by their
// subject at the identity provider.
constexpr const char* kApiKlienten = R"SQL(
CREATE TABLE api_klient (
  kennung TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  hash TEXT NOT NULL UNIQUE,
  bereiche BIGINT NOT NULL,
  erstellt BIGINT NOT NULL,
  gueltig_bis BIGINT NOT NULL,
  gesperrt BIGINT,
  zuletzt_benutzt BIGINT
);
CREATE TABLE oidc_person (
  subjekt TEXT PRIMARY KEY,
  recht TEXT NOT NULL,
  erstellt BIGINT NOT NULL
);
)SQL";

// Version 4: what a device's capture proved and lost by its latest report
// (the last confirmation by its day only); the fleet state's covering index
// takes them in.
constexpr const char* kErfassungDerGeraete = R"SQL(
ALTER TABLE geraet ADD COLUMN erfassung_pruefung TEXT NOT NULL DEFAULT '';
ALTER TABLE geraet ADD COLUMN erfassung_bestaetigt BIGINT;
ALTER TABLE geraet ADD COLUMN ereignisse_verloren BIGINT NOT NULL DEFAULT 0;
ALTER TABLE geraet ADD COLUMN puffer_verloren BIGINT NOT NULL DEFAULT 0;
DROP INDEX geraet_lage;
CREATE INDEX geraet_lage ON geraet (gruppe, plattform, gesperrt, zuletzt, letzte_meldung, dns_erfassung,
  browser_eigen, erfassung_pruefung, ereignisse_verloren, puffer_verloren);
)SQL";

// Version 5: the devices page over a large fleet without a pass over every
// device. geraet_bestand holds the number of devices of each group and
// platform (the filters' choices and the fleet's size), kept by triggers
// on every insert, delete and change of group or platform, whoever writes
// the row (on PostgreSQL once per statement for inserts and deletes, so
// that a statement of many rows changes each tally row once, not once per
// row within one transaction). The state filters (stale, active) count and
// page from an index that also holds the revocation; one group sorted by version reads in
// order from an index; PostgreSQL gets the identifier in byte order, as
// the page sorts it.
std::string BestandDerGeraete(bool postgres) {
  std::string s =
      "CREATE TABLE geraet_bestand (\n"
      "  gruppe TEXT NOT NULL,\n"
      "  plattform TEXT NOT NULL,\n"
      "  anzahl BIGINT NOT NULL,\n"
      "  PRIMARY KEY (gruppe, plattform)\n"
      ");\n"
      "INSERT INTO geraet_bestand (gruppe, plattform, anzahl) "
      "SELECT gruppe, plattform, count(*) FROM geraet GROUP BY gruppe, plattform;\n"
      "DROP INDEX geraet_neueste;\n";
  if (postgres) {
    s += R"SQL(
CREATE INDEX geraet_neueste ON geraet (zuletzt DESC, kennung COLLATE "C") INCLUDE (gesperrt);
CREATE INDEX geraet_gruppe_version ON geraet (gruppe, version COLLATE "C", kennung COLLATE "C");
CREATE INDEX geraet_kennung_bytes ON geraet (kennung COLLATE "C");
CREATE FUNCTION geraet_bestand_dazu() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO geraet_bestand (gruppe, plattform, anzahl)
    SELECT gruppe, plattform, count(*) FROM neu GROUP BY gruppe, plattform ORDER BY gruppe, plattform
    ON CONFLICT (gruppe, plattform) DO UPDATE SET anzahl = geraet_bestand.anzahl + excluded.anzahl;
  RETURN NULL;
END
$$;
CREATE FUNCTION geraet_bestand_weg() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE geraet_bestand b SET anzahl = b.anzahl - w.anzahl
    FROM (SELECT gruppe, plattform, count(*) AS anzahl FROM alt GROUP BY gruppe, plattform) w
    WHERE b.gruppe = w.gruppe AND b.plattform = w.plattform;
  DELETE FROM geraet_bestand WHERE anzahl <= 0;
  RETURN NULL;
END
$$;
CREATE FUNCTION geraet_bestand_umzug() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE geraet_bestand SET anzahl = anzahl - 1 WHERE gruppe = OLD.gruppe AND plattform = OLD.plattform;
  DELETE FROM geraet_bestand WHERE gruppe = OLD.gruppe AND plattform = OLD.plattform AND anzahl <= 0;
  INSERT INTO geraet_bestand (gruppe, plattform, anzahl) VALUES (NEW.gruppe, NEW.plattform, 1)
    ON CONFLICT (gruppe, plattform) DO UPDATE SET anzahl = geraet_bestand.anzahl + 1;
  RETURN NULL;
END
$$;
CREATE TRIGGER geraet_bestand_neu AFTER INSERT ON geraet REFERENCING NEW TABLE AS neu
  FOR EACH STATEMENT EXECUTE FUNCTION geraet_bestand_dazu();
CREATE TRIGGER geraet_bestand_weg AFTER DELETE ON geraet REFERENCING OLD TABLE AS alt
  FOR EACH STATEMENT EXECUTE FUNCTION geraet_bestand_weg();
CREATE TRIGGER geraet_bestand_umzug AFTER UPDATE OF gruppe, plattform ON geraet
  FOR EACH ROW WHEN (OLD.gruppe IS DISTINCT FROM NEW.gruppe OR OLD.plattform IS DISTINCT FROM NEW.plattform)
  EXECUTE FUNCTION geraet_bestand_umzug();
)SQL";
    return s;
  }
  s += R"SQL(
CREATE INDEX geraet_neueste ON geraet (zuletzt DESC, kennung, gesperrt);
CREATE INDEX geraet_gruppe_version ON geraet (gruppe, version, kennung);
CREATE TRIGGER geraet_bestand_neu AFTER INSERT ON geraet BEGIN
  INSERT INTO geraet_bestand (gruppe, plattform, anzahl) VALUES (NEW.gruppe, NEW.plattform, 1)
    ON CONFLICT (gruppe, plattform) DO UPDATE SET anzahl = anzahl + 1;
END;
CREATE TRIGGER geraet_bestand_weg AFTER DELETE ON geraet BEGIN
  UPDATE geraet_bestand SET anzahl = anzahl - 1 WHERE gruppe = OLD.gruppe AND plattform = OLD.plattform;
  DELETE FROM geraet_bestand WHERE gruppe = OLD.gruppe AND plattform = OLD.plattform AND anzahl <= 0;
END;
CREATE TRIGGER geraet_bestand_umzug AFTER UPDATE OF gruppe, plattform ON geraet
  WHEN OLD.gruppe IS NOT NEW.gruppe OR OLD.plattform IS NOT NEW.plattform BEGIN
  UPDATE geraet_bestand SET anzahl = anzahl - 1 WHERE gruppe = OLD.gruppe AND plattform = OLD.plattform;
  DELETE FROM geraet_bestand WHERE gruppe = OLD.gruppe AND plattform = OLD.plattform AND anzahl <= 0;
  INSERT INTO geraet_bestand (gruppe, plattform, anzahl) VALUES (NEW.gruppe, NEW.plattform, 1)
    ON CONFLICT (gruppe, plattform) DO UPDATE SET anzahl = anzahl + 1;
END;
)SQL";
  return s;
}

// Version 6: released periods, written once and never changed; the
// per-device rows of the weeks not yet released (deleted when the week is
// released) and of the longer periods gathering their weeks (deleted when
// the period is released). The cumulative report per device is no longer
// kept beyond what orders the reports (its time): the open weeks' rows
// come back with each device's next report, which carries every week.
std::string Freigaben(bool postgres) {
  std::string s = R"SQL(
CREATE TABLE freigabe (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  zeitraum TEXT NOT NULL,
  art TEXT NOT NULL CHECK (art IN ('woche', 'quartal')),
  von TEXT NOT NULL,
  bis TEXT NOT NULL,
  freigegeben_um BIGINT NOT NULL,
  abschluss TEXT NOT NULL CHECK (abschluss IN ('frist', 'auftragsende', 'befehl')),
  wer TEXT NOT NULL,
  schwelle BIGINT NOT NULL,
  p BIGINT NOT NULL,
  n BIGINT NOT NULL,
  k BIGINT NOT NULL,
  tabelle TEXT NOT NULL,
  PRIMARY KEY (auftrag, zeitraum)
);
CREATE TABLE geraet_woche (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  woche TEXT NOT NULL,
  geraet TEXT NOT NULL REFERENCES geraet (kennung) ON DELETE CASCADE,
  gruppe TEXT NOT NULL,
  werte TEXT NOT NULL,
  PRIMARY KEY (auftrag, woche, geraet)
);
CREATE INDEX geraet_woche_geraet ON geraet_woche (geraet);
UPDATE meldung SET json = '{}', installiert = 0;
DELETE FROM zelle;
CREATE TABLE geraet_zeitraum (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  zeitraum TEXT NOT NULL,
  geraet TEXT NOT NULL,
  werte TEXT NOT NULL,
  PRIMARY KEY (auftrag, zeitraum, geraet)
);
)SQL";
  if (postgres) {
    s += R"SQL(
CREATE FUNCTION freigabe_nie_aendern() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'eine Freigabe wird nie geändert';
END
$$;
CREATE TRIGGER freigabe_nie_aendern BEFORE UPDATE ON freigabe
  FOR EACH ROW EXECUTE FUNCTION freigabe_nie_aendern();
)SQL";
  } else {
    s += R"SQL(
CREATE TRIGGER freigabe_nie_aendern BEFORE UPDATE ON freigabe
BEGIN SELECT RAISE(ABORT, 'eine Freigabe wird nie geändert'); END;
)SQL";
  }
  return s;
}

// Version 7: what administrators attach to jobs, lists and services (their
// names, the approval of a service), kept in the office only; and the
// recent enrolments read by time, for the overview's bursts.
// In SQLite without a rowid: one b-tree instead of a table and its index.
std::string Merkmale(bool postgres) {
  return std::string(R"SQL(
CREATE TABLE merkmal (
  art TEXT NOT NULL,
  schluessel TEXT NOT NULL,
  wert TEXT NOT NULL,
  PRIMARY KEY (art, schluessel)
))SQL") + (postgres ? "" : " WITHOUT ROWID") + ";\nCREATE INDEX geraet_erstmals ON geraet (erstmals);\n";
}

// What each device's capture did in each open week (coverage), one row per
// device and week from its first report in the week, deleted with the
// week's other per-device rows at release (a longer period gathers whether
// the capture ran in any of its weeks, NULL for rows of before: running);
// and the job's list before its
// latest replacement with the moment of it, so that intake still takes
// what agents that have not fetched the new list yet report. The devices
// of rows written before this table existed count as running (abdeckung.h).
constexpr const char* kErfassungJeWoche = R"SQL(
CREATE TABLE geraet_woche_erfassung (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  woche TEXT NOT NULL,
  geraet TEXT NOT NULL REFERENCES geraet (kennung) ON DELETE CASCADE,
  lief BIGINT NOT NULL,
  bestaetigt BIGINT NOT NULL,
  browser_eigen BIGINT NOT NULL,
  ereignisse BIGINT NOT NULL,
  puffer BIGINT NOT NULL,
  PRIMARY KEY (auftrag, woche, geraet)
);
CREATE INDEX geraet_woche_erfassung_geraet ON geraet_woche_erfassung (geraet);
ALTER TABLE geraet_zeitraum ADD COLUMN lief BIGINT;
ALTER TABLE auftrag ADD COLUMN vorige_liste TEXT;
ALTER TABLE auftrag ADD COLUMN liste_ersetzt BIGINT;
)SQL";

// The devices' posture (machine policies' states, AI browser extensions)
// in the open weeks, deleted when the week is released, and the posture
// released with each week: written once, never changed. Weeks released
// before have no posture.
std::string Haltung(bool postgres) {
  std::string s = R"SQL(
CREATE TABLE geraet_woche_haltung (
  auftrag TEXT NOT NULL REFERENCES auftrag (kennung),
  woche TEXT NOT NULL,
  geraet TEXT NOT NULL REFERENCES geraet (kennung) ON DELETE CASCADE,
  gruppe TEXT NOT NULL,
  werte TEXT NOT NULL,
  PRIMARY KEY (auftrag, woche, geraet)
);
CREATE INDEX geraet_woche_haltung_geraet ON geraet_woche_haltung (geraet);
CREATE TABLE freigabe_haltung (
  auftrag TEXT NOT NULL,
  zeitraum TEXT NOT NULL,
  tabelle TEXT NOT NULL,
  PRIMARY KEY (auftrag, zeitraum),
  FOREIGN KEY (auftrag, zeitraum) REFERENCES freigabe (auftrag, zeitraum)
);
)SQL";
  if (postgres) {
    s += R"SQL(
CREATE TRIGGER freigabe_haltung_nie_aendern BEFORE UPDATE ON freigabe_haltung
  FOR EACH ROW EXECUTE FUNCTION freigabe_nie_aendern();
)SQL";
  } else {
    s += R"SQL(
CREATE TRIGGER freigabe_haltung_nie_aendern BEFORE UPDATE ON freigabe_haltung
BEGIN SELECT RAISE(ABORT, 'eine Freigabe wird nie geändert'); END;
)SQL";
  }
  return s;
}

// The fleet state's maintained counts. geraet_stunde holds, per group and
// hour (Unix seconds / 3600, times before 1970 in hour 0), the devices not
// revoked that were last seen in that hour, with how many of them have each
// state of their latest report (the row's own columns), and in `gemeldet`
// the devices not revoked whose latest report falls in that hour. The row
// of hour -1 holds every device of the group that is not revoked. So the
// overview adds up the hours since the stale limit (about groups × 720
// rows) and reads from the indexes only the devices of the hour the limit
// falls in, instead of a pass over every device. Triggers keep it whoever
// writes the device table; a row at zero is removed.
namespace stunden {

const char* const kZaehler[] = {"geraete",     "ohne_erfassung", "erfassung_laeuft", "browser_eigen", "bestaetigt",
                                "unbestaetigt", "nicht_pruefbar", "mit_verlusten",    "gemeldet"};

std::string Stunde(const std::string& t) { return "CASE WHEN " + t + " < 0 THEN 0 ELSE " + t + " / 3600 END"; }

std::string Merkmal(const std::string& bedingung) { return "CASE WHEN " + bedingung + " THEN 1 ELSE 0 END"; }

// The state flags of a row r ("NEW.", "OLD.", "" in a FROM).
std::vector<std::string> Merkmale(const std::string& r) {
  return {Merkmal(r + "dns_erfassung = 0"),
          Merkmal(r + "dns_erfassung <> 0"),
          Merkmal(r + "browser_eigen <> 0"),
          Merkmal(r + "erfassung_pruefung = 'bestaetigt'"),
          Merkmal(r + "erfassung_pruefung = 'unbestaetigt'"),
          Merkmal(r + "erfassung_pruefung = 'nicht_pruefbar'"),
          Merkmal(r + "ereignisse_verloren > 0 OR " + r + "puffer_verloren > 0")};
}

// The three tally rows a device counts in: its hour of last seen with its
// states, its hour of the latest report, and the group's whole.
enum class Art { Zuletzt, Meldung, Gruppe };
constexpr Art kArten[] = {Art::Zuletzt, Art::Meldung, Art::Gruppe};

// The select list of row r's share in the tally row of art, with sign
// ("" or "-").
std::string Anteil(Art art, const std::string& r, const std::string& vorzeichen) {
  std::vector<std::string> w(9, "0");
  std::string stunde = "-1";
  if (art == Art::Zuletzt) {
    stunde = Stunde(r + "zuletzt");
    w[0] = "1";
    const auto m = Merkmale(r);
    for (std::size_t i = 0; i < m.size(); ++i) w[i + 1] = m[i];
  } else if (art == Art::Meldung) {
    stunde = Stunde(r + "letzte_meldung");
    w[8] = "1";
  } else {
    w[0] = "1";
  }
  std::string s = stunde + " AS stunde, " + r + "gruppe AS gruppe";
  for (std::size_t i = 0; i < w.size(); ++i) {
    s += ", " + (w[i] == "0" ? std::string("0") : vorzeichen + "(" + w[i] + ")") + " AS " + kZaehler[i];
  }
  return s;
}

// Whether row r counts in the tally row of art at all.
std::string Zaehlt(Art art, const std::string& r) {
  return r + "gesperrt IS NULL" + (art == Art::Meldung ? " AND " + r + "letzte_meldung IS NOT NULL" : "");
}

// Every share of rows r from quelle ("FROM neu", or "" for OLD/NEW).
std::string Anteile(const std::string& r, const std::string& quelle, const std::string& vorzeichen) {
  std::string s;
  for (Art art : kArten) {
    if (!s.empty()) s += " UNION ALL ";
    s += "SELECT " + Anteil(art, r, vorzeichen) + " " + quelle + (quelle.empty() ? " " : " ") + "WHERE " +
         Zaehlt(art, r);
  }
  return s;
}

std::string Spalten() {
  std::string s = "stunde, gruppe";
  for (const char* z : kZaehler) s += std::string(", ") + z;
  return s;
}

std::string Summen() {
  std::string s;
  for (const char* z : kZaehler) s += std::string(", sum(") + z + ")";
  return s;
}

std::string Aufaddieren(const std::string& tabelle) {
  std::string s = " ON CONFLICT (stunde, gruppe) DO UPDATE SET ";
  bool erst = true;
  for (const char* z : kZaehler) {
    s += std::string(erst ? "" : ", ") + z + " = " + tabelle + z + " + excluded." + z;
    erst = false;
  }
  return s;
}

// Whether the tally row of art changes between OLD and NEW.
std::string Aendert(bool postgres, Art art) {
  auto anders = [&](const std::string& a, const std::string& b) {
    return "(" + a + ")" + (postgres ? " IS DISTINCT FROM " : " IS NOT ") + "(" + b + ")";
  };
  std::string s = anders("OLD.gruppe", "NEW.gruppe") + " OR " + anders("OLD.gesperrt IS NULL", "NEW.gesperrt IS NULL");
  if (art == Art::Zuletzt) {
    s += " OR " + anders(Stunde("OLD.zuletzt"), Stunde("NEW.zuletzt"));
    const auto alt = Merkmale("OLD."), neu = Merkmale("NEW.");
    for (std::size_t i = 0; i < alt.size(); ++i) s += " OR " + anders(alt[i], neu[i]);
  } else if (art == Art::Meldung) {
    s += " OR " + anders(Stunde("OLD.letzte_meldung"), Stunde("NEW.letzte_meldung"));
  }
  return s;
}

std::string AendertEtwas(bool postgres) {
  std::string s;
  for (Art art : kArten) s += (s.empty() ? "" : " OR ") + Aendert(postgres, art);
  return s;
}

// Rows at zero among the old row's tally rows go.
constexpr const char* kNullenWeg =
    "DELETE FROM geraet_stunde WHERE geraete = 0 AND gemeldet = 0 AND gruppe = OLD.gruppe "
    "AND stunde IN (-1, CASE WHEN OLD.zuletzt < 0 THEN 0 ELSE OLD.zuletzt / 3600 END, "
    "CASE WHEN OLD.letzte_meldung < 0 THEN 0 ELSE OLD.letzte_meldung / 3600 END);\n";

}  // namespace stunden

std::string StundenDerGeraete(bool postgres) {
  using namespace stunden;
  std::string s =
      "CREATE TABLE geraet_stunde (\n"
      "  stunde BIGINT NOT NULL,\n"
      "  gruppe TEXT NOT NULL,\n";
  for (const char* z : kZaehler) s += std::string("  ") + z + " BIGINT NOT NULL,\n";
  s += "  PRIMARY KEY (stunde, gruppe)\n)" + std::string(postgres ? "" : " WITHOUT ROWID") + ";\n";
  s += "INSERT INTO geraet_stunde (" + Spalten() + ") SELECT stunde, gruppe" + Summen() + " FROM (" +
       Anteile("", "FROM geraet", "") + ") d GROUP BY stunde, gruppe;\n";
  // The boundary hours' devices are read by time of the latest report. One
  // index of group and last seen replaces the wide covering index of the
  // one pass over every device (which the overview no longer makes but for
  // a stale period under a week): one group's devices by last seen (its
  // stale ones, its default page) in order, and the counts of a platform's
  // or capture's devices by state per group from the index alone. Every
  // report changes last seen, so each such index costs every report.
  s += "CREATE INDEX geraet_letzte_meldung ON geraet (letzte_meldung);\n";
  s += "DROP INDEX geraet_lage;\n";
  s += postgres ? "CREATE INDEX geraet_gruppe_zuletzt ON geraet (gruppe, zuletzt DESC, kennung COLLATE \"C\") "
                  "INCLUDE (gesperrt, plattform, dns_erfassung);\n"
                : "CREATE INDEX geraet_gruppe_zuletzt ON geraet (gruppe, zuletzt DESC, kennung, gesperrt, plattform, "
                  "dns_erfassung);\n";
  // The revoked devices (few) apart, for the count of devices without
  // capture: the tally holds those not revoked.
  s += "CREATE INDEX geraet_gesperrt ON geraet (gruppe, dns_erfassung) WHERE gesperrt IS NOT NULL;\n";

  if (postgres) {
    // Inserts and deletes once per statement (a bulk delete of the
    // retention changes each tally row once); an update per row, only when
    // its tally rows change (a device seen again within its hour fires
    // nothing), its changes summed per tally row first so that a row whose
    // count stays is not locked. Tally rows are locked in key order, so two
    // writers never wait for each other crosswise.
    auto buche = [&](const std::string& anteile) {
      return "INSERT INTO geraet_stunde AS s (" + Spalten() + ")\n    SELECT stunde, gruppe" + Summen() + " FROM (" +
             anteile + ") d GROUP BY stunde, gruppe HAVING sum(geraete) <> 0 OR sum(gemeldet) <> 0 OR " +
             "sum(ohne_erfassung) <> 0 OR sum(erfassung_laeuft) <> 0 OR sum(browser_eigen) <> 0 OR " +
             "sum(bestaetigt) <> 0 OR sum(unbestaetigt) <> 0 OR sum(nicht_pruefbar) <> 0 OR sum(mit_verlusten) <> 0 " +
             "ORDER BY stunde, gruppe\n   " + Aufaddieren("s.") + ";\n";
    };
    s += "CREATE FUNCTION geraet_stunde_dazu() RETURNS trigger LANGUAGE plpgsql AS $$\nBEGIN\n  " +
         buche(Anteile("", "FROM neu", "")) + "  RETURN NULL;\nEND\n$$;\n";
    s += "CREATE FUNCTION geraet_stunde_weg() RETURNS trigger LANGUAGE plpgsql AS $$\nBEGIN\n  " +
         buche(Anteile("", "FROM alt", "-")) +
         "  DELETE FROM geraet_stunde s USING (SELECT DISTINCT gruppe, " + Stunde("zuletzt") + " AS z, " +
         Stunde("letzte_meldung") + " AS m FROM alt) a\n"
         "    WHERE s.gruppe = a.gruppe AND s.stunde IN (-1, a.z, a.m) AND s.geraete = 0 AND s.gemeldet = 0;\n"
         "  RETURN NULL;\nEND\n$$;\n";
    s += "CREATE FUNCTION geraet_stunde_umbuchen() RETURNS trigger LANGUAGE plpgsql AS $$\nBEGIN\n  " +
         buche(Anteile("NEW.", "", "") + " UNION ALL " + Anteile("OLD.", "", "-")) + "  " + kNullenWeg +
         "  RETURN NULL;\nEND\n$$;\n";
    s += "CREATE TRIGGER geraet_stunde_neu AFTER INSERT ON geraet REFERENCING NEW TABLE AS neu\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION geraet_stunde_dazu();\n"
         "CREATE TRIGGER geraet_stunde_weg AFTER DELETE ON geraet REFERENCING OLD TABLE AS alt\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION geraet_stunde_weg();\n"
         "CREATE TRIGGER geraet_stunde_umbuchen AFTER UPDATE ON geraet FOR EACH ROW\n  WHEN (" +
         AendertEtwas(true) + ")\n  EXECUTE FUNCTION geraet_stunde_umbuchen();\n";
    return s;
  }
  // SQLite: per row. An update books only the tally rows that change.
  auto buche = [&](Art art, const std::string& r, const std::string& vorzeichen, const std::string& wenn) {
    return "  INSERT INTO geraet_stunde (" + Spalten() + ") SELECT " + Anteil(art, r, vorzeichen) + " WHERE " +
           Zaehlt(art, r) + wenn + Aufaddieren("") + ";\n";
  };
  s += "CREATE TRIGGER geraet_stunde_neu AFTER INSERT ON geraet WHEN NEW.gesperrt IS NULL BEGIN\n";
  for (Art art : kArten) s += buche(art, "NEW.", "", "");
  s += "END;\n";
  s += "CREATE TRIGGER geraet_stunde_weg AFTER DELETE ON geraet WHEN OLD.gesperrt IS NULL BEGIN\n";
  for (Art art : kArten) s += buche(art, "OLD.", "-", "");
  s += std::string("  ") + kNullenWeg + "END;\n";
  s += "CREATE TRIGGER geraet_stunde_umbuchen AFTER UPDATE OF gruppe, gesperrt, zuletzt, letzte_meldung, "
       "dns_erfassung, browser_eigen, erfassung_pruefung, ereignisse_verloren, puffer_verloren ON geraet\n  WHEN " +
       AendertEtwas(false) + " BEGIN\n";
  for (Art art : kArten) {
    const std::string wenn = " AND (" + Aendert(false, art) + ")";
    s += buche(art, "OLD.", "-", wenn);
    s += buche(art, "NEW.", "", wenn);
  }
  s += std::string("  ") + kNullenWeg + "END;\n";
  return s;
}

// The per-report cells of before and the stored report's columns that
// only they needed: a report now writes the device's week rows
// (geraet_woche) and the time of its newest report, nothing else.
constexpr const char* kOhneZellen = R"SQL(
DROP TABLE zelle;
ALTER TABLE meldung DROP COLUMN json;
ALTER TABLE meldung DROP COLUMN installiert;
)SQL";

// Offices starting at once on one PostgreSQL migrate one after the other.
constexpr std::int64_t kMigrationsSperre = 0x74726f76696b;

}  // namespace

std::vector<std::string> Migrationen(bool postgres) {
  return {std::string(kTabellen) + (postgres ? kProtokollPostgres : kProtokollSqlite), IndexeDerSeiten(postgres),
          kApiKlienten, kErfassungDerGeraete, BestandDerGeraete(postgres),
          Freigaben(postgres), Merkmale(postgres), kErfassungJeWoche, Haltung(postgres),
          StundenDerGeraete(postgres), kOhneZellen};
}

void Migriere(Verbindung& v) {
  const auto liste = Migrationen(v.Postgres());
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto nummer = static_cast<std::int64_t>(i + 1);
    v.Beginne(Verbindung::Art::Schreiben);
    try {
      if (v.Postgres()) v.Frage("SELECT pg_advisory_xact_lock($1)", {kMigrationsSperre});
      v.Skript("CREATE TABLE IF NOT EXISTS migration (nummer BIGINT PRIMARY KEY)");
      // A database that a newer office has migrated further is left alone.
      auto neueste = v.Frage("SELECT max(nummer) FROM migration", {});
      if (neueste.zeilen.at(0).Zahl(0) > static_cast<std::int64_t>(liste.size())) {
        throw SpeicherAusnahme("die Datenbank hat Schema " + neueste.zeilen[0].Text(0) +
                               ", dieses Programm kennt nur Schema " + std::to_string(liste.size()));
      }
      auto a = v.Frage("SELECT 1 FROM migration WHERE nummer = $1", {nummer});
      if (a.zeilen.empty()) {
        v.Skript(liste[i]);
        v.Frage("INSERT INTO migration (nummer) VALUES ($1)", {nummer});
      }
      v.Bestaetige();
    } catch (...) {
      v.Verwirf();
      throw;
    }
  }
}

}  // namespace trovik::speicher
