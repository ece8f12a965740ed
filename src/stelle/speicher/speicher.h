// The storage engines of the agent office.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/speicher.h"

namespace trovik::speicher {

// Opens the engine named by `adresse`: "postgresql://…" or "postgres://…"
// (a libpq connection URI) for PostgreSQL, otherwise the path of an SQLite
// database file, made when missing. Applies the schema's numbered
// migrations, each in a transaction, before returning; several offices
// starting at once on one PostgreSQL apply each migration exactly once.
// `verbindungen`: connections kept open for reuse, one per thread that
// calls the storage at once (the servers' workers).
Ergebnis<std::unique_ptr<stelle::Speicher>> Oeffne(const std::string& adresse, std::size_t verbindungen = 8);

// Whether the database named by `adresse` takes writes now: a short write
// transaction on a connection of its own (made on first use, remade when
// lost), waiting a second at most for a lock. Failures are ErrSpeicher.
// One thread at a time.
class Probe {
 public:
  virtual ~Probe() = default;
  virtual Ergebnis<void> Pruefe() = 0;
};
std::unique_ptr<Probe> OeffneProbe(const std::string& adresse);

}  // namespace trovik::speicher
