// The overview's parts, drawn from released weekly tables only: the trend
// of every service over the weeks, services by groups for a range, the
// services in use that are not allowed, and the coverage of the fleet.
// Pure functions of what they are given, so they are tested without
// storage; a withheld figure is drawn as its reason in words, never as a
// number and never as "weniger als N".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stelle/fach/haltungsfreigabe.h"
#include "stelle/fach/modell.h"
#include "stelle/fach/veroeffentlichung.h"
#include "stelle/fach/zulassung.h"

namespace trovik::seiten {

struct Dienstname {
  std::string ID;
  std::string Name;
};

struct Bericht {
  std::vector<stelle::Tabelle> Freigegeben;   // released weeks of the range, oldest first
  std::vector<stelle::Tabelle> Offen;         // weeks not released yet: reporting devices only
  std::vector<Dienstname> Dienste;            // the list's services (more are taken from the tables)
  std::map<std::string, stelle::Zulassung> Zulassung;  // by service id; missing: ungeprüft
  std::string Gruppe;                         // "" = the fleet
  bool JeGeraet = false;                      // trend as DNS queries per reporting device
  // Posture: per released week (in the order of Freigegeben) its released
  // posture, none for a week released before posture was kept; the list's
  // policies and its services with extensions, with their names.
  std::vector<std::optional<stelle::Haltungstabelle>> Haltung;
  std::vector<Dienstname> Richtlinien;
  std::vector<Dienstname> MitErweiterungen;
};

// "KW 1/2027" for "2027-W01"; anything else unchanged.
std::string KW(std::string_view woche);

// A released field: the number, or the reason it is withheld.
std::string FeldText(const stelle::Feld& f);

// The services, largest first: by the devices with queries summed over the
// released weeks, then by the queries summed (shown figures only), then by
// name.
std::vector<Dienstname> NachGroesse(const Bericht& b);

// The trend: a line chart (SVG, role="img", title and aria-label) beside
// its table; weeks not released are marked and carry only their reporting
// devices. `id` makes element ids unique on the page.
std::string Trend(const Bericht& b, std::string_view id);

// Services by groups over the released weeks of the range: share of the
// reporting devices with queries (devices per week over reporting devices
// per week) and DNS queries summed, each withheld field with its reason.
std::string DiensteNachGruppen(const Bericht& b);

// "KI-Einstellungen der Geräte": per policy and party (the fleet, each
// group) the share of reporting devices where it is on, off and not set,
// and per service with extensions the share of devices with one; over the
// released weeks of the range that carry posture (device-weeks summed,
// as the services by groups do), each withheld share with its reason.
std::string Haltung(const Bericht& b);

// Services with released use that are not "freigegeben", with their trend.
std::string SchattenKi(const Bericht& b);

// Coverage of one group (Gruppe "" in the first row: the fleet).
struct Abdeckung {
  std::string Gruppe;
  std::int64_t Angemeldet = 0;      // enrolled, not revoked, not stale
  std::int64_t Gemeldet24h = 0;
  std::int64_t Gemeldet7t = 0;
  std::int64_t ErfassungLaeuft = 0;
  std::int64_t BrowserEigen = 0;    // Edge or Chrome resolve by themselves
  std::int64_t Veraltet = 0;        // not seen for the stale period (not revoked)
  // What the capture of the current devices proved by their latest report.
  stelle::Lage::Erfassung Erfassung;
};
std::vector<Abdeckung> Abdeckungen(const stelle::Lage& l);
std::string AbdeckungsTabelle(const std::vector<Abdeckung>& a);

// What the figures of the released weeks of the range rest on, for the
// chosen party: "Die Zahlen der gewählten Wochen beruhen auf N meldenden
// Geräten; bei M davon war die DNS-Erfassung bestätigt." (over several
// weeks the devices per week on average), and how many of them the query
// figures leave out because their capture did not run.
std::string GrundlageSatz(const Bericht& b);

// Coverage of the released weeks of the range for the chosen party, one
// row per week (the counts of that week, as released with it), and, for
// the fleet, one row per group over the range (devices per week on
// average). Weeks released before coverage was kept say so.
std::string WochenAbdeckung(const Bericht& b);

// Enrolments in a burst: at least `anzahl` devices enrolled under one key
// within `fenster` seconds, in the last `zurueck` seconds. One line per key.
// Von and Bis are the exact first and last enrolment of the burst; the
// page shows their days only (HaeufungsHinweis).
struct Haeufung {
  std::string Schluessel;
  std::string Gruppe;
  std::int64_t Anzahl = 0;
  stelle::Zeit Von = 0;
  stelle::Zeit Bis = 0;
};
inline constexpr std::int64_t kHaeufungAnzahl = 5;
inline constexpr stelle::Zeit kHaeufungFenster = 3600;
inline constexpr stelle::Zeit kHaeufungZurueck = 30 * 86400;
std::vector<Haeufung> Haeufungen(const std::vector<stelle::Anmeldevorgang>& anmeldungen, stelle::Zeit jetzt,
                                 std::int64_t anzahl = kHaeufungAnzahl, stelle::Zeit fenster = kHaeufungFenster,
                                 stelle::Zeit zurueck = kHaeufungZurueck);

// The overview's notice of one burst: its count, key and group, and the
// day (UTC) it happened on, as the devices page shows enrolments. Not the
// time: beside the released weekly figures a minute would only help to
// tie one device to a moment; the audit log keeps the exact times for
// those who may read it.
std::string HaeufungsHinweis(const Haeufung& h);

}  // namespace trovik::seiten
