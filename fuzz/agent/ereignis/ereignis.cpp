// The event filter and LiesAnfrage over any event header and payload.
//
// Input: one byte of flags, then (flag 1) 16 bytes of provider GUID, then
// (flag 2) the event identifier in two bytes, little-endian; the rest is the
// payload. Without the flags the event is 3006 of the DNS-Client provider.
// Flag 4 hands the filter a payload without an address.
//
// The payload lies in a heap block of exactly its size, so a read past it
// stops the run. Both results are compared with a plain reading of the
// payload rule written here unit by unit. The name is also decoded into a
// heap block of exactly the declared bound: a write past it stops the run,
// and the bytes written must stay within it, also for a refused payload.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "agent/dnsmsg/dnsmsg.h"
#include "agent/erfassung/etwdaten.h"
#include "hilfe/pruefe.h"
#include "gemeinsam/kern/text.h"

namespace {

using namespace trovik;

struct Erwartet {
  std::string name;
  std::uint16_t typ;
};

// The rule as it is written: units of two bytes up to the zero unit, at most
// 255 of them, then four bytes of type no greater than 65535; pairs of
// surrogates make one code point, a lone one is U+FFFD.
std::optional<Erwartet> Lies(std::span<const std::uint8_t> p) {
  std::u16string einheiten;
  std::size_t pos = 0;
  for (;;) {
    if (p.size() - pos < 2 || einheiten.size() == 256) return std::nullopt;
    const char16_t u = static_cast<char16_t>(p[pos] | (p[pos + 1] << 8));
    if (u == 0) break;
    einheiten.push_back(u);
    pos += 2;
  }
  if (einheiten.empty() || p.size() - pos < 6) return std::nullopt;
  const std::uint32_t typ = static_cast<std::uint32_t>(p[pos + 2]) |
                            (static_cast<std::uint32_t>(p[pos + 3]) << 8) |
                            (static_cast<std::uint32_t>(p[pos + 4]) << 16) |
                            (static_cast<std::uint32_t>(p[pos + 5]) << 24);
  if (typ > 0xFFFF) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < einheiten.size(); ++i) {
    const char16_t u = einheiten[i];
    const bool hoch = u >= 0xD800 && u <= 0xDBFF;
    if (hoch && i + 1 < einheiten.size() && einheiten[i + 1] >= 0xDC00 && einheiten[i + 1] <= 0xDFFF) {
      text::Schreibe(name, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                               (static_cast<char32_t>(einheiten[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::Schreibe(name, text::kErsatz);
    } else {
      text::Schreibe(name, u);
    }
  }
  return Erwartet{std::move(name), static_cast<std::uint16_t>(typ)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  std::span<const std::uint8_t> rest(daten, n);
  if (rest.empty()) return 0;
  const std::uint8_t flags = rest[0];
  rest = rest.subspan(1);

  std::array<std::uint8_t, 16> anbieter = erfassung::kDnsClientAnbieter;
  if ((flags & 1) != 0) {
    if (rest.size() < 16) return 0;
    std::copy_n(rest.begin(), 16, anbieter.begin());
    rest = rest.subspan(16);
  }
  std::uint16_t ereignis = erfassung::kAnfrageEreignis;
  if ((flags & 2) != 0) {
    if (rest.size() < 2) return 0;
    ereignis = static_cast<std::uint16_t>(rest[0] | (rest[1] << 8));
    rest = rest.subspan(2);
  }
  const fuzz::Genau nutzlast(rest);

  const auto erwartet = Lies(nutzlast.Bytes());
  const erfassung::Anfrage gelesen = erfassung::LiesAnfrage(nutzlast.Bytes());
  TROVIK_PRUEFE(gelesen.Ok == erwartet.has_value());
  TROVIK_PRUEFE(gelesen.Name().size() <= erfassung::kMaxNameBytes);
  if (gelesen.Ok) {
    TROVIK_PRUEFE(gelesen.Name() == erwartet->name, gelesen.Name());
    TROVIK_PRUEFE(gelesen.Typ == erwartet->typ);
  } else {
    TROVIK_PRUEFE(gelesen.Name().empty() && gelesen.Typ == 0);
  }

  const auto ziel = std::make_unique<char[]>(erfassung::kMaxNameBytes);
  const erfassung::Gelesen roh = erfassung::LiesName(
      nutzlast.Bytes(), std::span<char, erfassung::kMaxNameBytes>(ziel.get(), erfassung::kMaxNameBytes));
  TROVIK_PRUEFE(roh.geschrieben <= erfassung::kMaxNameBytes);
  TROVIK_PRUEFE(roh.ok == erwartet.has_value());
  if (roh.ok) {
    TROVIK_PRUEFE(std::string_view(ziel.get(), roh.geschrieben) == erwartet->name);
  }

  const bool ohneAdresse = (flags & 4) != 0;
  const std::span<const std::uint8_t> gefiltert =
      ohneAdresse ? std::span<const std::uint8_t>() : nutzlast.Bytes();
  const erfassung::Anfrage a = erfassung::Filtere(anbieter, ereignis, gefiltert);
  const bool behalten = !ohneAdresse && ereignis == erfassung::kAnfrageEreignis &&
                        anbieter == erfassung::kDnsClientAnbieter && erwartet &&
                        dnsmsg::Gezaehlt(erwartet->typ);
  TROVIK_PRUEFE(a.Ok == behalten);
  if (a.Ok) {
    TROVIK_PRUEFE(a.Name() == erwartet->name && a.Typ == erwartet->typ);
  } else {
    TROVIK_PRUEFE(a.Name().empty() && a.Typ == 0);
  }
  return 0;
}
