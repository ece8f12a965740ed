// The custom actions of trovik.msi, in a DLL that Windows Installer loads.
//
// Division of work: the package owns the program file (it puts trovik.exe
// at the program path and takes it away again); the commands own the
// service and the data folder. So the package runs the installed program's
// install and uninstall and does nothing to service or data itself.
//
//   TrovikVorbereiten (immediate, before InstallInitialize) reads the public
//     properties and prepares the data of the actions below; the rollback
//     gets data only when neither service nor data folder existed before,
//     so that a failed update or re-enrolment never removes an enrolled
//     agent.
//   TrovikWiederStarten (rollback, right after InstallInitialize, before the
//     older version is removed) starts the service again when there was one
//     before. A rollback runs the script backwards, so this comes after
//     Windows Installer has put the old program file back.
//   TrovikRueckbau (rollback, before TrovikEinrichten) runs uninstall.
//   TrovikAnhalten (rollback, before TrovikEinrichten) stops the service and
//     waits for its process: after install it runs the new program file,
//     which Windows Installer must take away and replace by the old one.
//   TrovikEinrichten (deferred, system account) runs the installed
//     program's install: it runs from the program path itself, so install
//     copies nothing and only sets up data folder and service. When install
//     fails on a machine that had no agent before, it runs uninstall at once
//     as well: the rollback alone would come too late where an installer
//     takes the files back before it runs the rollback actions (Wine does).
//   TrovikVergessen (immediate, after the others are scheduled) empties the
//     key's property and the data that carry it, so that not even an
//     installer that ignores MsiHiddenProperties logs them at the end.
//   TrovikEntfernen (deferred, system account, before the files go) runs
//     uninstall.
//
// So a failed upgrade, wherever it fails after InstallInitialize, ends with
// the old program running as the service: on the way back the service is
// stopped before the files change and started after they are restored.
//
// uninstall runs from a copy in a private folder below the system's
// temporary folder: started from the program path, it could not delete its
// own file and would leave it registered for deletion at the next restart,
// which would then delete a program installed again in the meantime.
//
// The program's output (its "Fehler:" line among it) goes into the
// installer's log line by line; the key goes to it in the environment
// variable TROVIK_SCHLUESSEL, never on a command line, and is never logged.
#include <windows.h>
#include <objbase.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "agent/dienst/installation.h"
#include "gemeinsam/kern/breit.h"
#include "agent/paket/aktionsdaten.h"

