// The agent office's core: enrolment, the job answer, report intake, the
// administration of keys, lists, jobs and devices, the fleet's figures with
// the privacy threshold, and retention.
//
// It knows neither HTTP nor SQL: the adapters (netz, seiten, the command
// line) call it and never the storage, and it keeps its data through a
// Speicher. Every change writes its audit line before it happens. Every
// operation is safe to call from several threads at once.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/abschluss.h"
#include "stelle/fach/bremse.h"
#include "stelle/fach/haltung.h"
#include "stelle/fach/modell.h"
#include "stelle/fach/speicher.h"
#include "stelle/fach/zulassung.h"
#include "stelle/fach/veroeffentlichung.h"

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
  // The release rules beside the threshold (veroeffentlichung.h); their
  // Schwelle is the one above.
  std::int64_t DominanzP = 10;
  std::int64_t DominanzN = 0;           // (n,k) rule, off by default
  std::int64_t DominanzK = 0;
  Zeit Verzoegerung = kStandardVerzoegerung;  // a week closes this long after its end
  bool Quartale = true;                 // quarters are released as well

  Regeln Regel() const { return {.Schwelle = Schwelle, .P = DominanzP, .N = DominanzN, .K = DominanzK}; }
};

struct Anmeldung {
  std::string Geraet;
  std::string Token;                    // plain text: exists only in this answer
};

struct NeuerSchluessel {
  Schluessel Daten;
  std::string Klartext;                 // shown once, never stored
};

enum class Benannt { Auftrag, Liste };

// Which figures: a job, a range of ISO weeks (inclusive; empty = open) and
// optionally one group (absent: the fleet and every group).
struct Auswahl {
  std::string Auftrag;
  std::string VonWoche;
  std::string BisWoche;
  std::optional<std::string> Gruppe;
};

// One row of the figures as the office hands them out (export, pages),
// read from a released table: a withheld figure is absent and carries its
// reason; a week not yet released has only its reporting devices.
struct Zeile {
  std::string Auftrag;
  std::string Woche;                    // a week ("2027-W01") or a released quarter ("2027-Q1")
  std::string Gruppe;                   // "" = the whole fleet
  std::string DienstID;
  std::string Name;
  std::optional<std::int64_t> Geraete;  // devices with queries
  std::optional<std::int64_t> Anfragen;
  std::optional<std::int64_t> Installiert;
  std::int64_t Gemeldet = 0;            // reporting devices (coverage)
  Grund GeraeteGrund = Grund::NichtFreigegeben;
  Grund AnfragenGrund = Grund::NichtFreigegeben;
  Grund InstalliertGrund = Grund::NichtFreigegeben;
  std::optional<Zeit> FreigegebenUm;    // absent: not released yet
  Zulassung Status = Zulassung::Ungeprueft;  // the service's approval, as set today

  friend bool operator==(const Zeile&, const Zeile&) = default;
};

// One row of the released posture (export, API): per week, party and
// policy state, or per week, party and service with extensions.
struct Haltungszeile {
  std::string Auftrag;
  std::string Woche;
  std::string Gruppe;                   // "" = the whole fleet
  std::string Art;                      // "richtlinie" or "erweiterung"
  std::string Kennung;                  // the policy's or the service's id
  std::string Name;
  std::string Zustand;                  // "an", "aus", "nicht_gesetzt"; "" for an extension
  std::optional<std::int64_t> Geraete;  // devices in that state / with an extension
  std::int64_t Gemeldet = 0;            // reporting devices of the table
  Grund GeraeteGrund = Grund::NichtFreigegeben;
  Zeit FreigegebenUm = 0;

  friend bool operator==(const Haltungszeile&, const Haltungszeile&) = default;
};

// One row of a released week's coverage (export, API): per week and party
// what the week's figures can see (Abdeckung, abdeckung.h).
struct Abdeckungszeile {
  std::string Auftrag;
  std::string Woche;
  std::string Gruppe;                   // "" = the whole fleet
  std::int64_t Gemeldet = 0;            // reporting devices
  Abdeckung Erfassung;
  Zeit FreigegebenUm = 0;

  friend bool operator==(const Abdeckungszeile&, const Abdeckungszeile&) = default;
};

// One released period of a job: computed once when it closed, never again.
struct Freigabe {
  Tabelle Zahlen;                       // veroeffentlichung.h
  Zeit FreigegebenUm = 0;
  Abschluss Art = Abschluss::Frist;     // abschluss.h: why it closed
  std::string Zeitraum;                 // "2027-W01", or a longer period's key ("2027-Q1")
  // The week's posture (haltungsfreigabe.h), released with it; none for a
  // longer period and a week released before posture was kept.
  std::optional<Haltungstabelle> Haltung;

  friend bool operator==(const Freigabe&, const Freigabe&) = default;
};

// What the audit log holds, for its filter: changes and exports by users
// and the command line, the pages' logins and logouts, the devices'
// enrolments, and the office's own retention.
enum class Protokollart { Alle, Verwaltung, Anmeldung, Geraete, Stelle };
Protokollart ArtVon(const Protokolleintrag& e);
// "verwaltung", "anmeldung", "geraete", "stelle" ("" for Alle), and back.
std::string_view ArtName(Protokollart a);
std::optional<Protokollart> ArtNach(std::string_view name);

