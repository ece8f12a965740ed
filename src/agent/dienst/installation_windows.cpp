// Installation and removal of the service through the service manager.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/dienst/daten.h"
#include "agent/dienst/ereignisse.h"
#include "agent/dienst/installation.h"
#include "agent/erfassung/sitzung.h"
#include "agent/konfig/konfig.h"

namespace trovik::dienst {
namespace {

static_assert(sizeof(SC_HANDLE) == sizeof(void*));
static_assert(kDienstSchonZumLoeschen == ERROR_SERVICE_MARKED_FOR_DELETE);

// Closes a service-manager handle on every way out.
class Griff {
 public:
  explicit Griff(SC_HANDLE h = nullptr) : h_(h) {}
  ~Griff() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  Griff(const Griff&) = delete;
  Griff& operator=(const Griff&) = delete;
  SC_HANDLE get() const { return h_; }
  void Setze(SC_HANDLE h) {
    if (h_ != nullptr) CloseServiceHandle(h_);
    h_ = h;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

Fehler letzterFehler() { return Systemfehler(GetLastError()); }

const std::wstring& dienstname() {
  static const std::wstring name = text::Breit(kDienstname);
  return name;
}

Ergebnis<std::string> eigenerPfad() {
  std::wstring pfad(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, pfad.data(), static_cast<DWORD>(pfad.size()));
    if (n == 0) return Fehlschlag(Fehler::Wickle("eigener Programmpfad", letzterFehler()));
    if (n < pfad.size()) {
      pfad.resize(n);
      return text::Schmal(pfad);
    }
    pfad.resize(pfad.size() * 2);
  }
}

std::string ordnerVon(const std::string& datei) {
  const std::size_t schnitt = datei.find_last_of("\\/");
  return schnitt == std::string::npos ? std::string() : datei.substr(0, schnitt);
}

// The folder with all missing parents.
Ergebnis<void> legeOrdnerAn(const std::string& ordner) {
  if (ordner.empty()) return {};
  const std::wstring breit = text::Breit(ordner);
  const DWORD a = GetFileAttributesW(breit.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return Fehlschlag(Fehler::Wickle(ordner + " anlegen", Systemfehler(ERROR_ALREADY_EXISTS)));
  }
  const std::string eltern = ordnerVon(ordner);
  // A drive root ("C:") or a share is not made here.
  if (!eltern.empty() && eltern != ordner && eltern.back() != ':') {
    auto e = legeOrdnerAn(eltern);
    if (!e) return e;
  }
  if (!CreateDirectoryW(breit.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fehlschlag(Fehler::Wickle(ordner + " anlegen", letzterFehler()));
  }
  return {};
}

bool gibt(const std::string& pfad) {
  if (GetFileAttributesW(text::Breit(pfad).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

// A folder with everything in it; links inside go as links. What another
// program holds open is left for the next restart and added to `spaeter`.
// Nothing there is nothing to do.
Ergebnis<void> entferneOrdner(const std::string& ordner, std::vector<std::string>& spaeter) {
  if (!gibt(ordner)) return {};
  auto e = Plattform().Entferne(ordner, true);
  if (!e) return Fehlschlag(Fehler::Wickle(ordner + " entfernen", e.error()));
  for (const std::string& p : *e) spaeter.push_back(KurzerPfad(p));
  return {};
}

// Takes our deletions out of one of the session manager's lists (see
// NimmLoeschungenZurueck); other entries stay. A value that is missing or of
// another type is left alone.
Ergebnis<void> nimmZurueck(HKEY schluessel, const wchar_t* name, const std::vector<std::string>& pfade,
                           const std::vector<std::string>& ordner) {
  auto fehler = [](LSTATUS code) {
    return Fehlschlag(Fehler::Wickle("Löschung beim Neustart zurücknehmen", Systemfehler(code)));
  };
  std::wstring wert;
  DWORD typ = 0;
  DWORD bytes = 0;
  LSTATUS r = ERROR_SUCCESS;
  for (;;) {
    bytes = static_cast<DWORD>(wert.size() * sizeof(wchar_t));
    r = RegQueryValueExW(schluessel, name, nullptr, &typ,
                         wert.empty() ? nullptr : reinterpret_cast<BYTE*>(wert.data()), &bytes);
    if (r == ERROR_SUCCESS && (!wert.empty() || bytes == 0)) {
      wert.resize(bytes / sizeof(wchar_t));
      break;
    }
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) break;
    wert.resize(bytes / sizeof(wchar_t) + 1);
  }
  if (r == ERROR_FILE_NOT_FOUND) return {};  // nothing pending in this list
  if (r != ERROR_SUCCESS) return fehler(r);
  // Another type, or an odd byte that no text holds: not a list written by
  // Windows, and writing it back would change it.
  if (typ != REG_MULTI_SZ || bytes % sizeof(wchar_t) != 0) return {};
  const Umbenennungen neu =
      NimmLoeschungenZurueck(std::u16string(wert.begin(), wert.end()), pfade, ordner);
  if (neu.zurueck == 0) return {};
  const bool leer = neu.wert.find_first_not_of(u'\0') == std::u16string::npos;
  const std::wstring breit(neu.wert.begin(), neu.wert.end());
  r = leer ? RegDeleteValueW(schluessel, name)
           : RegSetValueExW(schluessel, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(breit.data()),
                            static_cast<DWORD>(breit.size() * sizeof(wchar_t)));
  if (r != ERROR_SUCCESS) return fehler(r);
  return {};
}

int __stdcall aendereDienst(void* dienst, std::uint32_t stufe, void* angaben) {
  return ChangeServiceConfig2W(static_cast<SC_HANDLE>(dienst), stufe, angaben);
}

Ergebnis<void> legeDienstAn(SC_HANDLE verwaltung, const std::string& programm, Griff& dienst) {
  const std::wstring befehl = text::Breit(Befehlszeile(programm));
  const std::wstring anzeige = text::Breit(kAnzeigename);
  // LocalSystem: no account and no password.
  SC_HANDLE h = CreateServiceW(verwaltung, dienstname().c_str(), anzeige.c_str(),
                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                               SERVICE_ERROR_IGNORE, befehl.c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  if (h == nullptr) return Fehlschlag(Fehler::Wickle("Dienst anlegen", letzterFehler()));
  std::wstring text = text::Breit(kBeschreibung);
  SERVICE_DESCRIPTIONW beschreibung{text.data()};
  if (!ChangeServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, &beschreibung)) {
    const Fehler f = letzterFehler();
    DeleteService(h);
    CloseServiceHandle(h);
    return Fehlschlag(Fehler::Wickle("Dienst anlegen", f));
  }
  dienst.Setze(h);
  return {};
}

}  // namespace

bool setzeAusfallregel(void* dienst, AendereDienst aendere) {
  SC_ACTION aktionen[3];
  for (std::size_t i = 0; i < 3; ++i) {
    aktionen[i].Type = SC_ACTION_RESTART;
    aktionen[i].Delay = kAusfallregel.neustartNachMs[i];
  }
  SERVICE_FAILURE_ACTIONSW angaben{};
  angaben.dwResetPeriod = kAusfallregel.zuruecksetzenNachSekunden;
  angaben.lpRebootMsg = nullptr;
  angaben.lpCommand = nullptr;
  angaben.cActions = 3;
  angaben.lpsaActions = aktionen;
  return aendere(dienst, SERVICE_CONFIG_FAILURE_ACTIONS, &angaben) != 0;
}

Ergebnis<void> NimmNeustartLoeschungenZurueck() {
  HKEY schluessel = nullptr;
  const LSTATUS r =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &schluessel);
  if (r != ERROR_SUCCESS) {
    return Fehlschlag(Fehler::Wickle("Löschung beim Neustart zurücknehmen", Systemfehler(r)));
  }
  const std::string programm = konfig::Programmpfad();
  const std::vector<std::string> pfade = {programm, ordnerVon(programm)};
  const std::vector<std::string> ordner = {konfig::Datenordner()};
  Ergebnis<void> ergebnis;
  for (const std::u16string_view name : kUmbenennungswerte) {
    const std::wstring breit(name.begin(), name.end());
    if (auto e = nimmZurueck(schluessel, breit.c_str(), pfade, ordner); !e && ergebnis) ergebnis = e;
  }
  RegCloseKey(schluessel);
  return ergebnis;
}

void halteAn(void* verwaltung) {
  const Griff dienst(
      OpenServiceW(static_cast<SC_HANDLE>(verwaltung), dienstname().c_str(), SERVICE_ALL_ACCESS));
  if (!dienst) return;
  const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The service reports itself stopped before its process has ended, and
  // until then its program file cannot be replaced. The process is taken
  // while the service still runs (its identifier is valid only then) and
  // held open, so that the identifier cannot pass to another process while
  // we wait.
  HANDLE prozess = nullptr;
  {
    SERVICE_STATUS_PROCESS s{};
    DWORD n = 0;
    if (QueryServiceStatusEx(dienst.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                             sizeof s, &n) &&
        s.dwCurrentState != SERVICE_STOPPED && s.dwProcessId != 0) {
      prozess = OpenProcess(SYNCHRONIZE, FALSE, s.dwProcessId);  // gone already: nothing to wait for
    }
  }
  SERVICE_STATUS stand{};
  ControlService(dienst.get(), SERVICE_CONTROL_STOP, &stand);
  bool gestoppt = false;
  while (std::chrono::steady_clock::now() < frist) {
    SERVICE_STATUS_PROCESS s{};
    DWORD n = 0;
    if (!QueryServiceStatusEx(dienst.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                              sizeof s, &n) ||
        s.dwCurrentState == SERVICE_STOPPED) {
      gestoppt = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (prozess != nullptr) {
    if (gestoppt) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          frist - std::chrono::steady_clock::now());
      if (rest.count() > 0) WaitForSingleObject(prozess, static_cast<DWORD>(rest.count()));
    }
    CloseHandle(prozess);
  }
}

Ergebnis<void> Installiere() {
  // First of all: an earlier uninstall may have left program, program
  // folder or files of the data folder to be deleted at the next restart;
  // they are wanted again now, whatever step fails later.
  if (auto e = NimmNeustartLoeschungenZurueck(); !e) return e;

  auto programm = eigenerPfad();
  if (!programm) return Fehlschlag(programm.error());

  const Griff verwaltung(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!verwaltung) return Fehlschlag(Fehler::Wickle("Dienstverwaltung", letzterFehler()));

  halteAn(verwaltung.get());

  const std::string ziel = konfig::Programmpfad();
  if (auto e = legeOrdnerAn(ordnerVon(ziel)); !e) return e;
  if (auto e = kopiere(*programm, ziel, 0755); !e) {
    return Fehlschlag(Fehler::Wickle("Programm ablegen", e.error()));
  }

  // A service that is there already is used as it is: its command line,
  // start type, account and texts stay.
  Griff dienst(OpenServiceW(verwaltung.get(), dienstname().c_str(), SERVICE_ALL_ACCESS));
  if (!dienst) {
    if (auto e = legeDienstAn(verwaltung.get(), ziel, dienst); !e) return e;
  }

  // Without recovery actions the service still runs; not worth failing for.
  (void)setzeAusfallregel(dienst.get(), &aendereDienst);
  (void)RegistriereEreignisquelle(ziel);  // the service runs without it, too

  if (!StartServiceW(dienst.get(), 0, nullptr)) {
    return Fehlschlag(Fehler::Wickle("Dienst starten", letzterFehler()));
  }
  return {};
}

void beendeSitzung(const erfassung::Aufrufe* aufrufe) {
  if (aufrufe == nullptr) {
    auto system = erfassung::Systemaufrufe();
    if (!system) return;  // no event tracing here: no session either
    aufrufe = *system;
  }
  erfassung::stoppe(*aufrufe, erfassung::kSitzungsname);
}

Ergebnis<std::vector<std::string>> Deinstalliere() { return Deinstalliere(nullptr); }

Ergebnis<std::vector<std::string>> Deinstalliere(const erfassung::Aufrufe* aufrufe) {
  const Griff verwaltung(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!verwaltung) return Fehlschlag(Fehler::Wickle("Dienstverwaltung", letzterFehler()));

  halteAn(verwaltung.get());
  // A service that was killed or would not stop leaves its session running,
  // with the DNS-Client provider enabled and nobody reading, until the next
  // restart.
  beendeSitzung(aufrufe);

  {
    const Griff dienst(OpenServiceW(verwaltung.get(), dienstname().c_str(), SERVICE_ALL_ACCESS));
    if (dienst && !DeleteService(dienst.get())) {
      const DWORD code = GetLastError();
      if (!DienstGiltAlsEntfernt(code)) {
        return Fehlschlag(Fehler::Wickle("Dienst entfernen", Systemfehler(code)));
      }
    }
  }

  (void)EntferneEreignisquelle();  // a key left behind harms nothing
  // From here on nothing leaves the machine worse than a restart mends:
  // what another program holds open (a log viewer on agent.log, the
  // running program itself) goes at the next restart.
  std::vector<std::string> spaeter;
  if (auto e = entferneOrdner(konfig::Datenordner(), spaeter); !e) return Fehlschlag(e.error());

  const std::string programm = konfig::Programmpfad();
  const std::string ordner = ordnerVon(programm);
  if (!entferneOrdner(ordner, spaeter)) {
    // What the removal could not even register: the program and its
    // folder at least, the file first so that the folder is empty by then.
    for (const std::string& p : {programm, ordner}) {
      if (MoveFileExW(text::Breit(p).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        spaeter.push_back(p);
      }
    }
  }
  return spaeter;
}

}  // namespace trovik::dienst
