// The few file operations of the commands that must tell the system's
// answers apart: reading status.json (is access denied?), the size and the
// deletion of agent.log, and agent.log opened for appending.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kern/fehler.h"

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

}  // namespace trovik::befehle