struct ProtokollAuswahl {
  Protokollart Art = Protokollart::Alle;
  std::int64_t Seit = 0;                // only entries numbered from this on (0: from the first)
  std::int64_t Vor = 0;                 // only entries numbered below this (0: up to the newest)
  std::int64_t Hoechstens = 200;
};

struct Protokollseite {
  std::vector<Protokolleintrag> Eintraege;  // newest first
  bool Weitere = false;                     // older entries pass the filter as well
};

// A signed-in session: the cookie's value (64 hex digits, shown only here)
// and what the storage keeps.
struct Sitzungsbeginn {
  std::string Geheimnis;
  Sitzung Daten;
};

// A password login: a session, or none (wrong name or password, or a
// locked user: the caller cannot tell which), or a wait in seconds when the
// brake holds (nothing was checked).
struct Passwortanmeldung {
  std::optional<Sitzungsbeginn> Sitzung;
  Zeit Warten = 0;
};

// The marker stored as the password hash of a user made by a sign-in
// through the identity provider: no password hash has this form, so such a
// user never logs in with a password.
inline constexpr std::string_view kOidcHash = "!oidc";

// Passwords of users: at least 10 bytes, at most 4096.
inline constexpr std::size_t kPasswortMindestens = 10;
inline constexpr std::size_t kPasswortHoechstens = 4096;

// The active job, else the latest one (the first of a newest-first list);
// nullptr for none.
const Auftrag* AktiverOderLetzter(const std::vector<Auftrag>& neuesteZuerst);

Zeit SystemZeit();

class Stelle {
 public:
  Stelle(Speicher& speicher, Einstellungen e, std::function<Zeit()> uhr = SystemZeit);

  const Einstellungen& Vorgaben() const { return e_; }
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
  // Pruefe and AuftragFuer in one read of the storage.
  Ergebnis<std::string> AuftragFuerToken(std::string_view token);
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
  // What is handed out without a change (an export, a list's download) is
  // in the audit log as well; the caller hands it out only on success.
  Ergebnis<void> Protokolliere(std::string_view wer, std::string_view was);
  // One audit line with the values in force, written when an office
  // starts: a changed setting shows in the log from that start on, and
  // the documents' values can be traced to it.
  Ergebnis<void> VermerkeEinstellungen();

  // ------------------------------------------------------------ labels
  // Names chosen by administrators for jobs and lists (their identifiers
  // stay the keys): 1 to 80 bytes without control characters, trimmed;
  // an empty name removes it. ErrUngueltig, ErrNichtGefunden.
  Ergebnis<void> Benenne(Benannt art, std::string_view kennung, std::string_view name, std::string_view wer);
  Ergebnis<std::map<std::string, std::string>> Namen(Benannt art);
  // A service's approval, by its id (one that some loaded list has).
  // Kept in the office; agents never get it. ErrNichtGefunden.
  Ergebnis<void> SetzeZulassung(std::string_view dienst, Zulassung z, std::string_view wer);
  Ergebnis<std::map<std::string, Zulassung>> Zulassungen();

  // ------------------------------------------------------------- reading
  Ergebnis<std::vector<Schluessel>> AlleSchluessel();
  Ergebnis<std::vector<Geraet>> AlleGeraete();
  // One page of the devices list, stale by the office's period.
  Ergebnis<GeraeteSeite> SucheGeraete(const GeraeteAuswahl& a);
  Ergebnis<std::optional<Geraet>> GeraetNach(std::string_view kennung);
  Ergebnis<std::vector<Liste>> AlleListen();             // without Json, newest first
  Ergebnis<std::optional<Liste>> ListeNach(std::string_view fingerabdruck);
  // The newest list; ErrNichtGefunden when none is loaded.
  Ergebnis<Liste> NeuesteListe();
  Ergebnis<std::vector<Auftrag>> AlleAuftraege();        // newest first
  Ergebnis<std::optional<Auftrag>> AktiverAuftrag();
  // The job of that id, or for "" the active job, else the latest one;
  // none when there is no such job.
  Ergebnis<std::optional<Auftrag>> AuftragNach(std::string_view kennung);
  // The audit log, newest first, filtered.
  Ergebnis<Protokollseite> Protokoll(const ProtokollAuswahl& a);

  // --------------------------------------------------------------- users
  // The administrators of the pages. A name is 1 to 64 bytes of visible
  // characters (no space, no control or format character such as U+202E,
  // none of < > " ' &); the password is hashed with Argon2id
  // (crypto_pwhash_str). ErrUngueltig, ErrKonflikt (name taken).
  Ergebnis<void> BenutzerNeu(std::string_view name, Rolle rolle, std::string_view passwort, std::string_view wer);
  // Locks the user and ends their sessions. ErrNichtGefunden.
  Ergebnis<void> BenutzerSperren(std::string_view name, std::string_view wer);
  Ergebnis<std::vector<Benutzer>> AlleBenutzer();
  Ergebnis<std::optional<Benutzer>> BenutzerNach(std::string_view name);
  static Ergebnis<void> PruefeBenutzername(std::string_view name);

