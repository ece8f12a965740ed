// The agent without an agent office to talk to: start, due times, back-off,
// error recording, restore, capture supervision and counting, survey,
// saving, status file and stop. Its address points at a closed port, so any
// request that a step makes fails with a transport error.
#include "agent/lauf/agent.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "agent/lauf/status.h"
#include "einblick.h"
#include "testerfassung.h"
#include "testhilfe.h"

namespace trovik::agent {
namespace {

using namespace std::chrono_literals;
using hilfe::Aufzeichnung;
using hilfe::Existiert;
using hilfe::LiesStatus;
using hilfe::SchreibeDatei;

constexpr std::string_view kStart = "trovik 0.1.0 (test) gestartet, Erfassung: Testerfassung";

class AgentOhneStelle : public ::testing::Test {
 protected:
  void SetUp() override {
    agent.Pfade.Ordner = ordner.Text();
    agent.Plattform = "test";
    agent.Version = "0.1.0";
    agent.Erfassung = quelle;
    agent.Log = log.Log();
  }

  void Konfiguriere(std::string token = "tok", std::string schluessel = "") {
    konfig::Konfig k;
    k.URL = "https://127.0.0.1:9";
    k.Token = std::move(token);
    k.Schluessel = std::move(schluessel);
    ASSERT_TRUE(konfig::Speichere(agent.Pfade, k));
  }

  // The files of a job that was active at the last stop.
  void LegeZwischenstandAn(std::string_view auftrag = "J1") {
    auto z = zaehler::Zaehler::Neu(std::string(auftrag), std::chrono::system_clock::now());
    z.Treffer("chat", "Chat", std::chrono::system_clock::now());
    z.Gelesene(std::chrono::system_clock::now());
    ASSERT_TRUE(z.Speichere(agent.Pfade.Zustand()));
    SchreibeDatei(agent.Pfade.Liste(), hilfe::kListe);
  }

  void Starte() { ASSERT_TRUE(Einblick::Starte(agent, kontext)); }

  // Only the capture is due at the next steps; every task that would talk
  // to the agent office or touch files waits an hour.
  void NurErfassung() {
    const auto spaeter = Uhr::now() + 1h;
    for (auto k : {kAuftrag, kProgramme, kSpeichern, kMelden}) Einblick::SetzeFaellig(agent, k, spaeter);
  }

  Bild Sieh() { return Einblick::Sieh(agent); }

