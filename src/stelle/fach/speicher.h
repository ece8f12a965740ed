// The office's storage: one interface, two engines (SQLite, PostgreSQL).
//
// Every operation is one transaction: it happens whole or not at all, and
// when it returns success it is committed. Several office processes may
// share one PostgreSQL database, so nothing here relies on state kept in
// the process; an engine may keep caches that are safe to lose.
//
// Errors: a failure of the engine itself (no connection, disk full, a
// broken database) wraps ErrSpeicher, which the HTTP side answers with 503;
// a fault of the program (any other exception inside an operation) wraps
// ErrIntern, answered with 500 and a log line, so that a bug never looks
// like an outage.
// Answers that are part of the domain ("no such key", "a job is already
// active") are values, not errors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/abdeckung.h"
#include "stelle/fach/abschluss.h"
#include "stelle/fach/haltungsfreigabe.h"
#include "stelle/fach/modell.h"
#include "stelle/fach/veroeffentlichung.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::stelle {

// The engine failed; the request may succeed later.
extern const Fehler ErrSpeicher;
// The storage's own code failed (a bug); trying again will not help.
extern const Fehler ErrIntern;

// A device's last-seen time is kept to this many seconds.
inline constexpr Zeit kGesehenGenauigkeit = 60;

// What RaeumeAuf removed, for the log and the tests.
struct Aufgeraeumt {
  std::int64_t Wochenzellen = 0;     // devices' rows of weeks released since they were written
  std::int64_t Geraete = 0;          // devices stale for longer than the retention period
  std::int64_t NeuVeraltet = 0;      // devices whose programs left the totals because they turned stale
  std::int64_t Sitzungen = 0;        // ended or expired sessions
};

struct Fristen {
  Zeit VeraltetNach = 30 * 86400;    // a device not seen for this long is stale
  std::int64_t AufbewahrungWochen = 52;
  Zeit SitzungLeerlauf = 30 * 60;
  Zeit SitzungHoechstens = 12 * 3600;
};

// A job's latest change of list.
struct Listenwechsel {
  std::string Liste;                    // the fingerprint of the list before
  Zeit Um = 0;
};

// A released period as stored: written once, never changed.
struct GespeicherteFreigabe {
  std::string Zeitraum;                 // the week ("2027-W01") or the longer period ("2027-Q1")
  Tabelle Zahlen;
  Zeit FreigegebenUm = 0;
  Abschluss Art = Abschluss::Frist;
  // The week's posture, released with it; none for a longer period and
  // for a week released before the office kept posture.
  std::optional<Haltungstabelle> Haltung;
};

// One release to make.
struct Freigabeschritt {
  std::string Auftrag;
  std::string Zeitraum;                 // the week, or the longer period's key
  // A longer period: its weeks, in order, every one released already
  // (their tables and the contributions gathered from them are what the
  // period is computed from). Empty for a week.
  std::vector<std::string> Wochen;
  // A week: the longer period its contributions are gathered into before
  // they are deleted ("" for none).
  std::string Sammeln;
  Abschluss Art = Abschluss::Frist;
  Zeit Jetzt = 0;
  std::string Wer;                      // for the audit line
  std::string Protokoll;                // the audit line, written in the release's transaction
  Regeln Regel;
  // A week: its posture's table from the week's contributions and its
  // devices' posture, released in the same transaction (then their
  // posture rows go too). Empty for a longer period.
  std::function<Haltungstabelle(const Beitraege& woche, const Haltungsbeitraege& haltung)> Haltung;
};

// Computes a released table from the contributions (a week's, or a longer
// period's gathered ones), for a week what its devices' captures did, and
// for a longer period its weeks' tables.
using Rechnung = std::function<Tabelle(const Beitraege& beitraege, const Erfassungen& erfassungen,
                                       const std::vector<Tabelle>& wochen)>;

class Speicher {
 public:
  virtual ~Speicher() = default;

  // ------------------------------------------------------------- keys
  virtual Ergebnis<void> LegeSchluesselAn(const Schluessel& s) = 0;
  virtual Ergebnis<std::vector<Schluessel>> AlleSchluessel() = 0;
  virtual Ergebnis<std::optional<Schluessel>> SchluesselNachHash(std::string_view hash) = 0;
  virtual Ergebnis<std::optional<Schluessel>> SchluesselNachKennung(std::string_view kennung) = 0;
  // Revokes from `ab` on (now, or later for a rotation's grace period) and
  // records the successor; an earlier revocation stays. False: unknown key.
  virtual Ergebnis<bool> SperreSchluessel(std::string_view kennung, Zeit ab,
                                          std::string_view nachfolger) = 0;

