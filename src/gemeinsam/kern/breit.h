// Text at the border to the Windows calls: trovik keeps UTF-8, the calls
// take UTF-16. Invalid input is never an error: it becomes U+FFFD. (The
// program search keeps names with unpaired surrogates as they are and has
// its own conversion for that.)
#pragma once

#include <string>
#include <string_view>

namespace trovik::text {

std::wstring Breit(std::string_view utf8);
std::string Schmal(std::wstring_view utf16);

}  // namespace trovik::text
