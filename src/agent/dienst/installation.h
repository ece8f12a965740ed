// Installation and removal of the Windows service "trovik".
//
// Installiere puts the running program at konfig::Programmpfad, registers
// the service that starts it with the argument "run" (or keeps an existing
// one unchanged), sets its recovery actions and starts it; it serves a first
// installation and an update alike. Deinstalliere stops and deletes the
// service and removes the data folder and the program folder; what cannot
// go now (the running program, a log another program holds open) is
// registered for deletion at the next restart and named in the answer.
// Both need an elevated process.
//
// On Linux both report that installing as a service is not available here;
// kopiere is the same on both systems.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"

namespace trovik::erfassung {
struct Aufrufe;
}

namespace trovik::dienst {

inline constexpr std::string_view kDienstname = "trovik";
inline constexpr std::string_view kAnzeigename = "Trovik";
inline constexpr std::string_view kBeschreibung =
    "Zählt DNS-Anfragen an KI-Dienste und meldet installierte KI-Programme an Korvan "
    "(KI-Inventur). Erfasst keine Inhalte, Benutzer oder andere Adressen.";

// The recovery actions: the service is restarted after each failure (a
// process that ended without reporting itself stopped), after the first
// one in a minute, after the second in five, after every later one in
// fifteen; a day without failure resets the count.
struct Ausfallregel {
  std::uint32_t zuruecksetzenNachSekunden;
  std::array<std::uint32_t, 3> neustartNachMs;
};
inline constexpr Ausfallregel kAusfallregel{86400, {60000, 300000, 900000}};

// The program path as one argument of a Windows command line: in double
// quotes when it holds a blank or a tab (or is empty); a double quote
// inside gets a backslash, and backslashes are doubled only where they
// stand before a double quote or before the closing quote.
std::string ZitiereArgument(std::string_view pfad);

// The service's command line: the quoted program path, a blank, "run".
std::string Befehlszeile(std::string_view programmpfad);

Ergebnis<void> Installiere();
// The answer: the paths left to be deleted at the next restart, contents
// before their folders.
Ergebnis<std::vector<std::string>> Deinstalliere();

// The session manager's lists of renames due at the next restart, the
// REG_MULTI_SZ values "PendingFileRenameOperations" and
// "PendingFileRenameOperations2": pairs of source and target, each text ended
// by a zero; an empty target means that the source is deleted. MoveFileExW
// writes sources as "\??\C:\..."; current Windows 10 and 11 are seen writing
// "*1\??\C:\..." (and "*2\??\"), a form Microsoft does not document. An
// uninstall run from the installed program leaves the program and its folder
// in the list, one that met a file held open in the data folder leaves that
// file; an install before the restart must take them back, or Windows
// deletes the new installation at the restart.
struct Umbenennungen {
  std::u16string wert;         // the value without the taken-back pairs
  std::size_t zurueck = 0;     // how many pairs were taken back
};

// Takes back the deletions whose source names one of `pfade`, or one of
// `ordner` or anything inside it. Sources compare without regard to case,
// with a trailing backslash ignored, in the forms "\??\", "*<digits>\??\",
// "\\?\" or none before a drive path. Every other pair (a rename, a source
// in a form not known, a path with "." or ".." in it), and whatever cannot be
// read as a pair (a source without a target, text after the end), stays as
// it was, unit for unit.
Umbenennungen NimmLoeschungenZurueck(std::u16string_view wert, const std::vector<std::string>& pfade,
                                     const std::vector<std::string>& ordner = {});

// The names of the two values, in the order they are treated.
inline constexpr std::array<std::u16string_view, 2> kUmbenennungswerte = {
    u"PendingFileRenameOperations", u"PendingFileRenameOperations2"};

// Takes back, in both values, the pending deletions of the program at
// konfig::Programmpfad, its folder and the data folder with everything in
// it: the first step of an installation, before the data folder is
// prepared, so that no later step that fails leaves them armed. On Linux
// there is nothing to take back.
Ergebnis<void> NimmNeustartLoeschungenZurueck();

// The answer of DeleteService that still means the service goes: it was
// marked for deletion before (a service that would not stop, or a handle
// still open somewhere) and disappears once it has stopped and the last
// handle is closed, at the latest at the next restart.
inline constexpr std::uint32_t kDienstSchonZumLoeschen = 1072;  // ERROR_SERVICE_MARKED_FOR_DELETE
inline bool DienstGiltAlsEntfernt(std::uint32_t code) { return code == kDienstSchonZumLoeschen; }

// Replaces `ziel` by a copy of `quelle`: through the file `ziel` + ".neu"
// (created with the permission bits, written whole, closed) and a rename
// over `ziel`. Nothing happens when both paths resolve to the same file. A
// failed copy removes the ".neu" file; a failed rename leaves it.
Ergebnis<void> kopiere(const std::string& quelle, const std::string& ziel, std::uint32_t bits);

#ifdef _WIN32
// Deinstalliere with the trace operations given (the system's when null).
Ergebnis<std::vector<std::string>> Deinstalliere(const erfassung::Aufrufe* aufrufe);

// Stops the trace session "trovik" through the operations (the system's
// when null); whether there was one, and whether that worked, is not
// looked at.
void beendeSitzung(const erfassung::Aufrufe* aufrufe);

// Stops the service "trovik" through the given service-manager connection
// (an SC_HANDLE) and waits up to 30 seconds in all for it to report itself
// stopped and for its process to end; nothing when there is no such service.
void halteAn(void* verwaltung);

// ChangeServiceConfig2W, in the form the recovery setting calls it.
using AendereDienst = int(__stdcall*)(void* dienst, std::uint32_t stufe, void* angaben);

// Sets kAusfallregel on the service (an SC_HANDLE) through `aendere`;
// true when the call succeeded.
bool setzeAusfallregel(void* dienst, AendereDienst aendere);
#endif

}  // namespace trovik::dienst
