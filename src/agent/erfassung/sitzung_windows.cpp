// The real-time trace session on the DNS-Client provider.
#include <windows.h>
// After windows.h:
#include <evntcons.h>
#include <evntrace.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/erfassung/etw.h"
#include "agent/erfassung/sitzung.h"
#include "agent/erfassung/sitzungsregeln.h"
#include "gemeinsam/kern/system_windows.h"

namespace trovik::erfassung {

// ------------------------------------------------------ the consumer record

// The platform's records, declared here field for field; the asserts below
// hold them to the platform's headers.
struct systemTime {
  std::uint16_t jahr, monat, wochentag, tag, stunde, minute, sekunde, millisekunden;
};

struct timeZoneInformation {
  std::int32_t Bias;
  wchar_t StandardName[32];
  systemTime StandardDate;
  std::int32_t StandardBias;
  wchar_t DaylightName[32];
  systemTime DaylightDate;
  std::int32_t DaylightBias;
};

struct eventTraceHeader {
  std::uint16_t Size;
  std::uint16_t FieldTypeFlags;
  std::uint32_t Version;
  std::uint32_t ThreadId;
  std::uint32_t ProcessId;
  std::int64_t TimeStamp;
  ::trovik::erfassung::Guid Guid;
  std::uint64_t ProcessorTime;
};

struct eventTrace {
  eventTraceHeader Header;
  std::uint32_t InstanceId;
  std::uint32_t ParentInstanceId;
  Guid ParentGuid;
  void* MofData;
  std::uint32_t MofLength;
  std::uint32_t ClientContext;
};

struct traceLogfileHeader {
  std::uint32_t BufferSize;
  std::uint32_t Version;
  std::uint32_t ProviderVersion;
  std::uint32_t NumberOfProcessors;
  std::int64_t EndTime;
  std::uint32_t TimerResolution;
  std::uint32_t MaximumFileSize;
  std::uint32_t LogFileMode;
  std::uint32_t BuffersWritten;
  Guid LogInstanceGuid;
  wchar_t* LoggerName;
  wchar_t* LogFileName;
  timeZoneInformation TimeZone;
  std::int64_t BootTime;
  std::int64_t PerfFreq;
  std::int64_t StartTime;
  std::uint32_t ReservedFlags;
  std::uint32_t BuffersLost;
};

struct eventTraceLogfile {
  wchar_t* LogFileName;
  wchar_t* LoggerName;
  std::int64_t CurrentTime;
  std::uint32_t BuffersRead;
  std::uint32_t ProcessTraceMode;
  eventTrace CurrentEvent;
  traceLogfileHeader LogfileHeader;
  void* BufferCallback;
  std::uint32_t BufferSize;
  std::uint32_t Filled;
  std::uint32_t EventsLost;
  Einstieg EventRecordCallback;
  std::uint32_t IsKernelTrace;
  void* Context;
};

namespace {

#define GLEICH(eigen, system, feld) \
  static_assert(offsetof(eigen, feld) == offsetof(system, feld), #system "." #feld)

static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(sizeof(systemTime) == sizeof(SYSTEMTIME));
static_assert(sizeof(timeZoneInformation) == sizeof(TIME_ZONE_INFORMATION));
GLEICH(timeZoneInformation, TIME_ZONE_INFORMATION, StandardDate);
GLEICH(timeZoneInformation, TIME_ZONE_INFORMATION, DaylightName);
GLEICH(timeZoneInformation, TIME_ZONE_INFORMATION, DaylightBias);

static_assert(sizeof(eventTraceHeader) == sizeof(EVENT_TRACE_HEADER));
GLEICH(eventTraceHeader, EVENT_TRACE_HEADER, Version);
GLEICH(eventTraceHeader, EVENT_TRACE_HEADER, TimeStamp);
GLEICH(eventTraceHeader, EVENT_TRACE_HEADER, Guid);
GLEICH(eventTraceHeader, EVENT_TRACE_HEADER, ProcessorTime);

static_assert(sizeof(eventTrace) == sizeof(EVENT_TRACE));
GLEICH(eventTrace, EVENT_TRACE, ParentGuid);
GLEICH(eventTrace, EVENT_TRACE, MofData);
GLEICH(eventTrace, EVENT_TRACE, MofLength);
GLEICH(eventTrace, EVENT_TRACE, ClientContext);

static_assert(sizeof(traceLogfileHeader) == sizeof(TRACE_LOGFILE_HEADER));
GLEICH(traceLogfileHeader, TRACE_LOGFILE_HEADER, EndTime);
GLEICH(traceLogfileHeader, TRACE_LOGFILE_HEADER, LogInstanceGuid);
GLEICH(traceLogfileHeader, TRACE_LOGFILE_HEADER, LoggerName);
GLEICH(traceLogfileHeader, TRACE_LOGFILE_HEADER, TimeZone);
GLEICH(traceLogfileHeader, TRACE_LOGFILE_HEADER, BootTime);
GLEICH(traceLogfileHeader, TRACE_LOGFILE_HEADER, BuffersLost);

static_assert(sizeof(eventTraceLogfile) == sizeof(EVENT_TRACE_LOGFILEW));
static_assert(sizeof(eventTraceLogfile) == 448);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, LoggerName);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, ProcessTraceMode);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, CurrentEvent);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, LogfileHeader);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, BufferCallback);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, EventsLost);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, EventRecordCallback);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, IsKernelTrace);
GLEICH(eventTraceLogfile, EVENT_TRACE_LOGFILEW, Context);
static_assert(offsetof(eventTraceLogfile, EventRecordCallback) == 424);

