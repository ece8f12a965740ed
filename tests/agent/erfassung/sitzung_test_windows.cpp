// The trace session. Wine has the six calls only as stubs that deliver no
// events, so most cases run `etw` over a scripted table of the six calls:
// real threads, a real consumer record and the real rueckruf, with only the
// platform's side played here. The last cases run the system's calls.
#include <windows.h>
// After windows.h:
#include <evntcons.h>
#include <evntrace.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/erfassung/etw.h"
#include "agent/erfassung/etwdaten.h"
#include "agent/erfassung/sitzung.h"
#include "gemeinsam/kern/system_windows.h"
#include "nutzlast.h"

namespace trovik::erfassung {
namespace {

using test::Nutzlast;

constexpr std::uint64_t kSitzung = 0x5151;
constexpr std::uint64_t kSpur = 0x7272;

// One event as the platform hands it to the record's callback.
struct Ereignis {
  std::array<std::uint8_t, 16> anbieter;
  USHORT id;
  std::vector<std::uint8_t> nutzlast;
};

// The platform's side: what each call answers, and what it was given.
struct Spiel {
  std::mutex mu;
  std::condition_variable cv;

  // Script.
  std::deque<ULONG> starts;  // one status per StartTraceW, then 0
  ULONG einschalten = 0;
  std::optional<DWORD> oeffnenScheitert;  // the last error when it fails
  std::optional<ULONG> sofort;            // ProcessTrace returns at once with this
  std::vector<Ereignis> ereignisse;       // delivered before ProcessTrace waits
  // The session's statistics, as a query or a stop reports them.
  ULONG ereignisseVerloren = 0;
  ULONG pufferVerloren = 0;
  // One answer per ControlTraceW, then 0: a status and the buffer size ETW
  // names in Wnode.BufferSize with it.
  std::deque<std::pair<ULONG, ULONG>> steuerAntworten;

  // Record.
  std::vector<std::string> aufrufe;
  std::vector<std::vector<std::byte>> startPuffer;
  std::vector<std::wstring> startNamen;
  struct Steuerung {
    std::uint64_t sitzung;
    std::wstring name;
    ULONG code;
    ULONG puffergroesse;
    bool slotLeer;
  };
  std::vector<Steuerung> steuerungen;
  struct Einschalten {
    std::uint64_t sitzung;
    Guid anbieter;
    ULONG code;
    UCHAR stufe;
    ULONGLONG irgendein, alle;
    ULONG frist;
    void* parameter;
  };
  std::optional<Einschalten> eingeschaltet;
  std::optional<EVENT_TRACE_LOGFILEW> verbraucher;
  std::wstring verbraucherName;
  const AnfrageRueckruf* slotBeimOeffnen = nullptr;
  std::vector<std::uint64_t> verarbeitet;  // trace handles given to ProcessTrace
  std::uint32_t verarbeitetAnzahl = 0;
  bool verarbeitetOhneZeiten = true;
  std::vector<std::uint64_t> geschlossen;
  bool verarbeitungLaeuft = false;
  std::thread::id verarbeitungsFaden;

  void Notiere(std::string was) {
    std::lock_guard lock(mu);
    aufrufe.push_back(std::move(was));
  }

  // Waits until ProcessTrace is waiting for its end.
  void WarteAufVerarbeitung() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return verarbeitungLaeuft; });
  }
};

Spiel* gSpiel = nullptr;

std::uint32_t __stdcall SpielStart(std::uint64_t* sitzung, const wchar_t* name, void* eigenschaften) {
  Spiel& s = *gSpiel;
  s.Notiere("StartTraceW");
  const auto* p = static_cast<const EVENT_TRACE_PROPERTIES*>(eigenschaften);
  const auto* b = static_cast<const std::byte*>(eigenschaften);
  std::lock_guard lock(s.mu);
  s.startPuffer.emplace_back(b, b + p->Wnode.BufferSize);
  s.startNamen.emplace_back(name);
  ULONG status = 0;
  if (!s.starts.empty()) {
    status = s.starts.front();
    s.starts.pop_front();
  }
  if (status == 0) *sitzung = kSitzung;
  return status;
}

