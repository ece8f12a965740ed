// The office's HTTP(S) server: Boost.Beast over Boost.Asio.
//
// One listener per Server (the agents' port and the pages' port are two
// Servers sharing nothing but the certificate files). HTTP/1.1 with
// keep-alive, TLS 1.2 or newer through Asio's OpenSSL layer, a small fixed
// number of threads. Handlers are plain functions from Anfrage to Antwort,
// found by a table of method and path; they run on the server's threads
// and may block (storage calls do).
//
// Limits, each answered or closed as noted: request line and headers 8 KiB
// (431), body 8 MiB (413), headers not complete within 10 s or the whole
// request within 30 s (connection closed), more than `HoechstVerbindungen`
// open connections (a new one is closed at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
};

struct Antwort {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Kopf;  // in order; duplicates allowed (Set-Cookie)
  std::string Koerper;

  static Antwort Text(int status, std::string text);     // text/plain; charset=utf-8
  static Antwort Json(int status, std::string json);     // application/json
};

using Behandler = std::function<Antwort(const Anfrage&)>;

// Method and path to handler. A path ending in "/*" matches every path
// below it. An unknown path answers 404, a known path with another method
// 405 with "Allow", unless the path has a route for the method "*", which
// then takes every method the path has no route of its own for.
class Wegweiser {
 public:
  void Setze(std::string methode, std::string pfad, Behandler b);
  Antwort Leite(const Anfrage& a) const;

 private:
  struct Weg {
    std::string methode;
    std::string pfad;
    bool darunter = false;
    Behandler behandler;
  };
  std::vector<Weg> wege_;
};

struct Einstellungen {
  std::string Adresse = "127.0.0.1";
  std::uint16_t Port = 0;                  // 0: any free port (see Server::Port)
  bool Tls = true;
  std::string ZertifikatPem;               // path of the certificate chain (PEM)
  std::string SchluesselPem;               // path of its private key (PEM)
  int Threads = 2;
  std::size_t HoechstVerbindungen = 10000;
  std::size_t KopfGrenze = 8 * 1024;
  std::size_t KoerperGrenze = 8 * 1024 * 1024;
  int KopfFristSekunden = 10;
  int AnfrageFristSekunden = 30;
  int LeerlaufSekunden = 30;               // keep-alive idle
  // Lines for the office's log (a handler that threw, accept failures);
  // never holds request data. Empty: nothing is logged.
  std::function<void(std::string_view)> Protokolliere;
};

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
