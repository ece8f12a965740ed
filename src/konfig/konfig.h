// The data folder, its five files, and the configuration file konfig.json.
#pragma once

#include <string>

#include "kern/fehler.h"
#include "kern/json.h"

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

// Reads and checks konfig.json of the folder.
Ergebnis<Konfig> Lade(const Pfade& pfade);
// Writes konfig.json (indented by two spaces) through SchreibePrivat.
Ergebnis<void> Speichere(const Pfade& pfade, const Konfig& k);

// The default data folder, and where the installed program lives.
std::string Datenordner();
std::string Programmpfad();

}  // namespace trovik::konfig