std::uint32_t __stdcall SpielSteuerung(std::uint64_t sitzung, const wchar_t* name, void* eigenschaften,
                               std::uint32_t code) {
  Spiel& s = *gSpiel;
  s.Notiere("ControlTraceW");
  auto* p = static_cast<EVENT_TRACE_PROPERTIES*>(eigenschaften);
  std::lock_guard lock(s.mu);
  s.steuerungen.push_back(
      {sitzung, name, code, p->Wnode.BufferSize, AnfrageRueckrufJetzt() == nullptr});
  p->EventsLost = s.ereignisseVerloren;
  p->RealTimeBuffersLost = s.pufferVerloren;
  if (!s.steuerAntworten.empty()) {
    const auto [status, verlangt] = s.steuerAntworten.front();
    s.steuerAntworten.pop_front();
    if (verlangt != 0) p->Wnode.BufferSize = verlangt;
    return status;
  }
  return 0;
}

std::uint32_t __stdcall SpielEinschalten(std::uint64_t sitzung, const Guid* anbieter, std::uint32_t code,
                                 std::uint8_t stufe, std::uint64_t irgendein, std::uint64_t alle,
                                 std::uint32_t frist, void* parameter) {
  Spiel& s = *gSpiel;
  s.Notiere("EnableTraceEx2");
  std::lock_guard lock(s.mu);
  s.eingeschaltet = Spiel::Einschalten{sitzung, *anbieter, code, stufe, irgendein, alle, frist,
                                       parameter};
  return s.einschalten;
}

std::uint64_t __stdcall SpielOeffnen(eventTraceLogfile* verbraucher) {
  Spiel& s = *gSpiel;
  s.Notiere("OpenTraceW");
  {
    std::lock_guard lock(s.mu);
    EVENT_TRACE_LOGFILEW kopie;
    std::memcpy(&kopie, verbraucher, sizeof kopie);
    s.verbraucher = kopie;
    if (kopie.LoggerName != nullptr) s.verbraucherName = kopie.LoggerName;
    s.slotBeimOeffnen = AnfrageRueckrufJetzt();
  }
  if (s.oeffnenScheitert) {
    SetLastError(*s.oeffnenScheitert);
    return INVALID_PROCESSTRACE_HANDLE;
  }
  return kSpur;
}

std::uint32_t __stdcall SpielVerarbeitung(std::uint64_t* spuren, std::uint32_t anzahl, void* von,
                                  void* bis) {
  Spiel& s = *gSpiel;
  s.Notiere("ProcessTrace");
  PEVENT_RECORD_CALLBACK rueckweg = nullptr;
  {
    std::lock_guard lock(s.mu);
    s.verarbeitet.assign(spuren, spuren + anzahl);
    s.verarbeitetAnzahl = anzahl;
    s.verarbeitetOhneZeiten = von == nullptr && bis == nullptr;
    s.verarbeitungsFaden = std::this_thread::get_id();
    rueckweg = s.verbraucher->EventRecordCallback;
  }
  if (s.sofort) return *s.sofort;
  for (Ereignis& e : s.ereignisse) {
    EVENT_RECORD r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r.EventHeader.ProviderId, e.anbieter.data(), 16);
    r.EventHeader.EventDescriptor.Id = e.id;
    r.UserDataLength = static_cast<USHORT>(e.nutzlast.size());
    r.UserData = e.nutzlast.data();
    rueckweg(&r);
  }
  std::unique_lock lock(s.mu);
  s.verarbeitungLaeuft = true;
  s.cv.notify_all();
  // Returns once the trace is closed, as the platform's does.
  s.cv.wait(lock, [&] { return !s.geschlossen.empty(); });
  return ERROR_SUCCESS;
}

std::uint32_t __stdcall SpielSchliessen(std::uint64_t spur) {
  Spiel& s = *gSpiel;
  s.Notiere("CloseTrace");
  {
    std::lock_guard lock(s.mu);
    s.geschlossen.push_back(spur);
  }
  s.cv.notify_all();
  return 0;
}

constexpr Aufrufe kSpielAufrufe{&SpielStart,   &SpielSteuerung,    &SpielEinschalten,
                                &SpielOeffnen, &SpielVerarbeitung, &SpielSchliessen};

