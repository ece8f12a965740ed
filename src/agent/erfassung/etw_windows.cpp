// The event callback of the trace consumer and the query-callback slot.
#include <windows.h>
// After windows.h:
#include <evntcons.h>
#include <evntrace.h>

#include <atomic>
#include <cstddef>

#include "agent/erfassung/etw.h"
#include "agent/erfassung/etwdaten.h"

namespace trovik::erfassung {
namespace {

std::atomic<const AnfrageRueckruf*> gSlot{nullptr};

// The fields rueckruf reads, where the platform's headers put them.
static_assert(sizeof(EVENT_RECORD) == 112);
static_assert(offsetof(EVENT_RECORD, EventHeader) + offsetof(EVENT_HEADER, ProviderId) == 24);
static_assert(offsetof(EVENT_RECORD, EventHeader) + offsetof(EVENT_HEADER, EventDescriptor) +
                  offsetof(EVENT_DESCRIPTOR, Id) == 40);
static_assert(offsetof(EVENT_RECORD, UserDataLength) == 86);
static_assert(offsetof(EVENT_RECORD, UserData) == 96);
static_assert(sizeof(GUID) == 16);
static_assert(std::atomic<const AnfrageRueckruf*>::is_always_lock_free);

// rueckruf must fit the consumer's callback type.
[[maybe_unused]] constexpr PEVENT_RECORD_CALLBACK kPasst = &rueckruf;

}  // namespace

void SetzeAnfrageRueckruf(const AnfrageRueckruf* ziel) {
  gSlot.store(ziel, std::memory_order_release);
}

const AnfrageRueckruf* AnfrageRueckrufJetzt() { return gSlot.load(std::memory_order_acquire); }

void __stdcall rueckruf(_EVENT_RECORD* ereignis) {
  if (ereignis == nullptr) return;
  const EVENT_HEADER& kopf = ereignis->EventHeader;
  const auto* anbieter = reinterpret_cast<const std::uint8_t*>(&kopf.ProviderId);
  const auto* daten = static_cast<const std::uint8_t*>(ereignis->UserData);
  const Anfrage a = Filtere(std::span<const std::uint8_t, 16>(anbieter, 16),
                            kopf.EventDescriptor.Id,
                            std::span<const std::uint8_t>(daten, daten ? ereignis->UserDataLength : 0));
  if (!a.Ok) return;
  const AnfrageRueckruf* ziel = gSlot.load(std::memory_order_acquire);
  if (ziel == nullptr || !*ziel) return;
  (*ziel)(a.Name());
}

}  // namespace trovik::erfassung
