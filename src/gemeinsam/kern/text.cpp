#include "gemeinsam/kern/text.h"

#include <algorithm>
#include <array>

namespace trovik::text {
namespace {

struct KleinBereich {
  char32_t erst, letzt;
  int schritt, delta;
};
constexpr KleinBereich kKlein[] = {
#include "gemeinsam/kern/klein_tabelle.inc"
};

struct Bereich {
  char32_t erst, letzt;
};
constexpr Bereich kDruckbar[] = {
#include "gemeinsam/kern/druckbar_tabelle.inc"
};

bool Folgebyte(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Zeichen Lies(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  constexpr Zeichen falsch{kErsatz, 1, false};
  if (b0 < 0xC2) return falsch;
  if (b0 < 0xE0) {
    if (n < 2 || !Folgebyte(p[1])) return falsch;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    if (n < 3) return falsch;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !Folgebyte(p[2])) return falsch;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3,
            true};
  }
  if (b0 < 0xF5) {
    if (n < 4) return falsch;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !Folgebyte(p[2]) || !Folgebyte(p[3])) return falsch;
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                                  (p[3] & 0x3F)),
            4, true};
  }
  return falsch;
}

void Schreibe(std::string& aus, char32_t c) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = kErsatz;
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

bool IstLeerraum(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view Trimme(std::string_view s) {
  while (!s.empty()) {
    const Zeichen z = Lies(s);
    if (!z.gueltig || !IstLeerraum(z.wert)) break;
    s.remove_prefix(z.laenge);
  }
  // From the end: step back over continuation bytes to the start of the last
  // sequence, then decide.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && Folgebyte(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    const Zeichen z = Lies(s.substr(start));
    if (!z.gueltig || start + z.laenge != s.size() || !IstLeerraum(z.wert)) break;
    s.remove_suffix(z.laenge);
  }
  return s;
}

char32_t Klein(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const auto* it = std::upper_bound(std::begin(kKlein), std::end(kKlein), c,
                                    [](char32_t w, const KleinBereich& b) { return w < b.erst; });
  if (it == std::begin(kKlein)) return c;
  const KleinBereich& b = *(it - 1);
  if (c > b.letzt || (c - b.erst) % b.schritt != 0) return c;
  return static_cast<char32_t>(static_cast<int>(c) + b.delta);
}

std::string Klein(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  while (!s.empty()) {
    const unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      aus.push_back(static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b));
      s.remove_prefix(1);
      continue;
    }
    const Zeichen z = Lies(s);
    Schreibe(aus, Klein(z.wert));
    s.remove_prefix(z.laenge);
  }
  return aus;
}

bool IstDruckbar(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const auto* it = std::upper_bound(std::begin(kDruckbar), std::end(kDruckbar), c,
                                    [](char32_t w, const Bereich& b) { return w < b.erst; });
  return it != std::begin(kDruckbar) && c <= (it - 1)->letzt;
}

std::string Zitiere(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string aus = "\"";
  while (!s.empty()) {
    const Zeichen z = Lies(s);
    const unsigned char b = static_cast<unsigned char>(s[0]);
    s.remove_prefix(z.laenge);
    if (!z.gueltig) {
      aus += "\\x";
      aus.push_back(kHex[b >> 4]);
      aus.push_back(kHex[b & 15]);
      continue;
    }
    const char32_t c = z.wert;
    switch (c) {
      case '\a': aus += "\\a"; continue;
      case '\b': aus += "\\b"; continue;
      case '\f': aus += "\\f"; continue;
      case '\n': aus += "\\n"; continue;
      case '\r': aus += "\\r"; continue;
      case '\t': aus += "\\t"; continue;
      case '\v': aus += "\\v"; continue;
      case '\\': aus += "\\\\"; continue;
      case '"': aus += "\\\""; continue;
      default: break;
    }
    if (IstDruckbar(c)) {
      Schreibe(aus, c);
    } else if (c < 0x20 || c == 0x7F) {
      aus += "\\x";
      aus.push_back(kHex[c >> 4]);
      aus.push_back(kHex[c & 15]);
    } else if (c < 0x10000) {
      aus += "\\u";
      for (int i = 12; i >= 0; i -= 4) aus.push_back(kHex[(c >> i) & 15]);
    } else {
      aus += "\\U";
      for (int i = 28; i >= 0; i -= 4) aus.push_back(kHex[(c >> i) & 15]);
    }
  }
  aus += '"';
  return aus;
}

std::string Saeubere(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  while (!s.empty()) {
    const Zeichen z = Lies(s);
    if (z.gueltig) {
      aus.append(s.substr(0, z.laenge));
    } else {
      Schreibe(aus, kErsatz);
    }
    s.remove_prefix(z.laenge);
  }
  return aus;
}

bool GleichOhneFall(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto k = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return k(x) == k(y);
         });
}

bool GueltigesUtf8(std::string_view s) {
  while (!s.empty()) {
    const Zeichen z = Lies(s);
    if (!z.gueltig) return false;
    s.remove_prefix(z.laenge);
  }
  return true;
}

bool OhneSteuerzeichen(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) return false;
    if (b == 0xc2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n < 0xa0) return false;
    }
  }
  return true;
}

}  // namespace trovik::text