  Kontext kontext;
  hilfe::Ordner ordner;
  std::shared_ptr<TestErfassung> quelle = std::make_shared<TestErfassung>();
  Aufzeichnung log;
  Agent agent;  // last: goes first, before the source and the log it uses
};

// ------------------------------------------------------------------ start

TEST_F(AgentOhneStelle, StartFehlerKommenUnveraendertZurueck) {
  struct Fall {
    std::string_view name;
    std::optional<std::string> konfig;  // none: no konfig.json at all
  } faelle[] = {
      {"no configuration", std::nullopt},
      {"not JSON", "{"},
      {"plain http without permission", R"({"url":"http://127.0.0.1:9","token":"t"})"},
      {"address with a query", R"({"url":"https://127.0.0.1:9/?a=b","token":"t"})"},
  };
  for (const auto& f : faelle) {
    hilfe::Ordner eigener;
    Agent a;
    a.Pfade.Ordner = eigener.Text();
    a.Erfassung = quelle;
    a.Log = log.Log();
    if (f.konfig) SchreibeDatei(a.Pfade.Konfig(), *f.konfig);

    auto ergebnis = a.Lauf(kontext);
    ASSERT_FALSE(ergebnis) << f.name;
    // The error of the failing check itself, not wrapped.
    auto geladen = konfig::Lade(a.Pfade);
    const std::string erwartet =
        geladen ? melder::PruefeURL(geladen->URL, geladen->HTTPErlaubt).error().Text() : geladen.error().Text();
    EXPECT_EQ(ergebnis.error().Text(), erwartet) << f.name;
    EXPECT_FALSE(Existiert(a.Pfade.Status())) << f.name;
  }
  EXPECT_TRUE(log.Zeilen().empty());
}

TEST_F(AgentOhneStelle, StartMeldetSichUndLegtNurDieErsteMeldungFest) {
  Konfiguriere();
  const auto vor = Uhr::now();
  Starte();
  const auto nach = Uhr::now();
  EXPECT_EQ(log.Zeilen(), std::vector<std::string>{std::string(kStart)});
  const auto melden = Einblick::Faellig(agent, kMelden);
  EXPECT_GE(melden, vor + 30s);
  EXPECT_LE(melden, nach + 90s);
  for (auto k : {kAuftrag, kErfassung, kProgramme, kSpeichern}) {
    EXPECT_FALSE(Einblick::HatFaellig(agent, k)) << k;
    EXPECT_TRUE(Einblick::IstFaellig(agent, k, Uhr::now())) << k;
  }
  EXPECT_FALSE(Existiert(agent.Pfade.Status())) << "not written before the first step";
}

// The first report falls anywhere from 30 to 90 seconds after the start: of
// many starts some land in the first and some in the last five seconds, so
// a narrower window (30 to 60 s, say) fails. Each end is missed by chance
// with a probability of (11/12)^400, below 1e-15.
TEST_F(AgentOhneStelle, ErsteMeldungStreutUeberDreissigBisNeunzigSekunden) {
  Konfiguriere();
  bool frueh = false, spaet = false;
  for (int i = 0; i < 400; ++i) {
    const auto vor = Uhr::now();
    Starte();
    const auto nach = Uhr::now();
    const auto melden = Einblick::Faellig(agent, kMelden);
    ASSERT_GE(melden, vor + 30s) << i;
    ASSERT_LE(melden, nach + 90s) << i;
    frueh = frueh || melden <= vor + 35s;
    spaet = spaet || melden >= nach + 85s;
  }
  EXPECT_TRUE(frueh) << "no first report due in the first five seconds of the window";
  EXPECT_TRUE(spaet) << "no first report due in the last five seconds of the window";
}

TEST_F(AgentOhneStelle, ZufallIstVomSystemGesaetUndSchliesstBeideEndenEin) {
  Agent anderer;
  std::vector<Dauer> a, b;
  for (int i = 0; i < 4; ++i) {
    a.push_back(Einblick::Zufall(agent, 1h));
    b.push_back(Einblick::Zufall(anderer, 1h));
  }
  EXPECT_NE(a, b) << "two agents draw the same sequence: a fixed seed?";

  bool null = false, eins = false;
  for (int i = 0; i < 200; ++i) {
    const Dauer r = Einblick::Zufall(agent, Dauer(1));
    ASSERT_TRUE(r == Dauer(0) || r == Dauer(1));
    (r == Dauer(0) ? null : eins) = true;
  }
  EXPECT_TRUE(null && eins);
  EXPECT_EQ(Einblick::Zufall(agent, Dauer::zero()), Dauer::zero());
}

TEST_F(AgentOhneStelle, IstFaelligAbDemFaelligkeitszeitpunkt) {
  Konfiguriere();
  Starte();
  const auto t = Uhr::now();
  Einblick::SetzeFaellig(agent, kSpeichern, t);
  EXPECT_TRUE(Einblick::IstFaellig(agent, kSpeichern, t));
  EXPECT_TRUE(Einblick::IstFaellig(agent, kSpeichern, t + 1ns));
  EXPECT_FALSE(Einblick::IstFaellig(agent, kSpeichern, t - 1ns));
  Einblick::SetzeFaellig(agent, kSpeichern, kNie);
  EXPECT_TRUE(Einblick::IstFaellig(agent, kSpeichern, t));
}

// --------------------------------------------------------------- back-off

TEST_F(AgentOhneStelle, RueckzugWaechstMitJederAblehnungBisSieben) {
  Konfiguriere();
  for (std::int64_t vorher = 0; vorher <= 7; ++vorher) {  // 7 stays 7
    Einblick::SetzeAblehnungen(agent, vorher);
    const auto vor = Uhr::now();
    Einblick::Schlafe(agent);
    const auto nach = Uhr::now();
    const Bild b = Sieh();
    const std::int64_t erwartet = std::min<std::int64_t>(vorher + 1, 7);
    EXPECT_EQ(b.ablehnungen, erwartet);
    const Dauer d = 24h * erwartet / 2;  // 12 h per rejection, at most 84 h
    EXPECT_GE(b.schlaeftBis, vor + d) << vorher;
    EXPECT_LE(b.schlaeftBis, nach + 2 * d) << vorher;
  }
}

TEST_F(AgentOhneStelle, RueckzugBeendetDenAuftrag) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  Einblick::Schlafe(agent);
  const Bild b = Sieh();
  EXPECT_FALSE(b.zaehler);
  EXPECT_FALSE(b.abgleich);
  EXPECT_FALSE(b.auftragAktiv);
  EXPECT_FALSE(b.erfLaeuft);
  EXPECT_EQ(b.listeFP, "");
  EXPECT_FALSE(Existiert(agent.Pfade.Zustand()));
  EXPECT_FALSE(Existiert(agent.Pfade.Liste()));
  EXPECT_EQ(Einblick::Faellig(agent, kErfassung), kNie);
}

TEST_F(AgentOhneStelle, WaehrendDesSchlafsNurDieStatusdatei) {
  Konfiguriere("", "schluessel");  // not enrolled: a working step would try to enrol
  Starte();
  Einblick::SetzeSchlaeftBis(agent, Uhr::now() + 1h);
  Einblick::Schritt(agent, kontext);
  EXPECT_EQ(Sieh().letzterFehl, "");
  auto s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Angemeldet);

  // Once the time has passed the loop works again; a transport error during
  // enrolment is only recorded and does not lead to a new back-off.
  const auto vorbei = Uhr::now() - 1s;
  Einblick::SetzeSchlaeftBis(agent, vorbei);
  Einblick::Schritt(agent, kontext);
  const Bild b = Sieh();
  EXPECT_TRUE(b.letzterFehl.starts_with("Anmeldung: POST /agent/anmelden: ")) << b.letzterFehl;
  EXPECT_EQ(b.schlaeftBis, vorbei);
  EXPECT_EQ(b.ablehnungen, 0);
  EXPECT_EQ(b.schluessel, "schluessel");
}

// ------------------------------------------------------- error recording

TEST_F(AgentOhneStelle, FehlerWirdMitPhraseFestgehaltenUndProtokolliert) {
  Konfiguriere();
  Starte();
  const Fehler ursache("Datei fehlt");
  Einblick::Fehler(agent, "KI-Liste speichern", Fehler::Wickle("schreiben", ursache));
  EXPECT_EQ(Sieh().letzterFehl, "KI-Liste speichern: schreiben: Datei fehlt");
  EXPECT_EQ(log.Zeilen().back(), "KI-Liste speichern: schreiben: Datei fehlt");
}

TEST_F(AgentOhneStelle, AuftragsabrufMitTransportfehlerOhneRueckzug) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  const auto vor = Uhr::now();
  Einblick::SetzeFaellig(agent, kMelden, vor + 1h);
  Einblick::Schritt(agent, kontext);
  Einblick::Schritt(agent, kontext);  // the poll is not due again
  const Bild b = Sieh();
  EXPECT_TRUE(b.letzterFehl.starts_with("Auftrag: GET /agent/auftrag: ")) << b.letzterFehl;
  EXPECT_EQ(b.schlaeftBis, kNie);
  EXPECT_TRUE(b.auftragAktiv) << "the restored job goes on";
  EXPECT_EQ(log.MitAnfang("Auftrag: "), 1);
  EXPECT_GE(Einblick::Faellig(agent, kAuftrag), vor + 5min);
  EXPECT_LE(Einblick::Faellig(agent, kAuftrag), Uhr::now() + 5min);
}

// --------------------------------------------------------------- restore

TEST_F(AgentOhneStelle, ZwischenstandNurMitBeidenDateien) {
  const std::string zustand =
      R"({"auftrag":"J1","seit":100,"bis":200,"gelesen":5,"dienste":{"chat":{"name":"Chat","anfragen":2,"wochen":{"2024-W07":2}}},"installiert":{}})";
  struct Fall {
    std::string_view name;
    std::optional<std::string> zustand, liste;
    bool wiederhergestellt;
  } faelle[] = {
      {"both files", zustand, std::string(hilfe::kListe), true},
      {"counters only", zustand, std::nullopt, false},
      {"list only", std::nullopt, std::string(hilfe::kListe), false},
      {"counters without a job", R"({"gelesen":5})", std::string(hilfe::kListe), false},
      {"counters not JSON", "{", std::string(hilfe::kListe), false},
      {"list not JSON", zustand, "[", false},
      {"list without services", zustand, R"({"version":"1","fingerabdruck":"F","dienste":[]})", false},
      {"list of the wrong kind", zustand, R"({"dienste":"viele"})", false},
  };
  for (const auto& f : faelle) {
    hilfe::Ordner eigener;
    Agent a;
    a.Pfade.Ordner = eigener.Text();
    if (f.zustand) SchreibeDatei(a.Pfade.Zustand(), *f.zustand);
    if (f.liste) SchreibeDatei(a.Pfade.Liste(), *f.liste);
    Einblick::LadeZwischenstand(a);
    const Bild b = Einblick::Sieh(a);
    EXPECT_EQ(b.auftragAktiv, f.wiederhergestellt) << f.name;
    EXPECT_EQ(b.abgleich, f.wiederhergestellt) << f.name;
    EXPECT_EQ(b.zaehler.has_value(), f.wiederhergestellt) << f.name;
    if (f.wiederhergestellt) {
      EXPECT_EQ(b.zaehler->Auftrag, "J1");
      EXPECT_EQ(b.zaehler->Gelesen, 5);
      EXPECT_EQ(b.zaehler->Seit, 100);
      EXPECT_EQ(b.listeFP, "F1");
    } else {
      EXPECT_EQ(b.listeFP, "") << f.name;
    }
    // Nothing restored or not: both files stay as they were.
    EXPECT_EQ(LiesDatei(a.Pfade.Zustand()), f.zustand) << f.name;
    EXPECT_EQ(LiesDatei(a.Pfade.Liste()), f.liste) << f.name;
  }
}

// ---------------------------------------------------- capture supervision

TEST_F(AgentOhneStelle, ErfassungStartetEinmalUndBleibtFaellig) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  const auto vor = Uhr::now();
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  EXPECT_GE(Einblick::Faellig(agent, kErfassung), vor + 5min);
  EXPECT_TRUE(Sieh().dnsAktiv);

