// What Windows says about an error code, and reading a whole file, for the
// modules' Windows parts. Windows builds only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gemeinsam/kern/fehler.h"

namespace trovik {

// The system's text for `code` without the line break at its end, "" when
// it has none. With `modul`, the text comes from that module's message
// table (WinHTTP keeps its own).
std::string Systemtext(std::uint32_t code, void* modul = nullptr);

// The system's text as an error, "Systemfehler <code>" when it has none.
Fehler Systemfehler(std::uint32_t code);

// The whole file, opened for reading with every sharing mode (the agent may
// be writing it), or the Windows error code of the open or read that failed.
std::expected<std::string, std::uint32_t> LiesGanzeDatei(const std::string& pfad);

}  // namespace trovik
