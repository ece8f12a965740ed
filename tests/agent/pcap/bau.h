// Builds DNS messages and captured frames byte by byte for the tests of the
// packet reading, and for the queries the live tests send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::test::bau {

using Bytes = std::vector<std::uint8_t>;

inline void Be16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void Haenge(Bytes& b, const Bytes& rest) { b.insert(b.end(), rest.begin(), rest.end()); }

// The wire form of a name from its labels as raw bytes, with the closing
// zero.
inline Bytes Labels(const std::vector<std::string>& labels) {
  Bytes b;
  for (const auto& l : labels) {
    b.push_back(static_cast<std::uint8_t>(l.size()));
    b.insert(b.end(), l.begin(), l.end());
  }
  b.push_back(0);
  return b;
}

// The wire form of a dotted name ("" is the root name).
inline Bytes Name(std::string_view name) {
  std::vector<std::string> labels;
  while (!name.empty()) {
    const auto punkt = name.find('.');
    labels.emplace_back(name.substr(0, punkt));
    name = punkt == std::string_view::npos ? std::string_view() : name.substr(punkt + 1);
  }
  return Labels(labels);
}

struct Kopf {
  std::uint16_t id = 0x1234;
  std::uint16_t flags = 0x0100;  // a standard query, recursion desired
  std::uint16_t fragen = 1;
  std::uint16_t zusatz = 0;      // ARCOUNT
};

inline Bytes Kopfteil(const Kopf& k) {
  Bytes b;
  Be16(b, k.id);
  Be16(b, k.flags);
  Be16(b, k.fragen);
  Be16(b, 0);
  Be16(b, 0);
  Be16(b, k.zusatz);
  return b;
}

// A query for a name given in wire form.
inline Bytes AnfrageRoh(const Bytes& name, std::uint16_t typ, std::uint16_t klasse = 1,
                        const Kopf& k = {}) {
  Bytes b = Kopfteil(k);
  Haenge(b, name);
  Be16(b, typ);
  Be16(b, klasse);
  return b;
}

inline Bytes Anfrage(std::string_view name, std::uint16_t typ, std::uint16_t klasse = 1,
                     const Kopf& k = {}) {
  return AnfrageRoh(Name(name), typ, klasse, k);
}

// An EDNS OPT record, as resolvers add it after the question.
inline Bytes MitEdns(Bytes anfrage) {
  anfrage[11] = 1;  // ARCOUNT
  Haenge(anfrage, {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0});
  return anfrage;
}

// Messages as sent over TCP: each preceded by its length.
inline Bytes Strom(const std::vector<Bytes>& nachrichten) {
  Bytes b;
  for (const auto& n : nachrichten) {
    Be16(b, static_cast<std::uint32_t>(n.size()));
    Haenge(b, n);
  }
  return b;
}

inline Bytes Udp(const Bytes& daten, std::uint16_t ziel = 53, std::uint16_t quelle = 40000) {
  Bytes b;
  Be16(b, quelle);
  Be16(b, ziel);
  Be16(b, static_cast<std::uint32_t>(8 + daten.size()));
  Be16(b, 0);  // no checksum
  Haenge(b, daten);
  return b;
}

inline Bytes Tcp(const Bytes& daten, std::uint16_t ziel = 53, std::uint16_t quelle = 40000) {
  Bytes b;
  Be16(b, quelle);
  Be16(b, ziel);
  Haenge(b, {0, 0, 0, 1, 0, 0, 0, 1});  // sequence and acknowledgement
  b.push_back(5 << 4);                  // 20-byte header
  b.push_back(0x18);                    // PSH, ACK
  Be16(b, 65535);
  Be16(b, 0);
  Be16(b, 0);
  Haenge(b, daten);
  return b;
}

inline constexpr std::uint8_t kUdp = 17;
inline constexpr std::uint8_t kTcp = 6;

struct V4 {
  std::uint8_t kopfWorte = 5;   // IHL
  std::uint16_t fragment = 0x4000;  // don't fragment, offset 0
  int laengeDazu = 0;           // added to the true total length
};

inline Bytes IPv4(std::uint8_t protokoll, const Bytes& nutzlast, const V4& v = {}) {
  Bytes b;
  b.push_back(static_cast<std::uint8_t>(0x40 | v.kopfWorte));
  b.push_back(0);
  const std::size_t kopf = v.kopfWorte >= 5 ? v.kopfWorte * 4u : 20u;
  Be16(b, static_cast<std::uint32_t>(static_cast<int>(kopf + nutzlast.size()) + v.laengeDazu));
  Be16(b, 1);
  Be16(b, v.fragment);
  b.push_back(64);
  b.push_back(protokoll);
  Be16(b, 0);
  Haenge(b, {127, 0, 0, 1, 127, 0, 0, 1});
  while (b.size() < kopf) b.push_back(1);  // options: no-operation
  Haenge(b, nutzlast);
  return b;
}

inline Bytes IPv6(std::uint8_t naechster, const Bytes& nutzlast, int laengeDazu = 0) {
  Bytes b = {0x60, 0, 0, 0};
  Be16(b, static_cast<std::uint32_t>(static_cast<int>(nutzlast.size()) + laengeDazu));
  b.push_back(naechster);
  b.push_back(64);
  for (int i = 0; i < 2; ++i) {
    Haenge(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  }
  Haenge(b, nutzlast);
  return b;
}

// Values of the cooked header.
inline constexpr std::uint16_t kAnUns = 0;
inline constexpr std::uint16_t kAusgehend = 4;
inline constexpr std::uint16_t kLoopback = 772;
inline constexpr std::uint16_t kEthernet = 1;
inline constexpr std::uint16_t kIPv4 = 0x0800;
inline constexpr std::uint16_t kIPv6 = 0x86DD;

// The cooked header of the "any" device, version 1 (16 bytes).
inline Bytes Sll(std::uint16_t pakettyp, std::uint16_t geraet, std::uint16_t protokoll,
                 const Bytes& paket) {
  Bytes b;
  Be16(b, pakettyp);
  Be16(b, geraet);
  Be16(b, 6);
  Haenge(b, {2, 0, 0, 0, 0, 1, 0, 0});
  Be16(b, protokoll);
  Haenge(b, paket);
  return b;
}

// Version 2 (20 bytes).
inline Bytes Sll2(std::uint16_t pakettyp, std::uint16_t geraet, std::uint16_t protokoll,
                  const Bytes& paket) {
  Bytes b;
  Be16(b, protokoll);
  Be16(b, 0);
  Haenge(b, {0, 0, 0, 1});  // interface index
  Be16(b, geraet);
  b.push_back(static_cast<std::uint8_t>(pakettyp));
  b.push_back(6);
  Haenge(b, {2, 0, 0, 0, 0, 1, 0, 0});
  Haenge(b, paket);
  return b;
}

}  // namespace trovik::test::bau
