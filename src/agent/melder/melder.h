// The agent-office client: one HTTPS client, one request routine, four
// endpoints. It makes no decisions about timing or retries.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/kontext.h"
#include "gemeinsam/liste/liste.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::melder {

// The three answers callers must tell apart, recognised with Fehler::Ist.
extern const Fehler ErrAbgelehnt;         // 401
extern const Fehler ErrAuftragUngueltig;  // 409
extern const Fehler ErrBremst;            // 429

struct Auftrag {
  std::optional<std::string> Kennung;  // "auftrag"
  std::string Liste;                   // "liste"
  bool Aktiv() const { return Kennung && !Kennung->empty(); }
};

struct Anmeldung {
  std::string Geraet;
  std::string Token;
};

// The answers of the job poll and of the enrolment, read leniently.
bool LiesWert(const json::Wert& w, Auftrag& a);
bool LiesWert(const json::Wert& w, Anmeldung& a);

// The normal form of an agent-office address, or why it is refused.
Ergebnis<std::string> PruefeURL(std::string_view adresse, bool httpErlaubt);

// The host name the client's requests to `basis` resolve: the proxy's host
// when a proxy applies (HTTPS_PROXY and NO_PROXY as the client reads them),
// else the office's; lower case, without a trailing dot. Empty when there
// is no name to resolve (an IP address literal) or none the capture could
// recognise (a name outside ASCII, resolved as its punycode form, or a
// proxy variable the client refuses).
std::string Namensziel(std::string_view basis);

// Where the bearer value of a request comes from: the enrolment key (option,
// environment, key file or konfig.json) or the token (from the agent office
// or konfig.json).
enum class Kopfwert { Schluessel, Token };

// Refuses a value for a header line that holds a character below U+0020 or
// U+007F. The error names the value's source, never its content.
Ergebnis<void> PruefeKopfwert(std::string_view wert, Kopfwert quelle);

// Settings that only tests change; the defaults are the product's values.
struct Einstellungen {
  // A file with the certificate authorities to trust instead of the
  // system's (native build only; under Wine the test CA sits in the
  // prefix's Root store).
  std::string zertifikate;

  // Time limits of the HTTP client.
  std::chrono::milliseconds verbindung{10'000};  // name resolution and TCP connect
  std::chrono::milliseconds tls{10'000};         // TLS handshake
  std::chrono::milliseconds kopf{30'000};        // response headers after the request is sent
  std::chrono::milliseconds gesamt{30'000};      // the whole exchange
  std::chrono::milliseconds leerlauf{30'000};    // an idle connection is closed after this
};

// One request routine and four endpoints. Errors of a request read
// "<method> <path>: <cause>" (transport failure), "<method> <path>: HTTP <n>"
// (other status outside 2xx) or "<method> <path>: Antwort ist kein JSON";
// 401, 409 and 429 give the three fixed errors above, unwrapped. Every
// request honours the cancellation and deadline of its context.
class Melder {
 public:
  virtual ~Melder() = default;

  static std::unique_ptr<Melder> Neu(std::string basis, std::string token,
                                     const Einstellungen& einstellungen = {});

  virtual void SetzeToken(std::string token) = 0;
  virtual Ergebnis<Anmeldung> Anmelden(const Kontext& k, std::string_view plattform,
                                       std::string_view version) = 0;
  virtual Ergebnis<Auftrag> HoleAuftrag(const Kontext& k) = 0;
  virtual Ergebnis<liste::Liste> HoleListe(const Kontext& k) = 0;
  virtual Ergebnis<void> Melde(const Kontext& k, const zaehler::Meldung& m) = 0;
};

}  // namespace trovik::melder
