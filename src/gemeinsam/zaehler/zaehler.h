// The counter state of one job, its weekly buckets, its file zustand.json,
// and the result report built from it.
//
// A Zaehler has no lock of its own; the agent guards it with its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/json.h"

namespace trovik::zaehler {

using Zeitpunkt = std::chrono::system_clock::time_point;

// Maps keyed by text that can be searched with a string_view.
template <class T>
using Karte = std::map<std::string, T, std::less<>>;

struct DienstStand {
  std::string Name;                                // "name"
  std::int64_t Anfragen = 0;                       // "anfragen"
  std::optional<Karte<std::int64_t>> Wochen;       // "wochen": week key -> hits

  friend bool operator==(const DienstStand&, const DienstStand&) = default;
};

struct MeldungDienst {
  std::string DienstID;                            // "dienst_id"
  std::string Name;                                // "name"
  std::int64_t Anfragen = 0;                       // "anfragen"
  bool Installiert = false;                        // "installiert"
  Karte<std::int64_t> Wochen;                      // "wochen", {} when empty
  // A browser extension the list names for the service is on the machine
  // (forced or allowed by machine policy, or in some profile).
  bool Erweiterung = false;                        // "erweiterung", left out when false

  friend bool operator==(const MeldungDienst&, const MeldungDienst&) = default;
};

// The value of one machine policy as the registry holds it: a REG_DWORD as
// a number, a REG_SZ as a text. A policy that is not set is none (null).
struct Richtlinienwert {
  std::optional<std::int64_t> Zahl;
  std::optional<std::string> Text;
  friend bool operator==(const Richtlinienwert&, const Richtlinienwert&) = default;
};
bool LiesWert(const json::Wert& w, Richtlinienwert& r);

struct Meldung {
  std::string Quelle;                              // "quelle", always "agent"
  std::string Auftrag;                             // "auftrag"
  std::string Plattform;                           // "plattform"
  std::string Version;                             // "version"
  std::int64_t Stand = 0;                          // "stand"
  std::int64_t StatistikSeit = 0;                  // "statistik_seit"
  std::int64_t ZeitraumTage = 0;                   // "zeitraum_tage"
  std::int64_t AnfragenGelesen = 0;                // "anfragen_gelesen"
  bool DNSErfassung = false;                       // "dns_erfassung"
  // What the capture could not deliver since the agent started it (events,
  // and real-time buffers of many events each), and whether it proved that
  // it sees the machine's queries: "bestaetigt", "unbestaetigt" or
  // "nicht_pruefbar", with the last confirmation and the first failed check
  // since, as Unix seconds. Each left out when 0 or empty, so a report
  // without them reads as before.
  std::int64_t EreignisseVerloren = 0;             // "ereignisse_verloren"
  std::int64_t PufferVerloren = 0;                 // "puffer_verloren"
  std::string ErfassungPruefung;                   // "erfassung_pruefung"
  std::int64_t ErfassungBestaetigt = 0;            // "erfassung_bestaetigt"
  std::int64_t ErfassungUnbestaetigtSeit = 0;      // "erfassung_unbestaetigt_seit"
  std::optional<Karte<std::string>> Browser;       // "browser", left out when absent or empty
  // Per machine policy the list names (by its identifier): the value, or
  // null when it is not set. Left out when the list names none.
  std::optional<Karte<std::optional<Richtlinienwert>>> Richtlinien;  // "richtlinien"
  std::vector<MeldungDienst> Dienste;              // "dienste", [] when empty

  friend bool operator==(const Meldung&, const Meldung&) = default;
};

// The compact JSON body of PUT /agent/ergebnis, and its readers (the
// agent office reads the report with the record the agent writes it from).
std::string Kodiere(const Meldung& m);
bool LiesWert(const json::Wert& w, Meldung& m);
bool LiesWert(const json::Wert& w, MeldungDienst& d);

struct Zaehler {
  std::string Auftrag;                                           // "auftrag"
  std::int64_t Seit = 0;                                         // "seit"
  std::int64_t Bis = 0;                                          // "bis"
  std::int64_t Gelesen = 0;                                      // "gelesen"
  // An entry without a record (null in the file) stays such an entry.
  std::optional<Karte<std::optional<DienstStand>>> Dienste;      // "dienste"
  std::optional<Karte<std::string>> Installiert;                 // "installiert"

  friend bool operator==(const Zaehler&, const Zaehler&) = default;

  static Zaehler Neu(std::string auftrag, Zeitpunkt t);

  void Treffer(std::string_view id, std::string_view name, Zeitpunkt t);
  void Gelesene(Zeitpunkt t);
  void SetzeInstalliert(Karte<std::string> installiert);

  // The state as zustand.json holds it, written with SchreibePrivat.
  Ergebnis<void> Speichere(const std::string& pfad) const;

  // The report; every field but Browser is filled. Does not change the state.
  zaehler::Meldung Meldung(std::string_view plattform, std::string_view version, bool dnsErfassung,
                  Zeitpunkt t) const;
};

// Loads zustand.json; none for every kind of missing, broken or unusable file.
std::optional<Zaehler> Lade(const std::string& pfad);

// The compact JSON of zustand.json, and its readers (null or a missing
// member leaves a map absent; Lade fills the gaps).
std::string Kodiere(const Zaehler& z);
bool LiesWert(const json::Wert& w, Zaehler& z);
bool LiesWert(const json::Wert& w, DienstStand& d);

// ISO 8601 week of t in UTC, as "%d-W%02d" (2024-W07).
std::string Woche(Zeitpunkt t);

// Writes a whole file through path + ".tmp" and a rename, so that a reader
// sees the old or the new content, never a half-written one.
Ergebnis<void> SchreibePrivat(const std::string& pfad, std::string_view bytes);

}  // namespace trovik::zaehler
