// Secrets and identifiers of the office.
//
// Keys and tokens are 256 random bits from OpenSSL's generator, written as
// base64url without padding (43 characters) so they fit in a header and a
// command line as they are; the pages' cookies carry the same 256 bits as
// 64 hex digits. The office keeps only their SHA-256 and finds them through
// that hash, so a secret is never compared byte by byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"

namespace trovik::stelle {

enum class Kodierung { Base64Url, Hex };

// 32 random bytes, base64url (43 characters) or lower-case hex (64). Fails
// only when the generator does.
Ergebnis<std::string> NeuesGeheimnis(Kodierung k = Kodierung::Base64Url);

// A public identifier: the prefix ("k-" keys, "a-" jobs, "g-" devices) and
// 96 random bits as lower-case hex. Unguessable, but not a secret.
Ergebnis<std::string> NeueKennung(std::string_view praefix);

// SHA-256 of the bytes: the 32 bytes, or lower-case hex (64 characters).
std::string Sha256(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// The bytes as lower-case hex.
std::string Hex(std::string_view bytes);

// base64url (RFC 4648, section 5) without padding: the secrets above,
// tokens and keys of OpenID Connect, PKCE challenges.
std::string Base64Url(std::string_view bytes);
// Strict: only the base64url alphabet, no padding, no length that no byte
// string has, no stray bits after the last byte (one text per byte
// string). Anything else: none.
std::optional<std::string> AusBase64Url(std::string_view text);

}  // namespace trovik::stelle
