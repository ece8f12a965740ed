// A small blocking HTTPS client for the server's tests: raw sockets and
// OpenSSL, so that a test can send half a header, pin the TLS version or
// hold a connection open without a request.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "stelle/netz/server.h"

namespace trovik::netz::test {

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command in a fresh temporary folder (removed by the destructor).
struct Zertifikate {
  static Zertifikate& Gemeinsam();  // one set per test program
  Zertifikate();
  ~Zertifikate();
  std::string ordner;
  std::string ca;          // CA certificate (PEM)
  std::string kette;       // server certificate (PEM)
  std::string schluessel;  // its key (PEM)
};

struct RohAntwort {
  int status = 0;
  Kopfzeilen kopf;
  std::string koerper;
};

struct Optionen {
  bool tls = true;
  int tlsVersion = 0;        // 0: OpenSSL's defaults; else exactly this (TLS1_1_VERSION, …)
  int wartezeitMs = 10000;   // each read and write
  std::string quelle = "";   // local IPv4 address to send from (any of 127/8 reaches the server); "": the system's choice
  std::string gruppen = "";  // key-exchange groups offered, in order ("P-384:X25519"); "": OpenSSL's defaults
};

class Verbindung {
 public:
  // Connects and, with TLS, completes the handshake (checked against the CA).
  static Ergebnis<std::unique_ptr<Verbindung>> Oeffne(std::uint16_t port, const Optionen& o = {});
  ~Verbindung();

  bool Sende(std::string_view daten);
  // One answer (Content-Length framed, no body after HEAD); nullopt on end
  // of stream or error.
  std::optional<RohAntwort> Lies(bool aufHead = false);
  // True when the server ends the connection (end of stream or reset)
  // before the read deadline; false when it is still open then.
  bool WirdGeschlossen();
  // The key-exchange group the handshake settled on ("x25519", "secp256r1").
  std::string Gruppe() const;

  // Convenience: one request with Host and Content-Length.
  std::optional<RohAntwort> Frage(std::string_view methode, std::string_view ziel,
                                  std::string_view koerper = "", std::string_view kopf = "");

 private:
  Verbindung() = default;
  long LiesRoh(char* p, std::size_t n, bool* zeitAbgelaufen);
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string rest_;
};

}  // namespace trovik::netz::test
