#include "stelle/fach/geheimnis.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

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

std::string_view Bytes(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string Base64Url(std::string_view bytes) {
  std::string aus;
  aus.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t puffer = 0;
  int bits = 0;
  for (const char ch : bytes) {
    puffer = (puffer << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      aus.push_back(kAlphabet[(puffer >> bits) & 0x3f]);
    }
  }
  if (bits > 0) aus.push_back(kAlphabet[(puffer << (6 - bits)) & 0x3f]);
  return aus;
}

std::optional<std::string> AusBase64Url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string aus;
  aus.reserve(text.size() * 3 / 4);
  std::uint32_t puffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto p = kAlphabet.find(c);
    if (p == std::string_view::npos) return std::nullopt;
    puffer = (puffer << 6) | static_cast<std::uint32_t>(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aus.push_back(static_cast<char>((puffer >> bits) & 0xff));
    }
  }
  if (bits > 0 && (puffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return aus;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kZiffern[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(2 * bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    aus.push_back(kZiffern[b >> 4]);
    aus.push_back(kZiffern[b & 0x0f]);
  }
  return aus;
}

Ergebnis<std::string> NeuesGeheimnis(Kodierung k) {
  auto b = Zufall<32>();
  if (!b) return Fehlschlag(b.error());
  std::string aus = k == Kodierung::Hex ? Hex(Bytes(b->data(), b->size())) : Base64Url(Bytes(b->data(), b->size()));
  OPENSSL_cleanse(b->data(), b->size());
  return aus;
}

Ergebnis<std::string> NeueKennung(std::string_view praefix) {
  auto b = Zufall<12>();
  if (!b) return Fehlschlag(b.error());
  return std::string(praefix) + Hex(Bytes(b->data(), b->size()));
}

std::string Sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return std::string(Bytes(d.data(), d.size()));
}

std::string Sha256Hex(std::string_view bytes) { return Hex(Sha256(bytes)); }

}  // namespace trovik::stelle
