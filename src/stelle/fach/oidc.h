// Sign-in through an OpenID Connect provider: the decisions, without HTTP.
//
// The ID token is a JWS in compact form (header.payload.signature, each
// base64url). Its signature is checked with OpenSSL against the provider's
// JWKS (RS256 with an RSA key of at least 2048 bits, ES256 with a P-256
// key; the header's "alg" must fit the key's type and the key's own "alg",
// so no token chooses its own way to be checked), then its claims: "iss"
// is the issuer, "aud" names the client (and with several audiences "azp"
// is the client), "exp" lies ahead, "iat" not ahead, "nonce" is the one
// this sign-in sent. A minute of clock skew is allowed both ways.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/modell.h"

namespace trovik::stelle::oidc {

// The token names a key id the key set lacks: fetch the JWKS again (the
// provider may have rotated its keys), then check once more.
extern const Fehler ErrSchluesselUnbekannt;
// Any other fault of the token; the text says which in German.
extern const Fehler ErrTokenUngueltig;

// base64url of tokens and keys: Base64Url and AusBase64Url (geheimnis.h).

// PKCE (RFC 7636, S256): the challenge of a verifier.
std::string PkceChallenge(std::string_view verifier);

struct Schluessel {
  std::string Kid;
  std::string Alg;                     // "RS256" or "ES256": what it checks
  std::shared_ptr<EVP_PKEY> Pkey;
};

// The usable keys of a JWKS document: RSA and EC P-256 keys meant for
// signatures ("use" absent or "sig"); others are skipped. Fails when the
// document is no JWKS.
Ergebnis<std::vector<Schluessel>> LiesJwks(std::string_view json);

struct Erwartung {
  std::string Aussteller;
  std::string KlientId;
  std::string Nonce;
  Zeit Jetzt = 0;
  Zeit Spielraum = 60;
};

struct Identitaet {
  std::string Subjekt;
  std::string Anzeigename;             // "preferred_username", else "name", else "email", else ""
  std::vector<std::string> Gruppen;    // the role claim's values (a text or an array of texts)
};

// Checks the ID token and returns who signed in, with the values of the
// claim `rollenClaim` ("" for none).
Ergebnis<Identitaet> PruefeIdToken(std::string_view token, const std::vector<Schluessel>& schluessel,
                                   const Erwartung& e, std::string_view rollenClaim);

// Which values of the role claim give which role.
struct Rollenzuordnung {
  std::vector<std::string> Verwalter;
  std::vector<std::string> Leser;
};

// The role of a signed-in person: from the claim (administrator wins over
// reader), else the one the person was added with by subject; none: no
// access.
std::optional<Rolle> RolleFuer(const Identitaet& i, const Rollenzuordnung& z, std::optional<Rolle> nachSubjekt);

// The pages' user name for a signed-in person: "sso:" and the subject when
// that makes a valid user name, else "sso:" and the first 32 hex digits of
// the subject's SHA-256. Should a local user have that name, the sign-in is
// refused (ApiSpeicher::SetzeOidcBenutzer leaves local users alone).
std::string Benutzername(std::string_view subjekt);

}  // namespace trovik::stelle::oidc
