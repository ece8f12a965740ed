// Decoding of the DNS-Client events, without the platform.
//
// Every event the trace session receives passes through Filtere (via
// rueckruf of etw.h); it keeps the queries the agent counts and takes the
// queried name out of the payload. The work is bounded by the 255-unit
// limit of a name and allocates nothing: the name is decoded into a buffer
// inside the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trovik::erfassung {

// Microsoft-Windows-DNS-Client, {1C95126E-7EEA-49A9-A3FE-A378B03DDB4D}, as
// the 16 bytes of the GUID lie in memory.
inline constexpr std::array<std::uint8_t, 16> kDnsClientAnbieter = {
    0x6e, 0x12, 0x95, 0x1c, 0xea, 0x7e, 0xa9, 0x49,
    0xa3, 0xfe, 0xa3, 0x78, 0xb0, 0x3d, 0xdb, 0x4d};

// The provider's event whose payload begins with the queried name and the
// query type.
inline constexpr std::uint16_t kAnfrageEreignis = 3006;

// Longest name in UTF-16 code units; from 256 units on a payload is refused.
inline constexpr std::size_t kMaxEinheiten = 255;

// Most bytes a decoded name takes: a unit becomes at most 3 bytes of UTF-8,
// a surrogate pair 4 bytes for its 2 units.
inline constexpr std::size_t kMaxNameBytes = 3 * kMaxEinheiten;

// What LiesName found: the name's UTF-8 length in the buffer, the type, and
// whether the payload holds a query at all. `geschrieben` counts every byte
// written to the buffer, also for a payload that is then refused.
struct Gelesen {
  bool ok = false;
  std::uint16_t typ = 0;
  std::size_t geschrieben = 0;
};

// The decoding step of LiesAnfrage into a buffer of the caller: never
// writes more than kMaxNameBytes bytes, whatever the payload.
Gelesen LiesName(std::span<const std::uint8_t> nutzlast, std::span<char, kMaxNameBytes> ziel);

// One decoded query. On failure Ok is false, the name empty and Typ 0.
class Anfrage {
 public:
  bool Ok = false;
  std::uint16_t Typ = 0;

  // The name as UTF-8, exactly as decoded: case, a trailing dot and
  // surrounding blanks are left to the matcher. Valid as long as this
  // object lives.
  std::string_view Name() const { return {puffer_.data(), laenge_}; }

 private:
  friend Anfrage LiesAnfrage(std::span<const std::uint8_t> nutzlast);
  friend Anfrage Filtere(std::span<const std::uint8_t, 16> anbieter, std::uint16_t ereignis,
                         std::span<const std::uint8_t> nutzlast);
  // Decodes in place (the result is large; it is never copied on the way).
  void lies(std::span<const std::uint8_t> nutzlast);
  void verwirf() {
    Ok = false;
    Typ = 0;
    laenge_ = 0;
  }

  std::array<char, kMaxNameBytes> puffer_;
  // 255 units of three bytes each are the most LiesName writes.
  static_assert(std::tuple_size_v<decltype(puffer_)> >= 3 * kMaxEinheiten);
  std::size_t laenge_ = 0;
};

// Reads the name (UTF-16LE units ended by a zero unit, 1 to 255 units) and
// the 32-bit query type after it, which must be at most 65535. A lone
// surrogate becomes U+FFFD. The payload is exactly UserDataLength bytes.
Anfrage LiesAnfrage(std::span<const std::uint8_t> nutzlast);

// The filter of one event over the values of its record: event identifier
// 3006, the DNS-Client provider, a payload, a name that LiesAnfrage reads,
// and a type of the counted set (dnsmsg). The result is Ok only for a query
// that the agent counts. The header tests come first and read no payload.
// `nutzlast` may have a null address, which counts as no payload.
Anfrage Filtere(std::span<const std::uint8_t, 16> anbieter, std::uint16_t ereignis,
                std::span<const std::uint8_t> nutzlast);

}  // namespace trovik::erfassung
