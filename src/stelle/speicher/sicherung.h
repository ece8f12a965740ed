// What the backup and the restore of the office need of the engines: a
// consistent copy of an SQLite database taken while the office writes to
// it, the checks of a copy, and the schema a database is at.
#pragma once

#include <cstdint>
#include <string>

#include "gemeinsam/kern/fehler.h"

namespace trovik::speicher {

// Copies the SQLite database `quelle` into the empty file `ziel` through
// SQLite's online backup API: one read transaction, so the copy is the
// database as one commit left it, while writers go on beside it (WAL).
// The copy is left in rollback-journal mode: one file, nothing beside it.
Ergebnis<void> SichereSqlite(const std::string& quelle, const std::string& ziel);

// Opens the SQLite file read-only and runs PRAGMA integrity_check; fails
// with SQLite's findings when it is damaged or not a database of the office
// (no table "migration"). Returns the schema it is at.
Ergebnis<std::int64_t> PruefeSqlite(const std::string& pfad);

// The schema a database is at (its highest migration), without migrating:
// SQLite path or PostgreSQL URI.
Ergebnis<std::int64_t> Schemastand(const std::string& adresse);

// True when the PostgreSQL database holds no table (in no schema but the
// system's): a restore goes only into such a database.
Ergebnis<bool> PostgresLeer(const std::string& uri);

// The schema this build migrates to.
std::int64_t NeuestesSchema();

}  // namespace trovik::speicher
