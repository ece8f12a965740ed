// The little the two engines must share so that the schema's queries and
// the storage's logic exist once: parameterised statements with "$1", "$2"…
// (both engines accept these), rows read back as text, and transactions.
//
// Inside this module failures travel as SpeicherAusnahme; every public
// operation catches them at its boundary (Motor::Tu) and turns them into
// ErrSpeicher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace trovik::speicher {

// A bound parameter: null, an integer or a text.
using Wert = std::variant<std::monostate, std::int64_t, std::string>;

struct Zeile {
  std::vector<std::optional<std::string>> spalten;

  bool Null(std::size_t i) const { return !spalten.at(i).has_value(); }
  std::string Text(std::size_t i) const { return spalten.at(i).value_or(""); }
  std::int64_t Zahl(std::size_t i) const;
  std::optional<std::int64_t> OptZahl(std::size_t i) const;
};

struct Antwort {
  std::vector<Zeile> zeilen;
  std::int64_t geaendert = 0;  // rows changed by INSERT/UPDATE/DELETE
};

class SpeicherAusnahme : public std::runtime_error {
 public:
  // nochmal: the transaction lost a race (deadlock, serialisation) and may
  // be run again as a whole.
  SpeicherAusnahme(const std::string& text, bool nochmal = false)
      : std::runtime_error(text), nochmal_(nochmal) {}
  bool Nochmal() const { return nochmal_; }

 private:
  bool nochmal_;
};

class Verbindung {
 public:
  virtual ~Verbindung() = default;
  virtual bool Postgres() const = 0;
  // Lesen: the transaction only reads. Schreiben: it writes (SQLite takes
  // the write lock up front, so that two writers never deadlock on the
  // upgrade), and its commit must outlast a power loss. Ersetzbar: it
  // writes what a later request writes again anyway (a report, which is
  // cumulative; the time a device was last seen); its commit must outlast
  // the process, not necessarily the machine.
  enum class Art { Lesen, Schreiben, Ersetzbar };
  virtual void Beginne(Art art) = 0;
  virtual void Bestaetige() = 0;
  virtual void Verwirf() noexcept = 0;
  virtual Antwort Frage(const std::string& sql, const std::vector<Wert>& werte) = 0;
  // Several statements without parameters (migrations).
  virtual void Skript(const std::string& sql) = 0;
  // The connection cannot be used again and must be replaced.
  virtual bool Kaputt() const = 0;
  // What the writing transactions of this process on the same database
  // hold from before Beginne to their end, so that they wait for each
  // other here rather than in the engine; none when the engine does that
  // well itself (PostgreSQL's row locks).
  virtual std::mutex* Schreibsperre() { return nullptr; }
};

using Fabrik = std::function<std::unique_ptr<Verbindung>()>;

// Connections of one engine, reused by the threads that call the storage.
class Pool {
 public:
  Pool(Fabrik fabrik, std::size_t behalten) : fabrik_(std::move(fabrik)), behalten_(behalten) {}
  std::unique_ptr<Verbindung> Hole();
  // A broken connection is dropped, and with it every idle one: they
  // most likely lost the same server.
  void GibZurueck(std::unique_ptr<Verbindung> v);

 private:
  Fabrik fabrik_;
  std::size_t behalten_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Verbindung>> frei_;
};

// The engines' connections. Both throw SpeicherAusnahme.
std::unique_ptr<Verbindung> OeffneSqlite(const std::string& pfad);
std::unique_ptr<Verbindung> OeffnePostgres(const std::string& uri);

// The numbered schema changes for one engine, in order; index + 1 is the
// migration's number.
std::vector<std::string> Migrationen(bool postgres);

// Applies the migrations the database lacks, each in a transaction of its
// own.
void Migriere(Verbindung& v);

}  // namespace trovik::speicher
