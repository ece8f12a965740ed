// The ID token's checks as a table: keys made and tokens signed at test
// time with OpenSSL, then every way a token can be wrong.
#include "stelle/fach/oidc.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

#include "gemeinsam/kern/json.h"
#include "stelle/fach/geheimnis.h"

namespace trovik::stelle::oidc {
namespace {

using Pkey = std::shared_ptr<EVP_PKEY>;

Pkey Rsa(unsigned bits = 2048) { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits}), EVP_PKEY_free); }
Pkey Ec() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free); }

std::string Bn(EVP_PKEY* k, const char* name) {
  BIGNUM* b = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(k, name, &b), 1);
  std::string s(static_cast<std::size_t>(BN_num_bytes(b)), '\0');
  BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
  BN_free(b);
  return s;
}

// The public half as a JWK.
std::string Jwk(EVP_PKEY* k, const std::string& kid, const std::string& extra = "") {
  if (EVP_PKEY_is_a(k, "RSA")) {
    return R"({"kty":"RSA","kid":")" + kid + R"(","n":")" + Base64Url(Bn(k, OSSL_PKEY_PARAM_RSA_N)) + R"(","e":")" +
           Base64Url(Bn(k, OSSL_PKEY_PARAM_RSA_E)) + "\"" + extra + "}";
  }
  unsigned char punkt[65];
  std::size_t n = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, punkt, sizeof punkt, &n), 1);
  EXPECT_EQ(n, 65u);
  const std::string p(reinterpret_cast<char*>(punkt), n);
  return R"({"kty":"EC","crv":"P-256","kid":")" + kid + R"(","x":")" + Base64Url(p.substr(1, 32)) + R"(","y":")" +
         Base64Url(p.substr(33, 32)) + "\"" + extra + "}";
}

std::string Signiere(EVP_PKEY* k, std::string_view daten) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, k), 1);
  std::size_t n = 0;
  EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(daten.data()), daten.size());
  std::string sig(n, '\0');
  EXPECT_EQ(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                           reinterpret_cast<const unsigned char*>(daten.data()), daten.size()),
            1);
  sig.resize(n);
  if (!EVP_PKEY_is_a(k, "EC")) return sig;
  // DER to r || s.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  std::string rs(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(s), reinterpret_cast<unsigned char*>(rs.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(s), reinterpret_cast<unsigned char*>(rs.data()) + 32, 32);
  ECDSA_SIG_free(s);
  return rs;
}

std::string Token(EVP_PKEY* k, const std::string& kopf, const std::string& inhalt) {
  const std::string daten = Base64Url(kopf) + "." + Base64Url(inhalt);
  return daten + "." + Base64Url(Signiere(k, daten));
}

constexpr Zeit kJetzt = 1'780'000'000;
const std::string kIss = "https://idp.example/";

std::string Inhalt(const std::string& aenderung = "") {
  // Later members win, so a case appends what it changes.
  std::string s = R"({"iss":")" + kIss + R"(","aud":"stelle","sub":"u-17","exp":)" + std::to_string(kJetzt + 300) +
                  R"(,"iat":)" + std::to_string(kJetzt - 10) +
                  R"(,"nonce":"n-1","preferred_username":"erika","groups":["inventur-admins","alle"])";
  return s + aenderung + "}";
}

class IdToken : public ::testing::Test {
 protected:
  void SetUp() override {
    rsa_ = Rsa();
    ec_ = Ec();
    fremd_ = Rsa();
    auto s = LiesJwks(R"({"keys":[)" + Jwk(rsa_.get(), "r1", R"(,"use":"sig","alg":"RS256")") + "," +
                      Jwk(ec_.get(), "e1") + "," + Jwk(Rsa().get(), "enc", R"(,"use":"enc")") + R"(,{"kty":"oct","k":"AAAA"}]})");
    ASSERT_TRUE(s) << s.error().Text();
    satz_ = *s;
  }
  Erwartung E() const { return Erwartung{kIss, "stelle", "n-1", kJetzt, 60}; }
  Pkey rsa_, ec_, fremd_;
  std::vector<Schluessel> satz_;
};

