#include "stelle/fach/oidc.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle::oidc {

const Fehler ErrSchluesselUnbekannt("Schlüssel des Tokens unbekannt");
const Fehler ErrTokenUngueltig("ID-Token ungültig");

namespace {

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache("ID-Token ungültig: " + std::move(grund), ErrTokenUngueltig));
}

template <class T, void (*F)(T*)>
struct Frei {
  void operator()(T* p) const { F(p); }
};
using Bn = std::unique_ptr<BIGNUM, Frei<BIGNUM, BN_free>>;
using Bld = std::unique_ptr<OSSL_PARAM_BLD, Frei<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Frei<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Frei<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Frei<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Frei<ECDSA_SIG, ECDSA_SIG_free>>;

const json::Wert* Member(const json::Wert& o, std::string_view name) {
  if (o.art != json::Wert::Art::Objekt) return nullptr;
  const json::Wert* gefunden = nullptr;
  for (const auto& [n, w] : o.member) {
    if (n == name) gefunden = &w;  // the later of two counts, as everywhere
  }
  return gefunden;
}

std::optional<std::string> TextMember(const json::Wert& o, std::string_view name) {
  const json::Wert* w = Member(o, name);
  if (w == nullptr || w->art != json::Wert::Art::Text) return std::nullopt;
  return w->text;
}

std::optional<std::int64_t> ZahlMember(const json::Wert& o, std::string_view name) {
  const json::Wert* w = Member(o, name);
  if (w == nullptr || w->art != json::Wert::Art::Zahl) return std::nullopt;
  std::int64_t z = 0;
  if (!json::LiesWert(*w, z)) return std::nullopt;
  return z;
}

std::shared_ptr<EVP_PKEY> AusParams(const char* typ, OSSL_PARAM_BLD* bld) {
  Params p(OSSL_PARAM_BLD_to_param(bld));
  if (!p) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, typ, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* k = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_PUBLIC_KEY, p.get()) <= 0) return nullptr;
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> RsaSchluessel(const json::Wert& jwk) {
  auto n = TextMember(jwk, "n");
  auto e = TextMember(jwk, "e");
  if (!n || !e) return nullptr;
  auto nb = AusBase64Url(*n);
  auto eb = AusBase64Url(*e);
  if (!nb || !eb || eb->empty() || eb->size() > 8) return nullptr;
  Bn bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(nb->data()), static_cast<int>(nb->size()), nullptr));
  Bn be(BN_bin2bn(reinterpret_cast<const unsigned char*>(eb->data()), static_cast<int>(eb->size()), nullptr));
  if (!bn || !be || BN_num_bits(bn.get()) < 2048 || BN_num_bits(bn.get()) > 8192) return nullptr;
  Bld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get())) {
    return nullptr;
  }
  return AusParams("RSA", bld.get());
}

std::shared_ptr<EVP_PKEY> EcSchluessel(const json::Wert& jwk) {
  if (TextMember(jwk, "crv") != "P-256") return nullptr;
  auto x = TextMember(jwk, "x");
  auto y = TextMember(jwk, "y");
  if (!x || !y) return nullptr;
  auto xb = AusBase64Url(*x);
  auto yb = AusBase64Url(*y);
  if (!xb || !yb || xb->size() != 32 || yb->size() != 32) return nullptr;
  const std::string punkt = std::string(1, '\x04') + *xb + *yb;  // uncompressed point
  Bld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, punkt.data(), punkt.size())) {
    return nullptr;
  }
  // EVP_PKEY_fromdata checks that the point lies on the curve.
  return AusParams("EC", bld.get());
}

bool Pruefe(EVP_PKEY* k, std::string_view daten, std::string_view signatur) {
  MdCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, k) <= 0) return false;
  if (EVP_PKEY_is_a(k, "RSA")) {
    EVP_PKEY_CTX* pctx = EVP_MD_CTX_get_pkey_ctx(md.get());
    if (pctx == nullptr || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) return false;
  }
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signatur.data()), signatur.size(),
                          reinterpret_cast<const unsigned char*>(daten.data()), daten.size()) == 1;
}