class Sitzung : public ::testing::Test {
 protected:
  void SetUp() override {
    gSpiel = &spiel;
    SetzeAnfrageRueckruf(nullptr);
  }
  void TearDown() override { gSpiel = nullptr; }

  // Runs Lauf on this thread; `nachBereit` runs on another thread once
  // ProcessTrace waits (and only then), for example to cancel.
  Ergebnis<void> Lauf(const Kontext& k, const std::function<void()>& nachBereit = {}) {
    std::thread helfer;
    Ergebnis<void> e = quelle.Lauf(
        k,
        [&] {
          ++bereit;
          if (nachBereit) {
            helfer = std::thread([&, nachBereit] {
              spiel.WarteAufVerarbeitung();
              nachBereit();
            });
          }
        },
        anfrage);
    if (helfer.joinable()) helfer.join();
    return e;
  }

  Spiel spiel;
  etw quelle{&kSpielAufrufe};
  int bereit = 0;
  std::mutex namenMu;
  std::vector<std::string> namen;
  std::vector<std::thread::id> faeden;
  AnfrageRueckruf anfrage = [this](std::string_view name) {
    std::lock_guard lock(namenMu);
    namen.emplace_back(name);
    faeden.push_back(std::this_thread::get_id());
  };
};

TEST(Eigenschaften, PufferFuerDenNamen) {
  struct Fall {
    std::wstring name;
    std::size_t groesse;
  };
  const Fall faelle[] = {
      {L"trovik", 124 + 2 * 7},
      {L"", 124 + 2},
      {L"Sitzung mit längerem Namen", 124 + 2 * 27},
  };
  for (const Fall& f : faelle) {
    const std::vector<std::byte> p = eigenschaften(f.name);
    ASSERT_EQ(p.size(), f.groesse);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p.data()) % alignof(EVENT_TRACE_PROPERTIES), 0u);
    EVENT_TRACE_PROPERTIES e;
    std::memcpy(&e, p.data(), sizeof e);
    EXPECT_EQ(e.Wnode.BufferSize, f.groesse);
    EXPECT_EQ(e.Wnode.ClientContext, 1u);
    EXPECT_EQ(e.Wnode.Flags, 0x00020000u);
    EXPECT_EQ(e.LogFileMode, 0x00000100u);
    EXPECT_EQ(e.FlushTimer, 1u);
    EXPECT_EQ(e.LoggerNameOffset, 120u);
    EXPECT_EQ(e.LogFileNameOffset, 0u);
    // Buffers sized for bursts: 32 KB each, 4 to 64 of them.
    EXPECT_EQ(e.BufferSize, 32u);
    EXPECT_EQ(e.MinimumBuffers, 4u);
    EXPECT_EQ(e.MaximumBuffers, 64u);
    // Everything else is zero: no log file, no statistics.
    e.Wnode.BufferSize = 0;
    e.Wnode.ClientContext = 0;
    e.Wnode.Flags = 0;
    e.LogFileMode = 0;
    e.FlushTimer = 0;
    e.LoggerNameOffset = 0;
    e.BufferSize = 0;
    e.MinimumBuffers = 0;
    e.MaximumBuffers = 0;
    std::vector<std::byte> rest(p);
    std::memcpy(rest.data(), &e, sizeof e);
    for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], std::byte{0}) << i;
  }
}

TEST(Eigenschaften, AnbieterIstDerDnsClient) {
  EXPECT_EQ(std::memcmp(&kDnsClient, kDnsClientAnbieter.data(), 16), 0);
  EXPECT_EQ(etw().Art(), "Ereignisse des DNS-Clients (ETW)");
  EXPECT_EQ(Neu()->Art(), "Ereignisse des DNS-Clients (ETW)");
}

