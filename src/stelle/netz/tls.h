// The office's TLS policy, in one place for both listeners: TLS 1.2 or
// newer, forward-secret AEAD suites, key exchange over X25519 then P-256
// whatever the machine's OpenSSL configuration prefers, tickets instead of
// a session cache, the certificate and key checked to belong together.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/ssl/context.hpp>
#pragma GCC diagnostic pop

#include "gemeinsam/kern/fehler.h"
#include "stelle/netz/server.h"

namespace trovik::netz {

// The groups the office offers and accepts for the key exchange, in order
// of preference; Windows' clients offer X25519 first.
inline constexpr const char* kTlsGruppen = "X25519:P-256";

// Sets the policy on `k` and loads e.ZertifikatPem and e.SchluesselPem.
// Errors name the file and what is wrong with it.
Ergebnis<void> LadeTls(boost::asio::ssl::context& k, const Einstellungen& e);

}  // namespace trovik::netz
