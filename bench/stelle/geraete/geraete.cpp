// How long the overview's fleet state and the devices page take over a
// fleet of a million devices, on either engine.
//
//   stelle_geraete --datenbank PFAD|postgresql://… [--geraete 1000000] [--runden 7]
//
// The database is made through the storage (its schema), one key through
// the core, and then the devices are written straight into the device
// table in one statement (SQLite: a recursive CTE; PostgreSQL:
// generate_series), far faster than enrolling them: ten groups, three
// platforms, seven versions, last seen spread over 40 days (a quarter
// stale after 30), one in twenty without capture, three in ten with
// browsers that resolve names themselves, one in a thousand revoked. Then
// each page's query runs --runden times through the functions the pages
// call (`Stelle::Flottenlage`, the storage's `SucheGeraete` with the pages'
// 200 devices a page), and the lowest, median and highest time is printed.
// A PostgreSQL database must be empty (a fresh one: tests/stelle/speicher/postgres.sh).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "stelle/fach/stelle.h"
#include "stelle/speicher/speicher.h"

using namespace trovik;
using Uhr = std::chrono::steady_clock;

namespace {

[[noreturn]] void Abbruch(const std::string& was) {
  std::fprintf(stderr, "Fehler: %s\n", was.c_str());
  std::exit(1);
}

bool IstPostgres(const std::string& a) { return a.starts_with("postgresql://") || a.starts_with("postgres://"); }

// The statement that fills the table; {N}, {KEY}, {JETZT} are replaced.
// Both engines take the same expression apart from the row source and the
// zero padding.
std::string Fuellung(bool postgres, std::int64_t n, const std::string& schluessel, stelle::Zeit jetzt) {
  const std::string i = "i";
  const std::string kennung = postgres ? "'g-' || lpad(i::text, 7, '0')" : "printf('g-%07d', i)";
  const std::string token = postgres ? "'t-' || i::text" : "'t-' || i";
  const std::string quelle = postgres ? "FROM generate_series(0, " + std::to_string(n - 1) + ") AS n(i)"
                                      : "FROM n";
  const std::string vorspann = postgres ? "" : "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                                                   std::to_string(n) + ") ";
  const std::string j = std::to_string(jetzt);
  return vorspann +
         "INSERT INTO geraet (kennung, gruppe, schluessel, token_hash, plattform, version, erstmals, zuletzt, gesperrt, "
         "letzte_meldung, dns_erfassung, browser, browser_eigen) SELECT " +
         kennung + ", 'gruppe-' || (i % 10), '" + schluessel + "', " + token +
         ", CASE WHEN i % 3 = 0 THEN 'windows-arm64' ELSE 'windows' END, '0.' || (i % 7) || '.0', " +
         std::to_string(jetzt - 90 * 86400) + ", " + j + " - (i % 40) * 86400 - (i % 86400), " +
         "CASE WHEN i % 1000 = 999 THEN " + j + " - 86400 ELSE NULL END, " + j +
         " - (i % 40) * 86400 - (i % 86400), CASE WHEN i % 20 = 0 THEN 0 ELSE 1 END, '{}', "
         "CASE WHEN i % 10 < 3 THEN 1 ELSE 0 END " +
         quelle;
}

void Fuelle(const std::string& datenbank, std::int64_t n, const std::string& schluessel, stelle::Zeit jetzt) {
  const std::string sql = Fuellung(IstPostgres(datenbank), n, schluessel, jetzt);
  if (IstPostgres(datenbank)) {
    pqxx::connection c(datenbank);
    pqxx::work w(c);
    w.exec(sql);
    w.commit();
    pqxx::nontransaction(c).exec("ANALYZE geraet");
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(datenbank.c_str(), &db) != SQLITE_OK) Abbruch("Datenbank nicht geöffnet");
  char* fehler = nullptr;
  for (const std::string& s : {std::string("BEGIN"), sql, std::string("COMMIT"), std::string("ANALYZE")}) {
    if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, &fehler) != SQLITE_OK) {
      Abbruch(std::string("Geräte nicht angelegt: ") + (fehler ? fehler : "?"));
    }
  }
  sqlite3_close(db);
}

struct Zeiten {
  double min = 0, median = 0, max = 0;
};