// Every way that ends Lauf with an error, and what was undone.
TEST_F(Sitzung, Fehlschlaege) {
  struct Fall {
    const char* name;
    std::function<void(Spiel&)> skript;
    std::string fehler;
    std::vector<std::string> aufrufe;
    int bereit;
  };
  const std::vector<std::string> bisOeffnen = {"StartTraceW", "EnableTraceEx2", "OpenTraceW"};
  const Fall faelle[] = {
      {"ohne das Recht zu starten", [](Spiel& s) { s.starts = {ERROR_ACCESS_DENIED}; },
       "ETW-Sitzung starten: " + Systemtext(ERROR_ACCESS_DENIED), {"StartTraceW"}, 0},
      {"keine freie Sitzung", [](Spiel& s) { s.starts = {ERROR_NO_SYSTEM_RESOURCES}; },
       "ETW-Sitzung starten: keine freie Trace-Sitzung (alle Sitzungen des Systems sind belegt); neuer "
       "Versuch folgt",
       {"StartTraceW"}, 0},
      {"anderer Startfehler", [](Spiel& s) { s.starts = {ERROR_BAD_LENGTH}; },
       "ETW-Sitzung starten: " + Systemtext(ERROR_BAD_LENGTH), {"StartTraceW"}, 0},
      {"Name zweimal belegt",
       [](Spiel& s) { s.starts = {ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS}; },
       "ETW-Sitzung starten: " + Systemtext(ERROR_ALREADY_EXISTS),
       {"StartTraceW", "ControlTraceW", "StartTraceW"}, 0},
      {"Anbieter nicht einzuschalten", [](Spiel& s) { s.einschalten = ERROR_INVALID_PARAMETER; },
       "DNS-Client-Ereignisse einschalten: " + Systemtext(ERROR_INVALID_PARAMETER),
       {"StartTraceW", "EnableTraceEx2", "ControlTraceW"}, 0},
      {"Verbraucher nicht zu öffnen", [](Spiel& s) { s.oeffnenScheitert = ERROR_ACCESS_DENIED; },
       "ETW-Sitzung öffnen: " + Systemtext(ERROR_ACCESS_DENIED),
       {"StartTraceW", "EnableTraceEx2", "OpenTraceW", "ControlTraceW"}, 0},
      {"Lesen scheitert", [](Spiel& s) { s.sofort = ERROR_NOT_FOUND; },
       "ETW-Ereignisse lesen: " + Systemtext(ERROR_NOT_FOUND),
       {"StartTraceW", "EnableTraceEx2", "OpenTraceW", "ProcessTrace", "CloseTrace",
        "ControlTraceW"},
       1},
      {"von außen beendet", [](Spiel& s) { s.sofort = ERROR_SUCCESS; },
       "ETW-Sitzung wurde von außen beendet",
       {"StartTraceW", "EnableTraceEx2", "OpenTraceW", "ProcessTrace", "CloseTrace",
        "ControlTraceW"},
       1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Spiel frisch;
    gSpiel = &frisch;
    bereit = 0;
    f.skript(frisch);
    etw q(&kSpielAufrufe);
    const Ergebnis<void> e = q.Lauf(Kontext(), [&] { ++bereit; }, anfrage);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), f.fehler);
    EXPECT_EQ(frisch.aufrufe, f.aufrufe);
    EXPECT_EQ(bereit, f.bereit);
    EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
    // The final stop comes after the slot was emptied.
    if (f.aufrufe.back() == "ControlTraceW" && f.aufrufe.size() > 3) {
      EXPECT_TRUE(frisch.steuerungen.back().slotLeer);
    }
    // The trace that was opened is closed again.
    if (frisch.verbraucher && !frisch.oeffnenScheitert) {
      EXPECT_EQ(frisch.geschlossen, std::vector<std::uint64_t>{kSpur});
    }
  }
}