// The session-properties buffer.
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LoggerNameOffset) == 116);
static_assert(EVENT_TRACE_REAL_TIME_MODE == 0x100);
static_assert(WNODE_FLAG_TRACED_GUID == 0x00020000);
static_assert(EVENT_TRACE_CONTROL_STOP == 1);
static_assert(EVENT_TRACE_CONTROL_QUERY == 0);
static_assert(EVENT_CONTROL_CODE_ENABLE_PROVIDER == 1);
static_assert(TRACE_LEVEL_VERBOSE == 5);
static_assert((PROCESS_TRACE_MODE_EVENT_RECORD | PROCESS_TRACE_MODE_REAL_TIME) == 0x10000100);
static_assert(sizeof(TRACEHANDLE) == 8);

#undef GLEICH

// The platform's signatures fit the table's.
static_assert(sizeof(ULONG) == sizeof(std::uint32_t));
[[maybe_unused]] constexpr PEVENT_RECORD_CALLBACK kEinstiegPasst = Einstieg{};

constexpr std::uint64_t kUngueltig = ~std::uint64_t{0};  // INVALID_PROCESSTRACE_HANDLE

template <class F>
bool hole(HMODULE m, const char* name, F& ziel) {
  ziel = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return ziel != nullptr;
}

// The wall between the platform and rueckruf: an exception from the agent's
// query callback drops that one event and goes no further.
void __stdcall einstiegMitWand(_EVENT_RECORD* ereignis) noexcept {
  try {
    rueckruf(ereignis);
  } catch (...) {
  }
}

std::once_flag gEinstiegEinmal;
Einstieg gEinstieg = nullptr;

// Where the processing thread hands in its one result: nothing (ProcessTrace
// ended with status 0) or its error. The context's cancellation is noted
// here too, so that Lauf waits for whichever comes first.
struct Postfach {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::optional<Fehler>> ergebnis;
  bool abgebrochen = false;

  void Lege(std::optional<Fehler> e) {
    {
      std::lock_guard lock(mu);
      ergebnis.emplace(std::move(e));
    }
    cv.notify_all();
  }
  void Abbruch() {
    {
      std::lock_guard lock(mu);
      abgebrochen = true;
    }
    cv.notify_all();
  }
};

// Stops the session; when that worked, its final statistics are this run's
// last reading of lost events.
void stoppeUndZaehle(const Aufrufe& a, const std::wstring& name, Verluste& verluste,
                     std::uint64_t lauf) {
  if (const auto n = stoppe(a, name)) verluste.Lies(lauf, *n);
}

// What undoes the steps of Lauf, run in reverse order on every way out.
struct Stopp {
  const Aufrufe& a;
  const std::wstring& name;
  Verluste& verluste;
  std::uint64_t lauf;
  ~Stopp() { stoppeUndZaehle(a, name, verluste, lauf); }
};
// Between runs nothing is asked of the platform.
struct Laufend {
  std::atomic<const Aufrufe*>& laufend;
  ~Laufend() { laufend.store(nullptr); }
};
struct Slot {
  ~Slot() { SetzeAnfrageRueckruf(nullptr); }
};

