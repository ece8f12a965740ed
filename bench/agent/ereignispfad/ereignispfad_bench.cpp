// The path every DNS query of a machine takes through the agent:
//
//   payload -> filter (event id, provider, payload) -> LiesAnfrage -> type
//   set -> query callback from the slot -> lock -> Abgleich::Host ->
//   Zaehler::Treffer or Zaehler::Gelesene
//
// measured per event, with the demo list and with a generated list of 2,000
// services, for names that hit and names that miss. The rueckruf adapter
// itself is Windows-only; here the same steps run over plain values, and
// the slot is an atomic pointer read once per event as rueckruf reads it.
//
// Heap allocations are counted by replacing the global operator new; the
// figure per event is reported as the counter "allocs/event", and a plain
// run after the benchmarks prints the allocations of 100,000 misses.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "agent/erfassung/eigenname.h"
#include "agent/erfassung/erfassung.h"
#include "agent/erfassung/etwdaten.h"
#include "gemeinsam/liste/liste.h"
#include "gemeinsam/zaehler/zaehler.h"

// ------------------------------------------------------ counting allocations

// The replacements below pair malloc with free on purpose; GCC cannot see
// that every operator new of this program is one of them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::uint64_t> gAllokationen{0};
}  // namespace

void* operator new(std::size_t n) {
  gAllokationen.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  gAllokationen.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace trovik;

// ------------------------------------------------------------ the agent side

// What the agent does for one name under its lock.
struct Agent {
  std::mutex mu;
  std::shared_ptr<const liste::Abgleich> abgleich;
  zaehler::Zaehler zaehler = zaehler::Zaehler::Neu("bench", std::chrono::system_clock::now());
  std::uint64_t treffer = 0;
  // The agent's own office name, whose query proves the capture; empty:
  // the path without that test. 25 characters, as long as one of the
  // missing names, so that one name in eight is compared letter by letter.
  erfassung::Eigenname eigenname;
  std::chrono::steady_clock::time_point eigenGesehen{};

  void Anfrage(std::string_view name) {
    const auto jetzt = std::chrono::system_clock::now();
    std::lock_guard<std::mutex> sperre(mu);
    if (eigenname.Ist(name)) eigenGesehen = std::chrono::steady_clock::now();
    if (const liste::Dienst* d = abgleich->Host(name)) {
      zaehler.Treffer(d->ID, d->Name, jetzt);
      ++treffer;
    } else {
      zaehler.Gelesene(jetzt);
    }
  }
};

std::atomic<const erfassung::AnfrageRueckruf*> gSlot{nullptr};

// One event as rueckruf handles it, over the values of its record.
void Ereignis(std::span<const std::uint8_t, 16> anbieter, std::uint16_t id,
              std::span<const std::uint8_t> nutzlast) {
  const erfassung::Anfrage a = erfassung::Filtere(anbieter, id, nutzlast);
  if (!a.Ok) return;
  const erfassung::AnfrageRueckruf* ziel = gSlot.load(std::memory_order_acquire);
  if (ziel == nullptr) return;
  (*ziel)(a.Name());
}

// ------------------------------------------------------------ lists and names

std::vector<std::uint8_t> Nutzlast(std::string_view name, std::uint32_t typ) {
  std::vector<std::uint8_t> b;
  for (char c : name) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  b.insert(b.end(), {0, 0});
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(typ >> (8 * i)));
  // Further fields of event 3006 (options, server list, ...), never read.
  b.insert(b.end(), 48, 0x11);
  return b;
}

std::shared_ptr<const liste::Liste> Demoliste() {
  std::ifstream ein(KI_LISTE, std::ios::binary);
  std::ostringstream s;
  s << ein.rdbuf();
  auto l = liste::Dekodiere(s.str());
  if (!l) {
    std::fprintf(stderr, "%s: %s\n", KI_LISTE, l.error().Text().c_str());
    std::exit(1);
  }
  return std::make_shared<const liste::Liste>(std::move(*l));
}

// 2,000 services shaped like the real ones: a plain domain and a pattern
// under it, a second plain domain, an API host, and every tenth service a
// wildcard in the middle (eu.*.dienstN.cloud).
std::shared_ptr<const liste::Liste> Grossliste() {
  auto l = std::make_shared<liste::Liste>();
  l->Fingerabdruck = "bench";
  l->Dienste.emplace();
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    liste::Dienst d;
    d.ID = "dienst-" + n;
    d.Name = "Dienst " + n;
    d.Domains = std::vector<std::string>{"dienst" + n + ".ai", "*.dienst" + n + ".ai",
                                         "dienst" + n + "-app.com", "api.dienst" + n + ".io"};
    if (i % 10 == 0) d.Domains->push_back("eu.*.dienst" + n + ".cloud");
    d.Programme = std::vector<std::string>{"Dienst" + n + ".exe"};
    l->Dienste->push_back(std::move(d));
  }
  return l;
}

