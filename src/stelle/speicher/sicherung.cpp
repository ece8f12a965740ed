// Backup and restore support of the engines (see sicherung.h).
#include "stelle/speicher/sicherung.h"

#include <sqlite3.h>

#include <memory>

#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {
namespace {

struct SqliteZu {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteZu>;

Ergebnis<SqliteDb> OeffneRoh(const std::string& pfad, int flaggen) {
  sqlite3* roh = nullptr;
  const int rc = sqlite3_open_v2(pfad.c_str(), &roh, flaggen | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb db(roh);
  if (rc != SQLITE_OK) {
    return Fehlschlag("SQLite-Datenbank " + pfad + " lässt sich nicht öffnen: " +
                      (roh ? sqlite3_errmsg(roh) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(roh, 1);
  sqlite3_busy_timeout(roh, 10000);
  return db;
}

Ergebnis<void> Fuehre(sqlite3* db, const std::string& sql, const std::string& wo) {
  char* fehler = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &fehler) != SQLITE_OK) {
    std::string text = fehler ? fehler : sqlite3_errmsg(db);
    sqlite3_free(fehler);
    return Fehlschlag(wo + ": " + text);
  }
  return {};
}

}  // namespace

Ergebnis<void> SichereSqlite(const std::string& quelle, const std::string& ziel) {
  // The office's database must exist: never create an empty one here.
  auto q = OeffneRoh(quelle, SQLITE_OPEN_READONLY);
  if (!q) return Fehlschlag(q.error());
  auto z = OeffneRoh(ziel, SQLITE_OPEN_READWRITE);
  if (!z) return Fehlschlag(z.error());
  sqlite3_backup* b = sqlite3_backup_init(z->get(), "main", q->get(), "main");
  if (!b) return Fehlschlag("Sicherung von " + quelle + " nicht begonnen: " + sqlite3_errmsg(z->get()));
  // All pages in one step, so the copy comes from one read transaction; a
  // writer holding the lock at that moment (rollback mode, or a checkpoint)
  // only delays it.
  int rc = SQLITE_OK;
  for (int versuch = 0; versuch < 600; ++versuch) {
    rc = sqlite3_backup_step(b, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    sqlite3_sleep(50);
  }
  const int ende = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return Fehlschlag("Sicherung von " + quelle + " abgebrochen: " + sqlite3_errstr(rc));
  if (ende != SQLITE_OK) return Fehlschlag("Sicherung von " + quelle + " abgebrochen: " + sqlite3_errmsg(z->get()));
  // The copy carries the source's WAL flag, which a connection reads when
  // it opens the file: make it one self-contained file through a new one.
  z->reset();
  auto neu = OeffneRoh(ziel, SQLITE_OPEN_READWRITE);
  if (!neu) return Fehlschlag(neu.error());
  return Fuehre(neu->get(), "PRAGMA journal_mode=DELETE", "Kopie " + ziel);
}

Ergebnis<std::int64_t> PruefeSqlite(const std::string& pfad) {
  auto db = OeffneRoh(pfad, SQLITE_OPEN_READONLY);
  if (!db) return Fehlschlag(db.error());
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db->get(), "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
    return Fehlschlag("die Datenbank ist beschädigt: " + std::string(sqlite3_errmsg(db->get())));
  }
  std::string befund;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (!befund.empty()) befund += "; ";
    befund += t ? t : "";
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    return Fehlschlag("die Datenbank ist beschädigt: " + std::string(sqlite3_errmsg(db->get())));
  }
  if (befund != "ok") return Fehlschlag("die Datenbank ist beschädigt: " + befund);
  db->reset();
  return Schemastand(pfad);
}

Ergebnis<std::int64_t> Schemastand(const std::string& adresse) {
  const bool postgres = adresse.starts_with("postgresql://") || adresse.starts_with("postgres://");
  try {
    auto v = postgres ? OeffnePostgres(adresse) : OeffneSqlite(adresse);
    v->Beginne(Verbindung::Art::Lesen);
    auto da = v->Frage(postgres ? "SELECT count(*) FROM pg_tables WHERE tablename = 'migration'"
                                : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'migration'",
                       {});
    if (da.zeilen.at(0).Zahl(0) == 0) {
      v->Verwirf();
      return Fehlschlag("keine Datenbank der Agentenstelle (Tabelle migration fehlt)");
    }
    auto a = v->Frage("SELECT max(nummer) FROM migration", {});
    v->Verwirf();
    return a.zeilen.at(0).Zahl(0);
  } catch (const std::exception& e) {
    return Fehlschlag(std::string("Datenbank nicht lesbar: ") + e.what());
  }
}

Ergebnis<bool> PostgresLeer(const std::string& uri) {
  try {
    auto v = OeffnePostgres(uri);
    v->Beginne(Verbindung::Art::Lesen);
    auto a = v->Frage(
        "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') AND c.relkind IN ('r', 'p')",
        {});
    v->Verwirf();
    return a.zeilen.at(0).Zahl(0) == 0;
  } catch (const std::exception& e) {
    return Fehlschlag(std::string("PostgreSQL nicht erreichbar: ") + e.what());
  }
}

std::int64_t NeuestesSchema() { return static_cast<std::int64_t>(Migrationen(false).size()); }

}  // namespace trovik::speicher