Ergebnis<void> lauf(const Aufrufe& a, const Kontext& kontext, const Bereit& bereit,
                    const AnfrageRueckruf& anfrage, Verluste& verluste,
                    std::atomic<const Aufrufe*>& laufend) {
  const std::wstring name = kSitzungsname;
  auto sitzung = starte(a, name);
  if (!sitzung) return Fehlschlag(sitzung.error());
  const std::uint64_t nummer = verluste.Beginne();
  const Stopp stopp{a, name, verluste, nummer};
  laufend.store(&a);
  const Laufend zuletzt{laufend};

  const DWORD status = a.EnableTraceEx2(*sitzung, &kDnsClient, EVENT_CONTROL_CODE_ENABLE_PROVIDER,
                                        TRACE_LEVEL_VERBOSE, 0, 0, 0, nullptr);
  if (status != ERROR_SUCCESS) {
    return Fehlschlag(Fehler::Wickle("DNS-Client-Ereignisse einschalten", Systemfehler(status)));
  }

  const Einstieg rueckweg = einstieg();
  SetzeAnfrageRueckruf(&anfrage);
  const Slot slot;

  // Lives until the processing thread has been joined, on every way out.
  auto verbraucher = std::make_unique<eventTraceLogfile>();
  std::memset(verbraucher.get(), 0, sizeof(eventTraceLogfile));
  std::wstring nameKopie = name;
  verbraucher->LoggerName = nameKopie.data();
  verbraucher->ProcessTraceMode = PROCESS_TRACE_MODE_EVENT_RECORD | PROCESS_TRACE_MODE_REAL_TIME;
  verbraucher->EventRecordCallback = rueckweg;
  const std::uint64_t spur = a.OpenTraceW(verbraucher.get());
  if (spur == kUngueltig) {
    const DWORD grund = GetLastError();
    return Fehlschlag(Fehler::Wickle("ETW-Sitzung öffnen", Systemfehler(grund)));
  }

  auto postfach = std::make_shared<Postfach>();
  std::thread verarbeitung;
  try {
    verarbeitung = std::thread([&a, spur, postfach]() noexcept {
      try {
        std::uint64_t spuren[1] = {spur};
        const DWORD s = a.ProcessTrace(spuren, 1, nullptr, nullptr);
        std::optional<Fehler> e;
        if (s != ERROR_SUCCESS) e = Fehler::Wickle("ETW-Ereignisse lesen", Systemfehler(s));
        postfach->Lege(std::move(e));
      } catch (...) {
        // Out of memory while building the error: the trace has ended all
        // the same, and Lauf must learn of it.
        try {
          postfach->Lege(Fehler("ETW-Ereignisse lesen: unerwarteter Abbruch"));
        } catch (...) {
        }
      }
    });
  } catch (const std::exception& e) {
    a.CloseTrace(spur);
    return Fehlschlag(Fehler("ETW-Ereignisse lesen: " + std::string(e.what())));
  }

  // From here on nothing may leave before the thread is joined.
  std::optional<Fehler> bereitFehler;
  try {
    if (bereit) bereit();
  } catch (const std::exception& e) {
    bereitFehler = Fehler("DNS-Erfassung bereit: " + std::string(e.what()));
  } catch (...) {
    bereitFehler = Fehler("DNS-Erfassung bereit: unerwarteter Abbruch");
  }

  bool abgebrochen = bereitFehler.has_value();
  try {
    auto beobachter = kontext.BeiAbbruch([postfach] { postfach->Abbruch(); });
    const auto frist = kontext.Frist();
    std::unique_lock lock(postfach->mu);
    while (!abgebrochen && !postfach->ergebnis) {
      if (postfach->abgebrochen) {
        abgebrochen = true;
      } else if (frist && Uhr::now() >= *frist) {
        abgebrochen = true;  // a deadline counts as a cancellation
      } else if (frist) {
        postfach->cv.wait_until(lock, *frist);
      } else {
        postfach->cv.wait(lock);
      }
    }
  } catch (...) {
    // Out of memory while waiting: end the capture as if cancelled.
    abgebrochen = true;
  }

  a.CloseTrace(spur);
  if (abgebrochen) stoppeUndZaehle(a, name, verluste, nummer);
  {
    std::unique_lock lock(postfach->mu);
    postfach->cv.wait(lock, [&] { return postfach->ergebnis.has_value(); });
  }
  verarbeitung.join();

  if (bereitFehler) return Fehlschlag(*bereitFehler);
  const std::optional<Fehler>& ende = *postfach->ergebnis;
  switch (regeln::NachVerarbeitung(abgebrochen, ende ? 1u : 0u)) {
    case regeln::Ende::Abgebrochen: return {};
    case regeln::Ende::VonAussen: return Fehlschlag("ETW-Sitzung wurde von außen beendet");
    case regeln::Ende::Lesefehler: break;
  }
  return Fehlschlag(*ende);
}

}  // namespace

// ------------------------------------------------------------ the operations