// Names a Windows machine asks for all day; none is an AI service.
const std::vector<std::string> kFehlnamen = {
    "www.google.com",
    "login.microsoftonline.com",
    "outlook.office365.com",
    "settings-win.data.microsoft.com",
    "fonts.gstatic.com",
    "github.com",
    "cdn.jsdelivr.net",
    "update.googleapis.com",
};

const std::vector<std::string> kDemoTreffer = {
    "chatgpt.com",
    "ab.chatgpt.com",
    "api.openai.com",
    "claude.ai",
    "gemini.google.com",
    "copilot.microsoft.com",
    "huggingface.co",
    "www.deepl.com",
};

const std::vector<std::string> kGrossTreffer = {
    "dienst17.ai",
    "chat.dienst1999.ai",
    "dienst500-app.com",
    "api.dienst1234.io",
    "eu.west.dienst1000.cloud",
    "www.dienst42.ai",
    "static.dienst7.ai",
    "dienst1001-app.com",
};

std::shared_ptr<const liste::Abgleich> Abgleich(int liste) {
  static const auto demo = liste::Abgleich::Neu(Demoliste());
  static const auto gross = liste::Abgleich::Neu(Grossliste());
  return liste == 0 ? demo : gross;
}

// state.range(0): 0 demo list, 1 generated list; range(1): 0 misses, 1 hits;
// range(2): 1 with the test of the agent's own office name, 0 without.
void BM_Ereignispfad(benchmark::State& state) {
  Agent agent;
  agent.abgleich = Abgleich(static_cast<int>(state.range(0)));
  if (state.range(2) == 1) agent.eigenname = erfassung::Eigenname("agentenstelle.beispiel.de");
  const bool trifft = state.range(1) == 1;
  const auto& namen = !trifft ? kFehlnamen : state.range(0) == 0 ? kDemoTreffer : kGrossTreffer;
  std::vector<std::vector<std::uint8_t>> nutzlasten;
  for (std::size_t i = 0; i < namen.size(); ++i) {
    nutzlasten.push_back(Nutzlast(namen[i], i % 2 == 0 ? 1 : 28));  // A and AAAA
  }
  const erfassung::AnfrageRueckruf rueckruf = [&agent](std::string_view n) { agent.Anfrage(n); };
  gSlot.store(&rueckruf);

  // One round outside the measurement creates the records of the services
  // and weeks, as a long-running agent has them.
  for (const auto& p : nutzlasten) Ereignis(erfassung::kDnsClientAnbieter, 3006, p);
  agent.treffer = 0;

  const std::uint64_t vorher = gAllokationen.load();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = nutzlasten[i];
    Ereignis(erfassung::kDnsClientAnbieter, 3006, p);
    i = (i + 1 == nutzlasten.size()) ? 0 : i + 1;
  }
  const std::uint64_t allokationen = gAllokationen.load() - vorher;
  gSlot.store(nullptr);

  if (agent.treffer != (trifft ? static_cast<std::uint64_t>(state.iterations()) : 0)) {
    state.SkipWithError("unexpected hits or misses");
  }
  state.counters["allocs/event"] =
      benchmark::Counter(static_cast<double>(allokationen) / static_cast<double>(state.iterations()));
  state.SetLabel(std::string(state.range(0) == 0 ? "demo list (19 services)" : "2,000 services") +
                 (trifft ? ", hits" : ", misses") + (state.range(2) == 1 ? ", own name tested" : ""));
}