namespace {

using trovik::text::Breit;
using trovik::text::Schmal;

constexpr const wchar_t* kSchluesselVariable = L"TROVIK_SCHLUESSEL";

void protokolliere(MSIHANDLE h, const std::wstring& zeile) {
  PMSIHANDLE satz = MsiCreateRecord(1);
  // The line is a field, not the template: brackets in it stay as they are.
  MsiRecordSetStringW(satz, 0, L"trovik: [1]");
  MsiRecordSetStringW(satz, 1, zeile.c_str());
  MsiProcessMessage(h, INSTALLMESSAGE_INFO, satz);
}

std::wstring eigenschaft(MSIHANDLE h, const wchar_t* name) {
  DWORD n = 0;
  wchar_t leer[1] = {L'\0'};
  UINT r = MsiGetPropertyW(h, name, leer, &n);
  if (r != ERROR_MORE_DATA) return {};
  std::wstring wert(n + 1, L'\0');
  n = static_cast<DWORD>(wert.size());
  if (MsiGetPropertyW(h, name, wert.data(), &n) != ERROR_SUCCESS) return {};
  wert.resize(n);
  return wert;
}

std::wstring zielordner(MSIHANDLE h, const wchar_t* ordner) {
  DWORD n = 0;
  wchar_t leer[1] = {L'\0'};
  if (MsiGetTargetPathW(h, ordner, leer, &n) != ERROR_MORE_DATA) return {};
  std::wstring pfad(n + 1, L'\0');
  n = static_cast<DWORD>(pfad.size());
  if (MsiGetTargetPathW(h, ordner, pfad.data(), &n) != ERROR_SUCCESS) return {};
  pfad.resize(n);
  return pfad;
}

bool dienstDa() {
  const SC_HANDLE verwaltung = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (verwaltung == nullptr) return false;
  const SC_HANDLE dienst = OpenServiceW(verwaltung, L"trovik", SERVICE_QUERY_STATUS);
  const bool da = dienst != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
  if (dienst != nullptr) CloseServiceHandle(dienst);
  CloseServiceHandle(verwaltung);
  return da;
}

bool da(const std::wstring& pfad) {
  if (GetFileAttributesW(pfad.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

// The environment of this process without TROVIK_SCHLUESSEL, and with it
// when a key is given: a variable the installer's process happens to carry
// must not turn an update into an enrolment. Sorted by name, as
// CreateProcess requires of a block it is given.
std::vector<wchar_t> umgebung(const std::wstring& schluessel) {
  std::u16string alt;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    const wchar_t* p = block;
    while (*p != L'\0') p += wcslen(p) + 1;
    alt.assign(reinterpret_cast<const char16_t*>(block), static_cast<std::size_t>(p - block));
    FreeEnvironmentStringsW(block);
  }
  std::wstring zusatz;
  if (!schluessel.empty()) zusatz = std::wstring(kSchluesselVariable) + L"=" + schluessel;
  const std::wstring_view name(kSchluesselVariable);
  std::u16string neu = trovik::paket::Umgebungsblock(
      alt, std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()),
      std::u16string_view(reinterpret_cast<const char16_t*>(zusatz.data()), zusatz.size()),
      &trovik::paket::VergleicheWieWindows);
  SecureZeroMemory(zusatz.data(), zusatz.size() * sizeof(wchar_t));
  std::vector<wchar_t> block(neu.begin(), neu.end());
  SecureZeroMemory(neu.data(), neu.size() * sizeof(char16_t));
  return block;
}

// The attribute list that lets the child inherit exactly `griffe` and no
// other inheritable handle of the installer's process.
class Vererbung {
 public:
  explicit Vererbung(std::vector<HANDLE> griffe) : griffe_(std::move(griffe)) {
    SIZE_T groesse = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &groesse);  // asks for the size
    speicher_.resize(groesse);
    auto* liste = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(speicher_.data());
    if (groesse == 0 || !InitializeProcThreadAttributeList(liste, 1, 0, &groesse)) return;
    liste_ = liste;
    if (!UpdateProcThreadAttribute(liste_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, griffe_.data(),
                                   griffe_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      fehler_ = GetLastError();
      DeleteProcThreadAttributeList(liste_);
      liste_ = nullptr;
    }
  }
  ~Vererbung() {
    if (liste_ != nullptr) DeleteProcThreadAttributeList(liste_);
  }
  Vererbung(const Vererbung&) = delete;
  Vererbung& operator=(const Vererbung&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST Liste() const { return liste_; }
  DWORD Grund() const { return fehler_ != 0 ? fehler_ : ERROR_INVALID_PARAMETER; }

 private:
  std::vector<HANDLE> griffe_;  // the list points into it while the list lives
  std::vector<unsigned char> speicher_;
  LPPROC_THREAD_ATTRIBUTE_LIST liste_ = nullptr;
  DWORD fehler_ = 0;
};

// Writes each complete line of `puffer` to the log and keeps the rest.
void protokolliereZeilen(MSIHANDLE h, std::string& puffer, bool auchRest) {
  std::size_t anfang = 0;
  for (std::size_t nl; (nl = puffer.find('\n', anfang)) != std::string::npos; anfang = nl + 1) {
    std::string zeile = puffer.substr(anfang, nl - anfang);
    if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
    protokolliere(h, Breit(zeile));
  }
  puffer.erase(0, anfang);
  if (auchRest && !puffer.empty()) {
    protokolliere(h, Breit(puffer));
    puffer.clear();
  }
}

// Runs the command line with standard input from NUL (a prompt reads an
// empty line at once), standard output and error into the log; the exit
// code in `code`; false when the program could not run.
bool fuehreAus(MSIHANDLE h, const std::string& aufruf, const std::wstring& schluessel,
               DWORD& code) {
  protokolliere(h, L"Aufruf: " + Breit(aufruf));
  SECURITY_ATTRIBUTES vererbbar{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE lesen = nullptr;
  HANDLE schreiben = nullptr;
  if (!CreatePipe(&lesen, &schreiben, &vererbbar, 0)) return false;
  SetHandleInformation(lesen, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nichts = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &vererbbar, OPEN_EXISTING, 0, nullptr);
  if (nichts == INVALID_HANDLE_VALUE) {
    const DWORD nulFehler = GetLastError();
    CloseHandle(lesen);
    CloseHandle(schreiben);
    protokolliere(h, L"NUL nicht geöffnet, Systemfehler " + std::to_wstring(nulFehler));
    return false;
  }
  // Only the pipe's writing end and the null device go to the child: any
  // other handle the installer's process made inheritable (its log, another
  // action's pipe) would otherwise stay open as long as trovik.exe runs,
  // and with it the service it may start.
  const Vererbung vererbung({schreiben, nichts});
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = nichts;
  start.StartupInfo.hStdOutput = schreiben;
  start.StartupInfo.hStdError = schreiben;
  start.lpAttributeList = vererbung.Liste();
  PROCESS_INFORMATION prozess{};
  std::wstring befehl = Breit(aufruf);
  std::vector<wchar_t> umwelt = umgebung(schluessel);
  BOOL gestartet = FALSE;
  DWORD startfehler = vererbung.Grund();
  if (vererbung.Liste() != nullptr) {
    gestartet = CreateProcessW(nullptr, befehl.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                   EXTENDED_STARTUPINFO_PRESENT,
                               umwelt.data(), nullptr, &start.StartupInfo, &prozess);
    startfehler = GetLastError();
  }
  SecureZeroMemory(umwelt.data(), umwelt.size() * sizeof(wchar_t));
  CloseHandle(schreiben);
  CloseHandle(nichts);
  if (!gestartet) {
    CloseHandle(lesen);
    protokolliere(h, L"trovik.exe nicht gestartet, Systemfehler " + std::to_wstring(startfehler));
    return false;
  }
  CloseHandle(prozess.hThread);
  std::string puffer;
  char stueck[4096];
  DWORD n = 0;
  while (ReadFile(lesen, stueck, sizeof stueck, &n, nullptr) && n > 0) {
    puffer.append(stueck, n);
    protokolliereZeilen(h, puffer, false);
  }
  protokolliereZeilen(h, puffer, true);
  CloseHandle(lesen);
  // No time limit of our own: install bounds its waits itself (45 s for the
  // agent office, 30 s for the old service to stop).
  const bool geendet = WaitForSingleObject(prozess.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(prozess.hProcess, &code) != 0;
  CloseHandle(prozess.hProcess);
  return geendet;
}

// A copy of the program in a fresh folder below the system's temporary
// folder that only the system account and the administrators may touch
// (nobody can plant a DLL beside it); removed again by raeumeAuf.
struct Kopie {
  std::wstring ordner;
  std::wstring programm;
};

bool legeKopieAn(const std::wstring& quelle, Kopie& kopie) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return false;
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return false;
  wchar_t kennung[40];
  if (StringFromGUID2(guid, kennung, 40) == 0) return false;
  kopie.ordner = std::wstring(temp) + L"trovik-" + kennung;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"O:BAG:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  const BOOL angelegt = CreateDirectoryW(kopie.ordner.c_str(), &sa);
  LocalFree(sd);
  if (!angelegt) return false;
  kopie.programm = kopie.ordner + L"\\trovik.exe";
  if (!CopyFileW(quelle.c_str(), kopie.programm.c_str(), TRUE)) {
    RemoveDirectoryW(kopie.ordner.c_str());
    return false;
  }
  return true;
}

void raeumeAuf(const Kopie& kopie) {
  DeleteFileW(kopie.programm.c_str());
  RemoveDirectoryW(kopie.ordner.c_str());
}

// uninstall from a copy; true when it ended with exit code 0.
bool entferne(MSIHANDLE h, const std::wstring& programm) {
  if (!da(programm)) {
    protokolliere(h, L"kein Programm unter " + programm + L", nichts zu entfernen");
    return true;
  }
  Kopie kopie;
  if (!legeKopieAn(programm, kopie)) {
    protokolliere(h, L"Programmkopie für uninstall nicht angelegt, Systemfehler " +
                         std::to_wstring(GetLastError()));
    return false;
  }
  DWORD code = 1;
  const bool gelaufen = fuehreAus(h, trovik::paket::Entfernungsaufruf(Schmal(kopie.programm)),
                                  L"", code);
  raeumeAuf(kopie);
  return gelaufen && code == 0;
}

std::wstring aktionsdaten(MSIHANDLE h) { return eigenschaft(h, L"CustomActionData"); }

}  // namespace

extern "C" {

__declspec(dllexport) UINT __stdcall TrovikVorbereiten(MSIHANDLE h) {
  const std::wstring ordner = zielordner(h, L"trovikordner");
  if (ordner.empty()) {
    protokolliere(h, L"Programmordner unbekannt");
    return ERROR_INSTALL_FAILURE;
  }
  trovik::paket::Angaben a;
  a.programm = Schmal(ordner + L"trovik.exe");
  a.url = Schmal(eigenschaft(h, L"TROVIK_URL"));
  a.schluesselDatei = Schmal(eigenschaft(h, L"TROVIK_SCHLUESSELDATEI"));
  a.schluessel = Schmal(eigenschaft(h, L"TROVIK_SCHLUESSEL"));
  a.httpErlauben = Schmal(eigenschaft(h, L"TROVIK_HTTP_ERLAUBEN"));
  // The rollback removes only what this installation made.
  const std::wstring datenordner = eigenschaft(h, L"CommonAppDataFolder") + L"trovik";
  a.vorherLeer = !dienstDa() && !da(datenordner);
  std::wstring daten = Breit(trovik::paket::PackeAngaben(a));
  MsiSetPropertyW(h, L"TrovikEinrichten", daten.c_str());
  SecureZeroMemory(daten.data(), daten.size() * sizeof(wchar_t));

  const std::wstring nurProgramm = Breit(trovik::paket::Packe(std::vector<std::string>{a.programm}));
  MsiSetPropertyW(h, L"TrovikEntfernen", nurProgramm.c_str());
  MsiSetPropertyW(h, L"TrovikRueckbau", a.vorherLeer ? nurProgramm.c_str() : L"");
  // Only a service that was there is started again after a rollback.
  MsiSetPropertyW(h, L"TrovikWiederStarten", dienstDa() ? L"1" : L"");
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TrovikEinrichten(MSIHANDLE h) {
  std::string roh = Schmal(aktionsdaten(h));
  // Windows Installer refuses this in a deferred action and hides the data
  // through MsiHiddenProperties; an installer that ignores that list but
  // lets the action empty its data (Wine) then does not log the key at the
  // end either.
  MsiSetPropertyW(h, L"CustomActionData", L"");
  auto a = trovik::paket::EntpackeAngaben(roh);
  SecureZeroMemory(roh.data(), roh.size());
  if (!a) {
    protokolliere(h, L"Aktionsdaten unlesbar");
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring schluessel = Breit(a->schluessel);
  SecureZeroMemory(a->schluessel.data(), a->schluessel.size());
  DWORD code = 1;
  const bool gelaufen = fuehreAus(h, trovik::paket::Installationsaufruf(*a), schluessel, code);
  SecureZeroMemory(schluessel.data(), schluessel.size() * sizeof(wchar_t));
  if (!gelaufen || code != 0) {
    protokolliere(h, L"install endete mit " + std::to_wstring(code));
    if (a->vorherLeer) (void)entferne(h, Breit(a->programm));
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TrovikVergessen(MSIHANDLE h) {
  MsiSetPropertyW(h, L"TrovikEinrichten", L"");
  MsiSetPropertyW(h, L"TROVIK_SCHLUESSEL", L"");
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TrovikRueckbau(MSIHANDLE h) {
  auto felder = trovik::paket::Entpacke(Schmal(aktionsdaten(h)));
  if (!felder || felder->size() != 1) return ERROR_SUCCESS;  // nothing of ours to undo
  // A rollback cannot fail any further; what uninstall says is in the log.
  (void)entferne(h, Breit((*felder)[0]));
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TrovikAnhalten(MSIHANDLE h) {
  const SC_HANDLE verwaltung = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (verwaltung == nullptr) {
    protokolliere(h, L"Dienstverwaltung nicht erreichbar, Systemfehler " +
                         std::to_wstring(GetLastError()));
    return ERROR_SUCCESS;  // a rollback cannot fail any further
  }
  // Up to 30 s for the stop and the end of the process, as install waits.
  trovik::dienst::halteAn(verwaltung);
  CloseServiceHandle(verwaltung);
  protokolliere(h, L"Dienst trovik für den Rückbau angehalten");
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TrovikWiederStarten(MSIHANDLE h) {
  if (aktionsdaten(h) != L"1") return ERROR_SUCCESS;
  const SC_HANDLE verwaltung = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE dienst =
      verwaltung == nullptr ? nullptr : OpenServiceW(verwaltung, L"trovik", SERVICE_START);
  DWORD code = ERROR_SUCCESS;
  if (dienst == nullptr || !StartServiceW(dienst, 0, nullptr)) code = GetLastError();
  if (dienst != nullptr) CloseServiceHandle(dienst);
  if (verwaltung != nullptr) CloseServiceHandle(verwaltung);
  if (code == ERROR_SUCCESS || code == ERROR_SERVICE_ALREADY_RUNNING) {
    protokolliere(h, L"Dienst trovik nach dem Rückbau wieder gestartet");
  } else {
    protokolliere(h, L"Dienst trovik nach dem Rückbau nicht gestartet, Systemfehler " +
                         std::to_wstring(code));
  }
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall TrovikEntfernen(MSIHANDLE h) {
  auto felder = trovik::paket::Entpacke(Schmal(aktionsdaten(h)));
  if (!felder || felder->size() != 1) {
    protokolliere(h, L"Aktionsdaten unlesbar");
    return ERROR_INSTALL_FAILURE;
  }
  return entferne(h, Breit((*felder)[0])) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

}  // extern "C"
