#include "agent/programme/breit.h"

namespace trovik::programme {

static_assert(sizeof(wchar_t) == 2, "Windows' wide characters are UTF-16 units");

std::wstring Breit(std::string_view s) {
  std::wstring aus;
  aus.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    auto folge = [&](std::size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
      c = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && folge(1)) {
      c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
      n = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && folge(1) && folge(2)) {
      c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
      if (c >= 0x800) n = 3; else c = 0xFFFD;  // overlong
    } else if (b0 >= 0xF0 && b0 < 0xF5 && folge(1) && folge(2) && folge(3)) {
      c = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      if (c >= 0x10000 && c <= 0x10FFFF) n = 4; else c = 0xFFFD;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      aus.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      aus.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      aus.push_back(static_cast<wchar_t>(c));  // a WTF-8 surrogate comes back as itself
    }
    i += n;
  }
  return aus;
}

std::string Schmal(std::wstring_view s) {
  std::string aus;
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = static_cast<char16_t>(s[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      const char32_t n = static_cast<char16_t>(s[i + 1]);
      if (n >= 0xDC00 && n < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (n - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      aus.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      aus.push_back(static_cast<char>(0xC0 | (c >> 6)));
      aus.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      aus.push_back(static_cast<char>(0xE0 | (c >> 12)));
      aus.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      aus.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      aus.push_back(static_cast<char>(0xF0 | (c >> 18)));
      aus.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      aus.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      aus.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return aus;
}

}  // namespace trovik::programme