// ES256 signs as r || s (32 bytes each); OpenSSL checks DER.
std::optional<std::string> EcDer(std::string_view rs) {
  if (rs.size() != 64) return std::nullopt;
  Sig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0) return std::nullopt;
  std::string aus(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return aus;
}

}  // namespace

std::string PkceChallenge(std::string_view verifier) { return Base64Url(Sha256(verifier)); }

Ergebnis<std::vector<Schluessel>> LiesJwks(std::string_view dokument) {
  auto w = json::Parse(dokument);
  const json::Wert* keys = w ? Member(*w, "keys") : nullptr;
  if (keys == nullptr || keys->art != json::Wert::Art::Feld) {
    return Fehlschlag("der Schlüsselsatz (JWKS) des Anbieters ist kein Objekt mit \"keys\"");
  }
  std::vector<Schluessel> aus;
  for (const json::Wert& jwk : keys->elemente) {
    const auto use = TextMember(jwk, "use");
    if (use && *use != "sig") continue;
    const auto kty = TextMember(jwk, "kty");
    const auto alg = TextMember(jwk, "alg");
    Schluessel s;
    s.Kid = TextMember(jwk, "kid").value_or("");
    if (kty == "RSA" && (!alg || *alg == "RS256")) {
      s.Alg = "RS256";
      s.Pkey = RsaSchluessel(jwk);
    } else if (kty == "EC" && (!alg || *alg == "ES256")) {
      s.Alg = "ES256";
      s.Pkey = EcSchluessel(jwk);
    }
    if (s.Pkey) aus.push_back(std::move(s));
  }
  return aus;
}

