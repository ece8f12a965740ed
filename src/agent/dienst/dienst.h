// The machine-facing side of the commands: the protection of the data folder,
// the elevation test and the runner that executes the agent either as the
// Windows service or in a console.
//
// On Linux the same operations are small stand-ins: the data folder must be
// a real directory (not a link) owned by root and is kept at mode 0700; the
// elevation test is "effective user is root"; the runner is always the
// console runner and stops on SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <string>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/kontext.h"

namespace trovik::dienst {

// The security descriptor the data folder is born with and reset to: owner
// and group Administrators, a protected access list with full access for the
// local system account and the Administrators, inherited by everything below.
inline constexpr const char* kDatenSDDL = "O:BAG:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Success when the folder is a plain folder (no link, junction or mount
// point) owned by a trusted owner; otherwise "Datenordner <pfad>: <reason>".
Ergebnis<void> PruefeDaten(const std::string& pfad);

// Leaves a trusted, protected data folder at the default data folder: a
// trusted folder keeps its contents and gets the protected access list; any
// other object at that place is deleted (a link as a link, never what it
// points to) and a fresh folder is created.
Ergebnis<void> BereiteDaten();
// The same at another place (the installer only ever uses the default).
Ergebnis<void> BereiteDaten(const std::string& pfad);

// Success when the path is a plain folder owned by a trusted owner,
// otherwise the reason.
Ergebnis<void> vertrauenswuerdig(const std::string& pfad);

// Replaces the folder's access list by the protected one of kDatenSDDL and
// keeps its owner.
Ergebnis<void> beschraenke(const std::string& pfad);

// True when the current process runs elevated (Linux: as root). A failed
// query counts as not elevated.
bool IstAdmin();

// The agent's run: called once with a context that is cancelled when the
// agent is to stop.
using LaufFunktion = std::function<Ergebnis<void>(const Kontext&)>;

// Runs `lauf` as the Windows service when the process was started by the
// service manager, otherwise in the console until Ctrl+C or Ctrl+Break
// (Linux: SIGINT or SIGTERM). In the console the run's error is returned; as
// a service only the dispatcher's own failure is, while the run's error
// becomes the service's exit code.
Ergebnis<void> Starte(const LaufFunktion& lauf);

// When the service manager started this process, writes the error of a
// start that failed before the service ran to the Application event log
// (FehlstartText); otherwise, and on Linux, nothing.
void MeldeFehlstart(const Fehler& f);

}  // namespace trovik::dienst