  // ---------------------------------------------------------- devices
  // Enrolment: checks inside the transaction that the key with
  // g.SchluesselKennung is still usable at `jetzt` (not revoked, not expired),
  // inserts the device and counts the enrolment on the key (Geraete + 1,
  // ZuletztBenutzt = jetzt). False when the key is no longer usable.
  virtual Ergebnis<bool> MeldeAn(const Geraet& g, Zeit jetzt) = 0;
  virtual Ergebnis<std::optional<Geraet>> GeraetNachToken(std::string_view tokenHash) = 0;
  // The device and the active job (none when no job runs) in one read: a
  // job poll's whole question.
  struct GeraetMitAuftrag {
    Geraet G;
    std::optional<Auftrag> Aktiv;
  };
  virtual Ergebnis<std::optional<GeraetMitAuftrag>> GeraetMitAuftragNachToken(std::string_view tokenHash) = 0;
  virtual Ergebnis<std::optional<Geraet>> GeraetNachKennung(std::string_view kennung) = 0;
  virtual Ergebnis<std::vector<Geraet>> AlleGeraete() = 0;
  virtual Ergebnis<GeraeteSeite> SucheGeraete(const GeraeteAuswahl& a, Zeit jetzt, Zeit veraltetNach) = 0;
  virtual Ergebnis<bool> SperreGeraet(std::string_view kennung, Zeit jetzt) = 0;
  // Records an authenticated request (Zuletzt); writes nothing when the
  // stored time is less than kGesehenGenauigkeit seconds old (the core
  // calls it only when the device's row it read was older).
  virtual Ergebnis<void> Gesehen(std::string_view kennung, Zeit jetzt) = 0;
  // Device counts for the overview, stale and revoked devices left out of
  // everything but Veraltet.
  virtual Ergebnis<Lage> Flottenlage(Zeit jetzt, Zeit veraltetNach) = 0;
  // The enrolments from `seit` on (revoked devices included), oldest first.
  virtual Ergebnis<std::vector<Anmeldevorgang>> Anmeldungen(Zeit seit) = 0;

  // ------------------------------------------------------------ lists
  // False when a list with that fingerprint exists already (nothing changes).
  virtual Ergebnis<bool> LegeListeAn(const Liste& l) = 0;
  virtual Ergebnis<std::optional<Liste>> ListeNach(std::string_view fingerabdruck) = 0;
  virtual Ergebnis<std::vector<Liste>> AlleListen() = 0;  // without Json, newest first

  // ------------------------------------------------------------- jobs
  // False when a job is active already.
  virtual Ergebnis<bool> StarteAuftrag(const Auftrag& a) = 0;
  virtual Ergebnis<std::optional<Auftrag>> AktiverAuftrag() = 0;
  virtual Ergebnis<std::vector<Auftrag>> AlleAuftraege() = 0;  // newest first
  // Ends the active job at `jetzt` and deletes its per-device reports and
  // the rows of weeks after its end (the weeks up to it are released from
  // theirs). None when no job was active.
  virtual Ergebnis<std::optional<Auftrag>> BeendeAuftrag(Zeit jetzt) = 0;
  // The active job gets another list (which must exist); its list until
  // now is kept as the one before, with `jetzt`. False: no job.
  virtual Ergebnis<bool> ErsetzeListe(std::string_view fingerabdruck, Zeit jetzt) = 0;
  // The job's list before its latest replacement, and when it was
  // replaced; none for a job whose list was never replaced.
  virtual Ergebnis<std::optional<Listenwechsel>> VorigeListe(std::string_view auftrag) = 0;

  // ---------------------------------------------------------- reports
  // One transaction: checks that m.Auftrag is the active job and covers
  // the device's group (else FalscherAuftrag), that m.Stand is newer than
  // the device's stored report of that job (else Veraltet), then writes
  // the report's weeks into the device's rows of the job's open weeks (a
  // report is cumulative per week: each row takes the week's newest count;
  // released weeks are left alone), keeps the report's time and its
  // capture and browser state on the device. Reports of one device are
  // serialised; several offices may take reports of different devices at
  // once.
  virtual Ergebnis<Annahme> NimmAn(const Geraet& g, const zaehler::Meldung& m, Zeit jetzt) = 0;

