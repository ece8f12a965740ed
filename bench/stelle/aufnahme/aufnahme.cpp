// The office's report intake on one thread, and what a device costs on
// disk, on SQLite.
//
//   stelle_aufnahme [--ordner DIR] [--geraete 1000] [--dienste 10] [--wochen 52]
//
// Through the core as the agents' route calls it (`Anmelden`, `Pruefe`,
// `NimmErgebnis`), in a database file on disk (DIR, else below the
// temporary folder): N devices in 10 groups enrol; each sends a first
// report of --dienste services of the demo list × --wochen weeks, then a
// later report in which 4 weeks of every service changed. Each phase is
// timed as a whole (per second) and the database's size is taken after
// each (main file and WAL after a checkpoint, in bytes per device beyond
// the empty database with its job): while the job is active, and after the
// job ended (its reports removed) and VACUUM.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gemeinsam/liste/liste.h"
#include "gemeinsam/zaehler/zaehler.h"
#include "stelle/fach/stelle.h"
#include "stelle/speicher/speicher.h"

using namespace trovik;
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

[[noreturn]] void Abbruch(const std::string& was) {
  std::fprintf(stderr, "Fehler: %s\n", was.c_str());
  std::exit(1);
}

// The file's size once the WAL is folded in (what the database holds).
std::uintmax_t Groesse(const fs::path& db, bool vacuum) {
  sqlite3* d = nullptr;
  if (sqlite3_open(db.c_str(), &d) != SQLITE_OK) Abbruch("Datenbank nicht geöffnet");
  if (vacuum) sqlite3_exec(d, "VACUUM", nullptr, nullptr, nullptr);
  sqlite3_exec(d, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(d);
  std::error_code ec;
  std::uintmax_t n = fs::file_size(db);
  const auto wal = fs::file_size(db.string() + "-wal", ec);
  if (!ec) n += wal;
  return n;
}

// The queries counted in the devices' rows of the job's weeks, the whole fleet.
std::int64_t Summe(const fs::path& db, const std::string& auftrag) {
  sqlite3* d = nullptr;
  sqlite3_stmt* st = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open(db.c_str(), &d) == SQLITE_OK &&
      sqlite3_prepare_v2(d, "SELECT sum(json_extract(d.value, '$.a')) FROM geraet_woche w, json_each(w.werte) d "
                         "WHERE w.auftrag = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, auftrag.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(d);
  return n;
}

double Sekunden(Uhr::time_point a) { return std::chrono::duration<double>(Uhr::now() - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  fs::path ordner;
  int geraete = 1000, dienstZahl = 10, wochen = 52;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Abbruch(a + " ohne Wert");
    if (a == "--ordner") ordner = argv[++i];
    else if (a == "--geraete") geraete = std::max(1, std::stoi(argv[++i]));
    else if (a == "--dienste") dienstZahl = std::max(1, std::stoi(argv[++i]));
    else if (a == "--wochen") wochen = std::max(4, std::stoi(argv[++i]));
    else Abbruch("unbekannte Option " + a);
  }
  const bool eigenerOrdner = ordner.empty();
  if (eigenerOrdner) ordner = fs::temp_directory_path() / ("stelle-aufnahme-" + std::to_string(::getpid()));
  fs::create_directories(ordner);
  const fs::path db = ordner / "stelle.db";
  fs::remove(db);
  fs::remove(db.string() + "-wal");
  fs::remove(db.string() + "-shm");

  auto speicher = speicher::Oeffne(db.string());
  if (!speicher) Abbruch(speicher.error().Text());
  stelle::Stelle kern(**speicher, stelle::Einstellungen{});
  std::ifstream datei(TROVIK_LISTE);
  std::stringstream text;
  text << datei.rdbuf();
  auto liste = kern.ListeLaden(text.str(), "bench");
  if (!liste) Abbruch(liste.error().Text());
  auto dekodiert = liste::Dekodiere(liste->Json);
  if (!dekodiert || !dekodiert->Dienste) Abbruch("Liste unlesbar");
  const auto& dienste = *dekodiert->Dienste;
  if (static_cast<std::size_t>(dienstZahl) > dienste.size()) {
    Abbruch("die Liste hat nur " + std::to_string(dienste.size()) + " Dienste");
  }
  auto auftrag = kern.AuftragStarten(liste->Fingerabdruck, {}, "bench");
  if (!auftrag) Abbruch(auftrag.error().Text());
  std::vector<std::string> schluessel;
  for (int g = 0; g < 10; ++g) {
    auto s = kern.SchluesselNeu("gruppe-" + std::to_string(g), std::nullopt, "bench");
    if (!s) Abbruch(s.error().Text());
    schluessel.push_back(s->Klartext);
  }
  const std::uintmax_t leer = Groesse(db, false);

  // The weeks of a year back from now, newest first.
  const auto jetzt = std::chrono::system_clock::now();
  std::vector<std::string> wochenKeys;
  for (int w = 0; w < wochen; ++w) wochenKeys.push_back(zaehler::Woche(jetzt - std::chrono::hours(24 * 7 * w)));
  const std::int64_t stand = std::chrono::duration_cast<std::chrono::seconds>(jetzt.time_since_epoch()).count();
  auto bericht = [&](int geraet, int spaeter) {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = auftrag->Kennung;
    m.Plattform = "windows";
    m.Version = "1.0.0";
    // The first an hour ago, the later one now: the office takes a report's
    // time as at most its own clock, and only a newer report counts.
    m.Stand = stand - 3600 + spaeter * 3600;
    m.StatistikSeit = stand - static_cast<std::int64_t>(wochen) * 7 * 86400;
    m.ZeitraumTage = wochen * 7;
    m.DNSErfassung = true;
    for (int d = 0; d < dienstZahl; ++d) {
      const auto& dienst = dienste[static_cast<std::size_t>(d)];
      zaehler::MeldungDienst md{.DienstID = dienst.ID, .Name = dienst.Name, .Anfragen = 0, .Installiert = d % 3 == 0, .Wochen = {}};
      for (int w = 0; w < wochen; ++w) {
        // A later report: the 4 newest weeks grew.
        const std::int64_t n = 3 + (geraet + d + w) % 20 + (spaeter > 0 && w < 4 ? spaeter : 0);
        md.Wochen[wochenKeys[static_cast<std::size_t>(w)]] = n;
        md.Anfragen += n;
      }
      m.Dienste.push_back(std::move(md));
    }
    return zaehler::Kodiere(m);
  };

  std::vector<std::string> tokens;
  auto t = Uhr::now();
  for (int i = 0; i < geraete; ++i) {
    auto a = kern.Anmelden(schluessel[static_cast<std::size_t>(i % 10)], R"({"plattform":"windows","version":"1.0.0"})");
    if (!a) Abbruch(a.error().Text());
    tokens.push_back(a->Token);
  }
  const double anmeldung = Sekunden(t);

  std::vector<std::string> erste, spaetere;
  for (int i = 0; i < geraete; ++i) {
    erste.push_back(bericht(i, 0));
    spaetere.push_back(bericht(i, 1));
  }
  auto sende = [&](const std::vector<std::string>& berichte) {
    const auto beginn = Uhr::now();
    for (int i = 0; i < geraete; ++i) {
      auto g = kern.Pruefe(tokens[static_cast<std::size_t>(i)]);
      if (!g) Abbruch(g.error().Text());
      if (auto r = kern.NimmErgebnis(*g, berichte[static_cast<std::size_t>(i)]); !r) Abbruch(r.error().Text());
    }
    return Sekunden(beginn);
  };
  const double ersteS = sende(erste);
  const std::uintmax_t aktiv = Groesse(db, false);
  const std::int64_t vorher = Summe(db, auftrag->Kennung);
  const double spaetereS = sende(spaetere);
  // Every later report must have counted: each raised 4 weeks of each
  // service by one, of which the job keeps those from the week it began in.
  const std::string ersteWoche =
      zaehler::Woche(std::chrono::system_clock::time_point(std::chrono::seconds(auftrag->Begonnen)));
  std::int64_t jobWochen = 0;
  for (int w = 0; w < 4; ++w) jobWochen += wochenKeys[static_cast<std::size_t>(w)] >= ersteWoche ? 1 : 0;
  const std::int64_t erwartet = static_cast<std::int64_t>(geraete) * dienstZahl * jobWochen;
  const std::int64_t zuwachs = Summe(db, auftrag->Kennung) - vorher;
  if (zuwachs != erwartet) {
    Abbruch("die späteren Berichte zählten " + std::to_string(zuwachs) + " Anfragen dazu statt " +
            std::to_string(erwartet));
  }
  const std::uintmax_t aktivSpaeter = Groesse(db, false);
  if (auto e = kern.AuftragBeenden("bench"); !e) Abbruch(e.error().Text());
  const std::uintmax_t beendet = Groesse(db, true);

  const double n = geraete;
  std::printf("SQLite, ein Thread, %d Geräte in 10 Gruppen, %d Dienste × %d Wochen, Datei %s\n", geraete, dienstZahl,
              wochen, db.c_str());
  std::printf("Anmeldung (Anmelden)                          %8.0f je s   (%.2f ms je Gerät)\n", n / anmeldung,
              anmeldung * 1000 / n);
  std::printf("erster Bericht (Pruefe + NimmErgebnis)        %8.0f je s   (%.2f ms je Bericht, %d Wochenwerte)\n",
              n / ersteS, ersteS * 1000 / n, dienstZahl * wochen);
  std::printf("späterer Bericht (4 Wochen je Dienst geändert) %7.0f je s   (%.2f ms je Bericht)\n", n / spaetereS,
              spaetereS * 1000 / n);
  std::printf("Datenbank leer mit Auftrag                    %10ju Bytes\n", leer);
  std::printf("Auftrag aktiv, nach dem ersten Bericht        %10ju Bytes, %8.0f Bytes je Gerät\n", aktiv,
              static_cast<double>(aktiv - leer) / n);
  std::printf("Auftrag aktiv, nach dem späteren Bericht      %10ju Bytes, %8.0f Bytes je Gerät\n", aktivSpaeter,
              static_cast<double>(aktivSpaeter - leer) / n);
  std::printf("Auftrag beendet, nach VACUUM                  %10ju Bytes, %8.0f Bytes je Gerät\n", beendet,
              (static_cast<double>(beendet) - static_cast<double>(leer)) / n);
  if (eigenerOrdner) fs::remove_all(ordner);
  return 0;
}