TEST_F(Sitzung, UebrigeSitzungWirdAbgeloestUndAbbruchEndetOhneFehler) {
  spiel.starts = {ERROR_ALREADY_EXISTS};
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  const Ergebnis<void> e = Lauf(k, brichAb);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(bereit, 1);
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);

  // Stop of the old session, the new start; at the end the trace is closed,
  // the session stopped, the processing awaited, the slot emptied and the
  // session stopped once more.
  EXPECT_EQ(spiel.aufrufe,
            (std::vector<std::string>{"StartTraceW", "ControlTraceW", "StartTraceW",
                                      "EnableTraceEx2", "OpenTraceW", "ProcessTrace",
                                      "CloseTrace", "ControlTraceW", "ControlTraceW"}));
  ASSERT_EQ(spiel.steuerungen.size(), 3u);
  for (const auto& s : spiel.steuerungen) {
    EXPECT_EQ(s.sitzung, 0u);
    EXPECT_EQ(s.name, L"trovik");
    EXPECT_EQ(s.code, 1u);
    EXPECT_EQ(s.puffergroesse, kSteuerPuffer);
  }
  EXPECT_FALSE(spiel.steuerungen[1].slotLeer) << "stopped before the processing ended";
  EXPECT_TRUE(spiel.steuerungen[2].slotLeer) << "the last stop follows the emptied slot";

  // Each start got a fresh buffer for the name.
  ASSERT_EQ(spiel.startPuffer.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(spiel.startNamen[i], L"trovik");
    EXPECT_EQ(spiel.startPuffer[i], eigenschaften(L"trovik"));
  }

  // The provider, as the session was told to enable it.
  ASSERT_TRUE(spiel.eingeschaltet);
  const auto& ein = *spiel.eingeschaltet;
  EXPECT_EQ(ein.sitzung, kSitzung);
  EXPECT_EQ(std::memcmp(&ein.anbieter, kDnsClientAnbieter.data(), 16), 0);
  EXPECT_EQ(ein.code, 1u);
  EXPECT_EQ(ein.stufe, 5u);
  EXPECT_EQ(ein.irgendein, 0u);
  EXPECT_EQ(ein.alle, 0u);
  EXPECT_EQ(ein.frist, 0u);
  EXPECT_EQ(ein.parameter, nullptr);

  // The consumer record: name, mode, callback, and zero elsewhere.
  ASSERT_TRUE(spiel.verbraucher);
  EVENT_TRACE_LOGFILEW v = *spiel.verbraucher;
  EXPECT_EQ(spiel.verbraucherName, L"trovik");
  EXPECT_EQ(v.ProcessTraceMode, 0x10000100u);
  EXPECT_EQ(v.EventRecordCallback, einstieg());
  EXPECT_NE(spiel.slotBeimOeffnen, nullptr) << "the query callback is in place before the open";
  v.LoggerName = nullptr;
  v.ProcessTraceMode = 0;
  v.EventRecordCallback = nullptr;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
  for (std::size_t i = 0; i < sizeof v; ++i) ASSERT_EQ(b[i], 0u) << i;

  EXPECT_EQ(spiel.verarbeitet, std::vector<std::uint64_t>{kSpur});
  EXPECT_EQ(spiel.verarbeitetAnzahl, 1u);
  EXPECT_TRUE(spiel.verarbeitetOhneZeiten);
  EXPECT_EQ(spiel.geschlossen, std::vector<std::uint64_t>{kSpur});
}

TEST_F(Sitzung, NamenKommenAufDemVerarbeitungsfaden) {
  const std::array<std::uint8_t, 16> fremd = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  spiel.ereignisse = {
      {kDnsClientAnbieter, 3006, Nutzlast(u"chat.example", 1)},
      {fremd, 3006, Nutzlast(u"fremd.example", 1)},            // another provider
      {kDnsClientAnbieter, 3008, Nutzlast(u"anders.example", 1)},  // another event
      {kDnsClientAnbieter, 3006, Nutzlast(u"mx.example", 15)},     // a type not counted
      {kDnsClientAnbieter, 3006, Nutzlast(u"zwei.example", 28, 40)},
  };
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  ASSERT_TRUE(Lauf(k, brichAb));
  EXPECT_EQ(namen, (std::vector<std::string>{"chat.example", "zwei.example"}));
  for (const auto& f : faeden) {
    EXPECT_EQ(f, spiel.verarbeitungsFaden);
    EXPECT_NE(f, std::this_thread::get_id());
  }
}

TEST_F(Sitzung, AusnahmeImRueckrufBleibtImRueckruf) {
  spiel.ereignisse = {
      {kDnsClientAnbieter, 3006, Nutzlast(u"eins.example", 1)},
      {kDnsClientAnbieter, 3006, Nutzlast(u"zwei.example", 1)},
  };
  int versuche = 0;
  const AnfrageRueckruf wirft = [&](std::string_view) {
    ++versuche;
    throw std::runtime_error("kaputt");
  };
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  std::thread helfer;
  const Ergebnis<void> e = quelle.Lauf(
      k,
      [&] {
        helfer = std::thread([&, brich = brichAb] {
          spiel.WarteAufVerarbeitung();
          brich();
        });
      },
      wirft);
  helfer.join();
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(versuche, 2) << "the second event still came through";
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
}

