// status.json: the running agent's state, rewritten after every wake of the
// main loop and once more when it stops. The status command reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/json.h"

namespace trovik::agent {

struct Status {
  std::string Zeit;              // "zeit", local RFC 3339 time of writing
  std::string Version;           // "version"
  bool Angemeldet = false;       // "angemeldet"
  bool AuftragAktiv = false;     // "auftrag_aktiv"
  bool DNSErfassung = false;     // "dns_erfassung"
  std::string ErfassungArt;      // "erfassung_art"
  std::int64_t Gelesen = 0;      // "anfragen_gelesen"
  std::int64_t Verloren = 0;     // "ereignisse_verloren", left out when 0
  std::int64_t PufferVerloren = 0;  // "puffer_verloren", left out when 0
  std::int64_t DiensteGenutzt = 0;  // "dienste_mit_anfragen"
  std::int64_t Installiert = 0;  // "dienste_installiert"
  std::string LetzteMeldung;     // "letzte_meldung", "" when none
  std::string LetzterFehler;     // "letzter_fehler"
  std::string ErfassungFehl;     // "erfassung_fehler"
  // Whether the capture saw the agent's own query for the office's name:
  // "bestätigt", "Erfassung sieht die eigene Anfrage nicht" or "nicht
  // prüfbar"; the last confirmation; the first failed check since. Each
  // left out when empty.
  std::string ErfassungPruefung;           // "erfassung_pruefung"
  std::string ErfassungBestaetigt;         // "erfassung_bestaetigt", local RFC 3339 time
  std::string ErfassungUnbestaetigtSeit;   // "erfassung_unbestaetigt_seit", the same
  std::string ErfassungHinweis;            // "erfassung_hinweis", what the capture could not do
  std::optional<std::map<std::string, std::string>> Browser;  // "browser", left out when absent or empty
};

// The file form: indented by two spaces, no trailing line break.
std::string Kodiere(const Status& s);

// Reads a status file's JSON (member names without regard to case, in any
// order, unknown members ignored); false when a member has the wrong kind.
bool LiesWert(const json::Wert& w, Status& s);
Ergebnis<Status> DekodiereStatus(std::string_view dokument);

// The RFC 3339 form of a Unix time at a UTC offset, with whole seconds and
// the offset as "+hh:mm" ("Z" when it is zero): "2024-02-12T10:15:00+01:00".
std::string ZeitText(std::int64_t unix, std::int64_t versatzSekunden);

// The same for a moment in this machine's local time.
std::string LokaleZeit(std::chrono::system_clock::time_point t);

}  // namespace trovik::agent
