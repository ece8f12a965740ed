// The commands of trovik-stelle, the agent office, and what they share:
// the entry point's dispatch, the option parser, the configuration file
// stelle.json, the office's certificate, and opening the data folder.
//
// The commands print nothing on failure; they return the error, and the
// entry point alone writes "Fehler: <text>" to the standard error output
// and chooses the exit code: 0 done, 1 failed, 2 a wrong call (unknown
// command or option, missing argument). "--help" after any command prints
// its usage to the standard output and ends with 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/apiklient.h"
#include "stelle/fach/speicher.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle_main {

// Where a command writes, and where it reads (the password of a new user).
struct Konsole {
  std::function<void(std::string_view)> Aus;
  std::function<void(std::string_view)> Fehl;
  std::function<std::optional<std::string>()> Zeile;  // one line of input, without its break; nullopt at the end

  static Konsole Standard();
};

using Argumente = std::vector<std::string>;

// Dispatch on the first argument (the program name is not part of it);
// returns the exit code.
int Hauptprogramm(const Argumente& argumente, const Konsole& konsole);
std::string Hilfetext();

// A wrong call: the entry point ends with 2.
extern const Fehler ErrAufruf;
// "--help": the usage went to the standard output, the entry point ends with 0.
extern const Fehler ErrHilfe;

// ---------------------------------------------------------------- options

// Options may stand anywhere among the arguments, as "--name value",
// "--name=value", or with one dash; "--" ends them. A Liste option may be
// given more than once.
class Optionen {
 public:
  // `aufruf` is the usage line without the program name ("init --daten ORDNER …").
  Optionen(std::string aufruf, std::string beschreibung);

  void Text(std::string name, std::string vorgabe, std::string nutzung);
  void Liste(std::string name, std::string nutzung);
  void Schalter(std::string name, std::string nutzung);
  // Every command that touches a data folder has "--daten".
  void Daten();

  // The arguments that are not options. Errors wrap ErrAufruf (the usage
  // goes to the error output) or are ErrHilfe (the usage went to the output).
  Ergebnis<Argumente> Lies(const Argumente& argumente, const Konsole& k);
  // The same, and exactly `anzahl` further arguments named in `namen`.
  Ergebnis<Argumente> Lies(const Argumente& argumente, const Konsole& k, std::size_t anzahl);

  const std::string& TextWert(std::string_view name) const;
  const std::vector<std::string>& ListenWert(std::string_view name) const;
  bool SchalterWert(std::string_view name) const;
  bool Gegeben(std::string_view name) const;

  std::string Nutzung() const;

 private:
  enum class Art { Text, Liste, Schalter };
  struct Option {
    Art art = Art::Text;
    std::string vorgabe;
    std::string nutzung;
    std::string wert;
    std::vector<std::string> werte;
    bool an = false;
    bool gegeben = false;
  };
  const Option& Finde(std::string_view name, Art art) const;
  std::string aufruf_;
  std::string beschreibung_;
  std::map<std::string, Option, std::less<>> optionen_;
};

// The data folder of a packaged installation (systemd's StateDirectory).
inline constexpr std::string_view kVorgabeDaten = "/var/lib/trovik-stelle";

// ---------------------------------------------------------- configuration

// "oidc" in stelle.json: sign-in to the pages through an OpenID Connect
// provider.
struct KonfigOidc {
  std::string Aussteller;                          // "aussteller": the issuer, https://…
  std::string KlientId;                            // "klient_id"
  std::string GeheimnisDatei;                      // "klient_geheimnis_datei": a file holding the client secret
  std::string Weiterleitung;                       // "weiterleitung": https://host:port/oidc/zurueck
  std::string Bereiche = "openid profile";         // "bereiche": the scope
  std::string RollenClaim;                         // "rollen_claim", e.g. "groups"
  std::vector<std::string> Verwalter;              // "verwalter": claim values that make an administrator
  std::vector<std::string> Leser;                  // "leser": claim values that make a reader
  std::string CaDatei;                             // "ca_datei": CA of the provider's certificate (PEM); "": the system's
  std::string Anzeige = "Anmelden über den Identitätsanbieter";  // "anzeige": the login page's button
};

