// Text helpers shared by the modules: UTF-8 decoding and encoding, Unicode
// white space, simple lower-case mapping, and the quoted form "%q" used in
// error messages.
//
// All functions take and return UTF-8. Invalid UTF-8 is never an error here:
// each byte that does not start a valid sequence reads as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trovik::text {

inline constexpr char32_t kErsatz = 0xFFFD;

struct Zeichen {
  char32_t wert;      // the code point, or U+FFFD for an invalid byte
  std::size_t laenge; // bytes consumed, at least 1
  bool gueltig;       // false when `wert` stands in for one invalid byte
};

// Decodes the code point at the start of `s` (which must not be empty).
Zeichen Lies(std::string_view s);

// Appends the UTF-8 form of `c`; surrogates and values past U+10FFFF are
// written as U+FFFD.
void Schreibe(std::string& aus, char32_t c);

// Unicode White_Space property.
bool IstLeerraum(char32_t c);

// Removes Unicode white space from both ends.
std::string_view Trimme(std::string_view s);

// Unicode simple lower-case mapping of one code point (U+0130 gives "i").
char32_t Klein(char32_t c);

// Simple lower-case mapping of a whole text; invalid bytes become U+FFFD.
std::string Klein(std::string_view s);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IstDruckbar(char32_t c);

// The text in double quotes with escapes (the "%q" form): \a \b \f \n \r \t
// \v \\ \" escaped, other control bytes and invalid bytes as \xNN, other
// characters that are not printable as \uNNNN or \UNNNNNNNN.
std::string Zitiere(std::string_view s);

// Replaces every invalid UTF-8 byte by U+FFFD.
std::string Saeubere(std::string_view s);

// ASCII-only case-insensitive comparison.
bool GleichOhneFall(std::string_view a, std::string_view b);

// True when every byte of `s` belongs to a valid UTF-8 sequence (no
// surrogates, nothing past U+10FFFF, no overlong forms).
bool GueltigesUtf8(std::string_view s);

// True when `s` holds no C0 control (U+0000–U+001F), no DEL and no C1
// control (U+0080–U+009F, the bytes C2 80 … C2 9F). The one check of both
// programs: what the agent sends passes the office's intake exactly when it
// passes this.
bool OhneSteuerzeichen(std::string_view s);

}  // namespace trovik::text
