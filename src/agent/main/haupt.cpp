#include <array>

#include "agent/main/befehle.h"
#include "agent/main/installiere.h"

namespace trovik::befehle {
namespace {

// The left column is 49 characters wide, so every description begins in
// the 50th ("Ü" counts as one).
constexpr std::string_view kHilfe =
    "trovik %s \u2013 KI-Inventur von Korvan\n"
    "\n"
    "Befehle:\n"
    "  install --url ADRESSE                          anmelden (fragt nach dem Anmeldeschlüssel), als Dienst\n"
    "                                                 einrichten und starten\n"
    "          [--schluessel-datei DATEI]             Schlüssel aus einer Datei statt per Abfrage (Skripte)\n"
    "          [--schluessel SCHLÜSSEL]               Schlüssel in der Befehlszeile (in der Prozessliste sichtbar)\n"
    "          [--http-erlauben]                      nur für Tests ohne TLS im eigenen Netz\n"
    "  install                                        angemeldetes Gerät auf dieses Programm aktualisieren\n"
    "  status                                         Stand des Agents auf diesem Gerät\n"
    "  uninstall                                      Dienst, Programm und Daten entfernen\n"
    "  run [--daten ORDNER]                           Agent ausführen (macht sonst der Dienst)\n"
    "  version\n"
    "\n"
    "Der Anmeldeschlüssel kann auch in der Umgebungsvariable TROVIK_SCHLUESSEL\n"
    "stehen (unter sudo entfernt, dort die Abfrage oder --schluessel-datei nutzen).\n"
    "\n"
    "Der Agent zählt je KI-Dienst die DNS-Anfragen dieses Geräts und meldet, welche\n"
    "KI-Programme installiert sind. Er hält keine anderen Hostnamen, keine Inhalte,\n"
    "keine Benutzer und keinen Gerätenamen fest.\n";

bool EinesVon(std::string_view wort, std::initializer_list<std::string_view> woerter) {
  for (std::string_view w : woerter) {
    if (wort == w) return true;
  }
  return false;
}

}  // namespace

std::string Hilfetext() {
  std::string text(kHilfe);
  text.replace(text.find("%s"), 2, kVersion);
  return text;
}

std::span<const Befehl> Befehle() {
  static const std::array<Befehl, 4> befehle = {{
      {"run", [](const Argumente& a, const Konsole& k) { return lauf(a, k); }},
      {"status", [](const Argumente& a, const Konsole& k) { return status(a, k); }},
      {"install", [](const Argumente& a, const Konsole& k) { return installiere(a, k); }},
      {"uninstall", [](const Argumente& a, const Konsole& k) { return deinstalliere(a, k); }},
  }};
  return befehle;
}

int Hauptprogramm(const Argumente& argumente, const Konsole& konsole) {
  if (argumente.empty()) {
    konsole.Aus(Hilfetext());
    return 2;
  }
  // Compared byte for byte, with case; later arguments of help and version
  // are ignored.
  const std::string& wort = argumente[0];
  if (EinesVon(wort, {"help", "--help", "-h"})) {
    konsole.Aus(Hilfetext());
    return 0;
  }
  if (EinesVon(wort, {"version", "--version", "-v"})) {
    konsole.Aus(std::string(kVersion) + "\n");
    return 0;
  }
  for (const Befehl& b : Befehle()) {
    if (wort != b.wort) continue;
    const Argumente rest(argumente.begin() + 1, argumente.end());
    auto ergebnis = b.ausfuehren(rest, konsole);
    if (!ergebnis) {
      konsole.Fehl("Fehler: " + ergebnis.error().Text() + "\n");
      return 1;
    }
    return 0;
  }
  konsole.Aus(Hilfetext());
  return 2;
}

}  // namespace trovik::befehle
