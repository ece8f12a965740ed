// The SQLite engine: one database file shared by every thread and process
// of the office, each connection used by one thread at a time.
//
// WAL lets readers run beside the one writer. A commit in WAL mode with
// synchronous=NORMAL survives a killed process but not a lost machine;
// FULL syncs the log at every commit and survives both. Reports and "seen"
// times, nearly every write, commit with NORMAL: the agent's next report
// carries its totals again and the cells follow the stored report, which
// rolls back with them. Everything else (keys, enrolments with their
// tokens, jobs, users, sessions, the audit log) commits with FULL, which
// also makes every earlier NORMAL commit durable. Writing transactions
// begin IMMEDIATE so that a writer waits for the lock (busy_timeout) at its
// start instead of failing on an upgrade later.
//
// Writers of one process wait for each other on a mutex of the database
// file (Schreibsperre, taken by the storage's transaction runner), not in
// SQLite's busy handler, which sleeps and polls; the busy handler is left
// for other processes (the command line) and checkpoints.
//
// The WAL is kept small so that a full disk is survived: SQLite's own
// automatic checkpoint is replaced by one that runs after commits (passive
// at 1000 pages, truncating at 8000 when readers kept it from restarting),
// journal_size_limit cuts a restarted log back, and once a write failed
// for want of space (SQLITE_FULL, an I/O error) every writer of the file
// truncates the log before it begins and after small commits for the next
// kKnappCommits commits. The log then never holds more than the few
// pages written since, and the database serves again as soon as space is
// freed, instead of growing the log into every byte that comes free.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {
namespace {


constexpr int kBusyMs = 5000;
constexpr int kKnappCommits = 1000;

// What the connections of one process share about one database file.
struct Datei {
  std::mutex schreiben;  // Verbindung::Schreibsperre
  // Commits left that truncate the log: set when a write failed for want
  // of space.
  std::atomic<int> knapp{0};
};

std::shared_ptr<Datei> DateiFuer(const std::string& pfad) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<Datei>> dateien;
  std::error_code ec;
  std::string schluessel = std::filesystem::weakly_canonical(pfad, ec).string();
  if (ec) schluessel = pfad;
  std::lock_guard lock(mu);
  for (auto it = dateien.begin(); it != dateien.end();) {
    it = it->second.expired() ? dateien.erase(it) : std::next(it);
  }
  auto& w = dateien[schluessel];
  auto d = w.lock();
  if (!d) {
    d = std::make_shared<Datei>();
    w = d;
  }
  return d;
}

