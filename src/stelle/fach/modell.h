// The records of the agent office: enrolment keys, devices, lists, jobs,
// the fleet's figures and the administrators' users, sessions and audit log.
//
// Times are Unix seconds (UTC). Secrets (keys, tokens, session identifiers)
// appear here only as their SHA-256 hashes in lower-case hex; their plain
// text exists only in the one answer that hands them out.
//
// Nothing here is about one device's AI use: a Geraet holds what the fleet
// lets us see of the device (platform, version, capture and browser state),
// never its counts. Counts are handed out only as released tables (veroeffentlichung.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trovik::stelle {

using Zeit = std::int64_t;

struct Schluessel {
  std::string Kennung;                  // public identifier, shown in lists ("k-…")
  std::string Gruppe;                   // group of every device enrolled with it
  std::string Hash;                     // SHA-256 of the key text
  Zeit Erstellt = 0;
  std::optional<Zeit> GueltigBis;       // last moment at which it enrols
  std::optional<Zeit> GesperrtAb;       // revoked from then on (later than now during a rotation's grace period)
  std::optional<Zeit> ZuletztBenutzt;   // last enrolment with it
  std::int64_t Geraete = 0;             // devices enrolled with it
  std::string Nachfolger;               // key that replaced it in a rotation, or empty

  friend bool operator==(const Schluessel&, const Schluessel&) = default;
};

struct Geraet {
  std::string Kennung;                  // random, handed to the agent as "geraet"
  std::string Gruppe;                   // from its enrolment key
  std::string SchluesselKennung;        // Kennung of its enrolment key
  std::string TokenHash;                // SHA-256 of the bearer token
  std::string Plattform;                // "windows", "linux"
  std::string Version;                  // agent version text
  Zeit Erstmals = 0;                    // enrolment
  Zeit Zuletzt = 0;                     // last authenticated request
  std::optional<Zeit> Gesperrt;         // revoked at
  // From its latest report; absent before the first one.
  std::optional<Zeit> LetzteMeldung;
  std::optional<bool> DNSErfassung;
  std::map<std::string, std::string> Browser;  // "edge"/"chrome" -> "windows"/"eigen"
  // Whether its capture proved that it sees the machine's queries
  // ("bestaetigt", "unbestaetigt", "nicht_pruefbar"; "" when the latest
  // report does not say), the day (00:00 UTC) of the last confirmation,
  // and what the capture lost, all from its latest report.
  std::string ErfassungPruefung;
  std::optional<Zeit> ErfassungBestaetigt;
  std::int64_t EreignisseVerloren = 0;
  std::int64_t PufferVerloren = 0;

  friend bool operator==(const Geraet&, const Geraet&) = default;
};

struct Liste {
  std::string Fingerabdruck;            // computed by the office from the content
  std::string Version;                  // the list's own "version"
  std::string Json;                     // the body GET /agent/liste serves (with Fingerabdruck)
  std::int64_t Dienste = 0;             // number of services
  Zeit Geladen = 0;

  friend bool operator==(const Liste&, const Liste&) = default;
};

struct Auftrag {
  std::string Kennung;                  // handed to agents as "auftrag"
  std::string Liste;                    // Fingerabdruck of its list
  std::vector<std::string> Gruppen;     // empty: every device
  Zeit Begonnen = 0;
  std::optional<Zeit> Beendet;          // absent while active

  bool Aktiv() const { return !Beendet.has_value(); }
  bool Umfasst(const std::string& gruppe) const;  // empty Gruppen, or gruppe among them

  friend bool operator==(const Auftrag&, const Auftrag&) = default;
};

// One page of the devices list, filtered and sorted by the storage so that
// a page view does not read the whole fleet.
struct GeraeteAuswahl {
  enum class Zustand { Alle, Aktiv, Gesperrt, Veraltet, OhneErfassung };
  enum class Spalte { Kennung, Gruppe, Plattform, Version, Erstmals, Zuletzt };
  std::string Gruppe{};               // "": every group
  std::string Plattform{};            // "": every platform
  Zustand Art = Zustand::Alle;        // Veraltet/Aktiv: by the stale period
  std::string Suche{};                // beginning of the identifier, taken literally; "": any
  Spalte Sortierung = Spalte::Zuletzt;
  bool Absteigend = true;             // equal keys: by identifier, ascending
  std::int64_t Seite = 0;             // from 0; past the last page: the last page
  std::int64_t JeSeite = 200;
};

