// The released figures as files: CSV and JSON, one row per job, period
// (a week, or a released quarter such as "2027-Q1"), group and service,
// with the members "auftrag", "woche", "gruppe", "dienst_id", "name",
// "geraete", "anfragen", "installiert", and after them "gemeldet"
// (reporting devices), "geraete_grund", "anfragen_grund",
// "installiert_grund" (why a figure is withheld: "zu_wenige_geraete",
// "schuetzt_andere", "dominiert", "nicht_freigegeben"; empty when shown)
// "freigegeben_um" (Unix seconds; empty/null for a week not yet
// released, which has no AI figure) and "status", the service's approval
// as set on the lists page when the file is made ("ungeprüft",
// "freigegeben", "geduldet", "nicht freigegeben"; it is not released
// with the week, so an older week carries today's status).
//
// An absent figure is an empty field in CSV and null in JSON, so a zero is
// never mistaken for a gap.
#pragma once

#include <string>
#include <vector>

#include "stelle/fach/stelle.h"

namespace trovik::stelle {

// RFC 4180: a header line, CRLF line ends, fields with a comma, a
// semicolon, a quote or a line break in double quotes (quotes doubled). A
// text that begins with "=", "+", "-", "@", a tab or a carriage return, at
// its start or after a ";", ",", tab or line break (where a spreadsheet
// splitting at those would start a cell), gets a "'" there, so a
// spreadsheet shows it as text instead of running it as a formula. Control
// characters are written escaped (Anzeigbar), never as they are.
std::string AlsCsv(const std::vector<Zeile>& zeilen);

// An array of objects, compact.
std::string AlsJson(const std::vector<Zeile>& zeilen);

// The released posture as its own file (the figures' files keep their
// columns): one row per job, week, group ("" the fleet) and policy state
// or service with extensions, with the members "auftrag", "woche",
// "gruppe", "art" ("richtlinie", "erweiterung"), "kennung" (the policy's
// or the service's id), "name", "zustand" ("an", "aus", "nicht_gesetzt";
// empty for an extension), "geraete" (devices in that state, or with an
// extension of the service), "gemeldet" (the table's reporting devices:
// those whose reports carry the policies, or every reporting device),
// "geraete_grund" (as the figures') and "freigegeben_um". Written by the
// same rules as the figures' files.
std::string HaltungAlsCsv(const std::vector<Haltungszeile>& zeilen);
std::string HaltungAlsJson(const std::vector<Haltungszeile>& zeilen);

// The coverage of released weeks as its own file: one row per job, week
// and party, with the members "auftrag", "woche", "gruppe" ("" the fleet),
// "gemeldet" (reporting devices), "erfassung_lief" (devices whose capture
// ran: the query figures rest on these), "erfassung_bestaetigt" (capture
// confirmed during the week), "browser_eigen" (a browser resolving names
// by itself, its lookups unseen), "mit_verlust" (devices that lost events
// or buffers), "verlorene_ereignisse" (events lost, summed) and
// "freigegeben_um". Every member is always present: coverage is released
// without threshold, and a week without it has no row.
std::string AbdeckungAlsCsv(const std::vector<Abdeckungszeile>& zeilen);
std::string AbdeckungAlsJson(const std::vector<Abdeckungszeile>& zeilen);

}  // namespace trovik::stelle