TEST_F(Sitzung, AbgelaufeneFristZaehltAlsAbbruch) {
  auto [k, brichAb] = Kontext::MitFrist(Kontext(), Uhr::now());
  const Ergebnis<void> e = Lauf(k);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(bereit, 1);
  EXPECT_EQ(spiel.geschlossen, std::vector<std::uint64_t>{kSpur});
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
  brichAb();
}

TEST_F(Sitzung, VerloreneEreignisseUeberLaeufeHinweg) {
  // Lost events and lost real-time buffers, each counted apart, asked for
  // while the session runs and taken from the final statistics of its stop;
  // a second run starts at zero on the platform and adds to the first.
  EXPECT_EQ(quelle.Verloren(), Verlust{});
  EXPECT_TRUE(spiel.steuerungen.empty()) << "nothing is asked before a run";

  spiel.ereignisseVerloren = 3;
  spiel.pufferVerloren = 2;
  Verlust imLauf;
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  ASSERT_TRUE(Lauf(k, [&, brichAb = brichAb] {
    imLauf = quelle.Verloren();
    {
      std::lock_guard lock(spiel.mu);
      spiel.ereignisseVerloren = 7;
    }
    brichAb();
  }));
  EXPECT_EQ(imLauf, (Verlust{3, 2}));
  EXPECT_EQ(quelle.Verloren(), (Verlust{7, 2})) << "the stop's final statistics";
  const auto abfragen = [&] {
    std::lock_guard lock(spiel.mu);
    return std::count_if(spiel.steuerungen.begin(), spiel.steuerungen.end(),
                         [](const Spiel::Steuerung& st) { return st.code == EVENT_TRACE_CONTROL_QUERY; });
  };
  EXPECT_EQ(abfragen(), 1);
  for (const auto& st : spiel.steuerungen) {
    EXPECT_EQ(st.name, L"trovik");
    EXPECT_EQ(st.puffergroesse, kSteuerPuffer);
  }

  EXPECT_EQ(quelle.Verloren(), (Verlust{7, 2}));
  EXPECT_EQ(abfragen(), 1) << "between runs the platform is not asked";

  // The second run, on a platform whose new session lost one event.
  Spiel frisch;
  frisch.ereignisseVerloren = 1;
  frisch.pufferVerloren = 4;
  gSpiel = &frisch;
  auto [k2, brichAb2] = Kontext::MitAbbruch(Kontext());
  std::thread helfer;
  ASSERT_TRUE(quelle.Lauf(
      k2,
      [&, brich = brichAb2] {
        helfer = std::thread([&frisch, brich] {
          frisch.WarteAufVerarbeitung();
          brich();
        });
      },
      anfrage));
  helfer.join();
  EXPECT_EQ(quelle.Verloren(), (Verlust{8, 6}));
}

// ERROR_MORE_DATA from ControlTraceW (reported on Windows 11 24H2): a query
// is asked once more with the size ETW names and its figures count; a stop
// that answers it has stopped the session, and its figures are not taken.
TEST_F(Sitzung, MehrDatenBeiAbfrageUndStopp) {
  spiel.ereignisseVerloren = 5;
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  Verlust imLauf;
  ASSERT_TRUE(Lauf(k, [&, brichAb = brichAb] {
    {
      std::lock_guard lock(spiel.mu);
      // The query, its second try, the stop; the last stop then finds no
      // session, as on Windows.
      spiel.steuerAntworten = {{ERROR_MORE_DATA, 9000}, {0, 0}, {ERROR_MORE_DATA, 9000},
                               {ERROR_WMI_INSTANCE_NOT_FOUND, 0}};
    }
    imLauf = quelle.Verloren();
    {
      std::lock_guard lock(spiel.mu);
      spiel.ereignisseVerloren = 9;  // would be the stop's figure, were it trusted
    }
    brichAb();
  }));
  EXPECT_EQ(imLauf, (Verlust{5, 0}));
  ASSERT_GE(spiel.steuerungen.size(), 3u);
  EXPECT_EQ(spiel.steuerungen[0].code, static_cast<ULONG>(EVENT_TRACE_CONTROL_QUERY));
  EXPECT_EQ(spiel.steuerungen[0].puffergroesse, kSteuerPuffer);
  EXPECT_EQ(spiel.steuerungen[1].code, static_cast<ULONG>(EVENT_TRACE_CONTROL_QUERY));
  EXPECT_EQ(spiel.steuerungen[1].puffergroesse, 9000u) << "asked again with the size ETW named";
  EXPECT_EQ(spiel.steuerungen[2].code, static_cast<ULONG>(EVENT_TRACE_CONTROL_STOP));
  EXPECT_EQ(quelle.Verloren(), (Verlust{5, 0})) << "the stop that answered 234 gave no figures";
}