Zeiten Miss(int runden, const std::function<void()>& f) {
  f();  // warm: the first run reads the pages into the cache
  std::vector<double> ms;
  for (int r = 0; r < runden; ++r) {
    const auto a = Uhr::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - a).count());
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string datenbank;
  std::int64_t geraete = 1'000'000;
  int runden = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Abbruch(a + " ohne Wert");
    if (a == "--datenbank") datenbank = argv[++i];
    else if (a == "--geraete") geraete = std::stoll(argv[++i]);
    else if (a == "--runden") runden = std::max(1, std::stoi(argv[++i]));
    else Abbruch("unbekannte Option " + a);
  }
  if (datenbank.empty()) Abbruch("--datenbank fehlt");

  auto speicher = speicher::Oeffne(datenbank);
  if (!speicher) Abbruch(speicher.error().Text());
  stelle::Einstellungen einstellungen;
  stelle::Stelle kern(**speicher, einstellungen);
  auto schluessel = kern.SchluesselNeu("gruppe-0", std::nullopt, "bench");
  if (!schluessel) Abbruch(schluessel.error().Text());
  const stelle::Zeit jetzt = kern.Jetzt();
  const auto fuellBeginn = Uhr::now();
  try {
    Fuelle(datenbank, geraete, schluessel->Daten.Kennung, jetzt);
  } catch (const std::exception& e) {
    Abbruch(std::string("Geräte nicht angelegt: ") + e.what());
  }
  std::printf("%s: %lld Geräte angelegt in %.1f s; je %d Runden nach einer zum Anwärmen\n",
              IstPostgres(datenbank) ? "PostgreSQL" : "SQLite", static_cast<long long>(geraete),
              std::chrono::duration<double>(Uhr::now() - fuellBeginn).count(), runden);
  std::printf("%-52s %9s %9s %9s %9s\n", "Abfrage", "min ms", "Median", "max ms", "Treffer");

  const stelle::Zeit veraltetNach = einstellungen.Fristen.VeraltetNach;
  auto zeige = [](const char* name, Zeiten z, std::int64_t treffer) {
    std::printf("%-52s %9.1f %9.1f %9.1f %9lld\n", name, z.min, z.median, z.max, static_cast<long long>(treffer));
    std::fflush(stdout);
  };

  std::int64_t treffer = 0;
  const Zeiten lage = Miss(runden, [&] {
    auto l = kern.Flottenlage();
    if (!l) Abbruch(l.error().Text());
    treffer = l->Geraete + l->Veraltet;
  });
  zeige("Flottenlage (Übersicht)", lage, treffer);

  using A = stelle::GeraeteAuswahl;
  struct Fall {
    const char* name;
    A auswahl;
  };
  constexpr std::int64_t kLetzte = 1'000'000'000;  // past the end: the storage hands out the last page
  const std::vector<Fall> faelle = {
      {"Geräteseite 1 (zuletzt gesehen, neueste zuerst)", A{}},
      {"letzte Geräteseite", A{.Seite = kLetzte}},
      {"Geräteseite 1 einer Gruppe, nach Version", A{.Gruppe = "gruppe-3", .Sortierung = A::Spalte::Version}},
      {"letzte Seite einer Gruppe, nach Version", A{.Gruppe = "gruppe-3", .Sortierung = A::Spalte::Version, .Seite = kLetzte}},
      {"Geräteseite 1, veraltete", A{.Art = A::Zustand::Veraltet}},
      {"Geräteseite 1 einer Gruppe (zuletzt gesehen)", A{.Gruppe = "gruppe-3"}},
      {"Geräteseite 1, veraltete einer Gruppe", A{.Gruppe = "gruppe-3", .Art = A::Zustand::Veraltet}},
      {"Geräteseite 1, ohne Erfassung", A{.Art = A::Zustand::OhneErfassung}},
      {"Geräteseite 1, eine Plattform, aktive", A{.Plattform = "windows-arm64", .Art = A::Zustand::Aktiv}},
      {"Geräteseite 1, Kennung beginnt mit \"g-00123\"", A{.Suche = "g-00123"}},
      {"letzte Geräteseite, nach Kennung aufsteigend", A{.Sortierung = A::Spalte::Kennung, .Absteigend = false, .Seite = kLetzte}},
  };
  for (const Fall& f : faelle) {
    const Zeiten z = Miss(runden, [&] {
      auto g = (*speicher)->SucheGeraete(f.auswahl, kern.Jetzt(), veraltetNach);
      if (!g) Abbruch(g.error().Text());
      treffer = g->Treffer;
    });
    zeige(f.name, z, treffer);
  }
  return 0;
}
