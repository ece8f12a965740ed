// Databases for tests of the office's storage.
#pragma once

#include <string>

#include "gemeinsam/kern/fehler.h"

namespace trovik::speicher::test {

// A new, empty database on the tests' PostgreSQL server (the ctest fixture
// "postgresql"; the variable TROVIK_POSTGRESQL_URI_DATEI may name another
// server's URI file), as a URI
// for speicher::Oeffne. Fails when the variable is not set or the server
// cannot be reached.
Ergebnis<std::string> FrischePostgres();

// The URI of the server's database "postgres" (for what a test does with the
// server itself).
Ergebnis<std::string> PostgresVerwaltung();

}  // namespace trovik::speicher::test
