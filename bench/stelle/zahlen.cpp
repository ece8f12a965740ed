// How long the office takes to hand out a job's figures.
//
// The figures are read from the job's cells (group × service × week), never
// from devices, so their cost follows the number of cells, not the size of
// the fleet. The fixture fills every cell a fleet can have for one job of
// the demo list: 10 groups, every service of the list, 52 weeks, each cell
// above the threshold, reported by real reports through the core and the
// SQLite engine. That is what a fleet of 100,000 devices in 10 groups
// reporting every service every week leaves behind, too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "liste/liste.h"
#include "speicher/speicher.h"
#include "stelle/stelle.h"
#include "zaehler/zaehler.h"

using namespace trovik;

namespace {

constexpr int kGruppen = 10;
constexpr int kGeraeteJeGruppe = 5;

struct Flotte {
  std::filesystem::path ordner;
  std::unique_ptr<stelle::Speicher> speicher;
  std::unique_ptr<stelle::Stelle> stelle;
  std::string auftrag;
  std::size_t zellen = 0;
};

[[noreturn]] void Abbruch(const std::string& was) {
  std::fprintf(stderr, "%s\n", was.c_str());
  std::exit(1);
}

Flotte& Gefuellt() {
  static Flotte* f = [] {
    auto* n = new Flotte;
    n->ordner = std::filesystem::temp_directory_path() / ("stelle-zahlen-" + std::to_string(::getpid()));
    std::filesystem::remove_all(n->ordner);
    std::filesystem::create_directories(n->ordner);
    auto s = speicher::Oeffne((n->ordner / "stelle.db").string());
    if (!s) Abbruch(s.error().Text());
    n->speicher = std::move(*s);
    n->stelle = std::make_unique<stelle::Stelle>(*n->speicher, stelle::Einstellungen{});

    std::ifstream datei(TROVIK_LISTE);
    std::stringstream text;
    text << datei.rdbuf();
    auto liste = n->stelle->ListeLaden(text.str(), "bench");
    if (!liste) Abbruch(liste.error().Text());
    auto dienste = liste::Dekodiere(liste->Json);
    if (!dienste || !dienste->Dienste) Abbruch("Liste unlesbar");
    auto auftrag = n->stelle->AuftragStarten(liste->Fingerabdruck, {}, "bench");
    if (!auftrag) Abbruch(auftrag.error().Text());
    n->auftrag = auftrag->Kennung;

    const auto jetzt = std::chrono::system_clock::now();
    for (int g = 0; g < kGruppen; ++g) {
      auto schluessel = n->stelle->SchluesselNeu("gruppe-" + std::to_string(g), std::nullopt, "bench");
      if (!schluessel) Abbruch(schluessel.error().Text());
      for (int i = 0; i < kGeraeteJeGruppe; ++i) {
        auto a = n->stelle->Anmelden(schluessel->Klartext, R"({"plattform":"windows","version":"0.1.0"})");
        if (!a) Abbruch(a.error().Text());
        auto geraet = n->stelle->Pruefe(a->Token);
        if (!geraet) Abbruch(geraet.error().Text());
        zaehler::Meldung m;
        m.Quelle = "agent";
        m.Auftrag = n->auftrag;
        m.Plattform = "windows";
        m.Version = "0.1.0";
        m.Stand = std::chrono::duration_cast<std::chrono::seconds>(jetzt.time_since_epoch()).count();
        m.StatistikSeit = m.Stand - 52 * 7 * 86400;
        m.ZeitraumTage = 364;
        m.DNSErfassung = true;
        for (const auto& d : *dienste->Dienste) {
          zaehler::MeldungDienst md{.DienstID = d.ID, .Name = d.Name, .Anfragen = 0, .Installiert = (i % 2) == 0, .Wochen = {}};
          for (int w = 0; w < 52; ++w) {
            md.Wochen[zaehler::Woche(jetzt - std::chrono::hours(24 * 7 * w))] = 3 + w;
            md.Anfragen += 3 + w;
          }
          m.Dienste.push_back(std::move(md));
        }
        if (auto r = n->stelle->NimmErgebnis(*geraet, zaehler::Kodiere(m)); !r) Abbruch(r.error().Text());
      }
    }
    auto zellen = n->speicher->Zellen(n->auftrag);
    if (!zellen) Abbruch(zellen.error().Text());
    n->zellen = zellen->size();
    return n;
  }();
  return *f;
}

// Every row of the job: the fleet and each group, every week and the totals.
void BM_ZahlenGanzerAuftrag(benchmark::State& state) {
  Flotte& f = Gefuellt();
  std::size_t zeilen = 0;
  for (auto _ : state) {
    auto z = f.stelle->Zahlen(stelle::Auswahl{.Auftrag = f.auftrag, .VonWoche = "", .BisWoche = "", .Gruppe = std::nullopt});
    if (!z) Abbruch(z.error().Text());
    zeilen = z->size();
    benchmark::DoNotOptimize(z);
  }
  state.counters["zellen"] = static_cast<double>(f.zellen);
  state.counters["zeilen"] = static_cast<double>(zeilen);
}
BENCHMARK(BM_ZahlenGanzerAuftrag)->Unit(benchmark::kMillisecond);

// What the overview asks for: one group, the last 12 weeks.
void BM_ZahlenEineGruppe(benchmark::State& state) {
  Flotte& f = Gefuellt();
  const auto jetzt = std::chrono::system_clock::now();
  stelle::Auswahl a{.Auftrag = f.auftrag,
                    .VonWoche = zaehler::Woche(jetzt - std::chrono::hours(24 * 7 * 11)),
                    .BisWoche = zaehler::Woche(jetzt),
                    .Gruppe = "gruppe-3"};
  for (auto _ : state) {
    auto z = f.stelle->Zahlen(a);
    if (!z) Abbruch(z.error().Text());
    benchmark::DoNotOptimize(z);
  }
  state.counters["zellen"] = static_cast<double>(f.zellen);
}
BENCHMARK(BM_ZahlenEineGruppe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
