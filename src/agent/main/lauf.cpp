#include <memory>
#include <mutex>

#include "agent/lauf/agent.h"
#include "agent/browser/browser.h"
#include "agent/browser/haltung.h"
#include "agent/dienst/dienst.h"
#include "agent/erfassung/sitzung.h"
#include "gemeinsam/kern/protokoll.h"
#include "agent/konfig/konfig.h"
#include "agent/main/befehle.h"
#include "agent/main/datei.h"
#include "agent/programme/programme.h"

namespace trovik::befehle {
namespace {

#ifdef _WIN32
constexpr std::string_view kPlattform = "windows";
#else
constexpr std::string_view kPlattform = "linux";
#endif

// Where the log lines go: first agent.log (when it could be opened), then
// the standard error output. A failed write to the error output (a service
// has none) does not keep a line from the file.
class Logziel {
 public:
  Logziel(std::unique_ptr<Anhangdatei> datei, std::function<void(std::string_view)> fehl)
      : datei_(std::move(datei)), fehl_(std::move(fehl)) {}

  void Schreibe(std::string_view zeile) {
    std::lock_guard lock(mu_);
    if (datei_) datei_->Schreibe(zeile);
    if (fehl_) fehl_(zeile);
  }

  // A run left behind after a stop that took too long may still log; its
  // lines then reach the error output only.
  void Schliesse() {
    std::lock_guard lock(mu_);
    datei_.reset();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Anhangdatei> datei_;
  std::function<void(std::string_view)> fehl_;
};

}  // namespace

std::string Sperrdatei(const std::string& ordner) {
  return konfig::Verbinde({ordner, kSperrdatei});
}

Fehler ErrAndererAgent(const std::string& ordner) {
  return Fehler("im Datenordner " + ordner +
                " läuft schon ein Agent (als Dienst oder in einer Konsole); nur einer darf ihn nutzen");
}

namespace {

Ergebnis<void> laufe(const Argumente& argumente, const Konsole& konsole,
                     const std::string& vorgabeOrdner) {
  auto ordner = datenFlag("run", argumente, konsole, vorgabeOrdner);
  if (!ordner) return Fehlschlag(ordner.error());

  // Only the default folder is checked: it lies where ordinary users may
  // create folders. A folder given on the command line is the caller's own.
  if (*ordner == vorgabeOrdner) {
    auto geprueft = dienst::PruefeDaten(*ordner);
    if (!geprueft) return Fehlschlag(geprueft.error());
  }

  // One agent per data folder: two would write the same files and take the
  // trace session from each other in turn. The lock comes before the log is
  // touched, so that a second run leaves the first one's log alone. A lock
  // file that cannot be made at all does not stop the run, just as a log
  // that cannot be opened does not: in such a folder nothing can be written.
  const Sperrversuch sperre = SperreOrdner(Sperrdatei(*ordner));
  if (sperre.belegt) return Fehlschlag(ErrAndererAgent(*ordner));

  const konfig::Pfade pfade{*ordner};
  const std::string logPfad = pfade.Log();
  // The size is tested only here, at start; during a run the log grows.
  if (const auto groesse = Dateigroesse(logPfad); groesse && *groesse > kLogGrenze) {
    LoescheDatei(logPfad);
  }
  auto ziel = std::make_shared<Logziel>(Anhangdatei::Oeffne(logPfad), konsole.Fehl);

  auto wurzeln = programme::Wurzeln();
  auto protokoll =
      std::make_shared<Protokoll>([ziel](std::string_view zeile) { ziel->Schreibe(zeile); });

  auto a = std::make_shared<agent::Agent>();
  a->Pfade = pfade;
  a->Plattform = std::string(kPlattform);
  a->Version = std::string(kVersion);
  a->Erfassung = erfassung::Neu();
  a->Wurzeln = std::move(wurzeln);
  a->Passt = programme::Passt;
  a->Browser = [] { return browser::Pruefe(); };
  a->Richtlinien = [](const std::vector<liste::Richtlinie>& r) { return browser::LiesRichtlinien(r); };
  a->Erweiterungen = [](const std::set<std::string>& k) { return browser::FindeErweiterungen(k); };
  a->Log = protokoll.get();
  a->Abstaende = agent::Vorgabe();

  // The run-function owns the agent and its logger: as a service, a run that
  // does not wind down in time is left behind and must not lose them.
  auto ergebnis = dienst::Starte([a, protokoll](const Kontext& k) { return a->Lauf(k); });
  ziel->Schliesse();
  return ergebnis;
}

}  // namespace

Ergebnis<void> lauf(const Argumente& argumente, const Konsole& konsole,
                    const std::string& vorgabeOrdner) {
  auto ergebnis = laufe(argumente, konsole, vorgabeOrdner);
  // A service that ends here never ran (as a service, the run's own error
  // does not come back here): its "Fehler:" line reaches no console, so the
  // reason goes to the event log.
  if (!ergebnis) dienst::MeldeFehlstart(ergebnis.error());
  return ergebnis;
}

Ergebnis<void> lauf(const Argumente& argumente, const Konsole& konsole) {
  return lauf(argumente, konsole, konfig::Datenordner());
}

}  // namespace trovik::befehle