  // A start that finds the capture running does not advance the due time:
  // the task stays due and is tried at every step.
  Einblick::SetzeFaellig(agent, kErfassung, kNie);
  Einblick::Schritt(agent, kontext);
  Einblick::Schritt(agent, kontext);
  EXPECT_EQ(quelle->Starts(), 1);
  EXPECT_EQ(Einblick::Faellig(agent, kErfassung), kNie);
  EXPECT_FALSE(Einblick::StarteErfassung(agent, kontext));

  auto s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->DNSErfassung);
  EXPECT_EQ(s->ErfassungArt, "Testerfassung");
}

TEST_F(AgentOhneStelle, ErfassungDieSofortScheitertAlleFuenfMinuten) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  quelle->StartScheitert("Sitzung starten: Zugriff verweigert");
  for (int runde = 1; runde <= 2; ++runde) {
    Einblick::Schritt(agent, kontext);
    ASSERT_TRUE(log.WarteAuf("DNS-Erfassung: Sitzung starten: Zugriff verweigert", runde));
    // Not before its five minutes are up, however many steps come.
    Einblick::Schritt(agent, kontext);
    EXPECT_EQ(quelle->Starts(), runde);
    const Bild b = Sieh();
    EXPECT_FALSE(b.dnsAktiv);
    EXPECT_FALSE(b.erfLaeuft);
    EXPECT_EQ(b.erfFehl, "Sitzung starten: Zugriff verweigert");
    EXPECT_EQ(b.letzterFehl, "") << "capture errors stay out of the last error";
    auto s = LiesStatus(agent.Pfade.Status());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->DNSErfassung);
    EXPECT_EQ(s->ErfassungFehl, "Sitzung starten: Zugriff verweigert");
    EXPECT_EQ(s->LetzterFehler, "");
    Einblick::SetzeFaellig(agent, kErfassung, Uhr::now());  // five minutes later
  }
}