Ergebnis<const Aufrufe*> Systemaufrufe() {
  static const Ergebnis<const Aufrufe*> geladen = []() -> Ergebnis<const Aufrufe*> {
    static Aufrufe a{};
    // advapi32 is one of Windows' known DLLs; asking for the system folder
    // says so once more.
    HMODULE m = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return Fehlschlag(Fehler::Wickle("advapi32.dll", Systemfehler(GetLastError())));
    const char* fehlt = nullptr;
    if (!hole(m, "StartTraceW", a.StartTraceW)) fehlt = "StartTraceW";
    else if (!hole(m, "ControlTraceW", a.ControlTraceW)) fehlt = "ControlTraceW";
    else if (!hole(m, "EnableTraceEx2", a.EnableTraceEx2)) fehlt = "EnableTraceEx2";
    else if (!hole(m, "OpenTraceW", a.OpenTraceW)) fehlt = "OpenTraceW";
    else if (!hole(m, "ProcessTrace", a.ProcessTrace)) fehlt = "ProcessTrace";
    else if (!hole(m, "CloseTrace", a.CloseTrace)) fehlt = "CloseTrace";
    if (fehlt != nullptr) {
      return Fehlschlag("ETW nicht verfügbar: " + std::string(fehlt) + " fehlt in advapi32.dll");
    }
    return &a;
  }();
  return geladen;
}

Einstieg einstieg() {
  std::call_once(gEinstiegEinmal, [] { gEinstieg = &einstiegMitWand; });
  return gEinstieg;
}

std::vector<std::byte> eigenschaften(const std::wstring& name) {
  const std::size_t einheiten = name.size() + 1;
  std::vector<std::byte> puffer(124 + 2 * einheiten);
  EVENT_TRACE_PROPERTIES p;
  std::memset(&p, 0, sizeof p);
  p.Wnode.BufferSize = static_cast<ULONG>(puffer.size());
  p.Wnode.ClientContext = 1;
  p.Wnode.Flags = WNODE_FLAG_TRACED_GUID;
  p.LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
  // Sized for a bursty stream of small events: a DNS-Client event is a few
  // hundred bytes, mostly a few per second, but hundreds within a second
  // when a browser starts or a user logs on, while the consumer may stand
  // still for a moment (each counted name waits for the agent's lock, which
  // saving and reporting hold). Buffers of 32 KB (the documented range for
  // small events at a moderate rate) with at least 4 of them and room to
  // grow to 64 (2 MB, some 6,000 events) hold such a burst instead of
  // dropping it; ETW raises the minimum to two per processor by itself.
  // Left at 0, the platform chose sizes by the machine's memory, and other
  // consumers with default sizes report losses without a counter moving.
  p.BufferSize = 32;
  p.MinimumBuffers = 4;
  p.MaximumBuffers = 64;
  // Delivered within a second even when a buffer is far from full.
  p.FlushTimer = 1;
  p.LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
  p.LogFileNameOffset = 0;
  std::memcpy(puffer.data(), &p, sizeof p);
  return puffer;
}

Verlust verlorenAus(const std::vector<std::byte>& eigenschaften) {
  if (eigenschaften.size() < sizeof(EVENT_TRACE_PROPERTIES)) return {};
  EVENT_TRACE_PROPERTIES p;
  std::memcpy(&p, eigenschaften.data(), sizeof p);
  return {std::uint64_t{p.EventsLost}, std::uint64_t{p.RealTimeBuffersLost}};
}

