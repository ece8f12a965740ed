// The data folder, its five files, and the configuration file konfig.json.
//
// Paths are UTF-8 text. On Windows a path is joined with "\" and cleaned:
// repeated separators collapse, "." elements go, ".." removes the element
// before it (never climbing above a drive root or a \\server\share), a
// trailing separator goes, "/" counts as a separator and is written as "\",
// and a drive letter without a backslash ("C:") stays drive-relative. The
// Linux build joins with "/" under the same rules (no drives, no shares).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "gemeinsam/kern/json.h"

namespace trovik::konfig {

// The data folder; the operations only compute paths and never touch the disk.
struct Pfade {
  std::string Ordner;

  std::string Konfig() const;   // "konfig.json"
  std::string Liste() const;    // "liste.json"
  std::string Log() const;      // "agent.log"
  std::string Status() const;   // "status.json"
  std::string Zustand() const;  // "zustand.json"
};

struct Konfig {
  std::string URL;          // "url", always written
  bool HTTPErlaubt = false; // "http_erlaubt", left out when false
  std::string Schluessel;   // "schluessel", left out when empty
  std::string Geraet;       // "geraet", left out when empty
  std::string Token;        // "token", left out when empty
};

// Reads and checks konfig.json of the folder. Errors, checked in this order:
// the read error unchanged (it names the path and the system's reason),
// "konfig.json ist kein gültiges JSON", "konfig.json ohne Adresse der
// Agentenstelle", "konfig.json ohne Anmeldeschlüssel und ohne Token".
Ergebnis<Konfig> Lade(const Pfade& pfade);
// Writes konfig.json (indented by two spaces) through SchreibePrivat; its
// error is returned unchanged.
Ergebnis<void> Speichere(const Pfade& pfade, const Konfig& k);

// The JSON form of konfig.json: the indented text Speichere writes, and the
// lenient reader Lade uses.
std::string Kodiere(const Konfig& k);
bool LiesWert(const json::Wert& w, Konfig& k);

// The default data folder, and where the installed program lives.
// Windows: "ProgramData" (or C:\ProgramData) joined with trovik, and
// "ProgramW6432" (else "ProgramFiles", else C:\Program Files) joined with
// trovik\trovik.exe. Linux: /var/lib/trovik and /usr/local/bin/trovik.
std::string Datenordner();
std::string Programmpfad();

// The platform's path join (see above).
std::string Verbinde(std::initializer_list<std::string_view> teile);

// The Windows and the Linux rule, available on every build so that both are
// tested everywhere. Empty parts are skipped; no parts at all give "".
std::string VerbindeWindows(std::initializer_list<std::string_view> teile);
std::string VerbindePosix(std::initializer_list<std::string_view> teile);

// The Windows defaults computed from the environment values (empty when a
// variable is unset or empty).
std::string WindowsDatenordner(std::string_view programData);
std::string WindowsProgrammpfad(std::string_view programW6432, std::string_view programFiles);

}  // namespace trovik::konfig