// A capture that keeps failing at once waits twice as long before each new
// try, up to an hour; a stop begins the doubling anew.
TEST_F(AgentOhneStelle, ErfassungDieImmerWiederScheitertWartetImmerLaenger) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  quelle->StartScheitert("keine freie Trace-Sitzung");
  const Dauer fuenf = std::chrono::minutes(5);
  const Dauer erwartet[] = {fuenf, 2 * fuenf, 4 * fuenf, 8 * fuenf, std::chrono::hours(1),
                            std::chrono::hours(1)};
  int runde = 0;
  for (const Dauer d : erwartet) {
    SCOPED_TRACE(++runde);
    const Uhr::time_point vorher = Uhr::now();
    Einblick::Schritt(agent, kontext);
    ASSERT_TRUE(log.WarteAuf("DNS-Erfassung: keine freie Trace-Sitzung", runde));
    quelle->WarteBisLaeuft(false);
    const Uhr::time_point faellig = Einblick::Faellig(agent, kErfassung);
    EXPECT_GE(faellig, vorher + d);
    EXPECT_LE(faellig, Uhr::now() + d);
    Einblick::SetzeFaellig(agent, kErfassung, Uhr::now());  // that much later
  }
  // After a stop (the job ended) the next capture comes at once and the
  // interval is back to its start.
  Einblick::StoppeErfassung(agent);
  const Uhr::time_point vorher = Uhr::now();
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung: keine freie Trace-Sitzung", runde + 1));
  EXPECT_LE(Einblick::Faellig(agent, kErfassung), Uhr::now() + fuenf);
  EXPECT_GE(Einblick::Faellig(agent, kErfassung), vorher + fuenf);
}

