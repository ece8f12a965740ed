#include "stelle/seiten/sitzung.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

namespace trovik::seiten {

namespace {

std::string Hex(const unsigned char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string aus(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    aus[2 * i] = kHex[p[i] >> 4];
    aus[2 * i + 1] = kHex[p[i] & 15];
  }
  return aus;
}

bool IstHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

Ergebnis<std::string> NeuesGeheimnis() {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) return Fehlschlag("Zufallsgenerator versagt");
  std::string aus = Hex(b, sizeof b);
  OPENSSL_cleanse(b, sizeof b);
  return aus;
}

std::string Sha256Hex(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return Hex(md, n);
}

std::string FormToken(std::string_view geheimnis) {
  static constexpr std::string_view kZweck = "formular";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), geheimnis.data(), static_cast<int>(geheimnis.size()),
       reinterpret_cast<const unsigned char*>(kZweck.data()), kZweck.size(), md, &n);
  return Hex(md, n);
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

namespace {

std::string Benutzerschluessel(std::string_view benutzer) { return "b:" + std::string(benutzer); }
std::string Adressschluessel(std::string_view adresse) { return "a:" + std::string(adresse); }
// A user name holds no control characters, so '\n' cannot be forged into it.
std::string Bekanntschluessel(std::string_view benutzer, std::string_view adresse) {
  return "k:" + std::string(benutzer) + "\n" + std::string(adresse);
}

}  // namespace

stelle::Zeit Bremse::Sperrzeit(std::int64_t fehlversuche, stelle::Zeit hoechstens) {
  if (fehlversuche < 3) return 0;
  const std::int64_t stufe = std::min<std::int64_t>(fehlversuche - 3, 20);
  return std::min<stelle::Zeit>(stelle::Zeit{1} << stufe, hoechstens);
}

void Bremse::Raeume(stelle::Zeit jetzt) {
  std::erase_if(eintraege_, [&](const auto& e) {
    return jetzt - e.second.zuletzt > (e.first.starts_with("k:") ? 30 * 86400 : 86400);
  });
  // Still full: an address sweeping through names. Dropping the oldest
  // lets it guess a little faster again, but the table stays bounded.
  while (eintraege_.size() >= hoechstens_) {
    auto aeltester = std::min_element(eintraege_.begin(), eintraege_.end(), [](const auto& a, const auto& b) {
      return a.second.zuletzt < b.second.zuletzt;
    });
    eintraege_.erase(aeltester);
  }
}

stelle::Zeit Bremse::Warten(std::string_view benutzer, std::string_view adresse, stelle::Zeit jetzt) {
  std::lock_guard lock(mu_);
  stelle::Zeit warten = 0;
  auto frei = [&](const std::string& s) {
    auto it = eintraege_.find(s);
    if (it != eintraege_.end()) warten = std::max(warten, it->second.frei - jetzt);
  };
  frei(Adressschluessel(adresse));
  if (!eintraege_.contains(Bekanntschluessel(benutzer, adresse))) frei(Benutzerschluessel(benutzer));
  return std::max<stelle::Zeit>(warten, 0);
}

void Bremse::Zaehle(const std::string& schluessel, stelle::Zeit jetzt, stelle::Zeit hoechstens) {
  auto it = eintraege_.find(schluessel);
  if (it == eintraege_.end()) {
    if (eintraege_.size() >= hoechstens_) Raeume(jetzt);
    it = eintraege_.emplace(schluessel, Eintrag{}).first;
  }
  Eintrag& e = it->second;
  ++e.fehlversuche;
  e.zuletzt = jetzt;
  e.frei = jetzt + Sperrzeit(e.fehlversuche, hoechstens);
}

void Bremse::Fehlschlag(std::string_view benutzer, std::string_view adresse, stelle::Zeit jetzt) {
  std::lock_guard lock(mu_);
  Zaehle(Benutzerschluessel(benutzer), jetzt, kBenutzerHoechstens);
  Zaehle(Adressschluessel(adresse), jetzt, kAdresseHoechstens);
}

void Bremse::Erfolg(std::string_view benutzer, std::string_view adresse, stelle::Zeit jetzt) {
  std::lock_guard lock(mu_);
  eintraege_.erase(Benutzerschluessel(benutzer));
  eintraege_.erase(Adressschluessel(adresse));
  const std::string bekannt = Bekanntschluessel(benutzer, adresse);
  auto it = eintraege_.find(bekannt);
  if (it == eintraege_.end()) {
    if (eintraege_.size() >= hoechstens_) Raeume(jetzt);
    it = eintraege_.emplace(bekannt, Eintrag{}).first;
  }
  it->second.zuletzt = jetzt;
}

}  // namespace trovik::seiten
