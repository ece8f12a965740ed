#include "stelle/netz/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace trovik::netz {

namespace ssl = boost::asio::ssl;

namespace {

// Reads the whole file to tell "cannot read" from "not PEM" in the error.
Ergebnis<void> Lesbar(const std::string& pfad, std::string_view was) {
  if (pfad.empty()) return Fehlschlag(std::string(was) + " fehlt: kein Pfad angegeben");
  std::ifstream f(pfad, std::ios::binary);
  if (!f) {
    return Fehlschlag(std::string(was) + " " + pfad + " nicht lesbar: " + std::strerror(errno));
  }
  return {};
}

}  // namespace

Ergebnis<void> LadeTls(ssl::context& k, const Einstellungen& e) {
  // TLS 1.2 is the least: every Windows 10 client speaks it, and 1.0/1.1
  // are broken. For 1.2 only forward-secret AEAD suites; 1.3 keeps
  // OpenSSL's own (all of them modern).
  k.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use |
                ssl::context::no_compression);
  SSL_CTX* c = k.native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
  // The server's order decides, and it is ours: a system configuration
  // that puts P-384 first costs several times the CPU per handshake.
  SSL_CTX_set_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set1_groups_list(c, kTlsGruppen) != 1) {
    return Fehlschlag(std::string("TLS-Gruppen ") + kTlsGruppen + " nicht verfügbar");
  }
  // Resumption through tickets only (WinHTTP and libcurl send them back):
  // a server-side cache would hold one entry per agent and is swept
  // through whole every 255 connections.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // One ticket per TLS 1.3 handshake, not OpenSSL's two: a client resumes
  // one connection at a time and gets a fresh ticket with each, and every
  // ticket costs the server its encryption and a record to write.
  SSL_CTX_set_num_tickets(c, 1);
  if (SSL_CTX_set_cipher_list(c,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    return Fehlschlag("TLS-Verschlüsselungsverfahren nicht verfügbar");
  }
  if (auto r = Lesbar(e.ZertifikatPem, "Zertifikatsdatei"); !r) return r;
  if (auto r = Lesbar(e.SchluesselPem, "Schlüsseldatei"); !r) return r;
  boost::system::error_code ec;
  k.use_certificate_chain_file(e.ZertifikatPem, ec);
  if (ec) {
    return Fehlschlag("Zertifikatsdatei " + e.ZertifikatPem + " enthält kein gültiges Zertifikat (PEM): " +
                      ec.message());
  }
  k.use_private_key_file(e.SchluesselPem, ssl::context::pem, ec);
  if (ec && ec.category() == boost::asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
    return Fehlschlag("Schlüssel in " + e.SchluesselPem + " passt nicht zum Zertifikat in " +
                      e.ZertifikatPem);
  }
  if (ec) {
    return Fehlschlag("Schlüsseldatei " + e.SchluesselPem +
                      " enthält keinen gültigen privaten Schlüssel (PEM, ohne Passwort): " + ec.message());
  }
  if (SSL_CTX_check_private_key(c) != 1) {
    return Fehlschlag("Schlüssel in " + e.SchluesselPem + " passt nicht zum Zertifikat in " +
                      e.ZertifikatPem);
  }
  return {};
}


}  // namespace trovik::netz