struct GeraeteSeite {
  std::vector<Geraet> Zeilen;
  std::int64_t Seite = 0;             // the page shown
  std::int64_t Treffer = 0;           // devices the filter lets through
  std::int64_t Gesamt = 0;            // all devices
  std::vector<std::string> Gruppen;   // of all devices, sorted, for the filter
  std::vector<std::string> Plattformen;
};

// What the fleet lets us see, for the overview: device counts only.
struct Lage {
  std::int64_t Geraete = 0;             // enrolled, not revoked, not stale
  std::int64_t Gemeldet24h = 0;         // with a report in the last 24 hours
  std::int64_t OhneErfassung = 0;       // latest report: DNS capture not running
  std::int64_t BrowserEigen = 0;        // latest report: Edge or Chrome resolve by themselves
  std::int64_t Veraltet = 0;            // not seen for the stale period
  std::map<std::string, std::int64_t> ProGruppe;  // current devices per group
  // Coverage of the current devices, by their latest report: whether the
  // capture proved itself, and whether it lost events (or buffers of them).
  // Counts of devices, for the fleet and per group (groups with none of
  // these are left out).
  struct Erfassung {
    std::int64_t Bestaetigt = 0;
    std::int64_t Unbestaetigt = 0;
    std::int64_t NichtPruefbar = 0;
    std::int64_t MitVerlusten = 0;
    friend bool operator==(const Erfassung&, const Erfassung&) = default;
  };
  Erfassung Abdeckung;
  std::map<std::string, Erfassung> AbdeckungProGruppe;
  // The counts above per group, for the coverage table (every group with a
  // device that is not revoked, stale ones included).
  struct Gruppe {
    std::int64_t Geraete = 0;           // current: not stale
    std::int64_t Gemeldet24h = 0;
    std::int64_t Gemeldet7t = 0;
    std::int64_t ErfassungLaeuft = 0;
    std::int64_t BrowserEigen = 0;
    std::int64_t Veraltet = 0;
  };
  std::map<std::string, Gruppe> Gruppen;
};

// An enrolment, for spotting bursts of them: no more than that.
struct Anmeldevorgang {
  std::string Schluessel;               // Kennung of the key
  std::string Gruppe;
  Zeit Erstmals = 0;
};

// Outcome of a report that was well-formed.
enum class Annahme {
  Gespeichert,       // committed, aggregates updated
  Veraltet,          // older than (or as old as) the stored one: nothing changed
  FalscherAuftrag,   // its "auftrag" is not the device's active job
};

// ------------------------------------------------------------ the pages

enum class Rolle { Verwalter, Leser };

struct Benutzer {
  std::string Name;
  Rolle Recht = Rolle::Leser;
  std::string PasswortHash;             // crypto_pwhash_str (Argon2id)
  Zeit Erstellt = 0;
  std::optional<Zeit> Gesperrt;

  friend bool operator==(const Benutzer&, const Benutzer&) = default;
};

struct Sitzung {
  std::string Hash;                     // SHA-256 of the cookie value
  std::string Benutzer;
  Zeit Beginn = 0;
  Zeit Zuletzt = 0;                     // last request (idle limit)

  friend bool operator==(const Sitzung&, const Sitzung&) = default;
};

struct Protokolleintrag {
  std::int64_t Nummer = 0;              // assigned by the store, ascending
  Zeit Zeitpunkt = 0;
  std::string Wer;                      // user name, or "kommandozeile"
  std::string Was;                      // German sentence, no secrets

  friend bool operator==(const Protokolleintrag&, const Protokolleintrag&) = default;
};

}  // namespace trovik::stelle
