// Text at the border to the Windows calls: trovik keeps UTF-8, the calls
// take UTF-16. Invalid input is never an error: it becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kern/fehler.h"

namespace trovik::dienst {

std::wstring Breit(std::string_view utf8);
std::string Schmal(std::wstring_view utf16);

// The system's own text for a Windows error code (Windows builds only).
Fehler Systemfehler(std::uint32_t code);

}  // namespace trovik::dienst
