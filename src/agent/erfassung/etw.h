// The bridge between the Windows event trace and the agent: the
// process-wide query-callback slot and rueckruf, the EventRecordCallback of
// the trace consumer. Windows only.
//
// The trace session installs the agent's query callback in the slot once
// the provider is enabled and empties it when the session ends; rueckruf
// reads it once per event. Because the slot is process-wide, at most one
// capture delivers names at a time.
#pragma once

#include "agent/erfassung/erfassung.h"

#ifdef _WIN32

struct _EVENT_RECORD;

namespace trovik::erfassung {

// Puts `ziel` (or nothing, with nullptr) into the slot, with one atomic
// store. The slot does not own the callback: the installer keeps *ziel
// alive until no rueckruf can still be running with it, which is after
// ProcessTrace has returned on the thread that processes the trace (the
// only thread that calls rueckruf).
void SetzeAnfrageRueckruf(const AnfrageRueckruf* ziel);

// What the slot holds now (one atomic load), or nullptr.
const AnfrageRueckruf* AnfrageRueckrufJetzt();

// The EventRecordCallback (PEVENT_RECORD_CALLBACK) of the consumer. Drops,
// without a word, a null record and every event that Filtere (etwdaten.h)
// does not keep, and one that comes while the slot is empty; otherwise it
// calls the installed callback with the name and returns when that has
// returned.
void __stdcall rueckruf(_EVENT_RECORD* ereignis);

}  // namespace trovik::erfassung

#endif
