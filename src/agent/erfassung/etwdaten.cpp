#include "agent/erfassung/etwdaten.h"

#include <algorithm>

#include "agent/dnsmsg/dnsmsg.h"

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
  a.lies(nutzlast);
  return a;
}

Gelesen LiesName(std::span<const std::uint8_t> nutzlast, std::span<char, kMaxNameBytes> ziel) {
  const std::uint8_t* p = nutzlast.data();
  const std::size_t lesbar = nutzlast.size() / 2;
  // Only the first 255 units are ever decoded. The unit after them is read
  // but never decoded: it must be the zero unit, or the payload is refused
  // before a byte of it is written.
  const std::size_t grenze = std::min(lesbar, kMaxEinheiten);

  char* const anfang = ziel.data();
  char* z = anfang;
  std::size_t k = 0;
  for (; k < grenze; ++k) {
    const std::uint16_t u = Einheit(p + 2 * k);
    if (u == 0) break;
    if (u < 0x80) {
      *z++ = static_cast<char>(u);
    } else if (IstHoch(u) && k + 1 < grenze && IstTief(Einheit(p + 2 * k + 2))) {
      // Both halves lie within the 255 units.
      const std::uint16_t t = Einheit(p + 2 * k + 2);
      z = Schreibe(z, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (t - 0xDC00));
      ++k;
    } else if (IstHoch(u) || IstTief(u)) {
      z = Schreibe(z, 0xFFFD);
    } else {
      z = Schreibe(z, u);
    }
  }
  Gelesen g;
  g.geschrieben = static_cast<std::size_t>(z - anfang);
  // No zero unit within reach (past the payload, or a 256th unit), an empty
  // name, or no room for the type.
  if (k == grenze && (k >= lesbar || Einheit(p + 2 * k) != 0)) return g;
  if (k == 0 || nutzlast.size() - 2 * k < 6) return g;
  const std::uint32_t typ = Wort32(p + 2 * k + 2);
  if (typ > 0xFFFF) return g;
  g.typ = static_cast<std::uint16_t>(typ);
  g.ok = true;
  return g;
}

void Anfrage::lies(std::span<const std::uint8_t> nutzlast) {
  verwirf();
  const Gelesen g = LiesName(nutzlast, puffer_);
  if (!g.ok) return;
  laenge_ = g.geschrieben;
  Typ = g.typ;
  Ok = true;
}

Anfrage Filtere(std::span<const std::uint8_t, 16> anbieter, std::uint16_t ereignis,
                std::span<const std::uint8_t> nutzlast) {
  Anfrage a;
  a.verwirf();
  if (ereignis == kAnfrageEreignis &&
      std::equal(anbieter.begin(), anbieter.end(), kDnsClientAnbieter.begin()) &&
      nutzlast.data() != nullptr && !nutzlast.empty()) {
    // The name is decoded before the type is tested.
    a.lies(nutzlast);
    if (a.Ok && !dnsmsg::Gezaehlt(a.Typ)) a.verwirf();
  }
  return a;
}

}  // namespace trovik::erfassung
