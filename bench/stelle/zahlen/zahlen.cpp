// How long the office takes to hand out a job's figures and its fleet's
// state.
//
// The figures are read from the job's cells (group × service × week), never
// from devices, so their cost follows the number of cells, not the size of
// the fleet. The fixture fills every cell a fleet can have for one job of
// the demo list: 10 groups, every service of the list, 52 weeks, each cell
// above the threshold, reported by real reports through the core and the
// SQLite engine. That is what a fleet of 100,000 devices in 10 groups
// reporting every service every week leaves behind, too.
//
// The fleet's state (devices seen, reporting, without capture, with
// browsers that resolve names themselves, stale) and the devices page read
// the device table instead, so their fixture adds 100,000 devices to it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "gemeinsam/liste/liste.h"
#include "stelle/speicher/speicher.h"
#include "stelle/fach/stelle.h"
#include "gemeinsam/zaehler/zaehler.h"

using namespace trovik;

namespace {

constexpr int kGruppen = 10;
constexpr int kGeraeteJeGruppe = 5;

struct Flotte {
  std::filesystem::path ordner;
  std::unique_ptr<stelle::Speicher> speicher;
  std::unique_ptr<stelle::Stelle> stelle;
  std::string auftrag;
  std::size_t geraetewochen = 0;  // the devices' rows of the open weeks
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
    auto offen = n->speicher->OffeneBeitraege(n->auftrag);
    if (!offen) Abbruch(offen.error().Text());
    for (const auto& [woche, beitraege] : *offen) n->geraetewochen += beitraege.size();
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
  state.counters["geraetewochen"] = static_cast<double>(f.geraetewochen);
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
  state.counters["geraetewochen"] = static_cast<double>(f.geraetewochen);
}
BENCHMARK(BM_ZahlenEineGruppe)->Unit(benchmark::kMillisecond);

constexpr int kGrosseFlotte = 100000;

// The fleet above plus 100,000 devices written straight into the table:
// ten groups, last seen spread over 40 days (a quarter of them stale after
// 30), one in twenty without capture, three in ten with browsers that
// resolve names themselves.
Flotte& Gross() {
  static Flotte* f = [] {
    Flotte& n = Gefuellt();
    auto schluessel = n.speicher->AlleSchluessel();
    if (!schluessel || schluessel->empty()) Abbruch("kein Schlüssel");
    sqlite3* db = nullptr;
    if (sqlite3_open((n.ordner / "stelle.db").c_str(), &db) != SQLITE_OK) Abbruch("Datenbank nicht geöffnet");
    const auto jetzt = n.stelle->Jetzt();
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
        std::to_string(kGrosseFlotte) +
        ") INSERT INTO geraet (kennung, gruppe, schluessel, token_hash, plattform, version, erstmals, zuletzt, "
        "letzte_meldung, dns_erfassung, browser, browser_eigen) "
        "SELECT printf('g-%06d', i), 'gruppe-' || (i % 10), '" + schluessel->front().Kennung +
        "', printf('t-%06d', i), 'windows', '0.1.0', " + std::to_string(jetzt - 90 * 86400) + ", " +
        std::to_string(jetzt) + " - (i % 40) * 86400, " + std::to_string(jetzt) +
        " - (i % 40) * 86400, CASE WHEN i % 20 = 0 THEN 0 ELSE 1 END, '{}', CASE WHEN i % 10 < 3 THEN 1 ELSE 0 END "
        "FROM n";
    char* fehler = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &fehler) != SQLITE_OK) {
      Abbruch(std::string("Geräte nicht angelegt: ") + (fehler ? fehler : "?"));
    }
    sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return &n;
  }();
  return *f;
}

// The overview's fleet state over 100,050 devices.
void BM_FlottenlageHunderttausend(benchmark::State& state) {
  Flotte& f = Gross();
  std::int64_t geraete = 0;
  for (auto _ : state) {
    auto l = f.stelle->Flottenlage();
    if (!l) Abbruch(l.error().Text());
    geraete = l->Geraete + l->Veraltet;
    benchmark::DoNotOptimize(l);
  }
  state.counters["geraete"] = static_cast<double>(geraete);
}
BENCHMARK(BM_FlottenlageHunderttausend)->Unit(benchmark::kMillisecond);

// One page of the devices page, as the storage hands it out: the newest
// 200 of the fleet, and 200 of one group sorted by version.
void BM_GeraeteSeiteHunderttausend(benchmark::State& state) {
  Flotte& f = Gross();
  stelle::GeraeteAuswahl a;
  if (state.range(0) == 1) {
    a.Gruppe = "gruppe-3";
    a.Sortierung = stelle::GeraeteAuswahl::Spalte::Version;
  }
  const auto jetzt = f.stelle->Jetzt();
  std::int64_t treffer = 0;
  for (auto _ : state) {
    auto g = f.speicher->SucheGeraete(a, jetzt, 30 * 86400);
    if (!g) Abbruch(g.error().Text());
    treffer = g->Treffer;
    benchmark::DoNotOptimize(g);
  }
  state.counters["treffer"] = static_cast<double>(treffer);
}
BENCHMARK(BM_GeraeteSeiteHunderttausend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every device, as the command line lists them (the devices page read
// this before it asked the storage for one page).
void BM_AlleGeraeteHunderttausend(benchmark::State& state) {
  Flotte& f = Gross();
  std::size_t zeilen = 0;
  for (auto _ : state) {
    auto g = f.speicher->AlleGeraete();
    if (!g) Abbruch(g.error().Text());
    zeilen = g->size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["geraete"] = static_cast<double>(zeilen);
}
BENCHMARK(BM_AlleGeraeteHunderttausend)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
