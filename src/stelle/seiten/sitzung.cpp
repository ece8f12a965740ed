#include "stelle/seiten/sitzung.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "stelle/fach/geheimnis.h"

namespace trovik::seiten {

namespace {

bool IstHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string FormToken(std::string_view geheimnis) {
  static constexpr std::string_view kZweck = "formular";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), geheimnis.data(), static_cast<int>(geheimnis.size()),
       reinterpret_cast<const unsigned char*>(kZweck.data()), kZweck.size(), md, &n);
  return stelle::Hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

bool GleicheTokens(std::string_view a, std::string_view b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string CookieWert(std::string_view kopf, std::string_view name) {
  while (!kopf.empty()) {
    const std::size_t ende = std::min(kopf.find(';'), kopf.size());
    std::string_view paar = kopf.substr(0, ende);
    kopf.remove_prefix(std::min(ende + 1, kopf.size()));
    while (!paar.empty() && paar.front() == ' ') paar.remove_prefix(1);
    const std::size_t gleich = paar.find('=');
    if (gleich == std::string_view::npos) continue;
    if (paar.substr(0, gleich) != name) continue;
    std::string_view wert = paar.substr(gleich + 1);
    while (!wert.empty() && wert.back() == ' ') wert.remove_suffix(1);
    if (IstHex64(wert)) return std::string(wert);
  }
  return {};
}

std::string SetzeCookie(std::string_view geheimnis, std::string_view name) {
  return std::string(name) + "=" + std::string(geheimnis) + "; Path=/; Secure; HttpOnly; SameSite=Strict";
}

std::string LoescheCookie(std::string_view name) {
  return std::string(name) + "=; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=0";
}

}  // namespace trovik::seiten