TEST(Bestaetigung, Urteile) {
  using std::chrono::system_clock;
  const Uhr::time_point t0 = Uhr::now();
  const system_clock::time_point w0 = system_clock::now();
  const auto s = [](int n) { return std::chrono::seconds(n); };
  const Bestaetigung offen{};
  const Bestaetigung bestaetigt{Pruefung::Bestaetigt, w0 - s(300), std::nullopt};
  const Bestaetigung blind{Pruefung::Unbestaetigt, w0 - s(900), w0 - s(600)};
  const Bestaetigung nichtPruefbar{Pruefung::NichtPruefbar, std::nullopt, std::nullopt};
  struct Fall {
    const char* name;
    Bestaetigung bisher;
    std::optional<Uhr::time_point> gesehen;
    bool gleicherLauf;
    Bestaetigung erwartet;
  };
  const Fall faelle[] = {
      {"gesehen nach dem Beginn", offen, t0 + s(1), true, {Pruefung::Bestaetigt, w0 + s(1), std::nullopt}},
      {"gesehen genau beim Beginn", offen, t0, true, {Pruefung::Bestaetigt, w0 + s(1), std::nullopt}},
      {"nie gesehen", offen, std::nullopt, true, {Pruefung::Unbestaetigt, std::nullopt, w0}},
      {"nur vor dem Beginn gesehen", bestaetigt, t0 - s(1), true,
       {Pruefung::Unbestaetigt, w0 - s(300), w0}},
      {"wieder blind: seit dem ersten Mal", blind, std::nullopt, true, blind},
      {"wieder gesehen", blind, t0 + s(1), true, {Pruefung::Bestaetigt, w0 + s(1), std::nullopt}},
      {"Erfassung neu gestartet: kein Urteil", bestaetigt, std::nullopt, false, bestaetigt},
      {"nicht prüfbar bleibt", nichtPruefbar, t0 + s(1), true, nichtPruefbar},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const Bestaetigung b = Urteile(f.bisher, t0, w0, f.gesehen, w0 + s(1), f.gleicherLauf);
    EXPECT_EQ(b.stand, f.erwartet.stand);
    EXPECT_EQ(b.zuletzt, f.erwartet.zuletzt);
    EXPECT_EQ(b.blindSeit, f.erwartet.blindSeit);
  }
  EXPECT_EQ(PruefungText(Pruefung::Offen), "");
  EXPECT_EQ(PruefungText(Pruefung::Bestaetigt), "bestätigt");
  EXPECT_EQ(PruefungText(Pruefung::Unbestaetigt), "Erfassung sieht die eigene Anfrage nicht");
  EXPECT_EQ(PruefungText(Pruefung::NichtPruefbar), "nicht prüfbar");
}

TEST_F(AgentOhneStelle, ErfassungDieSpaeterScheitertWirdNeuGestartet) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  quelle->Scheitere("Ereignisse verloren");
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung: Ereignisse verloren"));
  quelle->WarteBisLaeuft(false);
  Bild b = Sieh();
  EXPECT_FALSE(b.dnsAktiv);
  EXPECT_EQ(b.erfFehl, "Ereignisse verloren");

  // It had run for more than its five minutes: the next step restarts it,
  // and once it runs again the error is gone.
  Einblick::SetzeFaellig(agent, kErfassung, Uhr::now());
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft", 2));
  b = Sieh();
  EXPECT_TRUE(b.dnsAktiv);
  EXPECT_EQ(b.erfFehl, "");
  EXPECT_EQ(quelle->Starts(), 2);
}