class SqliteVerbindung final : public Verbindung {
 public:
  explicit SqliteVerbindung(const std::string& pfad) : datei_(DateiFuer(pfad)) {
    int rc = sqlite3_open_v2(pfad.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw SpeicherAusnahme("SQLite-Datenbank " + pfad + " lässt sich nicht öffnen: " + text);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyMs);
    Skript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
           "PRAGMA journal_size_limit=4194304;");
    sqlite3_wal_hook(db_, &SqliteVerbindung::NachCommit, this);
  }

  ~SqliteVerbindung() override {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }

  bool Postgres() const override { return false; }

  void Beginne(Art art) override {
    if (art == Art::Lesen) {
      Skript("BEGIN");
      return;
    }
    if (datei_->knapp.load() > 0) Pruefpunkt(SQLITE_CHECKPOINT_TRUNCATE);
    const bool voll = art == Art::Schreiben;
    if (voll != voll_) {
      Skript(voll ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
      voll_ = voll;
    }
    Skript("BEGIN IMMEDIATE");
    schreibt_ = true;
  }

  void Bestaetige() override {
    Skript("COMMIT");
    if (schreibt_ && datei_->knapp.load() > 0) --datei_->knapp;
    schreibt_ = false;
  }

  void Verwirf() noexcept override {
    // A failed COMMIT (disk full, I/O error) may have rolled back already.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    schreibt_ = false;
  }

  std::mutex* Schreibsperre() override { return &datei_->schreiben; }

  Antwort Frage(const std::string& sql, const std::vector<Wert>& werte) override {
    sqlite3_stmt* st = Anweisung(sql);
    struct Zuruecksetzen {
      sqlite3_stmt* st;
      ~Zuruecksetzen() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    } zuruecksetzen{st};
    for (std::size_t i = 0; i < werte.size(); ++i) {
      std::string name = "$" + std::to_string(i + 1);
      int index = sqlite3_bind_parameter_index(st, name.c_str());
      if (index == 0) continue;  // a statement may leave a parameter unused
      int rc = SQLITE_OK;
      if (auto* z = std::get_if<std::int64_t>(&werte[i])) {
        rc = sqlite3_bind_int64(st, index, *z);
      } else if (auto* t = std::get_if<std::string>(&werte[i])) {
        rc = sqlite3_bind_text(st, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_null(st, index);
      }
      if (rc != SQLITE_OK) Wirf("Parameter");
    }
    Antwort a;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Wirf("Anfrage");
      Zeile z;
      int n = sqlite3_column_count(st);
      z.spalten.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_NULL) {
          z.spalten.emplace_back();
        } else {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          z.spalten.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
        }
      }
      a.zeilen.push_back(std::move(z));
    }
    a.geaendert = sqlite3_stmt_readonly(st) ? 0 : sqlite3_changes64(db_);
    return a;
  }

  void Skript(const std::string& sql) override {
    char* fehler = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &fehler);
    if (rc != SQLITE_OK) {
      std::string text = fehler ? fehler : sqlite3_errstr(rc);
      sqlite3_free(fehler);
      Pruefe(rc);
      throw SpeicherAusnahme("SQLite: " + text);
    }
  }

  bool Kaputt() const override { return kaputt_; }

 private:
  sqlite3_stmt* Anweisung(const std::string& sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                           nullptr) != SQLITE_OK) {
      Wirf("Vorbereitung");
    }
    cache_.emplace(sql, st);
    return st;
  }

  // Errors that leave this connection unusable (a corrupt file, a lost
  // file) make the pool replace it; the rest concern one transaction.
  // Space that ran out makes every writer of the file keep the log short.
  void Pruefe(int rc) {
    int grund = rc & 0xff;
    if (grund == SQLITE_CORRUPT || grund == SQLITE_NOTADB || grund == SQLITE_CANTOPEN) kaputt_ = true;
    if (grund == SQLITE_FULL || grund == SQLITE_IOERR) datei_->knapp = kKnappCommits;
  }

  // Copies the log into the database; TRUNCATE also empties the log file,
  // waiting a little (not the full busy timeout: every writer of the
  // process waits meanwhile) for readers that still need it. A failure
  // (still no space, a reader in the way) leaves the log as it was, and a
  // later writer tries again.
  void Pruefpunkt(int art) noexcept {
    if (art != SQLITE_CHECKPOINT_PASSIVE) sqlite3_busy_timeout(db_, 100);
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, art, nullptr, nullptr);
    if (art != SQLITE_CHECKPOINT_PASSIVE) sqlite3_busy_timeout(db_, kBusyMs);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) Pruefe(rc);
  }

  // SQLite's WAL hook, after every commit: `seiten` pages in the log.
  static int NachCommit(void* selbst, sqlite3*, const char*, int seiten) {
    auto* v = static_cast<SqliteVerbindung*>(selbst);
    if (v->datei_->knapp.load() > 0) {
      if (seiten >= 16) v->Pruefpunkt(SQLITE_CHECKPOINT_TRUNCATE);
    } else if (seiten >= 8000) {
      v->Pruefpunkt(SQLITE_CHECKPOINT_TRUNCATE);
    } else if (seiten >= 1000) {
      v->Pruefpunkt(SQLITE_CHECKPOINT_PASSIVE);
    }
    return SQLITE_OK;  // the commit stands whatever the checkpoint did
  }

  [[noreturn]] void Wirf(const char* wo) {
    int rc = sqlite3_extended_errcode(db_);
    Pruefe(rc);
    throw SpeicherAusnahme(std::string("SQLite (") + wo + "): " + sqlite3_errmsg(db_));
  }

  std::shared_ptr<Datei> datei_;
  bool schreibt_ = false;  // in a writing transaction
  sqlite3* db_ = nullptr;
  bool kaputt_ = false;
  bool voll_ = false;  // synchronous=FULL; the constructor sets NORMAL
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace

std::unique_ptr<Verbindung> OeffneSqlite(const std::string& pfad) {
  return std::make_unique<SqliteVerbindung>(pfad);
}

}  // namespace trovik::speicher