namespace {

std::vector<std::byte> steuerEigenschaften(std::size_t groesse) {
  // Room for the longest session name and log file name ETW knows (1,024
  // characters each, as ControlTrace's documentation advises when they are
  // not known): a session of the same name started by another tool may
  // have a log file, and a buffer too small for its names is answered with
  // ERROR_MORE_DATA.
  constexpr std::size_t kName = kSteuerName * sizeof(wchar_t);
  groesse = std::max(groesse, sizeof(EVENT_TRACE_PROPERTIES) + 2 * kName);
  std::vector<std::byte> puffer(groesse);
  EVENT_TRACE_PROPERTIES p;
  std::memset(&p, 0, sizeof p);
  p.Wnode.BufferSize = static_cast<ULONG>(puffer.size());
  p.LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
  p.LogFileNameOffset = static_cast<ULONG>(sizeof(EVENT_TRACE_PROPERTIES) + kName);
  std::memcpy(puffer.data(), &p, sizeof p);
  return puffer;
}

std::optional<Verlust> steuere(const Aufrufe& a, const std::wstring& name, ULONG code,
                               std::uint32_t* letzter = nullptr) {
  std::size_t groesse = 0;
  for (int versuch = 1;; ++versuch) {
    std::vector<std::byte> p = steuerEigenschaften(groesse);
    const auto gegeben = static_cast<std::uint32_t>(p.size());
    const DWORD status = a.ControlTraceW(0, name.c_str(), p.data(), code);
    if (letzter != nullptr) *letzter = status;
    EVENT_TRACE_PROPERTIES aus;
    std::memcpy(&aus, p.data(), sizeof aus);
    switch (regeln::NachSteuerung(status, code == EVENT_TRACE_CONTROL_STOP, versuch, gegeben,
                                  aus.Wnode.BufferSize)) {
      case regeln::Steuerung::Gelesen: return verlorenAus(p);
      case regeln::Steuerung::Groesser: groesse = aus.Wnode.BufferSize; continue;
      // Stopped all the same; the last reading of the run stands.
      case regeln::Steuerung::OhneZahlen: return Verlust{};
      case regeln::Steuerung::Fehler: return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace

std::optional<Verlust> stoppe(const Aufrufe& a, const std::wstring& name) {
  // The stop fills the buffer with the session's final statistics.
  return steuere(a, name, EVENT_TRACE_CONTROL_STOP);
}

std::optional<Verlust> frageVerluste(const Aufrufe& a, const std::wstring& name, std::uint32_t* status) {
  return steuere(a, name, EVENT_TRACE_CONTROL_QUERY, status);
}

Ergebnis<std::uint64_t> starte(const Aufrufe& a, const std::wstring& name) {
  for (int versuch = 1;; ++versuch) {
    std::vector<std::byte> p = eigenschaften(name);
    std::uint64_t sitzung = 0;
    const DWORD status = a.StartTraceW(&sitzung, name.c_str(), p.data());
    switch (regeln::NachStart(status, versuch)) {
      case regeln::Start::Laeuft: return sitzung;
      case regeln::Start::AlteStoppenUndNochmal:
        // Left over from a run that was killed, or held by a second copy
        // of the agent: this one takes over.
        stoppe(a, name);
        continue;
      case regeln::Start::Fehler: break;
    }
    if (const auto text = regeln::StartText(status)) {
      return Fehlschlag("ETW-Sitzung starten: " + std::string(*text));
    }
    return Fehlschlag(Fehler::Wickle("ETW-Sitzung starten", Systemfehler(status)));
  }
}

std::string etw::Art() const { return "Ereignisse des DNS-Clients (ETW)"; }

Ergebnis<void> etw::Lauf(const Kontext& kontext, const Bereit& bereit,
                         const AnfrageRueckruf& anfrage) {
  const Aufrufe* a = aufrufe_;
  if (a == nullptr) {
    auto system = Systemaufrufe();
    if (!system) return Fehlschlag(system.error());
    a = *system;
  }
  try {
    return lauf(*a, kontext, bereit, anfrage, verluste_, laufend_);
  } catch (const std::exception& e) {
    // Only allocations can throw on the way; the guards have undone the rest.
    return Fehlschlag(Fehler("DNS-Erfassung: " + std::string(e.what())));
  }
}

Verlust etw::Verloren() {
  const std::uint64_t nummer = verluste_.Nummer();
  if (const Aufrufe* a = laufend_.load()) {
    try {
      // A reading that comes after its run has ended is dropped by number.
      std::uint32_t status = 0;
      const auto n = frageVerluste(*a, kSitzungsname, &status);
      if (n) verluste_.Lies(nummer, *n);
      std::string hinweis;
      // No session: the run is ending; that is the run's business, not a
      // note. Anything else leaves the loss figures unknown, and says so.
      if (!n && status != regeln::kNichtGefunden) {
        hinweis = "Verlustzähler der ETW-Sitzung nicht lesbar: ";
        hinweis += status == regeln::kMehrDaten
                       ? std::string("ControlTrace meldet 234 (ERROR_MORE_DATA) auch mit größerem Puffer")
                       : Systemfehler(status).Text();
        hinweis += "; neuer Versuch folgt";
      }
      std::lock_guard lock(hinweisMu_);
      hinweis_ = std::move(hinweis);
    } catch (const std::exception&) {
      // Out of memory for the buffer: the last reading stands.
    }
  }
  return verluste_.Summe();
}

std::string etw::Hinweis() {
  std::lock_guard lock(hinweisMu_);
  return hinweis_;
}

std::shared_ptr<Erfassung> Neu() { return std::make_shared<etw>(); }

}  // namespace trovik::erfassung