TEST_F(AgentOhneStelle, VerloreneEreignisseWerdenEinmalGemeldet) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  const std::string ohne = *LiesDatei(agent.Pfade.Status());
  EXPECT_EQ(ohne.find("verloren"), std::string::npos) << "no member while nothing was lost";

  // Each reading on the status schedule; a line only when the count grew,
  // with what was lost since the last one; the file holds the whole count.
  // Buffers are counted and logged apart from events.
  struct Fall {
    std::uint64_t gelesen, pufferGelesen;
    std::int64_t imStatus, pufferImStatus;
    std::vector<std::string> neueZeilen;
  } faelle[] = {
      {0, 0, 0, 0, {}},
      {3, 0, 3, 0, {"DNS-Erfassung: 3 Ereignisse verloren"}},
      {3, 0, 3, 0, {}},
      {2, 0, 3, 0, {}},  // a smaller reading is no news
      {10, 0, 10, 0, {"DNS-Erfassung: 7 Ereignisse verloren"}},
      {10, 4, 10, 4, {"DNS-Erfassung: 4 Puffer verloren"}},
      {11, 6, 11, 6, {"DNS-Erfassung: 1 Ereignisse verloren", "DNS-Erfassung: 2 Puffer verloren"}},
      {11, 5, 11, 6, {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::to_string(f.gelesen) + "/" + std::to_string(f.pufferGelesen));
    const std::size_t vorher = log.Zeilen().size();
    quelle->SetzeVerloren(f.gelesen, f.pufferGelesen);
    Einblick::Schritt(agent, kontext);
    const auto zeilen = log.Zeilen();
    EXPECT_EQ(std::vector<std::string>(zeilen.begin() + static_cast<std::ptrdiff_t>(vorher), zeilen.end()),
              f.neueZeilen);
    auto s = LiesStatus(agent.Pfade.Status());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Verloren, f.imStatus);
    EXPECT_EQ(s->PufferVerloren, f.pufferImStatus);
  }

  // The end of the capture is read too: what was lost on the way out is
  // logged before the capture counts as stopped.
  quelle->SetzeVerloren(13, 9);
  Einblick::StoppeErfassung(agent);
  EXPECT_EQ(log.Anzahl("DNS-Erfassung: 2 Ereignisse verloren"), 1);
  EXPECT_EQ(log.Anzahl("DNS-Erfassung: 3 Puffer verloren"), 1);
  Einblick::SchreibeStatus(agent);
  EXPECT_EQ(LiesStatus(agent.Pfade.Status())->Verloren, 13);
  EXPECT_EQ(LiesStatus(agent.Pfade.Status())->PufferVerloren, 9);
}

TEST_F(AgentOhneStelle, StoppenWartetUndMachtDieErfassungWiederFaellig) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  // A previous capture error stays visible while a new capture starts, and
  // a stop by cancellation neither clears it nor logs anything.
  quelle->StartScheitert("erst kaputt");
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung: erst kaputt"));
  quelle->StartScheitert(std::nullopt);
  Einblick::StoppeErfassung(agent);  // the task has ended by itself: returns at once
  EXPECT_EQ(Einblick::Faellig(agent, kErfassung), kNie);
  EXPECT_FALSE(Sieh().erfAbbruch);

  quelle->Liefere({"a.chat.example"});  // queued before the start; delivered once it runs
  ASSERT_TRUE(Einblick::StarteErfassung(agent, kontext));
  quelle->WarteBisLaeuft(true);
  quelle->WarteBisGeliefert();
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  Einblick::SetzeFaellig(agent, kErfassung, Uhr::now() + 1h);
  Einblick::StoppeErfassung(agent);
  Bild b = Sieh();
  EXPECT_FALSE(b.erfLaeuft);
  EXPECT_FALSE(b.dnsAktiv);
  EXPECT_FALSE(b.erfAbbruch);
  EXPECT_FALSE(b.erfFertig);
  EXPECT_EQ(Einblick::Faellig(agent, kErfassung), kNie);
  Einblick::StoppeErfassung(agent);  // a second stop finds nothing to cancel
  EXPECT_EQ(log.MitAnfang("DNS-Erfassung: "), 1) << "no line for a cancelled capture";
  EXPECT_EQ(b.zaehler->Gelesen, 3);
}

// -------------------------------------------------------------- counting

TEST_F(AgentOhneStelle, JedeAnfrageZaehltGenauEinmal) {
  Konfiguriere();
  // Without a job, names are dropped.
  Starte();
  Einblick::Anfrage(agent, "www.chat.example");
  EXPECT_FALSE(Sieh().zaehler);

  LegeZwischenstandAn("J2");
  Einblick::LadeZwischenstand(agent);
  const std::int64_t vorher = Sieh().zaehler->Gelesen;
  struct Fall {
    std::string_view name;
    std::string_view dienst;  // "" for a miss
  } faelle[] = {
      {"www.chat.example", "chat"},
      {"CHAT.EXAMPLE.", "chat"},
      {"a.bild.example", "bild"},
      {"andere.example", ""},
      {"", ""},
      {"\xff\xfe", ""},
  };
  std::map<std::string, std::int64_t> treffer;
  for (const auto& f : faelle) {
    Einblick::Anfrage(agent, f.name);
    if (!f.dienst.empty()) ++treffer[std::string(f.dienst)];
  }
  const Bild b = Sieh();
  ASSERT_TRUE(b.zaehler && b.zaehler->Dienste);
  EXPECT_EQ(b.zaehler->Gelesen, vorher + static_cast<std::int64_t>(std::size(faelle)));
  EXPECT_EQ(b.zaehler->Dienste->size(), 2U) << "a miss creates no service entry";
  for (const auto& [id, n] : treffer) {
    const auto& stand = b.zaehler->Dienste->at(id);
    ASSERT_TRUE(stand) << id;
    EXPECT_EQ(stand->Anfragen, n + (id == "chat" ? 1 : 0)) << id;
  }
}

