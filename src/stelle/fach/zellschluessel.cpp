#include "stelle/fach/zellschluessel.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace trovik::stelle {

namespace {

std::uint64_t Zahl(const unsigned char* p) {
  std::uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | p[i];
  return x;
}

}  // namespace

struct Zellgeheimnis::Zustand {
  crypto_auth_hmacsha256_state hmac{};
  ~Zustand() { sodium_memzero(&hmac, sizeof hmac); }
};

Zellgeheimnis::Zellgeheimnis(std::string_view geheimnis) {
  // An empty key would give every office the same record keys.
  if (geheimnis.empty()) throw std::invalid_argument("leeres Geheimnis für die Zellschlüssel");
  if (sodium_init() < 0) throw std::runtime_error("libsodium lässt sich nicht starten");
  auto z = std::make_shared<Zustand>();
  crypto_auth_hmacsha256_init(&z->hmac, reinterpret_cast<const unsigned char*>(geheimnis.data()), geheimnis.size());
  zustand_ = std::move(z);
}

Satzschluessel Zellgeheimnis::Von(std::string_view geraet) const {
  crypto_auth_hmacsha256_state s = zustand_->hmac;
  unsigned char d[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_update(&s, reinterpret_cast<const unsigned char*>(geraet.data()), geraet.size());
  crypto_auth_hmacsha256_final(&s, d);
  const Satzschluessel k{.Gezaehlt = Zahl(d), .Uebrig = Zahl(d + 8)};
  sodium_memzero(&s, sizeof s);
  sodium_memzero(d, sizeof d);
  return k;
}

std::int64_t Abweichung(std::uint64_t zellschluessel) {
  // The key's top 32 bits as a uniform number in [0, 100).
  const std::uint64_t u = ((zellschluessel >> 32) * 100) >> 32;
  std::uint64_t bis = 0;
  for (std::size_t i = 0; i < kAbweichungen.size(); ++i) {
    bis += static_cast<std::uint64_t>(kAbweichungsProzent[i]);
    if (u < bis) return kAbweichungen[i];
  }
  return 0;
}

std::int64_t Ueberlagert(std::int64_t x, std::uint64_t zellschluessel, std::int64_t von, std::int64_t bis) {
  if (von > bis) return x;  // no range to keep to: nothing is shown from it anyway
  return std::clamp(x + Abweichung(zellschluessel), von, bis);
}

void Ueberlagere(Feld& f, const Zellschluessel& z, std::int64_t gemeldet, const Regeln& r) {
  if (!f.Wert) return;
  f.Wert = Ueberlagert(*f.Wert, z.Schluessel(), r.Schwelle, gemeldet - r.Schwelle);
}

void Ueberlagere(Feld& f, const Zellgeheimnis& g, std::span<const std::string> gezaehlt,
                 std::span<const std::string> uebrige, const Regeln& r) {
  if (!f.Wert) return;
  Zellschluessel z;
  for (const auto& k : gezaehlt) z.Dazu(g.Von(k), true);
  for (const auto& k : uebrige) z.Dazu(g.Von(k), false);
  Ueberlagere(f, z, static_cast<std::int64_t>(gezaehlt.size() + uebrige.size()), r);
}

}  // namespace trovik::stelle
