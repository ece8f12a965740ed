// The commands install and uninstall.
//
// install enrols the device at the agent office and sets the agent up as
// the service, or, without address and key, brings an enrolled device to
// the program that runs the command (the update path). The key comes from
// TROVIK_SCHLUESSEL (only when "--schluessel" is not given), then
// "--schluessel", then the file of "--schluessel-datei" (which replaces it
// even when empty), and last, on the enrolment path only, from a prompt
// whose input is not echoed on a console. The key is never stored.
//
// uninstall removes the service, the program and the data folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "agent/main/befehle.h"
#include "agent/melder/melder.h"

namespace trovik::befehle {

// A line read for the prompt, and whether it came from a console (then its
// echo was off, and the command ends the prompt's line itself).
struct Eingabe {
  std::string zeile;
  bool konsole = false;
};

// What install and uninstall work on. Maschine() gives this machine's:
// the default data folder, the system's elevation test, data-folder
// protection and service installation, the process's environment and
// standard input. Tests put a folder of their own and, where the machine
// cannot take part, their own steps in.
struct Einrichtung {
  std::string daten;
  std::function<bool()> istAdmin;
  // Takes back deletions at the next restart that an earlier uninstall left
  // for program and data folder; before the data folder is prepared.
  std::function<Ergebnis<void>()> nimmLoeschungenZurueck;
  std::function<Ergebnis<void>(const std::string&)> bereiteDaten;
  std::function<Ergebnis<void>(const std::string&)> pruefeDaten;
  std::function<Ergebnis<void>()> installiere;
  // The answer names what is left to be deleted at the next restart.
  std::function<Ergebnis<std::vector<std::string>>()> deinstalliere;
  // The value of an environment variable; empty when it is not set.
  std::function<std::string(const char*)> umgebung;
  // One line from the standard input, up to and including its line break.
  std::function<Eingabe()> frage;
  melder::Einstellungen verbindung;
  std::chrono::milliseconds anmeldefrist{45000};
};
Einrichtung Maschine();

// The platform name sent with the enrolment.
std::string_view Plattform();

Ergebnis<void> installiere(const Argumente& argumente, const Konsole& konsole);
Ergebnis<void> installiere(const Argumente& argumente, const Konsole& konsole,
                           const Einrichtung& e);

// The arguments are ignored.
Ergebnis<void> deinstalliere(const Argumente& argumente, const Konsole& konsole);
Ergebnis<void> deinstalliere(const Konsole& konsole, const Einrichtung& e);

// The platform parts (eingabe_*.cpp): the environment and the prompt's line.
std::string Umgebungswert(const char* name);
Eingabe LiesZeile();

}  // namespace trovik::befehle