// ------------------------------------------------ survey, saving, status

TEST_F(AgentOhneStelle, ProgrammsucheUndBrowserpruefung) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  const std::string wurzel = ordner.Datei("programme");
  std::filesystem::create_directories(hilfe::Pfad(wurzel) / "Chat");
  std::filesystem::create_directories(hilfe::Pfad(wurzel) / "Werkzeuge");
  SchreibeDatei(wurzel + "/Chat/Chat.exe", "");
  SchreibeDatei(wurzel + "/Werkzeuge/chat-helfer.exe", "");
  SchreibeDatei(wurzel + "/Werkzeuge/bild.txt", "");
  agent.Wurzeln = {{wurzel, 2}};
  agent.Passt = programme::Passt;
  int pruefungen = 0;
  agent.Browser = [&] {
    ++pruefungen;
    return std::map<std::string, std::string>{{"edge", "windows"}};
  };

  Einblick::SucheProgramme(agent);
  Bild b = Sieh();
  // Two programs of one service: one entry.
  EXPECT_EQ(b.zaehler->Installiert, (zaehler::Karte<std::string>{{"chat", "Chat"}}));
  EXPECT_EQ(b.browser, (std::map<std::string, std::string>{{"edge", "windows"}}));

  // A program that is gone is dropped at the next survey; an empty browser
  // result is kept as empty and the status file leaves it out.
  std::filesystem::remove(hilfe::Pfad(wurzel + "/Chat/Chat.exe"));
  std::filesystem::remove(hilfe::Pfad(wurzel + "/Werkzeuge/chat-helfer.exe"));
  agent.Browser = [&] {
    ++pruefungen;
    return std::map<std::string, std::string>{};
  };
  Einblick::SucheProgramme(agent);
  b = Sieh();
  EXPECT_TRUE(b.zaehler->Installiert && b.zaehler->Installiert->empty());
  EXPECT_TRUE(b.browser && b.browser->empty());
  Einblick::SchreibeStatus(agent);
  EXPECT_EQ(LiesDatei(agent.Pfade.Status())->find("browser"), std::string::npos);

  // Without the program test neither the search nor the browser check runs.
  agent.Passt = nullptr;
  Einblick::SucheProgramme(agent);
  EXPECT_EQ(pruefungen, 2);
  // Without a browser check the result is none.
  agent.Passt = programme::Passt;
  agent.Browser = nullptr;
  Einblick::SucheProgramme(agent);
  EXPECT_FALSE(Sieh().browser);
}

TEST_F(AgentOhneStelle, SpeichernSchreibtDenZaehlerstandOderHaeltDenFehlerFest) {
  Konfiguriere();
  Starte();
  Einblick::Speichere(agent);  // no counters: nothing written, nothing recorded
  EXPECT_FALSE(Existiert(agent.Pfade.Zustand()));
  EXPECT_EQ(Sieh().letzterFehl, "");

  LegeZwischenstandAn();
  Einblick::LadeZwischenstand(agent);
  Einblick::Anfrage(agent, "chat.example");
  Einblick::Speichere(agent);
  EXPECT_EQ(LiesDatei(agent.Pfade.Zustand()), zaehler::Kodiere(*Sieh().zaehler));

  // A folder in the file's place makes the write fail.
  std::filesystem::remove(hilfe::Pfad(agent.Pfade.Zustand()));
  std::filesystem::create_directory(hilfe::Pfad(agent.Pfade.Zustand()));
  Einblick::Speichere(agent);
  EXPECT_TRUE(Sieh().letzterFehl.starts_with("Zählerstand speichern: ")) << Sieh().letzterFehl;
  EXPECT_TRUE(log.Zeilen().back().starts_with("Zählerstand speichern: "));
}

