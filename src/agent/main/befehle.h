// The commands of trovik.exe and what they share: the entry point's
// dispatch, the help text, the option parser and its data-folder option,
// the administrator error, and the commands run and status.
//
// The commands print nothing on failure; they return the error, and the
// entry point alone writes "Fehler: <text>" to the standard error output
// and chooses the exit code (0, 1, or 2 for a missing or unknown command).
// Output goes through a Konsole so that tests can run every command in the
// test's own process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "agent/main/version.h"

namespace trovik::befehle {

// From project() in CMakeLists.txt, through the generated agent/main/version.h.
inline constexpr std::string_view kVersion = TROVIK_VERSION;

// Where a command writes: the standard output and the standard error
// output. Each call gets whole text, written as it is.
struct Konsole {
  std::function<void(std::string_view)> Aus;
  std::function<void(std::string_view)> Fehl;

  // The process's own standard streams.
  static Konsole Standard();
};

// The help text with the version in its first line.
std::string Hilfetext();

using Argumente = std::vector<std::string>;

// Dispatch on the first argument (the program name is not part of
// `argumente`); returns the exit code.
int Hauptprogramm(const Argumente& argumente, const Konsole& konsole);

// One command: its word and its operation on the arguments after the word.
struct Befehl {
  std::string_view wort;
  std::function<Ergebnis<void>(const Argumente&, const Konsole&)> ausfuehren;
};
// The commands the dispatch knows besides help and version.
std::span<const Befehl> Befehle();

// ---------------------------------------------------------------- options

// The option parser of the commands: "-name" and "--name" are the same
// option; a text option takes "=value" or the next argument, whatever it
// holds; a switch takes only "=value" with one of 1 t T TRUE true True 0 f F
// FALSE false False. Parsing stops at the first argument that is not an
// option (a lone "-" is none) or after "--", which is consumed. "-h" and
// "-help" print the usage listing and end with "flag: help requested".
class Optionen {
 public:
  explicit Optionen(std::string befehl) : befehl_(std::move(befehl)) {}

  void Text(std::string name, std::string vorgabe, std::string nutzung);
  void Schalter(std::string name, std::string nutzung);

  // Parses `argumente` and returns the ones after the options. On an error
  // the message and the usage listing (for help only the listing) go to
  // `fehl`, and the message comes back as the error.
  Ergebnis<Argumente> Lies(const Argumente& argumente,
                           const std::function<void(std::string_view)>& fehl);

  const std::string& TextWert(std::string_view name) const;
  bool SchalterWert(std::string_view name) const;
  // Whether the option was given on the command line.
  bool Gegeben(std::string_view name) const;

  // "Usage of <befehl>:" and two lines per option, in name order.
  std::string Nutzung() const;

 private:
  struct Option {
    bool schalter = false;
    std::string vorgabe;
    std::string nutzung;
    std::string wert;
    bool an = false;
    bool gegeben = false;
  };
  std::string befehl_;
  std::map<std::string, Option, std::less<>> optionen_;
};

// The error of "-h" and "-help".
const Fehler& ErrHilfe();

// The data-folder option "daten" of run and status; its default is the
// default data folder (or `vorgabe` where a test gives one).
Ergebnis<std::string> datenFlag(std::string_view befehl, const Argumente& argumente,
                                const Konsole& konsole);
Ergebnis<std::string> datenFlag(std::string_view befehl, const Argumente& argumente,
                                const Konsole& konsole, const std::string& vorgabe);

// The options of the install command, with their usage texts; the usage
// listing never shows a key.
Optionen InstallOptionen();

// "als Administrator ausführen (…)": the process lacks the rights.
const Fehler& errAlsAdministrator();

// ---------------------------------------------------------------- status

// The status command: reads status.json of the data folder and prints the
// report.
Ergebnis<void> status(const Argumente& argumente, const Konsole& konsole);

// The report for the content of a status file at `jetzt` (Unix time in
// nanoseconds), or "status.json nicht lesbar".
Ergebnis<std::string> Statusbericht(std::string_view inhalt, std::int64_t jetzt);

// The line after the report that names the office's page for employees
// ("  Was erfasst wird:      <url>/transparenz"), from the address in
// konfig.json; empty when there is none. The report's lines above stay as
// they are.
std::string Transparenzzeile(std::string_view url);

// " (vor <n> s, wird alle 30 s geschrieben)" when `zeit` is an RFC 3339 time
// stamp, n the whole seconds from it to `jetzt` (truncated toward zero);
// empty otherwise.
std::string Alter(std::string_view zeit, std::int64_t jetzt);

// An RFC 3339 time stamp ("2024-02-12T10:15:00.5+01:00") as Unix seconds
// and nanoseconds; nullopt when it is none.
struct Zeitstempel {
  std::int64_t sekunden = 0;
  std::int64_t nanos = 0;
};
std::optional<Zeitstempel> LiesRfc3339(std::string_view text);

// ---------------------------------------------------------------- run

// The run command: checks the default data folder, takes the folder's lock
// (a second agent on the same folder ends here with ErrAndererAgent), opens
// agent.log, builds the agent and runs it as the service or in the console.
// A service start that fails here is reported to the event log.
Ergebnis<void> lauf(const Argumente& argumente, const Konsole& konsole);

// The same with another default data folder (tests).
Ergebnis<void> lauf(const Argumente& argumente, const Konsole& konsole,
                    const std::string& vorgabeOrdner);

// The file in the data folder whose lock a running agent holds.
inline constexpr std::string_view kSperrdatei = "agent.lock";
std::string Sperrdatei(const std::string& ordner);

// The error of a run on a data folder that another agent holds.
Fehler ErrAndererAgent(const std::string& ordner);

// Binary standard streams on Windows; nothing on Linux.
void RichteStandardStroemeEin();

// agent.log is begun anew at start when it is larger than this.
inline constexpr std::uint64_t kLogGrenze = 1024 * 1024;

}  // namespace trovik::befehle
