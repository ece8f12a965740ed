#include "stelle/fach/geheimnis.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace trovik::stelle {

namespace {

template <std::size_t N>
Ergebnis<std::array<unsigned char, N>> Zufall() {
  std::array<unsigned char, N> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return Fehlschlag("Zufallsgenerator nicht verfügbar");
  }
  return b;
}

std::string Hex(const unsigned char* p, std::size_t n) {
  static constexpr char kZiffern[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    aus.push_back(kZiffern[p[i] >> 4]);
    aus.push_back(kZiffern[p[i] & 0x0f]);
  }
  return aus;
}

}  // namespace

Ergebnis<std::string> NeuesGeheimnis() {
  auto b = Zufall<32>();
  if (!b) return Fehlschlag(b.error());
  static constexpr char kZeichen[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string aus;
  aus.reserve(43);
  std::uint32_t puffer = 0;
  int bits = 0;
  for (unsigned char c : *b) {
    puffer = (puffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      aus.push_back(kZeichen[(puffer >> bits) & 0x3f]);
    }
  }
  if (bits > 0) aus.push_back(kZeichen[(puffer << (6 - bits)) & 0x3f]);
  return aus;
}

Ergebnis<std::string> NeueKennung(std::string_view praefix) {
  auto b = Zufall<12>();
  if (!b) return Fehlschlag(b.error());
  return std::string(praefix) + Hex(b->data(), b->size());
}

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return Hex(d.data(), d.size());
}

}  // namespace trovik::stelle
