// The agents' side of the office: the four endpoints the agent speaks, a
// health answer for load balancers and the Prometheus figures, all on the
// agents' listener.
//
//   POST /agent/anmelden   "Authorization: Bearer <key>", {"plattform","version"}
//                          -> 200 {"geraet","token"}
//   GET  /agent/auftrag    "Authorization: Bearer <token>" -> 200 {"auftrag","liste"}
//   GET  /agent/liste      -> 200 the list
//   PUT  /agent/ergebnis   the report -> 204 once it is committed
//   GET  /gesund           200 "ok" while the storage takes writes, else 503
//   GET  /metriken         Prometheus text format
//   GET  /transparenz      the page for employees (HTML, no token, no
//                          figures), when the office gives one
//
// Errors: no or a malformed bearer, or one the core refuses: 401; a bad
// body: 400 with the core's short German reason; a report for another job:
// 409; the list without a job: 404; the storage failing: 503 with
// Retry-After; too many requests: 429 with Retry-After; anything else 500.
// Error bodies are short fixed texts (or the core's reason), never the
// request's own data.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "stelle/netz/server.h"
#include "stelle/fach/stelle.h"

namespace trovik::netz {

// Token buckets. Enrolment with a good key is limited for the whole
// process, as a ceiling that protects the storage: an MSI rollout enrols
// many machines within minutes and `trovik.exe install` fails on 429, so
// the default sits far above a real rollout. One source address may use
// `AdresseAnteil` of that budget (enough for a rollout behind one NAT
// address), so that a host enrolling without end leaves the rest to the
// others. Attempts with a wrong key are
// charged to their source address only (an IPv6 address by its /64) and
// cost more than a good one; an address out of units gets 429 whatever key
// it sends, everyone else goes on. Each device (by its token) gets far more
// than an agent sends (about one request in five minutes, a few in a row at
// start).
struct Ratengrenzen {
  double AnmeldungenProMinute = 600;
  double AnmeldungenStoss = 600;        // what may come at once
  double AdresseAnteil = 0.5;           // one address's share of both
  double FehlversuchKosten = 10;        // units one wrong-key attempt takes from its address
  double AdresseProMinute = 60;         // an address's units for wrong keys
  double AdresseStoss = 60;
  std::size_t HoechstAdressen = 100000; // addresses remembered at most
  double GeraetProMinute = 30;
  double GeraetStoss = 30;
};

struct AgentenEinstellungen {
  Ratengrenzen Grenzen;
  // The probe behind /gesund (speicher::Probe: a short write of its own),
  // run every `GesundAbstand` on a thread of its own; /gesund answers from
  // its last outcome and never waits for the database. Empty: a read
  // through the core.
  std::function<Ergebnis<void>()> Gesundheit;
  std::chrono::milliseconds GesundAbstand{2000};
  // Lines for the office's log: storage failures and unexpected errors,
  // never a key, a token or a body; one line per burst of like failures.
  std::function<void(std::string_view)> Protokolliere;
  // The transparency page as a whole HTML document, rendered on each
  // request from the settings in force; the agents' listener is the one
  // every machine reaches. None: no such route. `Stil` is its style sheet,
  // served at /seiten/stil.css (where the page links it) when given.
  std::function<std::string()> Transparenz;
  std::string Stil;
};

// The routes above over `stelle`, which must outlive every server using
// them. The rate limits' and figures' state lives in the routes.
Wegweiser AgentenWege(stelle::Stelle& stelle, AgentenEinstellungen e = {});

// The bearer credential of an "Authorization" value ("Bearer <x>", the
// scheme in any case); empty when missing or malformed.
std::string_view Traeger(std::string_view autorisierung);

}  // namespace trovik::netz
