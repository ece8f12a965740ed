// The storage against both engines: every behaviour test runs once on SQLite
// and once on a fresh database of the tests' PostgreSQL server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "stelle/fach/stelle.h"
#include "stelle/speicher/frische_datenbank.h"
#include "stelle/speicher/motor.h"
#include "stelle/speicher/sicherung.h"
#include "stelle/speicher/speicher.h"
#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {
namespace {

namespace fs = std::filesystem;
using stelle::Annahme;
using stelle::Zeit;
using zaehler::Meldung;
using zaehler::MeldungDienst;

// The open weeks' figures of one group and service, summed from the
// devices' rows: devices with queries, queries, devices with the program.
struct Zelle {
  std::string Auftrag;
  std::string Woche;
  std::string Gruppe;
  std::string DienstID;
  std::string Name;
  std::int64_t Geraete = 0;
  std::int64_t Anfragen = 0;
  std::int64_t Installiert = 0;

  friend bool operator==(const Zelle&, const Zelle&) = default;
};

constexpr Zeit kJetzt = 1'780'000'000;  // 2026-05-28
constexpr Zeit kTag = 86400;

fs::path FrischerOrdner(const std::string& name) {
  static std::atomic<int> n{0};
  fs::path p = fs::path(TROVIK_TESTORDNER) / "laeufe" / (name + "-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(n++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

stelle::Schluessel Schluessel(std::string kennung, std::string gruppe) {
  stelle::Schluessel s;
  s.Kennung = kennung;
  s.Gruppe = gruppe;
  s.Hash = "h-" + kennung;
  s.Erstellt = kJetzt - 10 * kTag;
  return s;
}

stelle::Geraet Geraet(std::string kennung, std::string schluessel, std::string gruppe, Zeit zuletzt = kJetzt) {
  stelle::Geraet g;
  g.Kennung = kennung;
  g.Gruppe = gruppe;
  g.SchluesselKennung = schluessel;
  g.TokenHash = "t-" + kennung;
  g.Plattform = "windows";
  g.Version = "1.0.0";
  g.Erstmals = zuletzt;
  g.Zuletzt = zuletzt;
  return g;
}

stelle::Auftrag Auf(std::string kennung, std::string liste, std::vector<std::string> gruppen, Zeit begonnen) {
  stelle::Auftrag a;
  a.Kennung = kennung;
  a.Liste = liste;
  a.Gruppen = gruppen;
  a.Begonnen = begonnen;
  return a;
}

stelle::Benutzer Nutzer(std::string name, stelle::Rolle recht, std::string hash) {
  stelle::Benutzer b;
  b.Name = name;
  b.Recht = recht;
  b.PasswortHash = hash;
  b.Erstellt = kJetzt;
  return b;
}

MeldungDienst Dienst(std::string id, std::int64_t anfragen, bool installiert,
                     zaehler::Karte<std::int64_t> wochen = {}) {
  return {.DienstID = id, .Name = "Name " + id, .Anfragen = anfragen, .Installiert = installiert, .Wochen = wochen};
}

Meldung Bericht(std::string auftrag, std::int64_t stand, std::vector<MeldungDienst> dienste) {
  Meldung m;
  m.Quelle = "agent";
  m.Auftrag = auftrag;
  m.Plattform = "windows";
  m.Version = "1.0.0";
  m.Stand = stand;
  m.DNSErfassung = true;
  m.Dienste = std::move(dienste);
  return m;
}

class SpeicherTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      adresse_ = (FrischerOrdner("sqlite") / "stelle.db").string();
    } else {
      auto uri = test::FrischePostgres();
      ASSERT_TRUE(uri) << uri.error().Text();
      adresse_ = *uri;
    }
    auto s = Oeffne(adresse_);
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
  }

  // A direct connection for what the interface does not show.
  std::unique_ptr<Verbindung> Direkt() {
    return GetParam() == "sqlite" ? OeffneSqlite(adresse_) : OeffnePostgres(adresse_);
  }

  std::int64_t Zeilen(const std::string& tabelle) {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Lesen);
    auto a = v->Frage("SELECT count(*) FROM " + tabelle, {});
    v->Bestaetige();
    return a.zeilen.at(0).Zahl(0);
  }

  // A key, a list, and a job over the given groups.
  void Auftrag(std::vector<std::string> gruppen = {}, std::string kennung = "a1") {
    ASSERT_TRUE(*s_->LegeListeAn({.Fingerabdruck = "f1", .Version = "1", .Json = "{}", .Dienste = 2, .Geladen = kJetzt}));
    ASSERT_TRUE(*s_->StarteAuftrag(Auf(kennung, "f1", gruppen, kJetzt)));
  }

  void Geraete(const std::string& gruppe, int anzahl, Zeit zuletzt = kJetzt) {
    if (!*s_->SchluesselNachKennung("k-" + gruppe)) {
      ASSERT_TRUE(s_->LegeSchluesselAn(Schluessel("k-" + gruppe, gruppe)));
    }
    for (int i = 0; i < anzahl; ++i) {
      ASSERT_TRUE(*s_->MeldeAn(Geraet(gruppe + "-" + std::to_string(i), "k-" + gruppe, gruppe, zuletzt), zuletzt));
    }
  }

  Annahme Nimm(const std::string& geraet, const Meldung& m, Zeit jetzt = kJetzt) {
    auto g = s_->GeraetNachKennung(geraet);
    EXPECT_TRUE(g && *g);
    auto r = s_->NimmAn(**g, m, jetzt);
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(Annahme::FalscherAuftrag);
  }

  // The open weeks' per-device rows summed per week, group and service:
  // devices with queries, queries, devices with the program.
  std::map<std::string, Zelle> ZellenVon(const std::string& auftrag) {
    std::map<std::string, Zelle> aus;
    auto offen = s_->OffeneBeitraege(auftrag);
    EXPECT_TRUE(offen) << offen.error().Text();
    if (!offen) return aus;
    for (const auto& [woche, beitraege] : *offen) {
      for (const auto& [geraet, b] : beitraege) {
        for (const auto& [id, d] : b.Dienste) {
          Zelle& z = aus[woche + "/" + b.Gruppe + "/" + id];
          z.Auftrag = auftrag;
          z.Woche = woche;
          z.Gruppe = b.Gruppe;
          z.DienstID = id;
          z.Geraete += d.Anfragen > 0 ? 1 : 0;
          z.Anfragen += d.Anfragen;
          z.Installiert += d.Installiert ? 1 : 0;
        }
      }
    }
    return aus;
  }

  std::string adresse_;
  std::unique_ptr<stelle::Speicher> s_;
};

INSTANTIATE_TEST_SUITE_P(Motoren, SpeicherTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& motor) { return motor.param; });

TEST_P(SpeicherTest, SchluesselWerdenGesuchtGesperrtUndZaehlenAnmeldungen) {
  auto k = Schluessel("k-1", "einkauf");
  k.GueltigBis = kJetzt + kTag;
  ASSERT_TRUE(s_->LegeSchluesselAn(k));
  EXPECT_EQ(*s_->SchluesselNachHash("h-k-1"), k);
  EXPECT_EQ(*s_->SchluesselNachKennung("k-1"), k);
  EXPECT_EQ(*s_->SchluesselNachHash("nichts"), std::nullopt);

  ASSERT_TRUE(*s_->MeldeAn(Geraet("g1", "k-1", "einkauf"), kJetzt));
  ASSERT_TRUE(*s_->MeldeAn(Geraet("g2", "k-1", "einkauf"), kJetzt + 5));
  auto nach = **s_->SchluesselNachKennung("k-1");
  EXPECT_EQ(nach.Geraete, 2);
  EXPECT_EQ(nach.ZuletztBenutzt, kJetzt + 5);
  EXPECT_EQ((**s_->GeraetNachToken("t-g2")).Kennung, "g2");
  EXPECT_EQ(*s_->GeraetNachToken("t-fremd"), std::nullopt);

  // Rotation: revoked a day from now, it still enrols until then; a later
  // revocation does not move the earlier one, an earlier one does.
  EXPECT_TRUE(*s_->SperreSchluessel("k-1", kJetzt + 2 * kTag, "k-2"));
  EXPECT_TRUE(*s_->SperreSchluessel("k-1", kJetzt + 3 * kTag, ""));
  nach = **s_->SchluesselNachKennung("k-1");
  EXPECT_EQ(nach.GesperrtAb, kJetzt + 2 * kTag);
  EXPECT_EQ(nach.Nachfolger, "k-2");
  EXPECT_FALSE(*s_->SperreSchluessel("k-unbekannt", kJetzt, ""));

  struct Fall {
    const char* was;
    Zeit jetzt;
    bool angemeldet;
  };
  for (const auto& f : {Fall{"in der Gnadenfrist", kJetzt + 10, true},
                        Fall{"im letzten Augenblick der Gültigkeit", kJetzt + kTag, true},
                        Fall{"abgelaufen", kJetzt + kTag + 1, false}}) {
    static int n = 0;
    EXPECT_EQ(*s_->MeldeAn(Geraet("x" + std::to_string(n++), "k-1", "einkauf"), f.jetzt), f.angemeldet) << f.was;
  }
  ASSERT_TRUE(s_->LegeSchluesselAn(Schluessel("k-2", "einkauf")));
  EXPECT_TRUE(*s_->SperreSchluessel("k-2", kJetzt, ""));
  EXPECT_FALSE(*s_->MeldeAn(Geraet("y", "k-2", "einkauf"), kJetzt)) << "gesperrt";
  EXPECT_FALSE(*s_->MeldeAn(Geraet("z", "k-fremd", "einkauf"), kJetzt)) << "unbekannt";
  EXPECT_EQ((**s_->SchluesselNachKennung("k-1")).Geraete, 4);
  EXPECT_EQ((**s_->SchluesselNachKennung("k-2")).Geraete, 0);
  EXPECT_EQ(s_->AlleSchluessel()->size(), 2u);
  EXPECT_EQ(s_->AlleGeraete()->size(), 4u);
}

TEST_P(SpeicherTest, GeraeteWerdenGesperrtUndGesehen) {
  Geraete("it", 1);
  EXPECT_TRUE(*s_->SperreGeraet("it-0", kJetzt + 1));
  EXPECT_TRUE(*s_->SperreGeraet("it-0", kJetzt + 9));
  EXPECT_EQ((**s_->GeraetNachKennung("it-0")).Gesperrt, kJetzt + 1);
  EXPECT_FALSE(*s_->SperreGeraet("fremd", kJetzt));

  ASSERT_TRUE(s_->Gesehen("it-0", kJetzt + 30));  // less than a minute: may be skipped
  ASSERT_TRUE(s_->Gesehen("it-0", kJetzt + 120));
  EXPECT_EQ((**s_->GeraetNachKennung("it-0")).Zuletzt, kJetzt + 120);
}

// A job poll reads the device and the active job at once: the same device
// as by its token alone, and the job only while it runs.
TEST_P(SpeicherTest, GeraetMitAuftragNachTokenLiestBeidesInEinemZug) {
  Geraete("it", 2);
  auto pruefe = [&](const char* was, const char* token, std::optional<std::string> geraet,
                    std::optional<std::string> auftrag) {
    SCOPED_TRACE(was);
    auto r = s_->GeraetMitAuftragNachToken(token);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->has_value(), geraet.has_value());
    if (!geraet) return;
    EXPECT_EQ((*r)->G, **s_->GeraetNachToken(token));
    EXPECT_EQ((*r)->G.Kennung, *geraet);
    EXPECT_EQ((*r)->Aktiv.has_value(), auftrag.has_value());
    if (auftrag && (*r)->Aktiv) {
      EXPECT_EQ((*r)->Aktiv->Kennung, *auftrag);
      EXPECT_EQ((*r)->Aktiv, **s_->AktiverAuftrag());
    }
  };
  pruefe("kein Auftrag", "t-it-0", "it-0", std::nullopt);
  pruefe("unbekannt", "t-fremd", std::nullopt, std::nullopt);
  Auftrag({"it"});
  pruefe("laufender Auftrag", "t-it-1", "it-1", "a1");
  ASSERT_TRUE(*s_->BeendeAuftrag(kJetzt + 1));
  ASSERT_TRUE(*s_->StarteAuftrag(Auf("a2", "f1", {}, kJetzt + 2)));
  pruefe("der neue, nicht der beendete", "t-it-0", "it-0", "a2");
  ASSERT_TRUE(*s_->BeendeAuftrag(kJetzt + 3));
  pruefe("alle beendet", "t-it-0", "it-0", std::nullopt);
}

