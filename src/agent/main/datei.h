// The few file operations of the commands that must tell the system's
// answers apart: reading status.json (is access denied?), the size and the
// deletion of agent.log, agent.log opened for appending, and the lock that
// keeps a second agent off a data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"

namespace trovik::befehle {

struct Lesefehler {
  Fehler fehler;
  bool verweigert = false;  // access denied, as opposed to missing and the like
};

std::expected<std::string, Lesefehler> LiesDatei(const std::string& pfad);

// The size of a file, or nullopt when it cannot be asked.
std::optional<std::uint64_t> Dateigroesse(const std::string& pfad);
// Deletes a file; false when that failed.
bool LoescheDatei(const std::string& pfad);

// A file opened write-only for appending, created when missing with
// permission bits 0600 (on Windows: not read-only).
class Anhangdatei {
 public:
  static std::unique_ptr<Anhangdatei> Oeffne(const std::string& pfad);
  virtual ~Anhangdatei() = default;
  // Writes the bytes at the end; false when that failed.
  virtual bool Schreibe(std::string_view bytes) = 0;
};

// The run's claim on its data folder: an exclusive lock on one file in it.
// The system releases the lock when the process ends, however it ends, so a
// crashed agent never blocks the next start. A lock on a file (rather than
// a named object derived from the folder's path) meets every spelling of the
// same folder (letter case, short names, links, another drive letter) and
// cannot be taken in advance by a user who may not write into the folder.
class Ordnersperre {
 public:
  virtual ~Ordnersperre() = default;
};

struct Sperrversuch {
  std::unique_ptr<Ordnersperre> sperre;  // held while it lives
  bool belegt = false;  // another process holds the lock
};

// Tries the lock on `datei` (created when missing) without waiting. A file
// that cannot be opened at all gives neither a lock nor `belegt`.
Sperrversuch SperreOrdner(const std::string& datei);

}  // namespace trovik::befehle
