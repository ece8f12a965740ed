// The agent office's core: enrolment, the job answer, report intake, the
// administration of keys, lists, jobs and devices, the fleet's figures with
// the privacy threshold, and retention.
//
// It knows neither HTTP nor SQL: the adapters (netz, speicher, seiten, the
// command line) call it, and it keeps its data through a Speicher. Every
// operation is safe to call from several threads at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/modell.h"
#include "stelle/fach/speicher.h"

namespace trovik::stelle {

// Fixed answers the adapters tell apart (by identity, through wrapping).
extern const Fehler ErrNichtAngemeldet;   // unknown, revoked or expired key or token: HTTP 401
extern const Fehler ErrUngueltig;         // bad request; the text is a short German reason: HTTP 400
extern const Fehler ErrFalscherAuftrag;   // report for a job that is not the device's active one: HTTP 409
extern const Fehler ErrKeinAuftrag;       // list asked for while the device has no active job: HTTP 404
extern const Fehler ErrNichtGefunden;     // administration: no such key, device, list or job
extern const Fehler ErrKonflikt;          // administration: a job is active already, and the like
// and ErrSpeicher (speicher.h): HTTP 503.

struct Einstellungen {
  std::int64_t Schwelle = 5;            // privacy threshold: fewer devices than this and a cell is withheld
  stelle::Fristen Fristen;
};

struct Anmeldung {
  std::string Geraet;
  std::string Token;                    // plain text: exists only in this answer
};

struct NeuerSchluessel {
  Schluessel Daten;
  std::string Klartext;                 // shown once, never stored
};

// Which figures: a job, a range of ISO weeks (inclusive; empty = open) and
// optionally one group (absent: the fleet and every group).
struct Auswahl {
  std::string Auftrag;
  std::string VonWoche;
  std::string BisWoche;
  std::optional<std::string> Gruppe;
};

// One row of the figures as the office hands them out (export, pages): a
// figure resting on fewer devices than the threshold is absent.
struct Zeile {
  std::string Auftrag;
  std::string Woche;                    // "" = the job's totals
  std::string Gruppe;                   // "" = the whole fleet
  std::string DienstID;
  std::string Name;
  std::optional<std::int64_t> Geraete;
  std::optional<std::int64_t> Anfragen;
  std::optional<std::int64_t> Installiert;  // totals rows only

  friend bool operator==(const Zeile&, const Zeile&) = default;
};

Zeit SystemZeit();

class Stelle {
 public:
  Stelle(Speicher& speicher, Einstellungen e, std::function<Zeit()> uhr = SystemZeit);

  const Einstellungen& Vorgaben() const { return e_; }
  Speicher& Daten() { return s_; }
  Zeit Jetzt() const { return uhr_(); }

  // ------------------------------------------------------------ agents
  // The device behind a bearer token; ErrNichtAngemeldet for an unknown or
  // revoked one. Records the request's time on the device.
  Ergebnis<Geraet> Pruefe(std::string_view token);
  // POST /agent/anmelden: the key from "Authorization", the body
  // {"plattform":…,"version":…}. ErrNichtAngemeldet, ErrUngueltig.
  Ergebnis<Anmeldung> Anmelden(std::string_view schluessel, std::string_view koerper);
  // GET /agent/auftrag: {"auftrag":…,"liste":…}, with "" for no job.
  Ergebnis<std::string> AuftragFuer(const Geraet& g);
  // GET /agent/liste: the active job's list. ErrKeinAuftrag.
  Ergebnis<std::string> ListeFuer(const Geraet& g);
  // PUT /agent/ergebnis: ErrUngueltig (nothing stored), ErrFalscherAuftrag;
  // success only once the report is committed (or was older than the
  // stored one, which changes nothing). A "stand" after the office's clock
  // counts as now; weeks more than one week ahead are refused.
  Ergebnis<void> NimmErgebnis(const Geraet& g, std::string_view koerper);

  // ---------------------------------------------------- administration
  // `wer` names who did it in the audit log (a user, or "kommandozeile").
  // The log line is written before the change (as for enrolments); a change
  // that fails after it gets a second line saying so.
  Ergebnis<NeuerSchluessel> SchluesselNeu(std::string_view gruppe, std::optional<Zeit> gueltigBis,
                                          std::string_view wer);
  Ergebnis<void> SchluesselSperren(std::string_view kennung, std::string_view wer);
  // A new key of the same group; the old one is revoked once `gnadenfrist`
  // seconds have passed. Enrolled devices keep their tokens.
  Ergebnis<NeuerSchluessel> SchluesselRotieren(std::string_view kennung, Zeit gnadenfrist,
                                               std::string_view wer);
  // Checks and stores a list; ErrUngueltig names every fault with its
  // service and member, one per line. Loading the same content twice gives
  // the same list.
  Ergebnis<Liste> ListeLaden(std::string_view json, std::string_view wer);
  // Starts a job with the list of that fingerprint for the given groups
  // (none: every device). ErrKonflikt when one is active.
  Ergebnis<Auftrag> AuftragStarten(std::string_view liste, std::vector<std::string> gruppen,
                                   std::string_view wer);
  // Ends the active job: its per-device counts are deleted, and every agent
  // deletes its own at its next poll. ErrNichtGefunden when none is active.
  Ergebnis<Auftrag> AuftragBeenden(std::string_view wer);
  // The active job gets another list; agents fetch it at their next poll.
  Ergebnis<void> ListeErsetzen(std::string_view liste, std::string_view wer);
  Ergebnis<void> GeraetSperren(std::string_view kennung, std::string_view wer);

  // ----------------------------------------------------------- figures
  // Fleet rows (Gruppe "") and group rows, the threshold applied (see
  // freigabe.h). Sorted by week ("" first), group, service. Names are the
  // job's list's (the service id when it lacks one); once retention has
  // deleted the job's first weeks, totals rows no longer show queries.
  Ergebnis<std::vector<Zeile>> Zahlen(const Auswahl& a);
  Ergebnis<Lage> Flottenlage();

  // --------------------------------------------------------- retention
  Ergebnis<Aufgeraeumt> RaeumeAuf();

 private:
  Speicher& s_;
  Einstellungen e_;
  std::function<Zeit()> uhr_;
};

}  // namespace trovik::stelle
