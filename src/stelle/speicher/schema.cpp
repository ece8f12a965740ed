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
          Freigaben(postgres), Merkmale(postgres), kOhneZellen};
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
