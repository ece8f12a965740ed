// The HTTP transport under the agent-office client: one interface, libcurl
// in the Linux build and WinHTTP in the Windows build. The client's logic
// (headers, status, JSON) sits above it in melder.cpp and is the same on
// both.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/kontext.h"
#include "agent/melder/melder.h"

namespace trovik::melder {

// Kinds of transport failure. A transport error wraps one of these, so that
// tests (and a curious caller) can tell them apart on both transports.
extern const Fehler ErrAbgebrochen;   // the context was cancelled
extern const Fehler ErrZeit;          // a time limit or the context's deadline passed
extern const Fehler ErrTLS;           // handshake failed, certificate or name refused
extern const Fehler ErrVerbindung;    // name resolution or connection failed, connection lost
extern const Fehler ErrProxy;         // the proxy variable cannot be used

// Answers are read to at most this many bytes (after unpacking gzip); the
// rest is dropped without an error.
inline constexpr std::size_t kKoerperGrenze = 8u << 20;

// The proxy chosen for the agent office from the environment.
struct Proxy {
  std::string host;      // host name or IP address, without brackets
  std::string port;      // digits
  std::string benutzer;  // decoded user information, if any
  std::string passwort;
};

// Reads a variable of the environment ("" when unset).
using Umgebung = std::function<std::string(std::string_view)>;
std::string ProzessUmgebung(std::string_view name);

// The proxy for requests to `basis` (an address that PruefeURL accepted):
// HTTPS_PROXY for https and HTTP_PROXY for http, then NO_PROXY, each in upper
// or lower case (upper case first). None when no proxy applies; an error
// when the variable names something the transports cannot use.
Ergebnis<std::optional<Proxy>> WaehleProxy(std::string_view basis, const Umgebung& umgebung);

// Namensziel (melder.h) with the environment given.
std::string Namensziel(std::string_view basis, const Umgebung& umgebung);

struct HttpAnfrage {
  std::string_view methode;
  std::string_view pfad;                 // appended to the base address
  std::vector<std::pair<std::string, std::string>> kopf;
  const std::string* koerper = nullptr;  // none: no body
};

struct HttpAntwort {
  int status = 0;
  std::string koerper;  // at most kKoerperGrenze bytes, unpacked
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request and reads its answer; no redirect is followed.
  virtual Ergebnis<HttpAntwort> Sende(const Kontext& k, const HttpAnfrage& a) = 0;
};

// The platform's transport for one base address. `proxy` is the result of
// WaehleProxy; an error there fails every request.
std::unique_ptr<Transport> NeuerTransport(std::string basis,
                                          Ergebnis<std::optional<Proxy>> proxy,
                                          const Einstellungen& einstellungen);

}  // namespace trovik::melder

namespace trovik::melder {

// Watches the phases of one exchange against the time limits and the
// context: name resolution and connect, TLS handshake, the wait for the
// response headers, and the whole exchange.
class Fristen {
 public:
  Fristen(const Einstellungen& e, const Kontext& k);

  void TcpFertig(Uhr::time_point t);
  void TlsFertig(Uhr::time_point t);
  void Gesendet(Uhr::time_point t);
  void KopfDa(Uhr::time_point t);

  // The error for the first limit that has passed, or for a cancelled
  // context; none while everything is in time.
  std::optional<Fehler> Pruefe(Uhr::time_point jetzt) const;

  // When the next limit falls due (the context's deadline included).
  Uhr::time_point Naechste() const;

  Uhr::time_point Start() const { return start_; }

 private:
  const Einstellungen& e_;
  const Kontext& k_;
  Uhr::time_point start_;
  std::optional<Uhr::time_point> tcp_, tls_, gesendet_, kopf_;
};

// The error of a cancelled context: ErrZeit for a passed deadline,
// ErrAbgebrochen otherwise.
Fehler AbbruchFehler(const Kontext& k);

// kind: detail, wrapping the kind.
Fehler TransportFehler(const Fehler& art, std::string_view detail);

// Whose credentials answer a proxy's 407.
enum class ProxyKonto {
  Keins,    // none can: the address names no user and the system has none to give
  Adresse,  // the user and password from the proxy address
  Rechner,  // the logged-on account's own (for the service: the computer account)
};

// The schemes a proxy may offer, as bits (WinHTTP's WINHTTP_AUTH_SCHEME_*
// values, checked against them in the Windows build).
namespace proxy_schema {
inline constexpr unsigned kBasic = 0x01;
inline constexpr unsigned kNtlm = 0x02;
inline constexpr unsigned kDigest = 0x08;
inline constexpr unsigned kNegotiate = 0x10;
}  // namespace proxy_schema

struct ProxyAntwort {
  unsigned schema = 0;  // one of proxy_schema
  ProxyKonto konto = ProxyKonto::Keins;
  bool operator==(const ProxyAntwort&) const = default;
};

// The schemes a transport can answer with the login from the proxy address,
// and with the account's own credentials.
struct ProxyKoennen {
  unsigned adresse = 0;
  unsigned system = 0;
};

// WinHTTP: all three with a login; Negotiate and NTLM with the account's
// own credentials (WinHttpSetCredentials without user name and password).
inline constexpr ProxyKoennen kWinHttpKoennen{
    proxy_schema::kNegotiate | proxy_schema::kNtlm | proxy_schema::kBasic,
    proxy_schema::kNegotiate | proxy_schema::kNtlm};

// libcurl: NTLM (when built with it) and Basic with a login. Its Negotiate
// goes through GSS-API, which takes a Kerberos ticket of the user, never the
// password given to it, so it cannot carry the address's login; and a Linux
// process has no account of the machine to offer.
ProxyKoennen CurlKoennen(bool ntlm);

// How to answer a proxy's 407 that offers `angeboten` (bits of proxy_schema):
// with a login in the proxy address the strongest offered scheme that can
// carry it (Negotiate, NTLM, Basic); without one, where the transport can,
// Negotiate or NTLM with the account's own credentials. Basic never carries
// the machine's credentials. An ErrProxy error when nothing fits; it names
// neither user nor password.
Ergebnis<ProxyAntwort> WaehleProxyAntwort(unsigned angeboten, bool mitAnmeldung,
                                          const ProxyKoennen& koennen);

// A proxy that still answers 407 after it was answered with the credentials
// of `konto` (Keins: it was not answered). An ErrProxy; it names neither
// user nor password.
Fehler ProxyAnmeldungFehler(ProxyKonto konto);

// An ErrTLS error whose text puts the reason (WinHttpTlsGrund,
// OpenSslTlsGrund) before the transport's own words.
Fehler TlsFehler(std::string_view grund, std::string_view detail);

}  // namespace trovik::melder