// A query that keeps answering 234, even with the larger buffer, leaves the
// figures unknown: the source says so until a query succeeds again.
TEST_F(Sitzung, UnlesbareVerlustzaehlerGebenEinenHinweis) {
  spiel.ereignisseVerloren = 2;
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  std::string hinweis, danach;
  Verlust imLauf;
  ASSERT_TRUE(Lauf(k, [&, brichAb = brichAb] {
    {
      std::lock_guard lock(spiel.mu);
      spiel.steuerAntworten = {{ERROR_MORE_DATA, 9000}, {ERROR_MORE_DATA, 12000}};
    }
    imLauf = quelle.Verloren();
    hinweis = quelle.Hinweis();
    quelle.Verloren();  // the script is spent: this query succeeds
    danach = quelle.Hinweis();
    brichAb();
  }));
  EXPECT_EQ(imLauf, Verlust{});
  EXPECT_EQ(hinweis,
            "Verlustzähler der ETW-Sitzung nicht lesbar: ControlTrace meldet 234 (ERROR_MORE_DATA) auch mit "
            "größerem Puffer; neuer Versuch folgt");
  EXPECT_EQ(danach, "");
  EXPECT_EQ(quelle.Verloren(), (Verlust{2, 0}));
}

TEST_F(Sitzung, ZweiLaeufeMitDemselbenEinstieg) {
  std::vector<PEVENT_RECORD_CALLBACK> einstiege;
  for (int i = 0; i < 2; ++i) {
    Spiel frisch;
    gSpiel = &frisch;
    auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
    std::thread helfer;
    ASSERT_TRUE(quelle.Lauf(
        k,
        [&, brich = brichAb] {
          helfer = std::thread([&frisch, brich] {
            frisch.WarteAufVerarbeitung();
            brich();
          });
        },
        anfrage));
    helfer.join();
    einstiege.push_back(frisch.verbraucher->EventRecordCallback);
  }
  EXPECT_NE(einstiege[0], nullptr);
  EXPECT_EQ(einstiege[0], einstiege[1]);
}

bool UnterWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The system's own calls: Wine's OpenTraceW refuses with access denied, so
// the open fails; the session that was started is stopped again.
TEST(SitzungImSystem, OeffnenScheitertUnterWine) {
  ASSERT_TRUE(Systemaufrufe()) << Systemaufrufe().error().Text();
  SetzeAnfrageRueckruf(nullptr);
  auto [k, brichAb] = Kontext::MitAbbruch(Kontext());
  int bereit = 0;
  const AnfrageRueckruf anfrage = [](std::string_view) {};
  // Where a real trace runs (Windows, elevated), it is ended right after
  // it reported ready.
  const Ergebnis<void> e = etw().Lauf(
      k,
      [&, brich = brichAb] {
        ++bereit;
        brich();
      },
      anfrage);
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
  if (UnterWine()) {
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), "ETW-Sitzung öffnen: " + Systemtext(ERROR_ACCESS_DENIED));
    EXPECT_EQ(bereit, 0);
  } else if (!e) {
    EXPECT_EQ(bereit, 0) << e.error().Text();
  }
}

}  // namespace
}  // namespace trovik::erfassung