TEST_P(SpeicherTest, GeraeteSuchenFiltertSortiertUndBlaettertInDerDatenbank) {
  using A = stelle::GeraeteAuswahl;
  Geraete("it", 2);
  Geraete("Zoll", 1, kJetzt - 40 * kTag);  // stale
  ASSERT_TRUE(s_->LegeSchluesselAn(Schluessel("k-a", "a_b%")));
  auto linux = Geraet("a_b%-0", "k-a", "a_b%", kJetzt - kTag);
  linux.Plattform = "linux";
  ASSERT_TRUE(*s_->MeldeAn(linux, kJetzt - kTag));
  ASSERT_TRUE(*s_->SperreGeraet("it-1", kJetzt));

  struct Fall {
    const char* was;
    A auswahl;
    std::vector<std::string> kennungen;
    std::int64_t treffer;
    std::int64_t seite = 0;
  };
  const Fall faelle[] = {
      {"zuletzt gesehen, neueste zuerst", {}, {"it-0", "it-1", "a_b%-0", "Zoll-0"}, 4},
      {"Gruppe aufsteigend, Byte für Byte",
       {.Sortierung = A::Spalte::Gruppe, .Absteigend = false},
       {"Zoll-0", "a_b%-0", "it-0", "it-1"},
       4},
      {"gleiche Schlüssel nach Kennung aufsteigend", {.Sortierung = A::Spalte::Gruppe}, {"it-0", "it-1", "a_b%-0", "Zoll-0"}, 4},
      // The search finds identifiers by their beginning, byte for byte.
      {"Suche wörtlich, nicht als Muster", {.Suche = "a_b%"}, {"a_b%-0"}, 1},
      {"Muster sind keine Platzhalter", {.Suche = "%"}, {}, 0},
      {"Anfang der Kennung", {.Suche = "it-", .Sortierung = A::Spalte::Kennung, .Absteigend = false}, {"it-0", "it-1"}, 2},
      {"ganze Kennung", {.Suche = "it-1"}, {"it-1"}, 1},
      {"Mitte der Kennung findet nichts", {.Suche = "t-"}, {}, 0},
      {"Groß und klein verschieden", {.Suche = "zoll"}, {}, 0},
      {"letztes Zeichen am Ende des Bereichs", {.Suche = "it~"}, {}, 0},
      {"Zeichen, die keine Kennung hat", {.Suche = "it-\xc3\xa4"}, {}, 0},
      {"länger als jede Kennung", {.Suche = "it-00"}, {}, 0},
      {"aktiv", {.Art = A::Zustand::Aktiv}, {"it-0", "a_b%-0"}, 2},
      {"veraltet", {.Art = A::Zustand::Veraltet}, {"Zoll-0"}, 1},
      {"gesperrt", {.Art = A::Zustand::Gesperrt}, {"it-1"}, 1},
      {"Gruppe und Plattform", {.Gruppe = "a_b%", .Plattform = "linux"}, {"a_b%-0"}, 1},
      {"andere Plattform", {.Gruppe = "it", .Plattform = "linux"}, {}, 0},
      {"zweite Seite", {.Seite = 1, .JeSeite = 3}, {"Zoll-0"}, 4, 1},
      {"hinter der letzten Seite: die letzte", {.Seite = 99, .JeSeite = 3}, {"Zoll-0"}, 4, 1},
      // Pages in the back half are read from the end: ties keep their order.
      {"vorne, eine je Seite", {.Seite = 1, .JeSeite = 1}, {"it-1"}, 4, 1},
      {"Mitte, eine je Seite", {.Seite = 2, .JeSeite = 1}, {"a_b%-0"}, 4, 2},
      {"hinten, eine je Seite", {.Seite = 3, .JeSeite = 1}, {"Zoll-0"}, 4, 3},
      {"hinten, gleiche Schlüssel", {.Sortierung = A::Spalte::Gruppe, .Absteigend = false, .Seite = 3, .JeSeite = 1},
       {"it-1"}, 4, 3},
      {"hinten, zwei je Seite", {.Sortierung = A::Spalte::Gruppe, .Absteigend = false, .Seite = 3, .JeSeite = 2},
       {"it-0", "it-1"}, 4, 1},
      {"hinten, gefiltert", {.Plattform = "windows", .Sortierung = A::Spalte::Kennung, .Seite = 2, .JeSeite = 1},
       {"Zoll-0"}, 3, 2},
      {"veraltet in einer Gruppe", {.Gruppe = "it", .Art = A::Zustand::Veraltet}, {}, 0},
      {"gesperrt in einer Gruppe", {.Gruppe = "it", .Art = A::Zustand::Gesperrt}, {"it-1"}, 1},
      {"aktiv in einer Gruppe", {.Gruppe = "it", .Art = A::Zustand::Aktiv}, {"it-0"}, 1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    auto r = s_->SucheGeraete(f.auswahl, kJetzt, 30 * kTag);
    ASSERT_TRUE(r) << r.error().Text();
    std::vector<std::string> kennungen;
    for (const auto& g : r->Zeilen) kennungen.push_back(g.Kennung);
    EXPECT_EQ(kennungen, f.kennungen);
    EXPECT_EQ(r->Treffer, f.treffer);
    EXPECT_EQ(r->Seite, f.seite);
    EXPECT_EQ(r->Gesamt, 4);
    EXPECT_EQ(r->Gruppen, (std::vector<std::string>{"Zoll", "a_b%", "it"}));
    EXPECT_EQ(r->Plattformen, (std::vector<std::string>{"linux", "windows"}));
  }
  ASSERT_EQ(s_->SucheGeraete({}, kJetzt, 30 * kTag)->Zeilen.at(2), linux);
}

// The devices page takes the filters' groups and platforms and the fleet's
// size from a tally kept by triggers: it follows enrolment, a report that
// changes the platform, and the devices the retention deletes.
TEST_P(SpeicherTest, GeraeteSeiteZaehltGruppenUndPlattformenMit) {
  Auftrag();
  Geraete("it", 2);
  Geraete("alt", 1, kJetzt - 400 * kTag);
  auto bestand = [&] {
    auto r = s_->SucheGeraete({}, kJetzt, 30 * kTag);
    EXPECT_TRUE(r) << r.error().Text();
    std::string aus = std::to_string(r->Gesamt) + ":";
    for (const auto& g : r->Gruppen) aus += " " + g;
    aus += " /";
    for (const auto& p : r->Plattformen) aus += " " + p;
    return aus;
  };
  EXPECT_EQ(bestand(), "3: alt it / windows");

  auto arm = Bericht("a1", 1, {Dienst("chat", 1, false)});
  arm.Plattform = "windows-arm64";
  ASSERT_EQ(Nimm("it-1", arm), Annahme::Gespeichert);
  EXPECT_EQ(bestand(), "3: alt it / windows windows-arm64");
  ASSERT_EQ(Nimm("it-0", Bericht("a1", 1, {Dienst("chat", 1, false)})), Annahme::Gespeichert);  // unchanged
  EXPECT_EQ(bestand(), "3: alt it / windows windows-arm64");

  ASSERT_TRUE(s_->RaeumeAuf(stelle::Fristen{}, kJetzt));
  EXPECT_EQ(bestand(), "2: it / windows windows-arm64");
  EXPECT_EQ(Zeilen("geraet_bestand"), 2);
  arm.Plattform = "windows";
  arm.Stand = 2;
  ASSERT_EQ(Nimm("it-1", arm), Annahme::Gespeichert);
  EXPECT_EQ(bestand(), "2: it / windows");
  EXPECT_EQ(Zeilen("geraet_bestand"), 1) << "no row left at zero";
}

TEST_P(SpeicherTest, ListenUndHoechstensEinAktiverAuftrag) {
  stelle::Liste l{.Fingerabdruck = "f1", .Version = "1", .Json = R"({"dienste":[]})", .Dienste = 3, .Geladen = kJetzt};
  EXPECT_TRUE(*s_->LegeListeAn(l));
  auto doppelt = l;
  doppelt.Version = "anders";
  EXPECT_FALSE(*s_->LegeListeAn(doppelt));
  EXPECT_EQ(*s_->ListeNach("f1"), l);
  EXPECT_TRUE(*s_->LegeListeAn({.Fingerabdruck = "f2", .Version = "2", .Json = "{}", .Dienste = 1, .Geladen = kJetzt + 1}));
  auto alle = *s_->AlleListen();
  ASSERT_EQ(alle.size(), 2u);
  EXPECT_EQ(alle[0].Fingerabdruck, "f2");
  EXPECT_EQ(alle[1].Json, "");

  EXPECT_FALSE(*s_->ErsetzeListe("f2", 1000)) << "kein Auftrag";
  EXPECT_EQ(*s_->BeendeAuftrag(kJetzt), std::nullopt);
  stelle::Auftrag a = Auf("a1", "f1", {"einkauf", "it"}, kJetzt);
  EXPECT_TRUE(*s_->StarteAuftrag(a));
  EXPECT_FALSE(*s_->StarteAuftrag(Auf("a2", "f1", {}, kJetzt + 1)));
  EXPECT_EQ(*s_->AktiverAuftrag(), a);
  EXPECT_TRUE(*s_->ErsetzeListe("f2", 1000));
  EXPECT_FALSE(s_->ErsetzeListe("f-unbekannt", 1000).has_value());
  EXPECT_EQ((**s_->AktiverAuftrag()).Liste, "f2");

  auto beendet = *s_->BeendeAuftrag(kJetzt + 5);
  ASSERT_TRUE(beendet);
  EXPECT_EQ(beendet->Beendet, kJetzt + 5);
  EXPECT_EQ(*s_->AktiverAuftrag(), std::nullopt);
  EXPECT_TRUE(*s_->StarteAuftrag(Auf("a2", "f1", {}, kJetzt + 6)));
  auto auftraege = *s_->AlleAuftraege();
  ASSERT_EQ(auftraege.size(), 2u);
  EXPECT_EQ(auftraege[0].Kennung, "a2");
  EXPECT_EQ(auftraege[1].Gruppen, (std::vector<std::string>{"einkauf", "it"}));
}

TEST_P(SpeicherTest, MeldungenSchreibenIhreOffenenWochen) {
  Auftrag({"einkauf", "it"});
  Geraete("einkauf", 2);
  Geraete("verkauf", 1);
  const Zeit t = kJetzt;  // 2026-W22, the job's first week

  EXPECT_EQ(Nimm("einkauf-0", Bericht("a1", t + 100, {Dienst("chat", 5, true, {{"2026-W22", 5}})})),
            Annahme::Gespeichert);
  EXPECT_EQ(Nimm("einkauf-1", Bericht("a1", t + 100, {Dienst("chat", 2, false, {{"2026-W23", 2}})})),
            Annahme::Gespeichert);
  // Cumulative per week: the second report of einkauf-0 replaces its first;
  // weeks before the job are not the job's.
  EXPECT_EQ(Nimm("einkauf-0", Bericht("a1", t + 200,
                                     {Dienst("chat", 8, true, {{"2026-W21", 7}, {"2026-W22", 5}, {"2026-W23", 3}}),
                                      Dienst("bild", 0, true)})),
            Annahme::Gespeichert);

  auto erwartet = std::map<std::string, Zelle>{
      {"2026-W22/einkauf/bild", {"a1", "2026-W22", "einkauf", "bild", "", 0, 0, 1}},
      {"2026-W22/einkauf/chat", {"a1", "2026-W22", "einkauf", "chat", "", 1, 5, 1}},
      {"2026-W23/einkauf/chat", {"a1", "2026-W23", "einkauf", "chat", "", 2, 5, 0}},
  };
  EXPECT_EQ(ZellenVon("a1"), erwartet);
  EXPECT_EQ(Zeilen("geraet_woche WHERE woche = '2026-W21'"), 0);

  struct Fall {
    const char* was;
    std::string geraet;
    Meldung m;
    Annahme antwort;
  };
  for (const auto& f : {
           Fall{"älterer Stand", "einkauf-0", Bericht("a1", t + 150, {Dienst("chat", 99, false)}), Annahme::Veraltet},
           Fall{"gleicher Stand", "einkauf-0", Bericht("a1", t + 200, {Dienst("chat", 99, false)}), Annahme::Veraltet},
           Fall{"fremder Auftrag", "einkauf-0", Bericht("a-alt", t + 300, {Dienst("chat", 99, false)}),
                Annahme::FalscherAuftrag},
           Fall{"Gruppe nicht im Auftrag", "verkauf-0", Bericht("a1", t + 300, {Dienst("chat", 99, false)}),
                Annahme::FalscherAuftrag},
       }) {
    EXPECT_EQ(Nimm(f.geraet, f.m), f.antwort) << f.was;
  }
  EXPECT_EQ(ZellenVon("a1"), erwartet) << "abgewiesene Meldungen ändern nichts";

  // The device keeps what the fleet may see of it; its stored report only
  // its time, never its counts.
  Meldung m = Bericht("a1", t + 300, {Dienst("chat", 8, false, {{"2026-W22", 5}, {"2026-W23", 3}})});
  m.DNSErfassung = false;
  m.Browser = zaehler::Karte<std::string>{{"chrome", "eigen"}, {"edge", "windows"}};
  m.Version = "1.1.0";
  ASSERT_EQ(Nimm("einkauf-0", m, kJetzt + 500), Annahme::Gespeichert);
  auto g = **s_->GeraetNachKennung("einkauf-0");
  EXPECT_EQ(g.LetzteMeldung, kJetzt + 500);
  EXPECT_EQ(g.Zuletzt, kJetzt + 500);
  EXPECT_EQ(g.DNSErfassung, false);
  EXPECT_EQ(g.Version, "1.1.0");
  EXPECT_EQ(g.Browser, (std::map<std::string, std::string>{{"chrome", "eigen"}, {"edge", "windows"}}));
  // A program found once in a week stays found in it.
  EXPECT_EQ(ZellenVon("a1"), erwartet);
}

TEST_P(SpeicherTest, WasAufNullZurueckgehtVerschwindetAusDerDatenbank) {
  // One device sends many services over two weeks, then a newer report
  // without their queries: its rows keep no entry for them (a program found
  // in the week stays). A service another device still has keeps its sums.
  Auftrag();
  Geraete("it", 2);
  std::vector<MeldungDienst> viele;
  for (int i = 0; i < 300; ++i) {
    viele.push_back(Dienst("x" + std::to_string(i), 6, i % 3 == 0, {{"2026-W22", 3}, {"2026-W23", 3}}));
  }
  ASSERT_EQ(Nimm("it-0", Bericht("a1", kJetzt + 1, viele)), Annahme::Gespeichert);
  ASSERT_EQ(Nimm("it-1", Bericht("a1", kJetzt + 1, {Dienst("x7", 1, false, {{"2026-W22", 1}})})),
            Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche"), 3);
  EXPECT_EQ(ZellenVon("a1")["2026-W22/it/x7"].Geraete, 2);

  ASSERT_EQ(Nimm("it-0", Bericht("a1", kJetzt + 2, {Dienst("chat", 2, false, {{"2026-W22", 2}}),
                                                   Dienst("x299", 0, false)})),
            Annahme::Gespeichert);
  auto z = ZellenVon("a1");
  EXPECT_EQ(z["2026-W22/it/x7"], (Zelle{"a1", "2026-W22", "it", "x7", "", 1, 1, 0}));
  EXPECT_EQ(z["2026-W22/it/chat"].Anfragen, 2);
  EXPECT_EQ(z["2026-W22/it/x0"], (Zelle{"a1", "2026-W22", "it", "x0", "", 0, 0, 1}));
  EXPECT_FALSE(z.contains("2026-W22/it/x1"));
  EXPECT_FALSE(z.contains("2026-W23/it/x0"));
  EXPECT_EQ(z.size(), 2u + 100u);  // chat, x7, and the 100 programs found in W22
}

TEST_P(SpeicherTest, BeendeAuftragLoeschtDieMeldungenDerGeraete) {
  Auftrag();
  Geraete("it", 2);
  ASSERT_EQ(Nimm("it-0", Bericht("a1", kJetzt + 1, {Dienst("chat", 3, false, {{"2026-W22", 3}})})),
            Annahme::Gespeichert);
  ASSERT_EQ(Nimm("it-1", Bericht("a1", kJetzt + 1, {Dienst("chat", 4, false, {{"2026-W22", 4}, {"2026-W23", 1}})})),
            Annahme::Gespeichert);
  // A clock a week ahead: its posture lands in the week after the end.
  Meldung voraus = Bericht("a1", kJetzt + 7 * kTag, {Dienst("chat", 3, false, {{"2026-W22", 3}})});
  voraus.Richtlinien = zaehler::Karte<std::optional<zaehler::Richtlinienwert>>{{"recall", std::nullopt}};
  ASSERT_EQ(Nimm("it-0", voraus), Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche_haltung WHERE woche = '2026-W23'"), 1);
  auto vorher = ZellenVon("a1");
  EXPECT_EQ(Zeilen("meldung"), 2);
  ASSERT_TRUE(*s_->BeendeAuftrag(kJetzt + 10));
  EXPECT_EQ(Zeilen("geraet_woche_haltung"), 0);
  EXPECT_EQ(Zeilen("meldung"), 0);
  // The job's last week is still to be released from its rows; a week
  // after its end never is, and its rows go.
  vorher.erase("2026-W23/it/chat");
  EXPECT_EQ(ZellenVon("a1"), vorher);
  EXPECT_EQ(Zeilen("geraet_woche WHERE woche = '2026-W23'"), 0);
  EXPECT_EQ(Nimm("it-0", Bericht("a1", kJetzt + 20, {Dienst("chat", 9, false)})), Annahme::FalscherAuftrag);
}

TEST_P(SpeicherTest, GleichzeitigeMeldungenGebenGenaueSummen) {
  Auftrag();
  constexpr int kGeraete = 8, kRunden = 12;
  Geraete("it", kGeraete);
  // Two offices on one database, each with two threads; every device
  // reports through both offices in turn.
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  std::vector<std::thread> faeden;
  std::atomic<int> fehler{0};
  for (int t = 0; t < 4; ++t) {
    faeden.emplace_back([&, t] {
      for (int runde = 1; runde <= kRunden; ++runde) {
        stelle::Speicher& stelle = (t + runde) % 2 == 0 ? *s_ : **zweite;
        for (int i = t; i < kGeraete; i += 4) {
          auto g = stelle.GeraetNachKennung("it-" + std::to_string(i));
          Meldung m = Bericht("a1", kJetzt + runde, {Dienst("chat", runde * (i + 1), runde % 2 == 0,
                                                   {{"2026-W22", runde * (i + 1)}})});
          auto r = g && *g ? stelle.NimmAn(**g, m, kJetzt) : Ergebnis<Annahme>(Fehlschlag("kein Gerät"));
          if (!r || *r != Annahme::Gespeichert) ++fehler;
        }
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler.load(), 0);
  std::int64_t summe = 0;
  for (int i = 0; i < kGeraete; ++i) summe += kRunden * (i + 1);
  auto z = ZellenVon("a1");
  EXPECT_EQ(z["2026-W22/it/chat"].Anfragen, summe);
  EXPECT_EQ(z["2026-W22/it/chat"].Geraete, kGeraete);
  EXPECT_EQ(z["2026-W22/it/chat"].Installiert, kGeraete);
  EXPECT_EQ(Zeilen("geraet_woche"), kGeraete);
}

TEST_P(SpeicherTest, GleichzeitigeMeldungenEinesGeraetsZaehlenEinmal) {
  // One device's reports race each other through two offices: the newest
  // one wins, and the device counts once in its week.
  Auftrag();
  Geraete("it", 1);
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  const auto g = **s_->GeraetNachKennung("it-0");
  std::atomic<std::int64_t> stand{0};
  std::atomic<int> fehler{0};
  std::vector<std::thread> faeden;
  for (int t = 0; t < 6; ++t) {
    faeden.emplace_back([&, t] {
      stelle::Speicher& stelle = t % 2 == 0 ? *s_ : **zweite;
      for (int i = 0; i < 25; ++i) {
        const std::int64_t n = ++stand;
        auto r = stelle.NimmAn(g, Bericht("a1", kJetzt + n, {Dienst("chat", n, n % 2 == 0, {{"2026-W22", n}})}),
                               kJetzt);
        if (!r || *r == Annahme::FalscherAuftrag) ++fehler;
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler.load(), 0);
  // The newest report always wins; the week holds it, once.
  auto z = ZellenVon("a1");
  EXPECT_EQ(z["2026-W22/it/chat"].Anfragen, stand.load());
  EXPECT_EQ(z["2026-W22/it/chat"].Geraete, 1);
  EXPECT_EQ(z["2026-W22/it/chat"].Installiert, 1);  // some report found the program this week
  EXPECT_EQ(Zeilen("geraet_woche"), 1);
}

TEST_P(SpeicherTest, KeineMeldungUeberlebtDasEndeIhresAuftrags) {
  // Reports racing a new list and the job's end: neither waits for ever
  // behind the steady stream of reports, and whichever commits first, no
  // per-device report of the ended job is left behind.
  Auftrag();
  ASSERT_TRUE(*s_->LegeListeAn({.Fingerabdruck = "f2", .Version = "2", .Json = "{}", .Dienste = 1, .Geladen = kJetzt}));
  constexpr int kGeraete = 4;
  Geraete("it", kGeraete);
  std::atomic<bool> halt{false};
  std::atomic<int> fehler{0};
  std::vector<std::thread> faeden;
  for (int i = 0; i < kGeraete; ++i) {
    faeden.emplace_back([&, i] {
      auto g = *s_->GeraetNachKennung("it-" + std::to_string(i));
      for (int stand = 1; !halt; ++stand) {
        auto r = s_->NimmAn(*g, Bericht("a1", stand, {Dienst("chat", stand, false)}), kJetzt);
        if (!r) ++fehler;
        if (!r || *r == Annahme::FalscherAuftrag) break;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto ersetzt = s_->ErsetzeListe("f2", 1000);
  auto beendet = s_->BeendeAuftrag(kJetzt + 1);
  halt = true;
  for (auto& f : faeden) f.join();
  ASSERT_TRUE(ersetzt && *ersetzt);
  ASSERT_TRUE(beendet && *beendet);
  EXPECT_EQ(beendet->value().Liste, "f2");
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(Zeilen("meldung"), 0);
}

TEST_P(SpeicherTest, RaeumeAufLoeschtLangeVeralteteGeraeteUndZeilenFreigegebenerWochen) {
  Auftrag();
  Geraete("it", 1);
  Geraete("alt", 1, kJetzt - 400 * kTag);
  Meldung mitHaltung = Bericht("a1", kJetzt + 1, {Dienst("chat", 1, true, {{"2026-W22", 1}})});
  mitHaltung.Richtlinien = zaehler::Karte<std::optional<zaehler::Richtlinienwert>>{{"recall", std::nullopt}};
  ASSERT_EQ(Nimm("it-0", mitHaltung), Annahme::Gespeichert);
  ASSERT_EQ(Zeilen("geraet_woche_haltung"), 1);
  ASSERT_TRUE(s_->LegeBenutzerAn(Nutzer("anna", stelle::Rolle::Leser, "x")));
  ASSERT_TRUE(s_->LegeSitzungAn({.Hash = "s-alt", .Benutzer = "anna", .Beginn = kJetzt - kTag, .Zuletzt = kJetzt - kTag}));
  ASSERT_TRUE(s_->LegeSitzungAn({.Hash = "s-neu", .Benutzer = "anna", .Beginn = kJetzt - 60, .Zuletzt = kJetzt - 60}));
  // A row an older office wrote for a week released meanwhile.
  {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Schreiben);
    v->Frage("INSERT INTO freigabe (auftrag, zeitraum, art, von, bis, freigegeben_um, abschluss, wer, schwelle, p, n, "
             "k, tabelle) VALUES ('a1', '2026-W22', 'woche', '2026-W22', '2026-W22', 1, 'befehl', 'x', 5, 10, 0, 0, "
             "'{}')",
             {});
    v->Bestaetige();
  }

  auto r = s_->RaeumeAuf(stelle::Fristen{}, kJetzt);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Geraete, 1);
  EXPECT_EQ(r->NeuVeraltet, 0);
  EXPECT_EQ(r->Sitzungen, 1);
  EXPECT_EQ(r->Wochenzellen, 1);
  EXPECT_EQ(*s_->GeraetNachKennung("alt-0"), std::nullopt);
  EXPECT_EQ(Zeilen("sitzung"), 1);
  EXPECT_EQ(Zeilen("geraet_woche"), 0);
  EXPECT_EQ(Zeilen("geraet_woche_haltung"), 0);

  // Done once: a second run finds nothing.
  auto zweite = *s_->RaeumeAuf(stelle::Fristen{}, kJetzt);
  EXPECT_EQ(zweite.NeuVeraltet + zweite.Geraete + zweite.Wochenzellen + zweite.Sitzungen, 0);
}

TEST_P(SpeicherTest, FlottenlageZaehltNurAktuelleGeraete) {
  Auftrag();
  Geraete("it", 3);
  Geraete("einkauf", 1);
  Geraete("alt", 2, kJetzt - 31 * kTag);
  ASSERT_TRUE(*s_->SperreGeraet("it-2", kJetzt));
  Meldung m = Bericht("a1", 1, {});
  m.DNSErfassung = false;
  m.Browser = zaehler::Karte<std::string>{{"edge", "eigen"}};
  ASSERT_EQ(Nimm("it-0", m, kJetzt - 2 * kTag), Annahme::Gespeichert);
  ASSERT_EQ(Nimm("it-1", Bericht("a1", 1, {})), Annahme::Gespeichert);

  auto l = *s_->Flottenlage(kJetzt, 30 * kTag);
  EXPECT_EQ(l.Geraete, 3);
  EXPECT_EQ(l.Gemeldet24h, 1);
  EXPECT_EQ(l.OhneErfassung, 1);
  EXPECT_EQ(l.BrowserEigen, 1);
  EXPECT_EQ(l.Veraltet, 2);
  EXPECT_EQ(l.ProGruppe, (std::map<std::string, std::int64_t>{{"einkauf", 1}, {"it", 2}}));
  // Per group for the coverage table: current, reported in 24 h and 7 days,
  // capture running, browsers on their own, stale.
  auto zahlen = [](const stelle::Lage::Gruppe& g) {
    return std::vector<std::int64_t>{g.Geraete, g.Gemeldet24h, g.Gemeldet7t, g.ErfassungLaeuft, g.BrowserEigen, g.Veraltet};
  };
  ASSERT_EQ(l.Gruppen.size(), 3u);
  EXPECT_EQ(zahlen(l.Gruppen.at("it")), (std::vector<std::int64_t>{2, 1, 2, 1, 1, 0}));
  EXPECT_EQ(zahlen(l.Gruppen.at("einkauf")), (std::vector<std::int64_t>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(zahlen(l.Gruppen.at("alt")), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 2}));
  // Enrolments by time, the revoked one included.
  auto alle = *s_->Anmeldungen(0);
  EXPECT_EQ(alle.size(), 6u);
  EXPECT_TRUE(std::is_sorted(alle.begin(), alle.end(), [](const auto& x, const auto& y) { return x.Erstmals < y.Erstmals; }));
  EXPECT_TRUE(s_->Anmeldungen(kJetzt + 1)->empty());
}

// The capture's state of the latest report stays on the device (its last
// confirmation by day, never after the office's today) and is counted per
// group for current devices only.
TEST_P(SpeicherTest, ErfassungDerLetztenMeldungBleibtAmGeraet) {
  Auftrag();
  Geraete("it", 3);
  Geraete("hr", 1);
  Geraete("alt", 1, kJetzt - 31 * kTag);
  Meldung m = Bericht("a1", 1, {});
  m.ErfassungPruefung = "bestaetigt";
  m.ErfassungBestaetigt = kJetzt - 3 * kTag + 5;
  ASSERT_EQ(Nimm("it-0", m), Annahme::Gespeichert);
  ASSERT_EQ(Nimm("alt-0", m, kJetzt - 31 * kTag), Annahme::Gespeichert);
  m.ErfassungPruefung = "unbestaetigt";
  m.ErfassungBestaetigt = kJetzt + 10 * kTag;  // a clock ahead: today at the latest
  m.EreignisseVerloren = 7;
  ASSERT_EQ(Nimm("it-1", m), Annahme::Gespeichert);
  m = Bericht("a1", 1, {});
  m.ErfassungPruefung = "nicht_pruefbar";
  m.PufferVerloren = 1;
  ASSERT_EQ(Nimm("hr-0", m), Annahme::Gespeichert);

  auto g = [&](const std::string& k) { return **s_->GeraetNachKennung(k); };
  EXPECT_EQ(g("it-0").ErfassungPruefung, "bestaetigt");
  EXPECT_EQ(g("it-0").ErfassungBestaetigt, kJetzt - 3 * kTag - (kJetzt - 3 * kTag) % kTag);
  EXPECT_EQ(g("it-0").EreignisseVerloren, 0);
  EXPECT_EQ(g("it-1").ErfassungBestaetigt, kJetzt - kJetzt % kTag);
  EXPECT_EQ(g("it-1").EreignisseVerloren, 7);
  EXPECT_EQ(g("hr-0").ErfassungPruefung, "nicht_pruefbar");
  EXPECT_FALSE(g("hr-0").ErfassungBestaetigt);
  EXPECT_EQ(g("hr-0").PufferVerloren, 1);
  EXPECT_EQ(g("it-2").ErfassungPruefung, "");

  // The next report replaces state and losses; a confirmation it lacks
  // leaves the day of the last one.
  m = Bericht("a1", 2, {});
  m.ErfassungPruefung = "unbestaetigt";
  ASSERT_EQ(Nimm("it-1", m), Annahme::Gespeichert);
  EXPECT_EQ(g("it-1").ErfassungBestaetigt, kJetzt - kJetzt % kTag);
  EXPECT_EQ(g("it-1").EreignisseVerloren, 0);

  auto l = *s_->Flottenlage(kJetzt, 30 * kTag);
  using E = stelle::Lage::Erfassung;
  EXPECT_EQ(l.Abdeckung, (E{.Bestaetigt = 1, .Unbestaetigt = 1, .NichtPruefbar = 1, .MitVerlusten = 1}));
  EXPECT_EQ(l.AbdeckungProGruppe,
            (std::map<std::string, E>{{"hr", {.Bestaetigt = 0, .Unbestaetigt = 0, .NichtPruefbar = 1, .MitVerlusten = 1}},
                                      {"it", {.Bestaetigt = 1, .Unbestaetigt = 1, .NichtPruefbar = 0, .MitVerlusten = 0}}}));
}

// What each device's capture did in the week goes with the week: kept per
// device while it is open, released as the parties' coverage, then deleted.
TEST_P(SpeicherTest, ErfassungJeWocheWirdMitDerWocheFreigegeben) {
  Auftrag();
  Geraete("it", 3);
  Geraete("hr", 1);
  const std::string w = "2026-W22";  // kJetzt's week
  auto bericht = [&](Zeit stand, bool laeuft, std::int64_t anfragen, std::function<void(Meldung&)> aendere = {}) {
    Meldung m = Bericht("a1", stand, {Dienst("chatgpt", anfragen, false, {{w, anfragen}})});
    m.DNSErfassung = laeuft;
    if (aendere) aendere(m);
    return m;
  };
  // it-0 confirmed in the week, with a browser of its own, losing events
  // over three reports (the agent restarted before the third).
  for (const auto& [stand, verloren] : {std::pair{kJetzt, 40}, {kJetzt + 100, 50}, {kJetzt + 200, 5}}) {
    ASSERT_EQ(Nimm("it-0", bericht(stand, true, 1, [&](Meldung& m) {
                m.ErfassungPruefung = "bestaetigt";
                m.ErfassungBestaetigt = kJetzt - 10;
                m.EreignisseVerloren = verloren;
                m.Browser = zaehler::Karte<std::string>{{"edge", "eigen"}};
              })),
              Annahme::Gespeichert);
  }
  // it-1 blind all week, one of its reports with lost buffers; it-2's
  // capture stopped before its report but saw queries; hr-0 confirmed last
  // week only.
  ASSERT_EQ(Nimm("it-1", bericht(kJetzt, false, 0, [](Meldung& m) { m.PufferVerloren = 3; })), Annahme::Gespeichert);
  ASSERT_EQ(Nimm("it-1", bericht(kJetzt + 1, false, 0, [](Meldung& m) { m.PufferVerloren = 3; })),
            Annahme::Gespeichert);
  ASSERT_EQ(Nimm("it-2", bericht(kJetzt, false, 4)), Annahme::Gespeichert);
  ASSERT_EQ(Nimm("hr-0", bericht(kJetzt, true, 2, [](Meldung& m) { m.ErfassungBestaetigt = kJetzt - 7 * kTag; })),
            Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche_erfassung WHERE woche = '" + w + "'"), 4);
  EXPECT_EQ(Zeilen("geraet_woche_erfassung WHERE geraet = 'it-0' AND ereignisse = 55 AND lief = 1 AND bestaetigt = 1 "
                   "AND browser_eigen = 1"),
            1);
  EXPECT_EQ(Zeilen("geraet_woche_erfassung WHERE geraet = 'it-1' AND puffer = 3 AND lief = 0"), 1);

  Zeit spaeter = kJetzt + 10 * kTag;
  stelle::Einstellungen e;
  e.Schwelle = 1;
  e.DominanzP = 0;
  stelle::Stelle stelle(*s_, e, [&] { return spaeter; });
  auto r = stelle.GibFaelligesFrei();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Zeilen("geraet_woche_erfassung WHERE woche = '" + w + "'"), 0);
  // A late report for the released week leaves no row for it.
  ASSERT_EQ(Nimm("it-0", bericht(kJetzt + 300, true, 1), spaeter), Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche_erfassung"), 0);

  // Read back from the stored release, through a second connection.
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  auto f = (*zweite)->Freigaben("a1");
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_FALSE(f->empty());
  const stelle::Tabelle& t = f->front().Zahlen;
  ASSERT_EQ(t.Von, w);
  using A = stelle::Abdeckung;
  EXPECT_EQ(t.Flotte.Erfassung, (A{.Laufend = 3, .Bestaetigt = 1, .BrowserEigen = 1, .MitVerlust = 2, .Verloren = 55}));
  EXPECT_EQ(t.Gruppen.at("it").Erfassung,
            (A{.Laufend = 2, .Bestaetigt = 1, .BrowserEigen = 1, .MitVerlust = 2, .Verloren = 55}));
  EXPECT_EQ(t.Gruppen.at("hr").Erfassung, (A{.Laufend = 1, .Bestaetigt = 0, .BrowserEigen = 0, .MitVerlust = 0, .Verloren = 0}));
  EXPECT_EQ(t.Flotte.Gemeldet, 4);
  // The query figures rest on the 3 devices whose capture ran: all 3 made
  // queries, which says something of each (withheld), while over all 4
  // reporting devices "3 of 4" would have passed the threshold of 1.
  const auto& chatgpt = t.Flotte.Dienste.at("chatgpt");
  EXPECT_EQ(chatgpt.MitAnfragen.Warum, stelle::Grund::ZuWenigeGeraete);
  EXPECT_EQ(chatgpt.Anfragen.Wert, 7);

  // The quarter keeps whether each device's capture ran in one of its
  // weeks, and rests its query figures on those devices too.
  EXPECT_EQ(Zeilen("geraet_zeitraum WHERE zeitraum = '2026-Q2' AND lief = 0 AND geraet = 'it-1'"), 1);
  EXPECT_EQ(Zeilen("geraet_zeitraum WHERE zeitraum = '2026-Q2' AND lief = 1"), 3);
  spaeter = kJetzt + 40 * kTag;
  ASSERT_TRUE(stelle.GibFaelligesFrei());
  const auto alle = *stelle.Freigaben("a1");
  auto q = std::ranges::find(alle, std::string("2026-Q2"), &stelle::Freigabe::Zeitraum);
  ASSERT_NE(q, alle.end());
  EXPECT_EQ(q->Zahlen.Flotte.Gemeldet, 4);
  EXPECT_EQ(q->Zahlen.Flotte.Dienste.at("chatgpt").MitAnfragen.Warum, stelle::Grund::ZuWenigeGeraete);
  EXPECT_EQ(Zeilen("geraet_zeitraum"), 0);
}

// A week's coverage row over a device's reports of the week: flags that
// come on later, losses that grow, repeat or start afresh. Reports that
// change nothing are not written, so each step's row is checked against
// what every report would have made of it.
TEST_P(SpeicherTest, ErfassungJeWocheUeberDieMeldungenDerWoche) {
  Auftrag();
  struct Schritt {
    bool lief, bestaetigt, eigen;
    std::int64_t ereignisse, puffer;
  };
  struct Fall {
    const char* name;
    std::vector<Schritt> meldungen;
    std::vector<std::int64_t> zeile;  // lief, bestaetigt, browser_eigen, ereignisse, puffer
  };
  const std::vector<Fall> faelle{
      {"Merkmale kommen spaeter", {{false, false, false, 0, 0}, {true, false, false, 0, 0}, {false, true, true, 0, 0}},
       {1, 1, 1, 0, 0}},
      {"Merkmale bleiben", {{true, true, true, 0, 0}, {false, false, false, 0, 0}}, {1, 1, 1, 0, 0}},
      {"gleiche Verluste zaehlen einmal", {{true, false, false, 7, 2}, {true, false, false, 7, 2}, {true, false, false, 7, 2}},
       {1, 0, 0, 7, 2}},
      {"Verluste wachsen", {{true, false, false, 7, 0}, {true, false, false, 7, 0}, {true, false, false, 9, 1}},
       {1, 0, 0, 9, 1}},
      {"Neustart mit weniger", {{true, false, false, 50, 4}, {true, false, false, 30, 4}}, {1, 0, 0, 80, 4}},
      {"Neustart ohne Verlust", {{true, false, false, 50, 4}, {true, false, false, 0, 0}, {true, false, false, 0, 0}},
       {1, 0, 0, 50, 4}},
  };
  Geraete("it", static_cast<int>(faelle.size()));
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    const Fall& f = faelle[i];
    const std::string geraet = "it-" + std::to_string(i);
    Zeit stand = kJetzt;
    for (const Schritt& s : f.meldungen) {
      Meldung m = Bericht("a1", stand++, {Dienst("chatgpt", 1, false, {{"2026-W22", 1}})});
      m.DNSErfassung = s.lief;
      if (s.bestaetigt) m.ErfassungBestaetigt = kJetzt - 10;
      if (s.eigen) m.Browser = zaehler::Karte<std::string>{{"edge", "eigen"}};
      m.EreignisseVerloren = s.ereignisse;
      m.PufferVerloren = s.puffer;
      ASSERT_EQ(Nimm(geraet, m), Annahme::Gespeichert) << f.name;
    }
    const auto& z = f.zeile;
    EXPECT_EQ(Zeilen("geraet_woche_erfassung WHERE geraet = '" + geraet + "' AND lief = " + std::to_string(z[0]) +
                     " AND bestaetigt = " + std::to_string(z[1]) + " AND browser_eigen = " + std::to_string(z[2]) +
                     " AND ereignisse = " + std::to_string(z[3]) + " AND puffer = " + std::to_string(z[4])),
              1)
        << f.name;
  }
}

// The overview's counts come from counts kept by triggers, per group and
// hour of last seen and of the latest report, with the devices of the hour
// a limit falls in read from the indexes. After every kind of change to
// the device table they must equal a full count, for limits anywhere in an
// hour, and so must the devices page's counts by state.
class GepflegteLage : public SpeicherTest {
 protected:
  static std::string Text(const stelle::Lage& l) {
    std::string s = std::to_string(l.Geraete) + " " + std::to_string(l.Gemeldet24h) + " " +
                    std::to_string(l.OhneErfassung) + " " + std::to_string(l.BrowserEigen) + " " +
                    std::to_string(l.Veraltet) + " |";
    auto e = [](const stelle::Lage::Erfassung& x) {
      return " " + std::to_string(x.Bestaetigt) + "/" + std::to_string(x.Unbestaetigt) + "/" +
             std::to_string(x.NichtPruefbar) + "/" + std::to_string(x.MitVerlusten);
    };
    s += e(l.Abdeckung);
    for (const auto& [g, n] : l.ProGruppe) s += " " + g + "=" + std::to_string(n);
    for (const auto& [g, x] : l.AbdeckungProGruppe) s += " " + g + ":" + e(x);
    for (const auto& [g, x] : l.Gruppen) {
      s += " [" + g + " " + std::to_string(x.Geraete) + " " + std::to_string(x.Gemeldet24h) + " " +
           std::to_string(x.Gemeldet7t) + " " + std::to_string(x.ErfassungLaeuft) + " " +
           std::to_string(x.BrowserEigen) + " " + std::to_string(x.Veraltet) + "]";
    }
    return s;
  }

  std::int64_t Zaehle(const std::string& wo, std::vector<Wert> werte) {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Lesen);
    auto a = v->Frage("SELECT count(*) FROM geraet WHERE " + wo, werte);
    v->Bestaetige();
    return a.zeilen.at(0).Zahl(0);
  }

  void Vergleiche(const std::string& wann) {
    SCOPED_TRACE(wann);
    // Limits on an hour's first and last second, and within one; stale
    // periods of exactly a week (the shortest the counts serve) and longer.
    const Zeit stunde = kJetzt - kJetzt % 3600;
    for (Zeit jetzt : {kJetzt, kJetzt + 1, stunde, stunde + 3599, stunde - 1, kJetzt + kTag + 1234}) {
      for (Zeit veraltet : {30 * kTag, 7 * kTag, 8 * kTag + 1}) {
        SCOPED_TRACE(std::to_string(jetzt - kJetzt) + " s, stale after " + std::to_string(veraltet) + " s");
        auto l = s_->Flottenlage(jetzt, veraltet);
        ASSERT_TRUE(l) << l.error().Text();
        auto v = Direkt();
        v->Beginne(Verbindung::Art::Lesen);
        const auto voll = SqlSpeicher::FlottenlageInEinemDurchgang(*v, jetzt, veraltet);
        v->Bestaetige();
        EXPECT_EQ(Text(*l), Text(voll));
        using A = stelle::GeraeteAuswahl;
        const Zeit grenze = jetzt - veraltet;
        for (const std::string gruppe : {"", "a", "b"}) {
          const std::string g = gruppe.empty() ? "" : " AND gruppe = '" + gruppe + "'";
          const std::pair<A::Zustand, std::string> arten[] = {
              {A::Zustand::Aktiv, "gesperrt IS NULL AND zuletzt > $1"},
              {A::Zustand::Veraltet, "gesperrt IS NULL AND zuletzt <= $1"},
              {A::Zustand::Gesperrt, "gesperrt IS NOT NULL AND $1 = $1"},
              {A::Zustand::OhneErfassung, "dns_erfassung = 0 AND $1 = $1"},
              {A::Zustand::Alle, "$1 = $1"}};
          for (const auto& [art, wo] : arten) {
            auto seite = s_->SucheGeraete({.Gruppe = gruppe, .Art = art}, jetzt, veraltet);
            ASSERT_TRUE(seite) << seite.error().Text();
            EXPECT_EQ(seite->Treffer, Zaehle(wo + g, {grenze})) << gruppe << " " << wo;
          }
        }
      }
    }
    EXPECT_EQ(Zeilen("geraet_stunde WHERE geraete = 0 AND gemeldet = 0"), 0) << "no row left at zero";
  }

  void Gruppe(const std::string& kennung, const std::string& gruppe) {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Schreiben);
    v->Frage("UPDATE geraet SET gruppe = $2 WHERE kennung = $1", {kennung, gruppe});
    v->Bestaetige();
  }
};

INSTANTIATE_TEST_SUITE_P(Motoren, GepflegteLage, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& motor) { return motor.param; });

TEST_P(GepflegteLage, StimmtNachJederAenderungMitDerVollenZaehlung) {
  Auftrag();
  for (const std::string g : {"a", "b", "c"}) ASSERT_TRUE(s_->LegeSchluesselAn(Schluessel("k-" + g, g)));
  // Last seen around the stale limits of the instants compared, and spread
  // over six weeks.
  std::vector<std::string> kennungen;
  int n = 0;
  auto melde = [&](Zeit zuletzt) {
    const std::string g = std::string(1, static_cast<char>('a' + n % 3));
    const std::string k = "d-" + std::to_string(n++);
    ASSERT_TRUE(*s_->MeldeAn(Geraet(k, "k-" + g, g, zuletzt), zuletzt));
    kennungen.push_back(k);
  };
  for (Zeit d : {-3601, -3600, -1, 0, 1, 3599, 3600}) {
    melde(kJetzt - 30 * kTag + d);
    melde(kJetzt - 7 * kTag + d);
  }
  for (int i = 0; i < 30; ++i) melde(kJetzt - i * 4919 * 29);
  Vergleiche("enrolled");

  // Reports with every state, at times around the reports' windows.
  const Zeit zeiten[] = {kJetzt, kJetzt - kTag, kJetzt - kTag + 1, kJetzt - kTag - 1, kJetzt - 7 * kTag,
                         kJetzt - 7 * kTag + 1, kJetzt - 3 * kTag, kJetzt - 20 * kTag, kJetzt + 3600};
  const char* pruefungen[] = {"", "bestaetigt", "unbestaetigt", "nicht_pruefbar"};
  auto bericht = [&](int i, int runde) {
    Meldung m = Bericht("a1", 10 * runde + 1, {});
    m.DNSErfassung = (i + runde) % 4 != 0;
    if ((i + runde) % 3 == 0) m.Browser = zaehler::Karte<std::string>{{"edge", "eigen"}};
    m.ErfassungPruefung = pruefungen[(i + runde) % 4];
    m.EreignisseVerloren = (i + runde) % 5 == 0 ? 3 : 0;
    m.PufferVerloren = (i + runde) % 7 == 0 ? 1 : 0;
    return m;
  };
  for (std::size_t i = 0; i < kennungen.size(); i += 2) {
    ASSERT_EQ(Nimm(kennungen[i], bericht(static_cast<int>(i), 1), zeiten[i % std::size(zeiten)]), Annahme::Gespeichert);
  }
  Vergleiche("reported");
  // A later report changes every state column again.
  for (std::size_t i = 0; i < kennungen.size(); i += 4) {
    ASSERT_EQ(Nimm(kennungen[i], bericht(static_cast<int>(i), 2), zeiten[(i + 3) % std::size(zeiten)]),
              Annahme::Gespeichert);
  }
  Vergleiche("reported again");

  for (std::size_t i = 1; i < kennungen.size(); i += 3) ASSERT_TRUE(s_->Gesehen(kennungen[i], kJetzt - 2 * 3600));
  Vergleiche("seen");
  ASSERT_TRUE(*s_->SperreGeraet(kennungen[0], kJetzt));
  ASSERT_TRUE(*s_->SperreGeraet(kennungen[5], kJetzt));
  ASSERT_TRUE(*s_->SperreGeraet(kennungen[5], kJetzt + 9));  // twice
  Vergleiche("revoked");
  Gruppe(kennungen[2], "b");
  Gruppe(kennungen[4], "neu");
  Gruppe(kennungen[5], "neu");  // revoked
  Vergleiche("moved");
  {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Schreiben);
    v->Frage("DELETE FROM geraet_woche WHERE geraet = $1", {kennungen[4]});
    v->Frage("DELETE FROM meldung WHERE geraet = $1", {kennungen[4]});
    v->Frage("DELETE FROM geraet WHERE kennung = $1", {kennungen[4]});
    v->Bestaetige();
  }
  // The retention deletes what was not seen for 40 days (several rows in
  // one statement).
  stelle::Fristen frist;
  frist.AufbewahrungWochen = 1;
  ASSERT_TRUE(s_->RaeumeAuf(frist, kJetzt - 22 * kTag));
  Vergleiche("deleted");

  // Two offices with three threads each: reports that change states and
  // hours, devices seen, revoked and moved, all at once.
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  std::vector<std::string> uebrig;
  for (const auto& k : kennungen) {
    if (auto g = s_->GeraetNachKennung(k); g && *g && !(*g)->Gesperrt) uebrig.push_back(k);
  }
  std::atomic<int> fehler{0};
  std::vector<std::thread> faeden;
  for (int t = 0; t < 6; ++t) {
    faeden.emplace_back([&, t] {
      stelle::Speicher& stelle = t % 2 == 0 ? *s_ : **zweite;
      for (int runde = 0; runde < 6; ++runde) {
        for (std::size_t i = 0; i < uebrig.size(); ++i) {
          if (static_cast<int>(i % 6) != t && (i + runde) % 5 != 0) continue;  // some devices by two threads
          const std::string& k = uebrig[i];
          const int art = static_cast<int>(i + runde + t) % 5;
          bool ok = true;
          if (art == 4 && i % 11 == 0) {
            ok = stelle.SperreGeraet(k, kJetzt).has_value();
          } else if (art == 3) {
            ok = stelle.Gesehen(k, kJetzt + runde * 1800).has_value();
          } else {
            auto g = stelle.GeraetNachKennung(k);
            ok = g && *g;
            if (ok) {
              auto r = stelle.NimmAn(**g, bericht(static_cast<int>(i) + t, 3 + runde), zeiten[(i + runde) % std::size(zeiten)]);
              ok = r.has_value();
            }
          }
          if (!ok) ++fehler;
        }
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler.load(), 0);
  Vergleiche("concurrent");
}

// A database that already holds devices gets its counts from them when the
// tally's migration runs: undone and run again over the devices, it gives
// the counts the triggers kept.
TEST_P(GepflegteLage, EntstehtBeimMigrierenAusDenVorhandenenGeraeten) {
  Auftrag();
  for (const std::string g : {"a", "b"}) ASSERT_TRUE(s_->LegeSchluesselAn(Schluessel("k-" + g, g)));
  for (int i = 0; i < 12; ++i) {
    const std::string g = i % 2 ? "a" : "b";
    ASSERT_TRUE(*s_->MeldeAn(Geraet("d-" + std::to_string(i), "k-" + g, g, kJetzt - i * 5 * kTag), kJetzt - i * 5 * kTag));
  }
  Meldung m = Bericht("a1", 1, {});
  m.DNSErfassung = false;
  m.ErfassungPruefung = "bestaetigt";
  ASSERT_EQ(Nimm("d-1", m, kJetzt - 3600), Annahme::Gespeichert);
  ASSERT_TRUE(*s_->SperreGeraet("d-2", kJetzt));
  auto inhalt = [&] {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Lesen);
    std::string aus;
    for (const auto& z : v->Frage("SELECT * FROM geraet_stunde ORDER BY stunde, gruppe", {}).zeilen) {
      for (const auto& sp : z.spalten) aus += (sp ? *sp : "NULL") + " ";
      aus += "\n";
    }
    v->Bestaetige();
    return aus;
  };
  const std::string gepflegt = inhalt();
  ASSERT_NE(gepflegt, "");

  const bool pg = GetParam() == "postgresql";
  const auto liste = Migrationen(pg);
  std::int64_t nummer = 0;
  for (std::size_t i = 0; i < liste.size(); ++i) {
    if (liste[i].find("CREATE TABLE geraet_stunde") != std::string::npos) nummer = static_cast<std::int64_t>(i + 1);
  }
  ASSERT_GT(nummer, 0);
  s_.reset();
  {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Schreiben);
    for (const char* t : {"geraet_stunde_neu", "geraet_stunde_weg", "geraet_stunde_umbuchen"}) {
      v->Skript(std::string("DROP TRIGGER ") + t + (pg ? " ON geraet" : ""));
    }
    if (pg) v->Skript("DROP FUNCTION geraet_stunde_dazu(); DROP FUNCTION geraet_stunde_weg(); DROP FUNCTION geraet_stunde_umbuchen()");
    v->Skript("DROP TABLE geraet_stunde; DROP INDEX geraet_letzte_meldung; DROP INDEX geraet_gruppe_zuletzt; DROP INDEX geraet_gesperrt");
    v->Skript("CREATE INDEX geraet_lage ON geraet (gruppe)");  // dropped by the migration
    v->Frage("DELETE FROM migration WHERE nummer = $1", {nummer});
    v->Bestaetige();
  }
  auto neu = Oeffne(adresse_);
  ASSERT_TRUE(neu) << neu.error().Text();
  s_ = std::move(*neu);
  EXPECT_EQ(inhalt(), gepflegt);
  Vergleiche("migrated");
}

TEST_P(SpeicherTest, BenutzerUndSitzungen) {
  stelle::Benutzer b = Nutzer("anna", stelle::Rolle::Verwalter, "p1");
  EXPECT_TRUE(*s_->LegeBenutzerAn(b));
  EXPECT_FALSE(*s_->LegeBenutzerAn(b));
  EXPECT_TRUE(*s_->LegeBenutzerAn(Nutzer("bert", stelle::Rolle::Leser, "p2")));
  EXPECT_EQ(*s_->BenutzerNach("anna"), b);
  EXPECT_TRUE(*s_->SetzePasswort("anna", "p3"));
  EXPECT_FALSE(*s_->SetzePasswort("carl", "p3"));
  EXPECT_EQ((**s_->BenutzerNach("anna")).PasswortHash, "p3");
  EXPECT_EQ(s_->AlleBenutzer()->at(1).Recht, stelle::Rolle::Leser);

  stelle::Fristen f;  // idle 30 minutes, at most 12 hours
  ASSERT_TRUE(s_->LegeSitzungAn({.Hash = "s1", .Benutzer = "anna", .Beginn = kJetzt, .Zuletzt = kJetzt}));
  struct Fall {
    const char* was;
    Zeit jetzt;
    bool gueltig;
  };
  // Each step moves Zuletzt: a session used every 29 minutes lives until its 12 hours are over.
  Zeit t = kJetzt;
  while (t + 29 * 60 < kJetzt + f.SitzungHoechstens) {
    t += 29 * 60;
    ASSERT_TRUE(*s_->BeruehreSitzung("s1", t, f)) << "nach " << (t - kJetzt) << " s";
  }
  EXPECT_EQ(*s_->BeruehreSitzung("s1", kJetzt + f.SitzungHoechstens, f), std::nullopt) << "Höchstdauer";

  ASSERT_TRUE(s_->LegeSitzungAn({.Hash = "s2", .Benutzer = "anna", .Beginn = kJetzt, .Zuletzt = kJetzt}));
  for (const auto& fall : {Fall{"kurz vor dem Leerlauf", kJetzt + 30 * 60 - 1, true},
                           Fall{"Leerlauf ab dort gezählt", kJetzt + 60 * 60 - 2, true},
                           Fall{"zu lange ruhig", kJetzt + 90 * 60 - 1, false}}) {
    auto s = *s_->BeruehreSitzung("s2", fall.jetzt, f);
    EXPECT_EQ(s.has_value(), fall.gueltig) << fall.was;
    if (s) {
      EXPECT_EQ(s->Zuletzt, fall.jetzt);
      EXPECT_EQ(s->Benutzer, "anna");
    }
  }

  ASSERT_TRUE(s_->LegeSitzungAn({.Hash = "s3", .Benutzer = "anna", .Beginn = kJetzt, .Zuletzt = kJetzt}));
  ASSERT_TRUE(s_->LegeSitzungAn({.Hash = "s4", .Benutzer = "bert", .Beginn = kJetzt, .Zuletzt = kJetzt}));
  ASSERT_TRUE(s_->BeendeSitzung("s4"));
  EXPECT_EQ(*s_->BeruehreSitzung("s4", kJetzt + 1, f), std::nullopt);
  EXPECT_TRUE(*s_->SperreBenutzer("anna", kJetzt + 2));
  EXPECT_FALSE(*s_->SperreBenutzer("carl", kJetzt + 2));
  EXPECT_EQ((**s_->BenutzerNach("anna")).Gesperrt, kJetzt + 2);
  EXPECT_EQ(*s_->BeruehreSitzung("s3", kJetzt + 3, f), std::nullopt);
}

TEST_P(SpeicherTest, DasProtokollWirdNurErgaenzt) {
  ASSERT_TRUE(s_->Protokolliere(kJetzt, "kommandozeile", "Schlüssel k-1 angelegt"));
  ASSERT_TRUE(s_->Protokolliere(kJetzt + 1, "anna", "Auftrag a1 gestartet"));
  ASSERT_TRUE(s_->Protokolliere(kJetzt + 2, "anna", "Auftrag a1 beendet"));
  auto p = *s_->Protokoll(2);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].Was, "Auftrag a1 beendet");
  EXPECT_GT(p[0].Nummer, p[1].Nummer);

  for (const std::string sql : {"UPDATE protokoll SET was = 'nichts'", "DELETE FROM protokoll"}) {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Schreiben);
    EXPECT_THROW(v->Frage(sql, {}), SpeicherAusnahme) << sql;
    v->Verwirf();
  }
  if (GetParam() == "postgresql") {
    auto v = Direkt();
    v->Beginne(Verbindung::Art::Schreiben);
    EXPECT_THROW(v->Skript("TRUNCATE protokoll"), SpeicherAusnahme);
    v->Verwirf();
  }
  EXPECT_EQ(s_->Protokoll(10)->size(), 3u);
}

TEST_P(SpeicherTest, MigrationenLaufenEinmalAuchBeiGleichzeitigemStart) {
  ASSERT_TRUE(s_->Protokolliere(kJetzt, "kommandozeile", "vorher"));
  std::vector<std::thread> faeden;
  std::atomic<int> gut{0};
  for (int i = 0; i < 4; ++i) {
    faeden.emplace_back([&] {
      auto s = Oeffne(adresse_);
      if (s && (*s)->Protokoll(10)) ++gut;
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(gut.load(), 4);
  EXPECT_EQ(Zeilen("migration"), static_cast<std::int64_t>(Migrationen(GetParam() == "postgresql").size()));
  EXPECT_EQ(s_->Protokoll(10)->size(), 1u);
}

// The secret of the released counts' cell keys: created once per
// database, the same for every office on it however many start at once,
// kept by a backup, and nowhere but its one row.
TEST_P(SpeicherTest, ZellschluesselGeheimnisEinmalFuerAlleStellen) {
  std::vector<std::thread> faeden;
  std::vector<std::string> erhalten(6);
  std::atomic<int> fehler{0};
  for (int i = 0; i < 6; ++i) {
    faeden.emplace_back([&, i] {
      auto s = Oeffne(adresse_);
      auto g = s ? (*s)->ZellschluesselGeheimnis("kandidat-" + std::to_string(i)) : Ergebnis<std::string>{};
      if (!s || !g) {
        ++fehler;
        return;
      }
      erhalten[static_cast<std::size_t>(i)] = *g;
    });
  }
  for (auto& f : faeden) f.join();
  ASSERT_EQ(fehler.load(), 0);
  EXPECT_TRUE(erhalten[0].starts_with("kandidat-")) << erhalten[0];
  for (const auto& g : erhalten) EXPECT_EQ(g, erhalten[0]);
  EXPECT_EQ(*s_->ZellschluesselGeheimnis("spaeter"), erhalten[0]);
  EXPECT_EQ(Zeilen("merkmal WHERE art = 'zellschluessel'"), 1);
  EXPECT_TRUE(s_->Merkmale("auftrag")->empty());
  if (GetParam() == "sqlite") {
    const fs::path kopie = FrischerOrdner("geheimnis") / "kopie.db";
    std::ofstream(kopie).close();  // the backup writes into an empty file
    auto ok = SichereSqlite(adresse_, kopie.string());
    ASSERT_TRUE(ok) << ok.error().Text();
    auto wieder = Oeffne(kopie.string());
    ASSERT_TRUE(wieder) << wieder.error().Text();
    EXPECT_EQ(*(*wieder)->ZellschluesselGeheimnis("neu"), erhalten[0]);
  }
}

// Reports for a week that arrive while the week is being released count
// wholly in the release or not at all: each device's contribution to the
// release is exactly one of its reports, and a report that comes after is
// taken without changing anything of the released week (its next week's
// counts are kept).
TEST_P(SpeicherTest, MeldungenWaehrendDerFreigabeZaehlenGanzOderGarNicht) {
  Auftrag();
  constexpr int kGeraete = 16;
  const std::string w = "2026-W22";
  Geraete("it", kGeraete);
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  // Report r (1 or 2) of device i: r * (i + 1) queries to both services,
  // the program of "code" found only in the second.
  auto bericht = [&](int i, int r) {
    const std::int64_t n = r * (i + 1);
    return Bericht("a1", kJetzt + r, {Dienst("chat", n, true, {{w, n}, {"2026-W23", n}}),
                                      Dienst("code", n, r == 2, {{w, n}})});
  };
  std::atomic<int> gespeichert{0};
  std::atomic<int> fehler{0};
  std::vector<std::thread> faeden;
  for (int i = 0; i < kGeraete; ++i) {
    faeden.emplace_back([&, i] {
      stelle::Speicher& stelle = i % 2 == 0 ? *s_ : **zweite;
      auto g = stelle.GeraetNachKennung("it-" + std::to_string(i));
      for (int r = 1; r <= 2; ++r) {
        auto a = g && *g ? stelle.NimmAn(**g, bericht(i, r), kJetzt) : Ergebnis<Annahme>(Fehlschlag("kein Gerät"));
        if (!a || *a != Annahme::Gespeichert) ++fehler;
        ++gespeichert;
      }
    });
  }
  stelle::Beitraege gesehen;
  std::atomic<int> rechnungen{0};
  Ergebnis<bool> frei = false;
  {
    // The release starts once a few reports are in, while the rest arrive.
    while (gespeichert.load() < kGeraete / 2) std::this_thread::yield();
    stelle::Freigabeschritt f{.Auftrag = "a1", .Zeitraum = w, .Wochen = {}, .Sammeln = "",
                              .Art = stelle::Abschluss::Befehl, .Jetzt = kJetzt, .Wer = "test",
                              .Protokoll = "Woche " + w + " freigegeben", .Regel = {}, .Haltung = {}};
    frei = s_->GibFrei(f, [&](const stelle::Beitraege& b, const stelle::Erfassungen&, const std::vector<stelle::Tabelle>&) {
      ++rechnungen;
      gesehen = b;
      return stelle::Tabelle{.Von = w, .Bis = w, .Flotte = {}, .Gruppen = {}};
    });
  }
  for (auto& t : faeden) t.join();
  ASSERT_TRUE(frei) << frei.error().Text();
  EXPECT_TRUE(*frei);
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(gespeichert.load(), 2 * kGeraete);
  EXPECT_GE(rechnungen.load(), 1);  // run again only when a transaction lost a race
  // Half the reports were stored before the release began: at least a
  // quarter of the devices are in it.
  EXPECT_GE(gesehen.size(), static_cast<std::size_t>(kGeraete / 4));
  for (const auto& [kennung, b] : gesehen) {
    const int i = std::stoi(kennung.substr(3));
    ASSERT_EQ(b.Dienste.size(), 2u) << kennung;
    const std::int64_t n = b.Dienste.at("chat").Anfragen;
    EXPECT_TRUE(n == i + 1 || n == 2 * (i + 1)) << kennung << ": " << n;
    const int r = n == i + 1 ? 1 : 2;
    EXPECT_EQ(b.Dienste.at("code").Anfragen, n) << kennung << ": halb aus der einen, halb aus der anderen Meldung";
    EXPECT_TRUE(b.Dienste.at("chat").Installiert);
    EXPECT_EQ(b.Dienste.at("code").Installiert, r == 2) << kennung;
  }
  // What came after the release is not kept for the released week; the
  // next week has every device's newest report.
  EXPECT_EQ(Zeilen("geraet_woche WHERE woche = '" + w + "'"), 0);
  auto offen = s_->OffeneBeitraege("a1");
  ASSERT_TRUE(offen) << offen.error().Text();
  EXPECT_FALSE(offen->contains(w));
  ASSERT_EQ(offen->at("2026-W23").size(), static_cast<std::size_t>(kGeraete));
  for (const auto& [kennung, b] : offen->at("2026-W23")) {
    EXPECT_EQ(b.Dienste.at("chat").Anfragen, 2 * (std::stoi(kennung.substr(3)) + 1)) << kennung;
  }
}

// A closed week is released exactly once, however many offices on one
// database try at the same moment; its per-device rows go in the same
// transaction, and reports that come later change nothing handed out.
TEST_P(SpeicherTest, WocheWirdGenauEinmalFreigegebenAuchVonZweiStellen) {
  Auftrag();
  Geraete("it", 6);
  Geraete("vertrieb", 6);
  const std::string w = "2026-W22";  // kJetzt's week, the job's first
  for (const std::string g : {"it", "vertrieb"}) {
    for (int i = 0; i < 6; ++i) {
      const std::string kennung = g + "-" + std::to_string(i);
      ASSERT_EQ(*s_->NimmAn(Geraet(kennung, "k-" + g, g),
                            Bericht("a1", kJetzt + i, {Dienst("chatgpt", 10 + i, i < 3, {{w, 10 + i}})}), kJetzt + i),
                Annahme::Gespeichert);
    }
  }
  auto offen = s_->OffeneBeitraege("a1");
  ASSERT_TRUE(offen) << offen.error().Text();
  ASSERT_EQ(offen->at(w).size(), 12u);
  EXPECT_EQ(offen->at(w).at("it-1").Dienste.at("chatgpt").Anfragen, 11);

  // Ten days on, the week is past its delay of three days.
  Zeit spaeter = kJetzt + 10 * kTag;
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  stelle::Einstellungen e;
  e.Schwelle = 3;
  e.DominanzP = 0;
  stelle::Stelle eins(*s_, e, [&] { return spaeter; });
  stelle::Stelle zwei(**zweite, e, [&] { return spaeter; });
  std::atomic<int> freigegeben{0};
  std::atomic<int> fehler{0};
  std::vector<std::thread> faeden;
  for (int i = 0; i < 6; ++i) {
    faeden.emplace_back([&, i] {
      auto r = (i % 2 == 0 ? eins : zwei).GibFaelligesFrei();
      if (!r) {
        ++fehler;
        return;
      }
      freigegeben += static_cast<int>(std::ranges::count(*r, w));
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(freigegeben.load(), 1);
  EXPECT_EQ(Zeilen("freigabe WHERE zeitraum = '" + w + "'"), 1);
  EXPECT_EQ(Zeilen("protokoll WHERE was LIKE 'Woche " + w + "%freigegeben%'"), 1);
  // The week's per-device values are gone from the database.
  EXPECT_EQ(Zeilen("geraet_woche WHERE woche = '" + w + "'"), 0);
  EXPECT_FALSE(s_->OffeneBeitraege("a1")->contains(w));

  auto vorher = eins.Freigaben("a1");
  ASSERT_TRUE(vorher) << vorher.error().Text();
  ASSERT_EQ(vorher->size(), 1u);
  const stelle::Tabelle& t = vorher->front().Zahlen;
  EXPECT_EQ(t.Flotte.Gemeldet, 12);
  EXPECT_EQ(t.Flotte.Dienste.at("chatgpt").Anfragen.Wert, 2 * (10 + 11 + 12 + 13 + 14 + 15));
  EXPECT_EQ(t.Gruppen.at("it").Dienste.at("chatgpt").Installiert.Wert, 3);
  EXPECT_EQ(vorher->front().FreigegebenUm, spaeter);
  // Its coverage came with it, once, and the capture rows went with the week.
  ASSERT_TRUE(t.Flotte.Erfassung);
  EXPECT_EQ(t.Flotte.Erfassung->Laufend, 12);
  EXPECT_EQ(Zeilen("geraet_woche_erfassung WHERE woche = '" + w + "'"), 0);

  // A late report for the released week: taken (the agent must not retry
  // for ever), but nothing of it is kept or handed out. One for the next
  // week is kept for that week.
  ASSERT_EQ(*s_->NimmAn(Geraet("it-0", "k-it", "it"),
                        Bericht("a1", spaeter, {Dienst("chatgpt", 1000, true, {{w, 500}, {"2026-W23", 490}})}),
                        spaeter),
            Annahme::Gespeichert);
  EXPECT_EQ(*eins.Freigaben("a1"), *vorher);
  EXPECT_EQ(Zeilen("geraet_woche WHERE woche = '" + w + "'"), 0);
  EXPECT_EQ(Zeilen("geraet_woche WHERE woche = '2026-W23'"), 1);
  EXPECT_TRUE(eins.GibFaelligesFrei()->empty());

  // The quarter gathers each device's weeks until it is released itself:
  // once its last week of the job (W26) is, and only then.
  EXPECT_EQ(Zeilen("geraet_zeitraum WHERE zeitraum = '2026-Q2'"), 12);
  spaeter = kJetzt + 40 * kTag;  // 2026-W27: W23 to W26 closed as well
  auto r = zwei.GibFaelligesFrei();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (std::vector<std::string>{"2026-W23", "2026-W24", "2026-W25", "2026-W26", "2026-Q2"}));
  EXPECT_TRUE(eins.GibFaelligesFrei()->empty());
  EXPECT_EQ(Zeilen("geraet_zeitraum"), 0);
  EXPECT_EQ(Zeilen("geraet_woche"), 0);
  auto alle = *eins.Freigaben("a1");
  ASSERT_EQ(alle.size(), 6u);
  const stelle::Freigabe& q = alle.back();
  EXPECT_EQ(q.Zeitraum, "2026-Q2");
  EXPECT_EQ((std::pair{q.Zahlen.Von, q.Zahlen.Bis}), (std::pair<std::string, std::string>{"2026-W22", "2026-W26"}));
  EXPECT_EQ(q.Zahlen.Flotte.Gemeldet, 12);
  // W23's sum rests on one device and is withheld, so the quarter's,
  // which would give it back, is withheld too.
  EXPECT_FALSE(q.Zahlen.Flotte.Dienste.at("chatgpt").Anfragen.Wert);
  EXPECT_NE(q.Zahlen.Flotte.Dienste.at("chatgpt").Anfragen.Warum, stelle::Grund::Gezeigt);

  // The released row is never changed, not even by hand.
  auto v = Direkt();
  v->Beginne(Verbindung::Art::Schreiben);
  EXPECT_THROW(v->Frage("UPDATE freigabe SET tabelle = '{}'", {}), SpeicherAusnahme);
  v->Verwirf();
}

TEST_P(SpeicherTest, HaltungJeOffenerWocheBisZurFreigabeUndEinmalFreigegeben) {
  const std::string liste =
      R"({"version":"1","fingerabdruck":"fh","dienste":[{"id":"copilot","name":"Copilot","domains":["c.example"],)"
      R"("erweiterungen":["abcdefghijklmnopabcdefghijklmnop"]}],"richtlinien":[{"id":"recall","name":"Recall",)"
      R"("schluessel":"HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI","wert":"AllowRecallEnablement",)"
      R"("an":["1"],"aus":["0"],"bedeutung":"","quelle":""}]})";
  ASSERT_TRUE(*s_->LegeListeAn({.Fingerabdruck = "fh", .Version = "1", .Json = liste, .Dienste = 1, .Geladen = kJetzt}));
  ASSERT_TRUE(*s_->StarteAuftrag(Auf("a1", "fh", {}, kJetzt)));
  Geraete("it", 7);
  Geraete("vertrieb", 6);
  const std::string w = "2026-W22";
  // As the intake leaves it: each policy's state, read as the list says.
  auto bericht = [&](Zeit stand, std::optional<std::string> recall, bool erweiterung) {
    Meldung m = Bericht("a1", stand, {Dienst("copilot", 0, false)});
    m.Dienste[0].Erweiterung = erweiterung;
    m.Richtlinien.emplace();
    (*m.Richtlinien)["recall"] =
        recall ? std::optional(zaehler::Richtlinienwert{.Zahl = {}, .Text = *recall}) : std::nullopt;
    return m;
  };
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Nimm("it-" + std::to_string(i), bericht(kJetzt + 10, i < 3 ? "an" : "aus", i < 2)), Annahme::Gespeichert);
    ASSERT_EQ(Nimm("vertrieb-" + std::to_string(i), bericht(kJetzt + 10, std::nullopt, i < 3)), Annahme::Gespeichert);
  }
  // An agent that says nothing about posture: no row, but a reporting
  // device for the extensions.
  ASSERT_EQ(Nimm("it-6", Bericht("a1", kJetzt + 10, {Dienst("copilot", 0, false)})), Annahme::Gespeichert);
  // The newest report of the week wins whole.
  ASSERT_EQ(Nimm("it-0", bericht(kJetzt + 20, "aus", false)), Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche_haltung WHERE woche = '" + w + "'"), 12);
  // 5 with the extension at first; it-0's newest report has none.
  EXPECT_EQ(Zeilen("geraet_woche_haltung WHERE werte LIKE '%\"copilot\"%'"), 4);

  Zeit spaeter = kJetzt + 10 * kTag;
  auto zweite = Oeffne(adresse_);
  ASSERT_TRUE(zweite) << zweite.error().Text();
  stelle::Einstellungen e;
  e.Schwelle = 2;
  e.DominanzP = 0;
  stelle::Stelle eins(*s_, e, [&] { return spaeter; });
  stelle::Stelle zwei(**zweite, e, [&] { return spaeter; });
  std::thread neben([&] { ASSERT_TRUE(zwei.GibFaelligesFrei()); });
  ASSERT_TRUE(eins.GibFaelligesFrei());
  neben.join();
  EXPECT_EQ(Zeilen("freigabe_haltung WHERE zeitraum = '" + w + "'"), 1);
  EXPECT_EQ(Zeilen("geraet_woche_haltung"), 0) << "die Werte je Gerät gehen mit der Freigabe";

  auto vorher = eins.Freigaben("a1");
  ASSERT_TRUE(vorher) << vorher.error().Text();
  ASSERT_EQ(vorher->size(), 1u);
  ASSERT_TRUE(vorher->front().Haltung);
  const stelle::Haltungstabelle& h = *vorher->front().Haltung;
  const stelle::Partei& it = h.Richtlinien.Gruppen.at("it");
  EXPECT_EQ(it.Gemeldet, 6);
  EXPECT_EQ(it.Dienste.size(), 3u);
  EXPECT_EQ(h.Richtlinien.Flotte.Gemeldet, 12);
  EXPECT_EQ(h.Erweiterungen.Flotte.Gemeldet, 13);
  // Released as 4 with its cell key's deviation.
  const auto& mitErweiterung = h.Erweiterungen.Flotte.Dienste.at("copilot").Installiert.Wert;
  ASSERT_TRUE(mitErweiterung);
  EXPECT_LE(std::abs(*mitErweiterung - 4), 2);

  // A late report for the released week keeps nothing and changes nothing;
  // one of the next week gets that week's row.
  ASSERT_EQ(Nimm("it-1", bericht(spaeter - 9 * kTag, "an", true), spaeter), Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche_haltung"), 0);
  ASSERT_EQ(Nimm("it-1", bericht(spaeter, "an", true), spaeter), Annahme::Gespeichert);
  EXPECT_EQ(Zeilen("geraet_woche_haltung WHERE woche = '2026-W23'"), 1);
  EXPECT_EQ(*eins.Freigaben("a1"), *vorher);

  auto v = Direkt();
  v->Beginne(Verbindung::Art::Schreiben);
  EXPECT_THROW(v->Frage("UPDATE freigabe_haltung SET tabelle = '{}'", {}), SpeicherAusnahme);
  v->Verwirf();
}

// -------------------------------------------------------------- faults

TEST(SpeicherSqlite, SchreibendeTransaktionenSyncenDasLogAbDerErsten) {
  // Keys, users, jobs and the audit log commit with synchronous=FULL, also
  // as the first transaction of a new connection (the command line's only
  // one); reports and "seen" times commit with NORMAL.
  const std::string pfad = (FrischerOrdner("sync") / "stelle.db").string();
  ASSERT_TRUE(Oeffne(pfad));
  struct Fall {
    const char* was;
    std::vector<Verbindung::Art> arten;
    std::string erwartet;  // PRAGMA synchronous: 1 NORMAL, 2 FULL
  };
  using A = Verbindung::Art;
  for (const Fall& f : {Fall{"erste Transaktion dauerhaft", {A::Schreiben}, "2"},
                        Fall{"erste ersetzbar", {A::Ersetzbar}, "1"},
                        Fall{"dauerhaft nach ersetzbar", {A::Ersetzbar, A::Schreiben}, "2"},
                        Fall{"ersetzbar nach dauerhaft", {A::Schreiben, A::Ersetzbar}, "1"}}) {
    auto v = OeffneSqlite(pfad);
    std::string gesehen;
    for (A art : f.arten) {
      v->Beginne(art);
      gesehen = v->Frage("PRAGMA synchronous", {}).zeilen.at(0).Text(0);
      v->Bestaetige();
    }
    EXPECT_EQ(gesehen, f.erwartet) << f.was;
  }
}

TEST(SpeicherFehler, EinFehlerDesProgrammsIstKeinAusfallDesSpeichers) {
  const std::string pfad = (FrischerOrdner("intern") / "stelle.db").string();
  Motor m([pfad] { return OeffneSqlite(pfad); }, 2);
  struct Fall {
    const char* was;
    std::function<void()> wirf;
    const Fehler* erwartet;
  };
  for (const Fall& f : {
           Fall{"Ausfall der Datenbank", [] { throw SpeicherAusnahme("Platte voll"); }, &stelle::ErrSpeicher},
           Fall{"Bereichsfehler", [] { (void)std::vector<int>{}.at(3); }, &stelle::ErrIntern},
           Fall{"Logikfehler", [] { throw std::logic_error("kaputt"); }, &stelle::ErrIntern},
           Fall{"keine std::exception", [] { throw 7; }, &stelle::ErrIntern},
       }) {
    auto r = m.Tu(true, [&](Verbindung&) { f.wirf(); });
    ASSERT_FALSE(r) << f.was;
    EXPECT_TRUE(r.error().Ist(*f.erwartet)) << f.was << ": " << r.error().Text();
    EXPECT_FALSE(r.error().Ist(f.erwartet == &stelle::ErrIntern ? stelle::ErrSpeicher : stelle::ErrIntern)) << f.was;
  }
  // The connection went back to the pool with its transaction rolled back
  // and its write lock released.
  auto r = m.Tu(true, [](Verbindung& v) { return v.Frage("SELECT 1", {}).zeilen.size(); });
  ASSERT_TRUE(r) << r.error().Text();
}


TEST(SpeicherFehler, PostgresGestopptGibtErrSpeicherUndDanachGehtEsOhneNeuesOeffnenWeiter) {
  // A server of its own: stopping the shared one would break other tests.
  const fs::path ordner = FrischerOrdner("pg-eigen");
  const std::string skript = TROVIK_POSTGRES_SKRIPT;
  ASSERT_EQ(std::system((skript + " start " + ordner.string()).c_str()), 0);
  struct Stopp {
    std::string befehl;
    ~Stopp() { (void)std::system(befehl.c_str()); }
  } stopp{skript + " stopp " + ordner.string()};
  setenv("TROVIK_POSTGRESQL_URI_DATEI", (ordner / "uri").c_str(), 1);
  auto uri = test::FrischePostgres();
  unsetenv("TROVIK_POSTGRESQL_URI_DATEI");
  ASSERT_TRUE(uri) << uri.error().Text();
  auto s = Oeffne(*uri);
  ASSERT_TRUE(s) << s.error().Text();
  auto& sp = **s;
  ASSERT_TRUE(sp.Protokolliere(kJetzt, "kommandozeile", "eins"));

  ASSERT_EQ(std::system((skript + " halt " + ordner.string()).c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    auto r = sp.Protokolliere(kJetzt, "kommandozeile", "verloren");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Ist(stelle::ErrSpeicher)) << r.error().Text();
    EXPECT_FALSE(sp.Protokoll(10));
  }
  auto zu = Oeffne(*uri);
  ASSERT_FALSE(zu);
  EXPECT_TRUE(zu.error().Ist(stelle::ErrSpeicher));

  ASSERT_EQ(std::system((skript + " weiter " + ordner.string()).c_str()), 0);
  ASSERT_TRUE(sp.Protokolliere(kJetzt, "kommandozeile", "zwei"));
  auto p = sp.Protokoll(10);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->size(), 2u);
}

TEST(SpeicherFehler, SqliteGesperrtLaengerAlsDieWartezeitGibtErrSpeicher) {
  // Another process (an administrator's command) holds the write lock for
  // longer than the storage waits: the request fails instead of hanging.
  const std::string pfad = (FrischerOrdner("gesperrt") / "stelle.db").string();
  auto s = Oeffne(pfad);
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE((*s)->LegeSchluesselAn(Schluessel("k-1", "it")));
  ASSERT_TRUE(*(*s)->MeldeAn(Geraet("g1", "k-1", "it"), kJetzt));
  auto fremd = OeffneSqlite(pfad);
  fremd->Beginne(Verbindung::Art::Schreiben);
  auto r = (*s)->Protokolliere(kJetzt, "kommandozeile", "wartet");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Ist(stelle::ErrSpeicher)) << r.error().Text();
  EXPECT_TRUE((*s)->Protokoll(1)) << "Lesen geht neben dem Schreiber weiter";
  // A device seen a moment ago changes nothing, so it needs no write lock.
  auto gesehen = (*s)->Gesehen("g1", kJetzt + 10);
  EXPECT_TRUE(gesehen) << gesehen.error().Text();
  fremd->Verwirf();
  EXPECT_TRUE((*s)->Protokolliere(kJetzt, "kommandozeile", "danach"));
}

TEST(SpeicherFehler, SqliteAufVollemDateisystemGibtErrSpeicherUndDientWiederSobaldPlatzFreiIst) {
  if (geteuid() != 0) GTEST_SKIP() << "ein kleines tmpfs einzuhängen braucht root";
  const fs::path ordner = FrischerOrdner("voll");
  if (mount("tmpfs", ordner.c_str(), "tmpfs", 0, "size=1024k") != 0) {
    GTEST_SKIP() << "tmpfs lässt sich hier nicht einhängen: " << std::strerror(errno);
  }
  struct Aushaengen {
    fs::path p;
    ~Aushaengen() { umount2(p.c_str(), MNT_DETACH); }
  } aushaengen{ordner};
  // Another program's file takes part of the space and is removed later,
  // as an administrator frees space: enough for a checkpoint of the log,
  // which still holds the whole schema written at the first start.
  const fs::path ballast = ordner / "ballast";
  {
    std::ofstream aus(ballast, std::ios::binary);
    const std::string block(432 * 1024, 'b');
    aus.write(block.data(), static_cast<std::streamsize>(block.size()));
    ASSERT_TRUE(aus.flush()) << "Ballast nicht geschrieben";
  }
  const std::string pfad = (ordner / "stelle.db").string();
  std::int64_t geschrieben = 0;
  {
    auto s = Oeffne(pfad);
    ASSERT_TRUE(s) << s.error().Text();
    const std::string was(2000, 'x');
    Ergebnis<void> r;
    for (int i = 0; i < 10000 && (r = (*s)->Protokolliere(kJetzt, "kommandozeile", was)); ++i) ++geschrieben;
    ASSERT_FALSE(r) << "das Dateisystem wurde nie voll";
    EXPECT_TRUE(r.error().Ist(stelle::ErrSpeicher)) << r.error().Text();
    EXPECT_GT(geschrieben, 0);
    // Still answers what it has.
    auto p = (*s)->Protokoll(1);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_FALSE((*s)->Protokolliere(kJetzt, "kommandozeile", was)) << "noch immer voll";

    // Space freed: the same storage writes again, and goes on writing
    // (the log does not keep what was checkpointed).
    fs::remove(ballast);
    for (int i = 0; i < 40; ++i) {
      r = (*s)->Protokolliere(kJetzt, "kommandozeile", was);
      ASSERT_TRUE(r) << "nach " << i << " Einträgen: " << r.error().Text();
      ++geschrieben;
    }
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(pfad.c_str(), &db), SQLITE_OK);
  auto frage = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW) << sqlite3_errmsg(db);
    std::string aus = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return aus;
  };
  EXPECT_EQ(frage("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(frage("SELECT count(*) FROM protokoll"), std::to_string(geschrieben));
  sqlite3_close(db);
}

}  // namespace
}  // namespace trovik::speicher
