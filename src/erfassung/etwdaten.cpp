#include "erfassung/etwdaten.h"

#include <algorithm>

#include "dnsmsg/dnsmsg.h"

namespace trovik::erfassung {
namespace {

std::uint16_t Einheit(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Wort32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IstHoch(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IstTief(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char* Schreibe(char* z, char32_t c) {
  if (c < 0x80) {
    *z++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *z++ = static_cast<char>(0xC0 | (c >> 6));
    *z++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *z++ = static_cast<char>(0xE0 | (c >> 12));
    *z++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *z++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *z++ = static_cast<char>(0xF0 | (c >> 18));
    *z++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *z++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *z++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return z;
}

}  // namespace

Anfrage LiesAnfrage(std::span<const std::uint8_t> nutzlast) {
  Anfrage a;
  const std::uint8_t* p = nutzlast.data();
  const std::size_t n = nutzlast.size();

  // Find the zero unit: at most 255 units before it, never half a unit.
  std::size_t einheiten = 0;
  for (;;) {
    if (n - 2 * einheiten < 2) return a;
    if (Einheit(p + 2 * einheiten) == 0) break;
    if (einheiten == kMaxEinheiten) return a;  // a 256th unit
    ++einheiten;
  }
  const std::size_t null = 2 * einheiten;
  if (einheiten == 0 || n - null < 6) return a;
  const std::uint32_t typ = Wort32(p + null + 2);
  if (typ > 0xFFFF) return a;

  char* z = a.puffer_.data();
  for (std::size_t i = 0; i < einheiten; ++i) {
    const std::uint16_t u = Einheit(p + 2 * i);
    if (IstHoch(u) && i + 1 < einheiten && IstTief(Einheit(p + 2 * i + 2))) {
      const std::uint16_t t = Einheit(p + 2 * i + 2);
      z = Schreibe(z, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (t - 0xDC00));
      ++i;
    } else if (IstHoch(u) || IstTief(u)) {
      z = Schreibe(z, 0xFFFD);
    } else {
      z = Schreibe(z, u);
    }
  }
  a.laenge_ = static_cast<std::size_t>(z - a.puffer_.data());
  a.Typ = static_cast<std::uint16_t>(typ);
  a.Ok = true;
  return a;
}

Anfrage Filtere(std::span<const std::uint8_t, 16> anbieter, std::uint16_t ereignis,
                std::span<const std::uint8_t> nutzlast) {
  if (ereignis == kAnfrageEreignis &&
      std::equal(anbieter.begin(), anbieter.end(), kDnsClientAnbieter.begin()) &&
      nutzlast.data() != nullptr && !nutzlast.empty()) {
    // The name is decoded before the type is tested.
    Anfrage a = LiesAnfrage(nutzlast);
    if (a.Ok && !dnsmsg::Gezaehlt(a.Typ)) a = Anfrage();
    return a;
  }
  return Anfrage();
}

}  // namespace trovik::erfassung
