// The storage engines of the agent office.
#pragma once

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
Ergebnis<std::unique_ptr<stelle::Speicher>> Oeffne(const std::string& adresse);

}  // namespace trovik::speicher