TEST_F(IdToken, JwksKeepsOnlySignatureKeysOfKnownKinds) {
  ASSERT_EQ(satz_.size(), 2u);
  EXPECT_EQ(satz_[0].Kid, "r1");
  EXPECT_EQ(satz_[0].Alg, "RS256");
  EXPECT_EQ(satz_[1].Alg, "ES256");
  // Too short an RSA key, a point off the curve, another curve: skipped.
  const std::string kurz = Jwk(Rsa(1024).get(), "kurz");
  auto s = LiesJwks(R"({"keys":[)" + kurz +
                    R"(,{"kty":"EC","crv":"P-256","x":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","y":"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},)"
                    R"({"kty":"EC","crv":"P-384","x":"AA","y":"AA"}]})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->empty());
  for (const char* kaputt : {"", "[]", R"({"keys":{}})", "{\"keys\":[1,", "null"}) EXPECT_FALSE(LiesJwks(kaputt)) << kaputt;
}

TEST_F(IdToken, GoodTokensOfBothKindsPass) {
  for (const auto& [k, kopf] : {std::pair{rsa_, R"({"alg":"RS256","kid":"r1","typ":"JWT"})"},
                                 std::pair{ec_, R"({"alg":"ES256","kid":"e1"})"}}) {
    auto i = PruefeIdToken(Token(k.get(), kopf, Inhalt()), satz_, E(), "groups");
    ASSERT_TRUE(i) << i.error().Text();
    EXPECT_EQ(i->Subjekt, "u-17");
    EXPECT_EQ(i->Anzeigename, "erika");
    EXPECT_EQ(i->Gruppen, (std::vector<std::string>{"inventur-admins", "alle"}));
  }
  // Without a kid: the only key of that kind; a group claim as one text;
  // an audience list with the client as azp; skew within the minute.
  auto i = PruefeIdToken(Token(ec_.get(), R"({"alg":"ES256"})",
                               Inhalt(R"(,"groups":"leser","aud":["stelle","andere"],"azp":"stelle","exp":)" +
                                      std::to_string(kJetzt - 30) + R"(,"iat":)" + std::to_string(kJetzt + 30))),
                         satz_, E(), "groups");
  ASSERT_TRUE(i) << i.error().Text();
  EXPECT_EQ(i->Gruppen, std::vector<std::string>{"leser"});
}

TEST_F(IdToken, EveryFaultIsRefused) {
  const std::string rs = R"({"alg":"RS256","kid":"r1"})";
  const std::string gut = Token(rsa_.get(), rs, Inhalt());
  const std::string kopfTeil = gut.substr(0, gut.find('.'));
  const std::string sigTeil = gut.substr(gut.rfind('.') + 1);
  auto mitInhalt = [&](const std::string& inhalt) { return kopfTeil + "." + Base64Url(inhalt) + "." + sigTeil; };
  struct Fall {
    const char* was;
    std::string token;
    const Fehler& fehler;
    const char* text;
  };
  const Fall faelle[] = {
      {"payload changed after signing", mitInhalt(Inhalt(R"(,"groups":["inventur-admins"],"sub":"u-1")")),
       ErrTokenUngueltig, "Signatur falsch"},
      {"signed by a key not in the set", Token(fremd_.get(), rs, Inhalt()), ErrTokenUngueltig, "Signatur falsch"},
      {"alg none", Base64Url(R"({"alg":"none"})") + "." + Base64Url(Inhalt()) + ".", ErrTokenUngueltig, "„none“ nicht erlaubt"},
      {"HS256 with the public key as secret", Base64Url(R"({"alg":"HS256","kid":"r1"})") + "." + Base64Url(Inhalt()) + "." + sigTeil,
       ErrTokenUngueltig, "„HS256“ nicht erlaubt"},
      {"RS256 header on the EC key's id", Token(ec_.get(), R"({"alg":"RS256","kid":"e1"})", Inhalt()),
       ErrSchluesselUnbekannt, "kein RS256-Schlüssel „e1“"},
      {"ES256 header on the RSA key's id", Token(rsa_.get(), R"({"alg":"ES256","kid":"r1"})", Inhalt()),
       ErrSchluesselUnbekannt, "kein ES256-Schlüssel"},
      {"unknown kid", Token(rsa_.get(), R"({"alg":"RS256","kid":"neu"})", Inhalt()), ErrSchluesselUnbekannt, "„neu“"},
      {"crit header", Token(rsa_.get(), R"({"alg":"RS256","kid":"r1","crit":["b64"],"b64":false})", Inhalt()),
       ErrTokenUngueltig, "kritische"},
      {"wrong issuer", Token(rsa_.get(), rs, Inhalt(R"(,"iss":"https://idp.example")")), ErrTokenUngueltig, "(iss)"},
      {"wrong audience", Token(rsa_.get(), rs, Inhalt(R"(,"aud":"andere")")), ErrTokenUngueltig, "(aud)"},
      {"audience list without azp", Token(rsa_.get(), rs, Inhalt(R"(,"aud":["stelle","andere"])")), ErrTokenUngueltig, "(azp)"},
      {"azp of another client", Token(rsa_.get(), rs, Inhalt(R"(,"azp":"andere")")), ErrTokenUngueltig, "(azp)"},
      {"expired beyond the skew", Token(rsa_.get(), rs, Inhalt(R"(,"exp":)" + std::to_string(kJetzt - 60))),
       ErrTokenUngueltig, "abgelaufen"},
      {"exp as text", Token(rsa_.get(), rs, Inhalt(R"(,"exp":"1780000300")")), ErrTokenUngueltig, "(exp) fehlt"},
      {"issued in the future", Token(rsa_.get(), rs, Inhalt(R"(,"iat":)" + std::to_string(kJetzt + 61))),
       ErrTokenUngueltig, "(iat)"},
      {"not yet valid", Token(rsa_.get(), rs, Inhalt(R"(,"nbf":)" + std::to_string(kJetzt + 120))), ErrTokenUngueltig, "(nbf)"},
      {"wrong nonce", Token(rsa_.get(), rs, Inhalt(R"(,"nonce":"n-2")")), ErrTokenUngueltig, "Nonce"},
      {"no nonce", Token(rsa_.get(), rs, Inhalt(R"(,"nonce":null)")), ErrTokenUngueltig, "Nonce"},
      {"no subject", Token(rsa_.get(), rs, Inhalt(R"(,"sub":"")")), ErrTokenUngueltig, "(sub)"},
      {"two parts", kopfTeil + "." + Base64Url(Inhalt()), ErrTokenUngueltig, "drei Teile"},
      {"four parts", gut + ".x", ErrTokenUngueltig, "drei Teile"},
      {"padding", gut + "=", ErrTokenUngueltig, "base64url"},
      {"standard base64", kopfTeil + "+." + Base64Url(Inhalt()) + "." + sigTeil, ErrTokenUngueltig, "base64url"},
      {"header no object", Base64Url("[1]") + "." + Base64Url(Inhalt()) + "." + sigTeil, ErrTokenUngueltig, "Kopf"},
      {"ES256 signature of 63 bytes",
       [&] {
         std::string t = Token(ec_.get(), R"({"alg":"ES256","kid":"e1"})", Inhalt());
         auto s = *AusBase64Url(t.substr(t.rfind('.') + 1));
         return t.substr(0, t.rfind('.') + 1) + Base64Url(s.substr(1));
       }(),
       ErrTokenUngueltig, "64 Bytes"},
      {"payload no JSON", [&] {
         const std::string d = Base64Url(rs) + "." + Base64Url("kein json");
         return d + "." + Base64Url(Signiere(rsa_.get(), d));
       }(), ErrTokenUngueltig, "kein JSON-Objekt"},
  };
  for (const Fall& f : faelle) {
    auto i = PruefeIdToken(f.token, satz_, E(), "groups");
    ASSERT_FALSE(i) << f.was;
    EXPECT_TRUE(i.error().Ist(f.fehler)) << f.was << ": " << i.error().Text();
    EXPECT_NE(i.error().Text().find(f.text), std::string::npos) << f.was << ": " << i.error().Text();
  }
  // The expectation's own nonce must be set: an empty one matches nothing.
  Erwartung ohne = E();
  ohne.Nonce = "";
  EXPECT_FALSE(PruefeIdToken(Token(rsa_.get(), rs, Inhalt(R"(,"nonce":"")")), satz_, ohne, ""));
}

// base64url itself is tested with the office's secrets (geheimnis_test).
TEST(Oidc, Pkce) {
  // RFC 7636, appendix B.
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Oidc, RoleFromClaimThenSubject) {
  const Rollenzuordnung z{{"inventur-admins"}, {"inventur-leser", "alle"}};
  struct Fall {
    std::vector<std::string> gruppen;
    std::optional<Rolle> nachSubjekt;
    std::optional<Rolle> rolle;
  };
  const Fall faelle[] = {
      {{"alle", "inventur-admins"}, std::nullopt, Rolle::Verwalter},
      {{"alle"}, Rolle::Verwalter, Rolle::Leser},  // the claim decides when it names a role
      {{"fremd"}, Rolle::Verwalter, Rolle::Verwalter},
      {{}, Rolle::Leser, Rolle::Leser},
      {{"fremd", "Inventur-Admins"}, std::nullopt, std::nullopt},
  };
  for (const Fall& f : faelle) {
    Identitaet i;
    i.Gruppen = f.gruppen;
    EXPECT_EQ(RolleFuer(i, z, f.nachSubjekt), f.rolle) << ::testing::PrintToString(f.gruppen);
  }
  EXPECT_EQ(Benutzername("u-17"), "sso:u-17");
  EXPECT_EQ(Benutzername("mit leer").size(), 36u);
  EXPECT_EQ(Benutzername("u\xE2\x80\xAE" "17").size(), 36u);  // U+202E turns the name round on screen
  EXPECT_EQ(Benutzername(std::string(61, 'a')).size(), 36u);
}

}  // namespace
}  // namespace trovik::stelle::oidc