  // --------------------------------------------------------- releases
  // Releases one period exactly once, whatever number of offices try at
  // once: in one transaction it claims the period, computes its table with
  // `rechne`, stores it with the audit line, gathers a week's contributions
  // into f.Sammeln and deletes the per-device rows the period rested on.
  // False when the period was released already (nothing changes).
  virtual Ergebnis<bool> GibFrei(const Freigabeschritt& f, const Rechnung& rechne) = 0;
  // The job's released periods, weeks and longer ones, by their last week
  // (a longer period after its last week).
  virtual Ergebnis<std::vector<GespeicherteFreigabe>> Freigaben(std::string_view auftrag) = 0;
  // The job's weeks not yet released: each device's contribution so far.
  virtual Ergebnis<std::map<std::string, Beitraege>> OffeneBeitraege(std::string_view auftrag) = 0;
  // The office-wide secret of the released counts' cell keys: the stored
  // one, or `neu`, stored now, when there is none yet. Offices racing on one
  // database all get the one stored first. It lives beside the labels
  // (kind "zellschluessel"), so it travels with every backup; nothing shows,
  // exports or logs it.
  virtual Ergebnis<std::string> ZellschluesselGeheimnis(std::string_view neu) = 0;

  // -------------------------------------------------------- retention
  // Deletes week cells older than the retention period (week keys below
  // the one of jetzt − AufbewahrungWochen), devices not seen for that long
  // and ended or expired sessions, and per-device rows of weeks released
  // already (left behind by a race with an older office).
  virtual Ergebnis<Aufgeraeumt> RaeumeAuf(const Fristen& f, Zeit jetzt) = 0;

  // ------------------------------------------------------- labels
  // What administrators attach to the office's records and nothing else
  // reads: names of jobs and lists, the approval of services. By kind
  // ("auftrag", "liste", "zulassung") and key; setting a value replaces it.
  virtual Ergebnis<void> SetzeMerkmal(std::string_view art, std::string_view schluessel, std::string_view wert) = 0;
  virtual Ergebnis<std::map<std::string, std::string>> Merkmale(std::string_view art) = 0;

  // ------------------------------------------------------------ pages
  virtual Ergebnis<bool> LegeBenutzerAn(const Benutzer& b) = 0;  // false: name taken
  virtual Ergebnis<std::optional<Benutzer>> BenutzerNach(std::string_view name) = 0;
  virtual Ergebnis<std::vector<Benutzer>> AlleBenutzer() = 0;
  virtual Ergebnis<bool> SetzePasswort(std::string_view name, std::string_view hash) = 0;
  // Locks the user and ends every session of theirs. False: unknown.
  virtual Ergebnis<bool> SperreBenutzer(std::string_view name, Zeit jetzt) = 0;

  virtual Ergebnis<void> LegeSitzungAn(const Sitzung& s) = 0;
  // The session, when it exists and is within both limits at `jetzt`; its
  // Zuletzt is moved to `jetzt` in the same transaction.
  virtual Ergebnis<std::optional<Sitzung>> BeruehreSitzung(std::string_view hash, Zeit jetzt,
                                                           const Fristen& f) = 0;
  virtual Ergebnis<void> BeendeSitzung(std::string_view hash) = 0;

  // The audit log: appended to, never changed (the engines refuse UPDATE
  // and DELETE on it).
  virtual Ergebnis<void> Protokolliere(Zeit zeitpunkt, std::string_view wer, std::string_view was) = 0;
  virtual Ergebnis<std::vector<Protokolleintrag>> Protokoll(std::int64_t hoechstens) = 0;  // newest first
  // The entries numbered from `seit` on and below `vor` (0: no upper
  // bound), newest first, at most `hoechstens`. This default reads the log
  // through Protokoll; an engine may answer it from its index instead.
  virtual Ergebnis<std::vector<Protokolleintrag>> ProtokollBereich(std::int64_t seit, std::int64_t vor,
                                                                   std::int64_t hoechstens);
};

}  // namespace trovik::stelle
