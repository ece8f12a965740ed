// The service runner on Windows: tells a start by the service manager from a
// console start by the parent process, runs the service dispatcher with the
// handler, or binds the run to Ctrl+C and Ctrl+Break.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/dienst/dienstlauf.h"
#include "agent/dienst/ereignisse.h"

namespace trovik::dienst {
namespace {

static_assert(kDienstEigenerProzess == SERVICE_WIN32_OWN_PROCESS);
static_assert(kGestoppt == SERVICE_STOPPED && kStartet == SERVICE_START_PENDING);
static_assert(kStoppt == SERVICE_STOP_PENDING && kLaeuft == SERVICE_RUNNING);
static_assert(kNimmtStopp == SERVICE_ACCEPT_STOP && kNimmtHerunterfahren == SERVICE_ACCEPT_SHUTDOWN);
static_assert(kStopp == SERVICE_CONTROL_STOP && kAbfrage == SERVICE_CONTROL_INTERROGATE);
static_assert(kHerunterfahren == SERVICE_CONTROL_SHUTDOWN);

constexpr NTSTATUS kLaengePasstNicht = static_cast<NTSTATUS>(0xC0000004L);  // STATUS_INFO_LENGTH_MISMATCH

Fehler NtFehler(std::string_view phrase, NTSTATUS status) {
  return Fehler::Wickle(phrase, Systemfehler(RtlNtStatusToDosError(status)));
}

Ergebnis<std::uint64_t> Elternprozess() {
  PROCESS_BASIC_INFORMATION info{};
  ULONG laenge = 0;
  const NTSTATUS s = NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &info,
                                               sizeof info, &laenge);
  if (s < 0) return Fehlschlag(NtFehler("Elternprozess bestimmen", s));
  return static_cast<std::uint64_t>(info.InheritedFromUniqueProcessId);
}

Ergebnis<std::vector<Prozess>> Prozessliste() {
  std::vector<unsigned char> puffer(256 * 1024);
  for (;;) {
    ULONG noetig = 0;
    const NTSTATUS s = NtQuerySystemInformation(SystemProcessInformation, puffer.data(),
                                                static_cast<ULONG>(puffer.size()), &noetig);
    if (s == kLaengePasstNicht) {
      // The list may grow between two calls; leave some room.
      puffer.resize(std::max<std::size_t>(puffer.size() * 2, std::size_t{noetig} + 64 * 1024));
      continue;
    }
    if (s < 0) return Fehlschlag(NtFehler("Prozessliste lesen", s));
    break;
  }
  std::vector<Prozess> liste;
  std::size_t stelle = 0;
  for (;;) {
    const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(puffer.data() + stelle);
    Prozess eintrag;
    eintrag.kennung = reinterpret_cast<std::uintptr_t>(p->UniqueProcessId);
    if (p->ImageName.Buffer != nullptr) {
      eintrag.name = text::Schmal(std::wstring_view(p->ImageName.Buffer, p->ImageName.Length / sizeof(wchar_t)));
    }
    eintrag.sitzung = p->SessionId;
    liste.push_back(std::move(eintrag));
    if (p->NextEntryOffset == 0) break;
    stelle += p->NextEntryOffset;
  }
  return liste;
}

// ------------------------------------------------------------ service

// What the service manager's callbacks share with the runner; they carry
// only one context pointer, and ServiceMain none at all.
struct Dienstlauf {
  behandler handler;
  Kanal<Anfrage> anfragen;
  SERVICE_STATUS_HANDLE kennung = nullptr;
  std::mutex mu;
  Stand aktuell;  // the last status sent
  std::optional<Fehler> fehler;
};
std::atomic<Dienstlauf*> laufender{nullptr};

SERVICE_STATUS AlsStatus(const Stand& s) {
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = s.zustand;
  st.dwControlsAccepted = s.annahmen;
  st.dwWin32ExitCode = s.win32Code;
  st.dwServiceSpecificExitCode = s.eigenerCode;
  st.dwCheckPoint = s.pruefpunkt;
  st.dwWaitHint = s.wartehinweis;
  return st;
}

void Melde(Dienstlauf& d, const Stand& s) {
  std::lock_guard lock(d.mu);
  d.aktuell = s;
  SERVICE_STATUS st = AlsStatus(s);
  SetServiceStatus(d.kennung, &st);
}

DWORD WINAPI Steuerung(DWORD code, DWORD, LPVOID, LPVOID kontext) {
  auto* d = static_cast<Dienstlauf*>(kontext);
  Anfrage a;
  a.code = code;
  {
    std::lock_guard lock(d->mu);
    a.aktuell = d->aktuell;
  }
  // Every request is accepted; the handler decides what it means.
  d->anfragen.Sende(a);
  return NO_ERROR;
}

void WINAPI Diensthaupt(DWORD argc, LPWSTR* argv) {
  Dienstlauf* d = laufender.load();
  // The name is ignored for a service in a process of its own.
  d->kennung = RegisterServiceCtrlHandlerExW(L"trovik", Steuerung, d);
  if (d->kennung == nullptr) {
    d->fehler = Fehler::Wickle("Dienststeuerung anmelden", Systemfehler(GetLastError()));
    return;
  }
  std::vector<std::string> argumente;
  for (DWORD i = 0; i < argc; ++i) argumente.push_back(text::Schmal(argv[i]));

  // Status changes reach the service manager in the order they were sent.
  Kanal<Stand> staende;
  std::thread melder([d, staende]() mutable {
    while (auto s = staende.Empfange()) Melde(*d, *s);
  });
  const auto [eigener, code] = d->handler.Execute(argumente, d->anfragen, staende);
  staende.Schliesse();
  melder.join();

  Stand ende;
  ende.zustand = kGestoppt;
  if (eigener) {
    ende.win32Code = ERROR_SERVICE_SPECIFIC_ERROR;
    ende.eigenerCode = code;
  } else {
    ende.win32Code = code;
  }
  Melde(*d, ende);
}

// ------------------------------------------------------------ console

std::mutex konsoleMu;
std::function<void()>* konsolenAbbruch = nullptr;

BOOL WINAPI Konsolenereignis(DWORD ereignis) {
  if (ereignis != CTRL_C_EVENT && ereignis != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(konsoleMu);
  if (konsolenAbbruch != nullptr) (*konsolenAbbruch)();
  // Handled: a further interrupt only repeats the cancellation.
  return TRUE;
}

}  // namespace

Ergebnis<void> StarteDienst(const LaufFunktion& lauf) {
  return StarteDienst(lauf, [](const Fehler& f) { MeldeEreignis(FehlerendeText(f)); });
}

Ergebnis<void> StarteDienst(const LaufFunktion& lauf, std::function<void(const Fehler&)> melde) {
  Dienstlauf d;
  d.handler.lauf = lauf;
  d.handler.beiFehler = std::move(melde);
  laufender.store(&d);
  wchar_t name[] = L"trovik";
  SERVICE_TABLE_ENTRYW tabelle[] = {{name, Diensthaupt}, {nullptr, nullptr}};
  const BOOL ok = StartServiceCtrlDispatcherW(tabelle);
  const DWORD code = GetLastError();
  laufender.store(nullptr);
  if (!ok) return Fehlschlag(Fehler::Wickle("Dienststeuerung starten", Systemfehler(code)));
  if (d.fehler) return Fehlschlag(*d.fehler);
  return {};
}

Ergebnis<void> StarteKonsole(const LaufFunktion& lauf) {
  auto [kontext, abbrechen] = Kontext::MitAbbruch(Kontext());
  {
    std::lock_guard lock(konsoleMu);
    konsolenAbbruch = &abbrechen;
  }
  SetConsoleCtrlHandler(Konsolenereignis, TRUE);
  Ergebnis<void> ergebnis = lauf(kontext);
  SetConsoleCtrlHandler(Konsolenereignis, FALSE);
  {
    std::lock_guard lock(konsoleMu);
    konsolenAbbruch = nullptr;
  }
  return ergebnis;
}

Ergebnis<bool> DienstStart() {
  auto eltern = Elternprozess();
  if (!eltern) return Fehlschlag(eltern.error());
  auto prozesse = Prozessliste();
  if (!prozesse) return Fehlschlag(prozesse.error());
  return IstDienstStart(*eltern, *prozesse);
}

Ergebnis<void> Starte(const LaufFunktion& lauf) {
  auto dienst = DienstStart();
  if (!dienst) return Fehlschlag(dienst.error());
  if (*dienst) return StarteDienst(lauf);
  return StarteKonsole(lauf);
}

void MeldeFehlstart(const Fehler& f) {
  // A process that cannot tell how it was started reports nothing: a
  // console must not fill the event log.
  if (auto dienst = DienstStart(); dienst && *dienst) MeldeEreignis(FehlstartText(f));
}

}  // namespace trovik::dienst
