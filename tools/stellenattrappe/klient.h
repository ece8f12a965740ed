// Test helper: scripts the running test agent office and reads what it
// received. See README.md beside this file.
//
//   auto s = test::Sitzung::Neu();            // a session of this test's own
//   ASSERT_TRUE(s) << s.error().Text();
//   s->Antworte("/agent/auftrag", {.status = 409});
//   auto melder = melder::Melder::Neu(s->Basis(), "token", s->Einstellungen());
//   ...
//   auto empfangen = s->Anfragen();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "agent/melder/melder.h"

namespace trovik::test {

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

// One scripted answer. Answers queued for a path are given in order; when
// none is left the office gives its default for the endpoint (enrolment
// {"geraet":"geraet-1","token":"token-1"}, job {"auftrag":null}, the list,
// 204 to the report).
struct Antwort {
  int status = 0;                 // 0: 200, or 302 with umleitung
  std::string koerper{};          // the body as is
  Kopfzeilen kopf{};              // further headers
  bool gzip = false;              // body gzip-compressed, Content-Encoding: gzip
  int verzoegerungMs = 0;         // wait before the status line
  int koerperVerzoegerungMs = 0;  // wait after the headers and half the body
  bool koerperAbbrechen = false;  // close after the headers and half the body
  std::string umleitung{};        // Location header
  std::int64_t uebergross = 0;    // body: valid JSON of exactly this many bytes
  bool schliessen = false;        // close the connection without an answer
  bool stueckweise = false;       // chunked transfer coding
  bool danachSchliessen = false;  // close the connection after this answer
  int anzahl = 1;                 // given this many times
  bool bleibt = false;            // given for every later request to the path
  bool koerperZuruecksetzen = false;  // reset the connection (RST) after the headers and half the body
};

// One request as the office received it.
struct Empfangen {
  std::string methode;
  std::string pfad;        // below the session: "/agent/auftrag"
  std::string vollerPfad;  // as on the request line
  std::string version;     // "HTTP/1.1"
  Kopfzeilen kopf;         // in the order sent
  std::vector<std::string> kopfRoh;  // the header lines exactly as received
  std::string koerper;
  int verbindung = 0;      // the office's number of the TCP connection
  bool tls = false;
  // Set when the connection came through the office's proxy.
  bool ueberProxy = false;
  std::string proxyMethode;  // "CONNECT", or the method of a plain request
  std::string proxyZiel;     // "127.0.0.1:4711"
  Kopfzeilen proxyKopf;      // headers the proxy saw

  // The value of a header (names without regard to case), or none.
  std::optional<std::string> Kopf(std::string_view name) const;
};

// The ports and files of the running office (from its info.json).
struct Stelle {
  int https = 0;          // the agent office (certificate for 127.0.0.1, localhost, stellenattrappe.test)
  int http = 0;           // the same in plain HTTP
  int andererHost = 0;    // certificate only for anderer.example
  int unbekannteCa = 0;   // certificate from an authority nobody trusts
  int tls11 = 0;          // offers TLS 1.1 only; 0 when the TLS library cannot
  int tls13 = 0;          // offers TLS 1.3 only (the other ports offer TLS 1.2)
  int abgelaufen = 0;     // like https, with a certificate that expired in 2020
  int proxy = 0;          // HTTP proxy (CONNECT and plain requests)
  int proxyAnmeldung = 0; // the same proxy demanding Basic login proxyBenutzer/proxyPasswort (407)
  std::string proxyBenutzer, proxyPasswort;
  int proxyNtlm = 0;      // a proxy that wants NTLM only and never lets anyone through
  int stumm = 0;          // accepts connections and never answers
  int voll = 0;           // connections are never set up; 0 when not staged
  int steuerung = 0;      // the control endpoint
  std::string ca;         // the test authority (PEM), as a path of this system
};

Ergebnis<Stelle> LaufendeStelle();

// One connection a client opened to one of the office's proxies.
struct ProxyVerbindung {
  std::string methode;  // "CONNECT", or the method of a plain request
  std::string ziel;
  Kopfzeilen kopf;      // as the proxy received them
  bool anmeldung = false;   // the proxy that demands a login
  bool abgewiesen = false;  // answered with 407
  bool ntlm = false;        // the NTLM proxy (one record per request)
  int ntlmTyp = 0;          // the NTLM message it received (1, 3), 0 for none
  std::string ntlmBenutzer; // the user of a type 3 message
  std::string ntlmAnfang;   // its first 12 bytes, in hex
};

// Every proxy connection since the office started, in order.
Ergebnis<std::vector<ProxyVerbindung>> ProxyVerbindungen(const Stelle& stelle);

class Sitzung {
 public:
  static Ergebnis<Sitzung> Neu();

  Sitzung(Sitzung&& o) noexcept;
  Sitzung& operator=(Sitzung&&) = delete;
  ~Sitzung();  // ends the session; scripted delays end with it

  const Stelle& Ports() const { return stelle_; }
  const std::string& Id() const { return id_; }

  // The base address of this session on one of the office's ports:
  // "<schema>://<host>:<port>/s/<id>".
  std::string Basis(int port, std::string_view host = "127.0.0.1",
                    std::string_view schema = "https") const;
  std::string Basis() const { return Basis(stelle_.https); }

  // Client settings that trust the test authority (native build; under
  // Wine the authority is in the prefix's Root store).
  melder::Einstellungen Einstellungen() const;

  Ergebnis<void> Antworte(std::string_view pfad, const Antwort& a);
  Ergebnis<std::vector<Empfangen>> Anfragen() const;

 private:
  Sitzung(Stelle stelle, std::string id) : stelle_(std::move(stelle)), id_(std::move(id)) {}
  Stelle stelle_;
  std::string id_;
};

// A request to the control endpoint: status and body, or why it failed.
Ergebnis<std::pair<int, std::string>> Steuere(int port, std::string_view methode,
                                              std::string_view pfad, std::string_view koerper);

}  // namespace trovik::test
