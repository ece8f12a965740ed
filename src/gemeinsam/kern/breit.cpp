#include "gemeinsam/kern/breit.h"

#include "gemeinsam/kern/text.h"

namespace trovik::text {

std::wstring Breit(std::string_view utf8) {
  std::wstring aus;
  aus.reserve(utf8.size());
  while (!utf8.empty()) {
    const text::Zeichen z = text::Lies(utf8);
    utf8.remove_prefix(z.laenge);
    const char32_t c = z.wert;
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      aus.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      aus.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      aus.push_back(static_cast<wchar_t>(c));
    }
  }
  return aus;
}

std::string Schmal(std::wstring_view utf16) {
  std::string aus;
  aus.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto hoch = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i]));
    char32_t c = hoch;
    if (hoch >= 0xD800 && hoch <= 0xDBFF && i + 1 < utf16.size()) {
      const auto tief = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i + 1]));
      if (tief >= 0xDC00 && tief <= 0xDFFF) {
        c = 0x10000 + ((hoch - 0xD800) << 10) + (tief - 0xDC00);
        ++i;
      }
    }
    // A lone surrogate is left as it is here; Schreibe turns it into U+FFFD.
    text::Schreibe(aus, c);
  }
  return aus;
}

}  // namespace trovik::text