Ergebnis<Identitaet> PruefeIdToken(std::string_view token, const std::vector<Schluessel>& schluessel,
                                   const Erwartung& e, std::string_view rollenClaim) {
  if (token.size() > 64 * 1024) return Ungueltig("zu lang");
  const auto p1 = token.find('.');
  const auto p2 = p1 == std::string_view::npos ? p1 : token.find('.', p1 + 1);
  if (p2 == std::string_view::npos || token.find('.', p2 + 1) != std::string_view::npos) {
    return Ungueltig("keine JWS-Kompaktform (drei Teile)");
  }
  const auto kopfText = AusBase64Url(token.substr(0, p1));
  const auto inhaltText = AusBase64Url(token.substr(p1 + 1, p2 - p1 - 1));
  const auto signatur = AusBase64Url(token.substr(p2 + 1));
  if (!kopfText || !inhaltText || !signatur) return Ungueltig("kein base64url");
  auto kopf = json::Parse(*kopfText);
  if (!kopf || kopf->art != json::Wert::Art::Objekt) return Ungueltig("Kopf ist kein JSON-Objekt");
  const auto alg = TextMember(*kopf, "alg");
  if (!alg || (*alg != "RS256" && *alg != "ES256")) {
    return Ungueltig("Verfahren „" + text::Saeubere(alg.value_or("")) + "“ nicht erlaubt (nur RS256, ES256)");
  }
  if (Member(*kopf, "crit") != nullptr) return Ungueltig("unbekannte kritische Kopffelder");
  const auto kid = TextMember(*kopf, "kid");

  // The key: by its id; without one, the only key of that kind.
  const Schluessel* k = nullptr;
  int passend = 0;
  for (const Schluessel& s : schluessel) {
    if (s.Alg != *alg) continue;
    if (kid ? s.Kid == *kid : true) {
      k = &s;
      ++passend;
    }
  }
  if (k == nullptr || (!kid && passend != 1)) {
    return Fehlschlag(Fehler::MitUrsache(
        "ID-Token ungültig: kein " + *alg + "-Schlüssel " + (kid ? "„" + text::Saeubere(*kid) + "“ " : std::string()) +
            "im Schlüsselsatz des Anbieters",
        ErrSchluesselUnbekannt));
  }
  std::string sig = *signatur;
  if (*alg == "ES256") {
    auto der = EcDer(sig);
    if (!der) return Ungueltig("ES256-Signatur hat nicht 64 Bytes");
    sig = std::move(*der);
  }
  if (!Pruefe(k->Pkey.get(), token.substr(0, p2), sig)) return Ungueltig("Signatur falsch");

  // Only now the claims: nothing of an unchecked token is read.
  auto inhalt = json::Parse(*inhaltText);
  if (!inhalt || inhalt->art != json::Wert::Art::Objekt) return Ungueltig("Inhalt ist kein JSON-Objekt");
  if (TextMember(*inhalt, "iss") != e.Aussteller) return Ungueltig("falscher Aussteller (iss)");
  const json::Wert* aud = Member(*inhalt, "aud");
  std::vector<std::string> publikum;
  if (aud != nullptr && aud->art == json::Wert::Art::Text) publikum.push_back(aud->text);
  if (aud != nullptr && aud->art == json::Wert::Art::Feld) {
    for (const auto& a : aud->elemente) {
      if (a.art == json::Wert::Art::Text) publikum.push_back(a.text);
    }
  }
  if (std::find(publikum.begin(), publikum.end(), e.KlientId) == publikum.end()) {
    return Ungueltig("nicht für diese Anwendung ausgestellt (aud)");
  }
  const auto azp = TextMember(*inhalt, "azp");
  if ((publikum.size() > 1 || azp) && azp != e.KlientId) return Ungueltig("falscher autorisierter Empfänger (azp)");
  const auto exp = ZahlMember(*inhalt, "exp");
  if (!exp) return Ungueltig("Ablaufzeit (exp) fehlt");
  if (*exp + e.Spielraum <= e.Jetzt) return Ungueltig("abgelaufen (exp)");
  const auto iat = ZahlMember(*inhalt, "iat");
  if (!iat) return Ungueltig("Ausstellungszeit (iat) fehlt");
  if (*iat - e.Spielraum > e.Jetzt) return Ungueltig("in der Zukunft ausgestellt (iat)");
  if (const auto nbf = ZahlMember(*inhalt, "nbf"); nbf && *nbf - e.Spielraum > e.Jetzt) {
    return Ungueltig("noch nicht gültig (nbf)");
  }
  const auto nonce = TextMember(*inhalt, "nonce");
  if (e.Nonce.empty() || !nonce || *nonce != e.Nonce) return Ungueltig("falsche Nonce");
  const auto sub = TextMember(*inhalt, "sub");
  if (!sub || sub->empty() || sub->size() > 255) return Ungueltig("Subjekt (sub) fehlt");

  Identitaet id;
  id.Subjekt = *sub;
  for (const char* n : {"preferred_username", "name", "email"}) {
    if (auto t = TextMember(*inhalt, n); t && !t->empty()) {
      id.Anzeigename = text::Saeubere(*t);
      break;
    }
  }
  if (!rollenClaim.empty()) {
    if (const json::Wert* r = Member(*inhalt, rollenClaim)) {
      if (r->art == json::Wert::Art::Text) id.Gruppen.push_back(r->text);
      if (r->art == json::Wert::Art::Feld) {
        for (const auto& g : r->elemente) {
          if (g.art == json::Wert::Art::Text) id.Gruppen.push_back(g.text);
        }
      }
    }
  }
  return id;
}

std::optional<Rolle> RolleFuer(const Identitaet& i, const Rollenzuordnung& z, std::optional<Rolle> nachSubjekt) {
  auto hat = [&](const std::vector<std::string>& werte) {
    return std::any_of(i.Gruppen.begin(), i.Gruppen.end(),
                       [&](const std::string& g) { return std::find(werte.begin(), werte.end(), g) != werte.end(); });
  };
  if (hat(z.Verwalter)) return Rolle::Verwalter;
  if (hat(z.Leser)) return Rolle::Leser;
  return nachSubjekt;
}

std::string Benutzername(std::string_view subjekt) {
  const std::string name = "sso:" + std::string(subjekt);
  if (!subjekt.empty() && subjekt.size() <= 60 && Stelle::PruefeBenutzername(name)) return name;
  return "sso:" + Sha256Hex(subjekt).substr(0, 32);
}

}  // namespace trovik::stelle::oidc
