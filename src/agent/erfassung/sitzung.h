// The trace session: the one capture source of the agent on Windows, a
// real-time session of Windows Event Tracing named "trovik" that enables the
// DNS-Client provider and hands each of its events to rueckruf (etw.h).
//
// Lauf of `etw`, in short: start the session (a session of the same name
// left over from an earlier run is stopped first), enable the provider, put
// the query callback into the process-wide slot, open the session as its
// consumer and let ProcessTrace run on a thread of its own, report ready,
// then wait for the context or for ProcessTrace to end. Whatever way Lauf
// leaves after the start, it empties the slot and then stops the session,
// so once it has returned no event of the session reaches the callback and
// no session of the name is left running. No exception leaves the event
// callback or the processing thread.
//
// At most one Lauf may run at a time in a process (the slot is shared).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/erfassung/erfassung.h"
#include "agent/erfassung/verluste.h"

#ifdef _WIN32
struct _EVENT_RECORD;
#endif

namespace trovik::erfassung {

// The capture of this system: the trace session on Windows; on Linux the
// DNS packets read with libpcap (pcap.h).
std::shared_ptr<Erfassung> Neu();

#ifdef _WIN32

// The agent's own declaration of the platform's EVENT_TRACE_LOGFILEW, laid
// out field for field (checked against the platform's headers where it is
// defined).
struct eventTraceLogfile;

struct Guid {
  std::uint32_t daten1;
  std::uint16_t daten2;
  std::uint16_t daten3;
  std::uint8_t daten4[8];
};

// The DNS-Client provider, {1C95126E-7EEA-49A9-A3FE-A378B03DDB4D}.
inline constexpr Guid kDnsClient{0x1C95126E, 0x7EEA, 0x49A9,
                                 {0xA3, 0xFE, 0xA3, 0x78, 0xB0, 0x3D, 0xDB, 0x4D}};

// The session's fixed name: one such session per machine.
inline constexpr const wchar_t* kSitzungsname = L"trovik";

// The six platform operations in the platform's argument order and widths:
// handles are 64-bit values, results Windows error codes (OpenTraceW: a
// trace handle, all bits set on failure with the reason in the thread's
// last error).
struct Aufrufe {
  std::uint32_t(__stdcall* StartTraceW)(std::uint64_t* sitzung, const wchar_t* name,
                                        void* eigenschaften);
  std::uint32_t(__stdcall* ControlTraceW)(std::uint64_t sitzung, const wchar_t* name,
                                          void* eigenschaften, std::uint32_t steuerung);
  std::uint32_t(__stdcall* EnableTraceEx2)(std::uint64_t sitzung, const Guid* anbieter,
                                           std::uint32_t steuerung, std::uint8_t stufe,
                                           std::uint64_t irgendeinSchluessel,
                                           std::uint64_t alleSchluessel, std::uint32_t frist,
                                           void* parameter);
  std::uint64_t(__stdcall* OpenTraceW)(eventTraceLogfile* verbraucher);
  std::uint32_t(__stdcall* ProcessTrace)(std::uint64_t* spuren, std::uint32_t anzahl, void* von,
                                         void* bis);
  std::uint32_t(__stdcall* CloseTrace)(std::uint64_t spur);
};

// The operations of advapi32.dll (loaded from the system folder), taken by
// name on the first call; an error names the first one that is missing.
Ergebnis<const Aufrufe*> Systemaufrufe();

// The trace-session source. Its Lauf uses the system's operations, or those
// given to the constructor.
class etw final : public Erfassung {
 public:
  etw() = default;
  explicit etw(const Aufrufe* aufrufe) : aufrufe_(aufrufe) {}

  // "Ereignisse des DNS-Clients (ETW)".
  std::string Art() const override;
  Ergebnis<void> Lauf(const Kontext& kontext, const Bereit& bereit,
                      const AnfrageRueckruf& anfrage) override;
  // While a session runs, its counters are asked for (EventsLost and
  // RealTimeBuffersLost); when it is stopped, its final statistics count.
  Verlust Verloren() override;
  // Set when the last query of a running session's counters failed for
  // another reason than a missing session (ERROR_MORE_DATA even with the
  // larger buffer, no right), cleared by the next query that succeeds.
  std::string Hinweis() override;

 private:
  const Aufrufe* aufrufe_ = nullptr;
  Verluste verluste_;
  std::mutex hinweisMu_;
  std::string hinweis_;
  // The operations of the session that runs now, or nullptr between runs.
  std::atomic<const Aufrufe*> laufend_{nullptr};
};

// Starts the session: the handle, or "ETW-Sitzung starten: <system text>".
// A session of the name that exists already is stopped and the start tried
// once more.
Ergebnis<std::uint64_t> starte(const Aufrufe& a, const std::wstring& name);

// Stops the session of the name. Whether that worked changes nothing for the
// caller; when it did, the result is the session's final count of losses
// (below).
std::optional<Verlust> stoppe(const Aufrufe& a, const std::wstring& name);

// The running session's count of losses (EVENT_TRACE_CONTROL_QUERY), or
// none when the query fails; `status` (when given) receives the last
// status of ControlTraceW.
std::optional<Verlust> frageVerluste(const Aufrufe& a, const std::wstring& name,
                                     std::uint32_t* status = nullptr);

// The losses that session properties report: events the session could not
// record (EventsLost) and, apart from them, buffers it could not deliver to
// the real-time consumer (RealTimeBuffersLost). A lost buffer held an
// unknown number of events, so the two are never added up.
Verlust verlorenAus(const std::vector<std::byte>& eigenschaften);

// The buffer of a stop or a query: EVENT_TRACE_PROPERTIES (120 bytes) and
// room for a session name and a log file name of kSteuerName units each
// (ETW's longest, with the NUL), 4,220 bytes; larger when ETW asked for
// more (ERROR_MORE_DATA, at most kHoechstEigenschaften).
inline constexpr std::size_t kSteuerName = 1025;
inline constexpr std::size_t kSteuerPuffer = 120 + 2 * kSteuerName * 2;

// A new, zero-filled session-properties buffer for the name: the platform's
// EVENT_TRACE_PROPERTIES (120 bytes) with the real-time settings, then room
// for the name, which the platform writes there.
std::vector<std::byte> eigenschaften(const std::wstring& name);

// The event callback that the consumer record carries: rueckruf behind a
// wall that no exception crosses. Prepared on the first Lauf of the process
// and the same for every later one.
using Einstieg = void(__stdcall*)(_EVENT_RECORD*);
Einstieg einstieg();

#endif

}  // namespace trovik::erfassung
