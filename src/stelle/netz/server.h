// The office's HTTP(S) server: Boost.Beast over Boost.Asio.
//
// One listener per Server (the agents' port and the pages' port are two
// Servers sharing nothing but the certificate files). HTTP/1.1 with
// keep-alive, TLS 1.2 or newer through Asio's OpenSSL layer. Handlers are
// plain functions from Anfrage to Antwort, found by a table of method and
// path. A few I/O threads only read, parse and write; handlers run on a
// bounded pool of workers and may block there (storage calls and password
// checks do), so that a stuck database never holds up the network.
//
// A request is judged from its headers before its body is read: a request
// without exactly one Host (HTTP/1.1) or with a Transfer-Encoding other
// than exactly "chunked" gets 400, an unknown route 404/405, a body over
// the route's limit 413, and the route's own header check (a missing or
// wrong credential) its answer, all without reading the body.
//
// Limits, each answered or closed as noted: request line and headers 8 KiB
// (431), body 8 MiB (413), headers not complete within 10 s or the whole
// request within 30 s (connection closed), bodies in flight over
// `KoerperImFlug` bytes together or more than `Wartende` requests waiting
// for a worker (503 with Retry-After), more than `HoechstVerbindungen` open
// connections or more than `VerbindungenProAdresse` from one source address
// (an IPv6 address by its /64) (a new one is closed at once). The last
// `Vorbehalt` connections below the ceiling are kept for addresses that
// hold fewer than `VorbehaltProAdresse`, so that one host filling the office
// does not lock out agents elsewhere; near the ceiling idle keep-alive
// connections are closed first.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/kern/fehler.h"

namespace trovik::netz {

// Header names compared without regard to ASCII case.
struct OhneGross {
  bool operator()(std::string_view a, std::string_view b) const;
};
using Kopfzeilen = std::map<std::string, std::string, OhneGross>;

struct Anfrage {
  std::string Methode;        // "GET", "POST", …
  std::string Pfad;           // target without the query, percent-encoding untouched
  std::string Abfrage;        // after "?", without it; "" when none
  Kopfzeilen Kopf;            // later duplicates win
  std::string Koerper;
  std::string Gegenstelle;    // peer address ("127.0.0.1", "::1")
  bool Tls = false;
  std::any Vorwissen;         // what the route's header check found, for its handler
};

struct Antwort {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Kopf;  // in order; duplicates allowed (Set-Cookie)
  std::string Koerper;

  static Antwort Text(int status, std::string text);     // text/plain; charset=utf-8
  static Antwort Json(int status, std::string json);     // application/json
};

using Behandler = std::function<Antwort(const Anfrage&)>;

// How a route is served.
struct Wegart {
  // Runs on the I/O thread instead of a worker: only for handlers that
  // never block (a figure kept in memory).
  bool Sofort = false;
  // The route's body limit; 0: the server's KoerperGrenze. Never above it.
  std::size_t KoerperGrenze = 0;
  // Judged from the headers alone, before the body is read (Koerper is
  // empty then): an answer ends the request there, and the body is never
  // read. May block (runs where the handler runs); what it leaves in
  // Vorwissen the handler finds.
  std::function<std::optional<Antwort>(Anfrage&)> Vorab;
  // Tells from memory, on the I/O thread (must not block), that headers
  // like these passed Vorab a moment ago (a device's token that checked
  // out): then the body is read at once, and Vorab runs before the handler
  // in the same worker task instead of in a task of its own. Vorab still
  // decides; this only saves the trip to a worker and back before the body.
  std::function<bool(const Anfrage&)> Bekannt;
};

// Method and path to handler. A path ending in "/*" matches every path
// below it. An unknown path answers 404, a known path with another method
// 405 with "Allow", unless the path has a route for the method "*", which
// then takes every method the path has no route of its own for.
class Wegweiser {
 public:
  void Setze(std::string methode, std::string pfad, Behandler b, Wegart art = {});

  // The route for a method and path, or the answer when there is none.
  struct Treffer {
    const Behandler* behandler = nullptr;
    const Wegart* art = nullptr;
    std::optional<Antwort> antwort;  // 404 or 405
  };
  Treffer Finde(std::string_view methode, std::string_view pfad) const;
  // Finde, the header check and the handler in one (for tests and callers
  // without a server).
  Antwort Leite(const Anfrage& a) const;

 private:
  struct Weg {
    std::string methode;
    std::string pfad;
    bool darunter = false;
    Behandler behandler;
    Wegart art;
  };
  std::vector<Weg> wege_;
};

struct Einstellungen {
  std::string Adresse = "127.0.0.1";
  std::uint16_t Port = 0;                  // 0: any free port (see Server::Port)
  bool Tls = true;
  std::string ZertifikatPem;               // path of the certificate chain (PEM)
  std::string SchluesselPem;               // path of its private key (PEM)
  int Threads = 2;                         // I/O threads
  int Arbeiter = 8;                        // workers that run the handlers
  std::size_t Wartende = 512;              // requests waiting for a worker at most
  int WiederholenSekunden = 5;             // Retry-After of a 503 for load
  std::size_t HoechstVerbindungen = 10000;
  std::size_t VerbindungenProAdresse = 2000;
  std::size_t Vorbehalt = 1000;
  std::size_t VorbehaltProAdresse = 16;
  std::size_t KoerperImFlug = 256 * 1024 * 1024;
  std::size_t KopfGrenze = 8 * 1024;
  std::size_t KoerperGrenze = 8 * 1024 * 1024;
  int KopfFristSekunden = 10;
  int AnfrageFristSekunden = 30;
  int LeerlaufSekunden = 30;               // keep-alive idle
  // Lines for the office's log (a handler that threw, accept failures);
  // never holds request data; a burst of like failures gives one line and
  // a count. Empty: nothing is logged.
  std::function<void(std::string_view)> Protokolliere;
};

// The source that the limits per address count: an IPv4 address as it is,
// an IPv6 address by its /64 (which one holder usually has whole).
std::string Herkunft(std::string_view gegenstelle);

class Server {
 public:
  // Binds, listens and starts the threads. Errors name the address
  // ("Adresse 127.0.0.1:8443 belegt: …") or the certificate files.
  static Ergebnis<std::unique_ptr<Server>> Starte(const Einstellungen& e, Wegweiser w);
  ~Server();  // Halte()

  std::uint16_t Port() const;

  // Stops accepting, lets requests in flight finish (at most `frist`
  // seconds), closes idle connections and joins the threads. Idempotent.
  // Must not be called from a handler (it waits for the handlers' threads).
  void Halte(int fristSekunden = 30);

  // Open connections now (for the limit's tests and the metrics).
  std::size_t Verbindungen() const;

 private:
  struct Innen;
  explicit Server(std::unique_ptr<Innen> i);
  std::unique_ptr<Innen> innen_;
};

}  // namespace trovik::netz