  // ------------------------------------------------------------ sessions
  // A login with name and password from `adresse`, braked per name and
  // address (see bremse.h); failures are in the audit log, under the name
  // only when it is a user's. Unknown names take as long as known ones.
  Ergebnis<Passwortanmeldung> MeldeBenutzerAn(std::string_view name, std::string_view passwort,
                                              std::string_view adresse);
  // A session for a user who has proven who they are (by password or by
  // another way of signing in); `wie` completes the audit line
  // "Angemeldet (…)", which is written first.
  Ergebnis<Sitzungsbeginn> NeueSitzung(const Benutzer& b, std::string_view wie);
  // The user behind a session cookie's value, its idle time renewed; none
  // for an unknown, expired or ended session, or a locked user (whose
  // session then ends). Without `mitPasswort` (the password login switched
  // off) the sessions of users with a password end as well.
  Ergebnis<std::optional<Benutzer>> SitzungsBenutzer(std::string_view geheimnis, bool mitPasswort = true);
  Ergebnis<void> Abmelden(std::string_view geheimnis, std::string_view wer);

  // ----------------------------------------------------------- figures
  // Fleet rows (Gruppe "") and group rows of the job's released periods
  // (weeks, and quarters lying wholly in the range), and of its weeks not
  // yet released (reporting devices only), never computed live. Sorted by
  // period, group, service. Names are the job's list's (the service id
  // when it lacks one).
  Ergebnis<std::vector<Zeile>> Zahlen(const Auswahl& a);
  // The released posture of the job's weeks in the range, for the fleet
  // and its groups (or the chosen one), in the list's order of policies
  // and states. Weeks not released have none: posture is released with its
  // week or not at all.
  Ergebnis<std::vector<Haltungszeile>> Haltungszahlen(const Auswahl& a);
  // The coverage of the job's released weeks in the range, for the fleet
  // and its groups (or the chosen one), by week and party. Weeks released
  // before coverage was kept, longer periods and weeks not released have
  // none.
  Ergebnis<std::vector<Abdeckungszeile>> Abdeckungszahlen(const Auswahl& a);
  Ergebnis<Lage> Flottenlage();
  // Enrolments of the last `zurueck` seconds, oldest first.
  Ergebnis<std::vector<Anmeldevorgang>> LetzteAnmeldungen(Zeit zurueck);
  // The job's released weeks (and longer periods), oldest first.
  Ergebnis<std::vector<Freigabe>> Freigaben(std::string_view auftrag) const;
  // The job's weeks not yet released: reporting devices only, no AI figure.
  Ergebnis<std::vector<Tabelle>> OffeneWochen(std::string_view auftrag) const;

  // ---------------------------------------------------------- releases
  // Releases what is due, for every job: its closed weeks (veroeffentlichung.h,
  // abschluss.h), then its closed quarters. Idempotent, and safe with
  // several offices: each period is released exactly once. The periods it
  // released, oldest first.
  Ergebnis<std::vector<std::string>> GibFaelligesFrei();
  // `trovik-stelle woche abschliessen [--woche W]`: closes the active (else
  // the latest) job's week W, or the week now running, and releases it; the
  // audit line comes first. ErrUngueltig with the reason when the week
  // cannot be closed (BefehlsWoche), ErrNichtGefunden without a job.
  Ergebnis<std::string> WocheAbschliessen(const std::optional<std::string>& woche, std::string_view wer);

  // --------------------------------------------------------- retention
  Ergebnis<Aufgeraeumt> RaeumeAuf();

 private:
  // A device just read by its token: ErrNichtAngemeldet when revoked, else
  // the request's time recorded on it.
  Ergebnis<void> Gesehen(Geraet& g);
  // The first of `ids` that no loaded list has, or none.
  Ergebnis<std::optional<std::string>> UnbekannterDienst(const std::vector<std::string_view>& ids);
  Ergebnis<std::vector<std::string>> GibFrei(const Auftrag& job, const std::optional<std::string>& befohlen,
                                             std::string_view wer);
  bool PasswortRichtig(const std::string& hash, std::string_view passwort);
  const std::string& Attrappe();

  Speicher& s_;
  Einstellungen e_;
  std::function<Zeit()> uhr_;

  Bremse bremse_;
  // Argon2id with the interactive limits takes 64 MiB per check; at most
  // two at once bound the memory a burst of logins can take.
  std::counting_semaphore<2> hashen_{2};
  // A hash checked for unknown names, so they take as long as known ones;
  // made at the first such login.
  std::once_flag attrappeEinmal_;
  std::string attrappe_;

  // The service ids of every list read so far. Lists never change under
  // their fingerprint and are never deleted, so the set only grows.
  std::mutex listenMu_;
  std::set<std::string, std::less<>> gelesen_;    // fingerprints
  std::set<std::string, std::less<>> dienstIDs_;

  Haltungspruefung haltung_;
};

}  // namespace trovik::stelle