// stelle.json in the data folder. Paths in it may be relative to the
// folder; Pfad() resolves them.
struct Konfig {
  std::string Datenbank = "stelle.db";             // SQLite file, or postgresql://…
  std::string Adresse = "0.0.0.0:8443";            // the agents' listener
  std::string SeitenAdresse = "127.0.0.1:8444";    // the pages' listener
  std::string Zertifikat = "zertifikat.pem";       // PEM chain
  std::string Schluessel = "schluessel.pem";       // its private key (PEM)
  std::int64_t Schwelle = 5;                       // privacy threshold (devices)
  std::int64_t VeraltetTage = 30;
  std::int64_t AufbewahrungWochen = 52;
  std::int64_t AnmeldungenProMinute = 600;
  std::int64_t GeraetProMinute = 30;               // requests of one device (an agent sends about one in 5 minutes)
  std::string AgentenUrl;                          // as agents reach the office: "https://host:8443"
  std::int64_t Threads = 2;                        // I/O threads per listener
  std::int64_t Arbeiter = 8;                       // workers per listener (storage, passwords)
  std::int64_t VerbindungenProAdresse = 2000;      // open connections of one source address (IPv6: /64)
  std::optional<KonfigOidc> Oidc;                  // "oidc"
  bool LokaleAnmeldung = true;                     // "lokale_anmeldung": users with a password may log in
  // Release rules (see README, "Released figures").
  std::int64_t DominanzP = 10;                     // p % rule; 0: off
  std::optional<std::vector<std::int64_t>> DominanzNK;  // (n,k) rule as [n, k]; null: off
  std::int64_t FreigabeVerzoegerungTage = 3;       // a week closes this many days after its end
  std::vector<std::string> Zeitraeume{"quartal"};  // longer periods released besides weeks
  // The organisation's contact for employees, on the transparency page and
  // in the documents (line breaks allowed, at most 2000 bytes).
  std::string Kontakt;
};

inline constexpr std::string_view kKonfigDatei = "stelle.json";

// Reads and checks stelle.json of `ordner`.
Ergebnis<Konfig> LiesKonfig(const std::string& ordner);
std::string SchreibeKonfig(const Konfig& k);
// A path of the configuration: absolute as it is, else below `ordner`.
std::string Pfad(const std::string& ordner, const std::string& pfad);
bool IstPostgres(std::string_view adresse);
// The database address as a log or an error may show it: without password.
std::string OhnePasswort(std::string_view adresse);

// "HOST:PORT", "[v6]:PORT"; the port 0..65535.
struct Hoerer {
  std::string Host;
  std::uint16_t Port = 0;
};
Ergebnis<Hoerer> LiesAdresse(std::string_view text);

// The folder with a checked configuration, its storage and the core. The
// storage is held here only to own it: the commands go through Kern, so
// every change passes the core and writes its audit line there.
struct GeoeffneteStelle {
  std::string Ordner;
  Konfig K;
  std::unique_ptr<stelle::Speicher> Speicher;
  std::unique_ptr<stelle::Stelle> Kern;
  // The API clients' store and logic, on the same database.
  std::unique_ptr<stelle::ApiSpeicher> ApiDaten;
  std::unique_ptr<stelle::ApiKlienten> Api;
};
// Checks the folder (a directory, no link, ours), reads stelle.json and
// opens the database (applying migrations).
Ergebnis<GeoeffneteStelle> OeffneStelle(const std::string& ordner);
stelle::Einstellungen EinstellungenAus(const Konfig& k);

// ErrAufruf, ErrHilfe, or ErrOrdner-like failures of the data folder.
Ergebnis<void> PruefeOrdner(const std::string& ordner);

// ------------------------------------------------------------ certificate

// A self-signed pair for a first run: an EC P-256 key (file mode 0600) and
// a certificate for `hostname`, localhost, 127.0.0.1 and ::1, valid from an
// hour ago for `tage` days in all, at most kHoechstTage.
inline constexpr int kHoechstTage = 825;
Ergebnis<void> MacheZertifikat(const std::string& zertifikatPfad, const std::string& schluesselPfad,
                               const std::string& hostname, int tage);
// The SHA-256 fingerprint of the first certificate in a PEM file, in the
// form "AB:CD:…" (as `openssl x509 -fingerprint -sha256` prints it).
Ergebnis<std::string> Fingerabdruck(const std::string& zertifikatPfad);

// ---------------------------------------------------------------- helpers

// "2026-12-15 19:20" (UTC) or "–" for none.
std::string Datum(std::optional<stelle::Zeit> t);
// The day alone ("YYYY-MM-DD", UTC). Devices are listed by day only: a time
// to the minute would tell which device reported between two exports, and
// so whose use changed a figure.
std::string Tag(std::optional<stelle::Zeit> t);
// "YYYY-MM-DD" as the last second of that day (UTC); nullopt when no such day.
std::optional<stelle::Zeit> LiesTag(std::string_view text);
// Left-aligned columns, two spaces apart; the first row is the header.
std::string Tabelle(const std::vector<std::vector<std::string>>& zeilen);

// ---------------------------------------------------------------- commands

struct Befehl {
  std::string_view wort;
  std::function<Ergebnis<void>(const Argumente&, const Konsole&)> ausfuehren;
};
std::span<const Befehl> Befehle();

Ergebnis<void> Init(const Argumente& a, const Konsole& k);
Ergebnis<void> Start(const Argumente& a, const Konsole& k);
Ergebnis<void> SchluesselBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> ListeBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> AuftragBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> GeraeteBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> GeraetBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> ExportBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> BenutzerBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> ApiKlientBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> OidcPersonBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> SicherungBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> WiederherstellenBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> ProtokollBefehl(const Argumente& a, const Konsole& k);
Ergebnis<void> WocheBefehl(const Argumente& a, const Konsole& k);

// Who the audit log names for changes made here.
inline constexpr std::string_view kWer = "kommandozeile";

}  // namespace trovik::stelle_main