TEST_F(AgentOhneStelle, StatusdateiZeigtDenZustand) {
  Konfiguriere();
  SchreibeDatei(agent.Pfade.Zustand(),
                R"({"auftrag":"J1","seit":1,"bis":2,"gelesen":42,"dienste":{)"
                R"("chat":{"name":"Chat","anfragen":3,"wochen":{"2024-W07":3}},)"
                R"("bild":null,"alt":{"name":"Alt","anfragen":0,"wochen":{}}},)"
                R"("installiert":{"chat":"Chat","bild":"Bild"}})");
  SchreibeDatei(agent.Pfade.Liste(), hilfe::kListe);
  Starte();
  Einblick::Fehler(agent, "Melden", Fehler("PUT /agent/ergebnis: HTTP 503"));
  Einblick::SchreibeStatus(agent);

  const std::string text = *LiesDatei(agent.Pfade.Status());
  auto s = DekodiereStatus(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(text, Kodiere(*s)) << "the file is the indented form of the record";
  EXPECT_EQ(s->Version, "0.1.0");
  EXPECT_TRUE(s->Angemeldet);
  EXPECT_TRUE(s->AuftragAktiv);
  EXPECT_FALSE(s->DNSErfassung);
  EXPECT_EQ(s->ErfassungArt, "Testerfassung");
  EXPECT_EQ(s->Gelesen, 42);
  EXPECT_EQ(s->DiensteGenutzt, 1) << "an entry without a record and one without requests do not count";
  EXPECT_EQ(s->Installiert, 2);
  EXPECT_EQ(s->LetzteMeldung, "");
  EXPECT_EQ(s->LetzterFehler, "Melden: PUT /agent/ergebnis: HTTP 503");
  EXPECT_EQ(s->ErfassungFehl, "");
  EXPECT_FALSE(s->Browser);
  EXPECT_TRUE(std::regex_match(s->Zeit, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << s->Zeit;
}

TEST_F(AgentOhneStelle, StatusdateiFehlerWirdIgnoriert) {
  Konfiguriere();
  Starte();
  std::filesystem::create_directory(hilfe::Pfad(agent.Pfade.Status()));
  Einblick::Schritt(agent, kontext);
  const Bild b = Sieh();
  EXPECT_FALSE(b.letzterFehl.starts_with("Status")) << b.letzterFehl;
  for (const auto& z : log.Zeilen()) EXPECT_EQ(z.find("status.json"), std::string::npos) << z;
}

// ------------------------------------------------------------------- stop

TEST_F(AgentOhneStelle, StoppImSchlafSchreibtStatusUndProtokolliertBeendet) {
  Konfiguriere();
  Starte();
  Einblick::SetzeSchlaeftBis(agent, Uhr::now() + 1h);
  Einblick::Beende(agent);
  EXPECT_TRUE(LiesStatus(agent.Pfade.Status()));
  EXPECT_FALSE(Existiert(agent.Pfade.Zustand()));
  EXPECT_EQ(log.Zeilen().back(), "beendet");
}

TEST_F(AgentOhneStelle, StoppSpeichertWasDieErfassungNochGeliefertHat) {
  Konfiguriere();
  LegeZwischenstandAn();
  Starte();
  NurErfassung();
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  quelle->Liefere(1000, [](std::uint64_t i) { return i % 2 ? "x.chat.example" : "y.example"; });
  quelle->WarteBisGeliefert();
  Einblick::Beende(agent);
  auto gespeichert = zaehler::Lade(agent.Pfade.Zustand());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->Gelesen, 2 + 1000);
  EXPECT_EQ((*gespeichert->Dienste)["chat"]->Anfragen, 1 + 500);
  auto s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->DNSErfassung);
  EXPECT_EQ(s->Gelesen, 1002);
  EXPECT_EQ(log.Zeilen().back(), "beendet");
}

TEST_F(AgentOhneStelle, LaufSchreitetImTaktBisZumAbbruch) {
  Konfiguriere();
  agent.Abstaende.Takt = 10ms;
  agent.Abstaende.Auftrag = Dauer::zero();  // a poll at every step, so that steps can be seen
  auto [k, brichAb] = Kontext::MitAbbruch(kontext);
  Ergebnis<void> ergebnis = Fehlschlag("nicht gelaufen");
  std::thread lauf([&, k = k] { ergebnis = agent.Lauf(k); });
  const bool gesehen = log.WarteAufAnfang("Auftrag: GET /agent/auftrag: ", 3);
  brichAb();
  lauf.join();
  EXPECT_TRUE(gesehen);
  EXPECT_TRUE(ergebnis);
  const auto zeilen = log.Zeilen();
  EXPECT_EQ(zeilen.front(), kStart);
  EXPECT_EQ(zeilen.back(), "beendet");
  EXPECT_TRUE(LiesStatus(agent.Pfade.Status()));
}

}  // namespace
}  // namespace trovik::agent
