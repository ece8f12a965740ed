#include <array>
#include <cstdio>
#include <iostream>

#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

constexpr std::string_view kHilfe =
    "trovik-stelle \u2013 Agentenstelle der KI-Inventur\n"
    "\n"
    "Befehle (jeder mit --help für seine Optionen; --daten ORDNER, Vorgabe /var/lib/trovik-stelle):\n"
    "  init [--datenbank postgresql://…]                Datenordner, stelle.json, Datenbank und Zertifikat anlegen\n"
    "  start [--adresse HOST:PORT] [--seiten-adresse HOST:PORT] [--http-erlauben]\n"
    "                                                   Agenten und Verwaltungsseiten bedienen\n"
    "  schluessel neu --gruppe NAME [--gueltig-bis JJJJ-MM-TT]\n"
    "                                                   Anmeldeschlüssel erzeugen (letzte Zeile: der Schlüssel)\n"
    "  schluessel liste | sperren ID | rotieren ID [--frist TAGE]\n"
    "  liste laden DATEI                                KI-Liste prüfen und laden (gibt den Fingerabdruck aus)\n"
    "  liste zeigen [FINGERABDRUCK]\n"
    "  auftrag starten [--liste FINGERABDRUCK] [--gruppe NAME]…\n"
    "                                                   Auftrag beginnen (gibt seine Kennung aus)\n"
    "  auftrag beenden | zeigen | liste-ersetzen FINGERABDRUCK\n"
    "  geraete                                          angemeldete Geräte, eines pro Zeile\n"
    "  geraet sperren ID\n"
    "  woche abschliessen [--woche JJJJ-Www]            Woche vor ihrer Frist abschließen und freigeben\n"
    "  export --format csv|json [--auftrag ID]          freigegebene Zahlen pro Auftrag, Woche, Gruppe und Dienst\n"
    "  benutzer neu NAME --rolle verwalter|leser        Benutzer der Seiten (Passwort von der Standardeingabe)\n"
    "  api-klient neu NAME --bereich zahlen|geraete|protokoll… [--gueltig-bis JJJJ-MM-TT]\n"
    "                                                   Klient der Lese-API (letzte Zeile: sein Token)\n"
    "  api-klient liste | sperren NAME|KENNUNG\n"
    "  oidc-person neu SUBJEKT --rolle verwalter|leser | liste | entfernen SUBJEKT\n"
    "                                                   Rollen für die Anmeldung über den Identitätsanbieter\n"
    "  sicherung --ziel DATEI                           Sicherung im laufenden Betrieb (ohne privaten Schlüssel)\n"
    "  wiederherstellen DATEI [--datenbank postgresql://…]\n"
    "                                                   Sicherung in einen leeren Datenordner zurückspielen\n"
    "  protokoll [--seit NR] [--art verwaltung|anmeldung|geraete|stelle]\n"
    "                                                   das Protokoll lesen, der älteste Eintrag zuerst\n"
    "  help\n"
    "\n"
    "Die Agentenstelle zeigt und exportiert KI-Zahlen nur pro Dienst, Woche und\n"
    "Gruppe, und nur freigegebene: eine Woche wird einmal freigegeben, wenn sie\n"
    "abgeschlossen ist, und ändert sich danach nie mehr. Zahlen aus weniger Geräten\n"
    "als der Schwelle bleiben leer, mit ihrem Grund.\n";

}  // namespace

std::string Hilfetext() { return std::string(kHilfe); }

Konsole Konsole::Standard() {
  auto auf = [](std::FILE* strom) {
    return [strom](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), strom);
      std::fflush(strom);
    };
  };
  auto zeile = []() -> std::optional<std::string> {
    std::string z;
    if (!std::getline(std::cin, z)) return std::nullopt;
    if (!z.empty() && z.back() == '\r') z.pop_back();
    return z;
  };
  return Konsole{auf(stdout), auf(stderr), zeile};
}

std::span<const Befehl> Befehle() {
  static const std::array<Befehl, 15> befehle = {{
      {"init", Init},
      {"start", Start},
      {"schluessel", SchluesselBefehl},
      {"liste", ListeBefehl},
      {"auftrag", AuftragBefehl},
      {"geraete", GeraeteBefehl},
      {"geraet", GeraetBefehl},
      {"export", ExportBefehl},
      {"benutzer", BenutzerBefehl},
      {"api-klient", ApiKlientBefehl},
      {"oidc-person", OidcPersonBefehl},
      {"sicherung", SicherungBefehl},
      {"wiederherstellen", WiederherstellenBefehl},
      {"protokoll", ProtokollBefehl},
      {"woche", WocheBefehl},
  }};
  return befehle;
}

int Hauptprogramm(const Argumente& argumente, const Konsole& konsole) {
  if (argumente.empty()) {
    konsole.Fehl(Hilfetext());
    return 2;
  }
  const std::string& wort = argumente[0];
  if (wort == "help" || wort == "--help" || wort == "-h") {
    konsole.Aus(Hilfetext());
    return 0;
  }
  for (const Befehl& b : Befehle()) {
    if (wort != b.wort) continue;
    const Argumente rest(argumente.begin() + 1, argumente.end());
    auto ergebnis = b.ausfuehren(rest, konsole);
    if (ergebnis) return 0;
    if (ergebnis.error().Ist(ErrHilfe)) return 0;
    konsole.Fehl("Fehler: " + ergebnis.error().Text() + "\n");
    return ergebnis.error().Ist(ErrAufruf) ? 2 : 1;
  }
  konsole.Fehl("Fehler: unbekannter Befehl " + wort + "\n" + Hilfetext());
  return 2;
}

}  // namespace trovik::stelle_main
