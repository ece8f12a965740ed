// Installation and removal of the Windows service "trovik".
//
// Installiere puts the running program at konfig::Programmpfad, registers
// the service that starts it with the argument "run" (or keeps an existing
// one unchanged), sets its recovery actions and starts it; it serves a first
// installation and an update alike. Deinstalliere stops and deletes the
// service and removes the data folder and the program folder; a program
// folder that cannot go now (the running program is in it) is registered
// for deletion at the next restart. Both need an elevated process.
//
// On Linux both report that installing as a service is not available here;
// kopiere is the same on both systems.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kern/fehler.h"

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
Ergebnis<void> Deinstalliere();

// Replaces `ziel` by a copy of `quelle`: through the file `ziel` + ".neu"
// (created with the permission bits, written whole, closed) and a rename
// over `ziel`. Nothing happens when both paths resolve to the same file. A
// failed copy removes the ".neu" file; a failed rename leaves it.
Ergebnis<void> kopiere(const std::string& quelle, const std::string& ziel, std::uint32_t bits);

#ifdef _WIN32
// Stops the service "trovik" through the given service-manager connection
// (an SC_HANDLE) and waits up to 30 seconds for it to stop; nothing when
// there is no such service.
void halteAn(void* verwaltung);

// ChangeServiceConfig2W, in the form the recovery setting calls it.
using AendereDienst = int(__stdcall*)(void* dienst, std::uint32_t stufe, void* angaben);

// Sets kAusfallregel on the service (an SC_HANDLE) through `aendere`;
// true when the call succeeded.
bool setzeAusfallregel(void* dienst, AendereDienst aendere);
#endif

}  // namespace trovik::dienst
