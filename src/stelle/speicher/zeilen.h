// The tables' rows as the core's records, and the encodings of what a row
// keeps as JSON text (groups, browser state).
// Unreadable stored values throw SpeicherAusnahme.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gemeinsam/zaehler/zaehler.h"
#include "stelle/fach/haltungsfreigabe.h"
#include "stelle/fach/modell.h"
#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {

Wert Opt(const std::optional<std::int64_t>& z);

// `sql` with the row lock `art` on PostgreSQL. SQLite has no row locks: its
// writing transactions hold the database's write lock from their start,
// which serialises them anyway.
std::string Sperrend(const Verbindung& v, std::string sql, const char* art = " FOR UPDATE");

// The key of PostgreSQL's advisory lock that reports hold shared and the
// end of a job (or its change of list) exclusively.
inline constexpr std::int64_t kAuftragsSperre = 0x74726f76696b01;

// The key of the advisory lock that intake holds shared while it writes
// open weeks' rows, and a release exclusively.
inline constexpr std::int64_t kFreigabeSperre = 0x74726f76696b02;

// What a report's weeks are written against, read with the job in the
// report's one read (meldungen.cpp): the job's released weeks, and the
// device's rows of the job's weeks by week.
struct Wochenlage {
  struct Zeile {
    std::string Gruppe;
    std::string Werte;
  };
  std::set<std::string> Freigegeben;
  std::map<std::string, Zeile> Bisher;
  // The device's coverage row of the report's week, if it has one, and its
  // latest loss counts (from its row, locked before the read).
  struct Erfassung {
    std::int64_t Lief = 0, Bestaetigt = 0, BrowserEigen = 0;
  };
  std::optional<Erfassung> ErfassungBisher;
  std::int64_t EreignisseVerloren = 0;
  std::int64_t PufferVerloren = 0;
  // The device's posture row of the report's week, if it has one.
  std::optional<Zeile> HaltungBisher;
};

// One statement with its parameters.
struct Anweisung {
  std::string Sql;
  std::vector<Wert> Werte;
};

// The statement that writes a report's weeks into the device's rows of the
// job's open weeks (freigaben.cpp), its parameters numbered from
// $`erster` on (so that the caller can join it to a statement of its own);
// none when no row changes: weeks released already and rows that would not
// change are left alone. On PostgreSQL the caller holds kFreigabeSperre
// shared from before it read `lage`.
std::optional<Anweisung> WochenAnweisung(const Wochenlage& lage, const std::string& auftrag, stelle::Zeit begonnen,
                                         const std::string& geraet, const std::string& gruppe,
                                         const zaehler::Meldung& m, std::size_t erster = 1);

// Writes what a report says about the device's capture into its row of
// the report's week (erfassung.cpp); call it before the device's latest
// loss counts are updated. Nothing when the row would
// stay as it is or the week is released.
void SchreibeErfassung(Verbindung& v, const Wochenlage& lage, const std::string& auftrag, stelle::Zeit begonnen,
                       const std::string& geraet, const zaehler::Meldung& m);
// Writes a report's posture (its policies' states, read at intake, and its
// services with an extension) into the device's row of the open week the
// report was made in (haltung.cpp): one statement, the newest report of
// the week wins whole. Nothing for a report without posture, a week before
// the job, a released week, or a row that would stay as it is. On
// PostgreSQL the caller holds kFreigabeSperre shared from before it read
// `lage`.
void SchreibeHaltung(Verbindung& v, const Wochenlage& lage, const std::string& auftrag, stelle::Zeit begonnen,
                     const std::string& geraet, const std::string& gruppe, const zaehler::Meldung& m);
// The devices' posture rows of one open week.
stelle::Haltungsbeitraege LiesHaltung(Verbindung& v, const std::string& auftrag, const std::string& woche);
std::string KodiereHaltungstabelle(const stelle::Haltungstabelle& t);
stelle::Haltungstabelle LiesHaltungstabelle(const std::string& text);

std::string KodiereTexte(const std::vector<std::string>& texte);
std::vector<std::string> LiesTexte(const std::string& text);
std::string KodiereBrowser(const std::map<std::string, std::string>& b);
// 1 when a browser resolves on its own (the overview counts those devices).
std::int64_t BrowserEigen(const std::map<std::string, std::string>& b);


// Each SELECT … FROM <table> with the columns its …Aus reads.
extern const char* const kSchluesselSpalten;
extern const char* const kGeraetSpalten;
extern const char* const kAuftragSpalten;
extern const char* const kBenutzerSpalten;

stelle::Schluessel SchluesselAus(const Zeile& z);
stelle::Geraet GeraetAus(const Zeile& z);
// From column `ab` on: kennung, liste, gruppen, begonnen, beendet.
stelle::Auftrag AuftragAus(const Zeile& z, std::size_t ab = 0);
stelle::Benutzer BenutzerAus(const Zeile& z);
std::string RechtText(stelle::Rolle r);

}  // namespace trovik::speicher