// With and without the own-name test, interleaved in one run.
BENCHMARK(BM_Ereignispfad)
    ->ArgNames({"liste", "treffer", "eigenname"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Events the filter drops before any payload is read, and queries of a
// type that is not counted: the cost every other event of the provider has.
void BM_Verworfen(benchmark::State& state) {
  const auto txt = Nutzlast("_ldap._tcp.dc._msdcs.example.com", 33);
  for (auto _ : state) {
    Ereignis(erfassung::kDnsClientAnbieter, 3008, txt);
    Ereignis(erfassung::kDnsClientAnbieter, 3006, txt);
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_Verworfen)->Repetitions(3)->ReportAggregatesOnly(true);

// The stages one by one, for the names of the generated list.
void BM_Stufe(benchmark::State& state) {
  const auto a = Abgleich(1);
  const auto& namen = state.range(1) ? kGrossTreffer : kFehlnamen;
  std::vector<std::vector<std::uint8_t>> nutzlasten;
  for (const auto& n : namen) nutzlasten.push_back(Nutzlast(n, 1));
  zaehler::Zaehler z = zaehler::Zaehler::Neu("bench", std::chrono::system_clock::now());
  std::mutex mu;
  std::size_t i = 0;
  const auto jetzt = std::chrono::system_clock::now();
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(
            erfassung::Filtere(erfassung::kDnsClientAnbieter, 3006, nutzlasten[i]).Ok);
        break;
      case 1:
        benchmark::DoNotOptimize(a->Host(namen[i]));
        break;
      case 2:
        benchmark::DoNotOptimize(std::chrono::system_clock::now());
        break;
      case 3: {
        std::lock_guard<std::mutex> sperre(mu);
        benchmark::ClobberMemory();
        break;
      }
      case 4:
        if (state.range(1)) {
          z.Treffer("dienst-1", "Dienst 1", jetzt);
        } else {
          z.Gelesene(jetzt);
        }
        break;
    }
    i = (i + 1 == namen.size()) ? 0 : i + 1;
  }
  static const char* kStufen[] = {"Filtere+LiesAnfrage", "Host", "system_clock::now", "lock",
                                  "Treffer/Gelesene"};
  state.SetLabel(std::string(kStufen[state.range(0)]) + (state.range(1) ? ", hits" : ", misses"));
}
BENCHMARK(BM_Stufe)
    ->ArgNames({"stufe", "treffer"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The allocations of 100,000 misses and 100,000 hits, without the harness.
void ZaehleAllokationen() {
  for (int liste = 0; liste < 2; ++liste) {
    for (int trifft = 0; trifft < 2; ++trifft) {
      Agent agent;
      agent.abgleich = Abgleich(liste);
      const auto& namen = !trifft ? kFehlnamen : liste == 0 ? kDemoTreffer : kGrossTreffer;
      std::vector<std::vector<std::uint8_t>> nutzlasten;
      for (const auto& n : namen) nutzlasten.push_back(Nutzlast(n, 1));
      const erfassung::AnfrageRueckruf rueckruf = [&agent](std::string_view n) { agent.Anfrage(n); };
      gSlot.store(&rueckruf);
      for (const auto& p : nutzlasten) Ereignis(erfassung::kDnsClientAnbieter, 3006, p);
      const std::uint64_t vorher = gAllokationen.load();
      for (int i = 0; i < 100000; ++i) {
        Ereignis(erfassung::kDnsClientAnbieter, 3006, nutzlasten[static_cast<std::size_t>(i) % nutzlasten.size()]);
      }
      const std::uint64_t allokationen = gAllokationen.load() - vorher;
      gSlot.store(nullptr);
      std::printf("allocations in 100,000 %s with the %s: %llu\n", trifft ? "hits" : "misses",
                  liste == 0 ? "demo list" : "2,000-service list",
                  static_cast<unsigned long long>(allokationen));
    }
  }

  // The longest names an event can carry: 255 units, as 128 labels of one
  // letter, and as capital letters outside ASCII (lower-cased through the
  // Unicode tables).
  std::u16string viele;
  for (int i = 0; i < 128; ++i) viele += i ? u".a" : u"a";
  std::u16string breit(251, u'\u00c4');
  breit += u".com";
  const std::pair<const char*, const std::u16string*> lange[] = {{"128 labels", &viele},
                                                                  {"non-ASCII capitals", &breit}};
  for (const auto& [art, zeiger] : lange) {
    const std::u16string& name = *zeiger;
    std::vector<std::uint8_t> nutzlast;
    for (char16_t u : name) {
      nutzlast.push_back(static_cast<std::uint8_t>(u & 0xFF));
      nutzlast.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    nutzlast.insert(nutzlast.end(), {0, 0, 1, 0, 0, 0});
    Agent agent;
    agent.abgleich = Abgleich(1);
    const erfassung::AnfrageRueckruf rueckruf = [&agent](std::string_view n) { agent.Anfrage(n); };
    gSlot.store(&rueckruf);
    const std::uint64_t vorher = gAllokationen.load();
    for (int i = 0; i < 1000; ++i) Ereignis(erfassung::kDnsClientAnbieter, 3006, nutzlast);
    const std::uint64_t allokationen = gAllokationen.load() - vorher;
    gSlot.store(nullptr);
    std::printf("allocations in 1,000 misses of %zu units (%s): %llu\n", name.size(),
                art,
                static_cast<unsigned long long>(allokationen));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ZaehleAllokationen();
  return 0;
}
