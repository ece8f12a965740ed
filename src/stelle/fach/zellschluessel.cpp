#include "stelle/fach/zellschluessel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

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

Zellgeheimnis::Zellgeheimnis(std::string geheimnis) : geheimnis_(std::move(geheimnis)) {
  // An empty key would give every office the same record keys.
  if (geheimnis_.empty()) throw std::invalid_argument("leeres Geheimnis für die Zellschlüssel");
}

Zellgeheimnis::~Zellgeheimnis() { OPENSSL_cleanse(geheimnis_.data(), geheimnis_.size()); }

Satzschluessel Zellgeheimnis::Von(std::string_view geraet) const {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), geheimnis_.data(), static_cast<int>(geheimnis_.size()),
           reinterpret_cast<const unsigned char*>(geraet.data()), geraet.size(), d, &n) == nullptr ||
      n < 16) {
    throw std::runtime_error("HMAC-SHA-256 nicht verfügbar");
  }
  Satzschluessel s{.Gezaehlt = Zahl(d), .Uebrig = Zahl(d + 8)};
  OPENSSL_cleanse(d, sizeof d);
  return s;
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

}  // namespace trovik::stelle
