// The agent against the test agent office over HTTPS on loopback: first
// enrolment to first report, the job cycle, the reactions to the report's
// answer, restarts, a stop during a hanging request, and exact counting while
// the main loop swaps jobs and lists.
#include <gtest/gtest.h>

#include <thread>

#include "agent/lauf/agent.h"
#include "agent/programme/programme.h"
#include "agent/lauf/status.h"
#include "stellenattrappe/klient.h"
#include "einblick.h"
#include "hilfe/vektoren.h"
#include "gemeinsam/kern/json.h"
#include "testerfassung.h"
#include "testhilfe.h"

namespace trovik::agent {
namespace {

using namespace std::chrono_literals;
using hilfe::Existiert;
using hilfe::LiesStatus;
using hilfe::SchreibeDatei;
using trovik::test::Antwort;
using trovik::test::Empfangen;

// A second list: one service, another fingerprint.
constexpr std::string_view kListe2 =
    R"({"version":"8","fingerabdruck":"F2","dienste":[{"id":"chat","name":"Chat","domains":["chat.example"],"programme":[]}]})";

std::string AuftragKoerper(std::string_view kennung, std::string_view liste) {
  return R"({"auftrag":")" + std::string(kennung) + R"(","liste":")" + std::string(liste) + R"("})";
}

Antwort Koerper(std::string k, bool bleibt = false) {
  Antwort a;
  a.koerper = std::move(k);
  a.bleibt = bleibt;
  return a;
}
Antwort Status(int status) {
  Antwort a;
  a.status = status;
  return a;
}

// Polls a condition that another thread makes true; false after a generous
// while, so that a broken agent fails the test instead of hanging it.
bool WarteBis(const std::function<bool()>& erfuellt) {
  for (int i = 0; i < 6000; ++i) {
    if (erfuellt()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return erfuellt();
}

class AgentMitStelle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto neu = trovik::test::Sitzung::Neu();
    ASSERT_TRUE(neu) << neu.error().Text();
    sitzung.emplace(std::move(*neu));
    Richte(agent);
  }

  void Richte(Agent& a) {
    a.Pfade.Ordner = ordner.Text();
    a.Plattform = "test";
    a.Version = "0.1.0";
    a.Erfassung = quelle;
    a.Log = log.Log();
    a.Verbindung = sitzung->Einstellungen();
  }

  void Konfiguriere(std::string token = "tok", std::string schluessel = "") {
    konfig::Konfig k;
    k.URL = sitzung->Basis();
    k.Token = std::move(token);
    k.Schluessel = std::move(schluessel);
    ASSERT_TRUE(konfig::Speichere(agent.Pfade, k));
  }

  void Skript(std::string_view pfad, const Antwort& a) {
    auto ok = sitzung->Antworte(pfad, a);
    ASSERT_TRUE(ok) << ok.error().Text();
  }

  std::vector<Empfangen> Anfragen() {
    auto a = sitzung->Anfragen();
    EXPECT_TRUE(a) << a.error().Text();
    return a ? *a : std::vector<Empfangen>{};
  }
  // "METHOD /path" of every request received, in order.
  std::vector<std::string> Wege() {
    std::vector<std::string> w;
    for (const auto& e : Anfragen()) w.push_back(e.methode + " " + e.pfad);
    return w;
  }
  int Zahl(std::string_view weg) {
    int n = 0;
    for (const auto& w : Wege()) n += w == weg ? 1 : 0;
    return n;
  }

  // Only what the test makes due runs in the next steps.
  void NichtsFaellig() {
    const auto spaeter = Uhr::now() + 1h;
    for (auto k : {kAuftrag, kErfassung, kProgramme, kSpeichern, kMelden}) {
      Einblick::SetzeFaellig(agent, k, spaeter);
    }
  }

  void LegeZwischenstandAn(std::string_view auftrag, std::int64_t gelesen) {
    auto z = zaehler::Zaehler::Neu(std::string(auftrag), std::chrono::system_clock::now());
    for (std::int64_t i = 0; i < gelesen; ++i) z.Gelesene(std::chrono::system_clock::now());
    ASSERT_TRUE(z.Speichere(agent.Pfade.Zustand()));
    SchreibeDatei(agent.Pfade.Liste(), hilfe::kListe);
  }

  Bild Sieh() { return Einblick::Sieh(agent); }
  std::int64_t Gelesen() {
    auto b = Sieh();
    return b.zaehler ? b.zaehler->Gelesen : -1;
  }

  Kontext kontext;
  std::optional<trovik::test::Sitzung> sitzung;
  hilfe::Ordner ordner;
  std::shared_ptr<TestErfassung> quelle = std::make_shared<TestErfassung>();
  hilfe::Aufzeichnung log;
  Agent agent;
};

// ------------------------------------------------- enrolment to report

TEST_F(AgentMitStelle, ErsteAnmeldungBisZurErstenMeldung) {
  Konfiguriere("", "anmelde-schluessel");
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F1"), true));
  Skript("/agent/liste", Koerper(std::string(hilfe::kListe), true));
  agent.Abstaende.Takt = 50ms;
  agent.Abstaende.ErsteMeldung = 400ms;  // the first report 200 to 600 ms after the start

  auto [k, brichAb] = Kontext::MitAbbruch(kontext);
  Ergebnis<void> ergebnis = Fehlschlag("nicht gelaufen");
  std::thread lauf([&, k = k] { ergebnis = agent.Lauf(k); });
  const bool gemeldet = WarteBis([&] { return Zahl("PUT /agent/ergebnis") >= 1; });
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  brichAb();
  lauf.join();
  ASSERT_TRUE(gemeldet);
  EXPECT_TRUE(ergebnis);

  // One step enrolled, polled, fetched the list; the report came later.
  const auto anfragen = Anfragen();
  ASSERT_GE(anfragen.size(), 4U);
  EXPECT_EQ(anfragen[0].methode + " " + anfragen[0].pfad, "POST /agent/anmelden");
  EXPECT_EQ(anfragen[0].Kopf("Authorization"), "Bearer anmelde-schluessel");
  EXPECT_EQ(anfragen[1].methode + " " + anfragen[1].pfad, "GET /agent/auftrag");
  EXPECT_EQ(anfragen[1].Kopf("Authorization"), "Bearer token-1");
  EXPECT_EQ(anfragen[2].methode + " " + anfragen[2].pfad, "GET /agent/liste");
  EXPECT_EQ(Zahl("POST /agent/anmelden"), 1);
  for (const auto& e : anfragen) {
    if (e.methode != "PUT") continue;
    auto w = json::Parse(e.koerper);
    ASSERT_TRUE(w);
    EXPECT_EQ(trovik::test::Member(*w, "auftrag").text, "J1");
    EXPECT_EQ(trovik::test::Member(*w, "plattform").text, "test");
    EXPECT_EQ(e.Kopf("Authorization"), "Bearer token-1");
  }

  // The configuration keeps device and token, and the key is gone from it.
  const std::string konfigText = *LiesDatei(agent.Pfade.Konfig());
  EXPECT_EQ(konfigText.find("schluessel"), std::string::npos) << konfigText;
  auto k2 = konfig::Lade(agent.Pfade);
  ASSERT_TRUE(k2);
  EXPECT_EQ(k2->Token, "token-1");
  EXPECT_EQ(k2->Geraet, "geraet-1");
  EXPECT_EQ(k2->URL, sitzung->Basis());

  EXPECT_EQ(LiesDatei(agent.Pfade.Liste()), liste::Kodiere(*liste::Dekodiere(hilfe::kListe)));
  auto gespeichert = zaehler::Lade(agent.Pfade.Zustand());
  ASSERT_TRUE(gespeichert) << "saved at the first step and at the stop";
  EXPECT_EQ(gespeichert->Auftrag, "J1");

  const auto zeilen = log.Zeilen();
  auto vor = [&](std::string_view a, std::string_view b) {
    auto ia = std::find(zeilen.begin(), zeilen.end(), a), ib = std::find(zeilen.begin(), zeilen.end(), b);
    return ia != zeilen.end() && ib != zeilen.end() && ia < ib;
  };
  EXPECT_EQ(zeilen.front(), "trovik 0.1.0 (test) gestartet, Erfassung: Testerfassung");
  EXPECT_TRUE(vor("angemeldet", "Auftrag übernommen"));
  EXPECT_TRUE(vor("Auftrag übernommen", "KI-Liste 7 geladen (2 Dienste)"));
  EXPECT_EQ(zeilen.back(), "beendet");

  auto s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Angemeldet);
  EXPECT_TRUE(s->AuftragAktiv);
  EXPECT_FALSE(s->DNSErfassung) << "the capture has stopped";
  EXPECT_NE(s->LetzteMeldung, "");
  EXPECT_EQ(s->LetzterFehler, "");
}

TEST_F(AgentMitStelle, StatusdateiZeigtJedeStufe) {
  Konfiguriere("", "schluessel");
  ASSERT_TRUE(Einblick::Starte(agent, kontext));

  // Not enrolled: the agent office fails the enrolment.
  Skript("/agent/anmelden", Status(500));
  Einblick::Schritt(agent, kontext);
  auto s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Angemeldet);
  EXPECT_EQ(s->LetzterFehler, "Anmeldung: POST /agent/anmelden: HTTP 500");
  EXPECT_EQ(Sieh().schlaeftBis, kNie) << "no back-off for an ordinary failure";

  // Enrolled without a job: the same step polls and finds none.
  Einblick::Schritt(agent, kontext);
  EXPECT_EQ(Wege(), (std::vector<std::string>{"POST /agent/anmelden", "POST /agent/anmelden",
                                              "GET /agent/auftrag"}));
  s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Angemeldet);
  EXPECT_FALSE(s->AuftragAktiv);
  EXPECT_EQ(s->Gelesen, 0);

  // A job: list, capture, survey, saving; the report is not due yet.
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F1"), true));
  Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
  Einblick::SetzeFaellig(agent, kAuftrag, kNie);
  agent.Browser = [] { return std::map<std::string, std::string>{{"chrome", "eigen"}}; };
  agent.Passt = programme::Passt;
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  quelle->Liefere({"chat.example", "www.chat.example", "sonst.example"});
  quelle->WarteBisGeliefert();
  Einblick::Schritt(agent, kontext);
  s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->AuftragAktiv);
  EXPECT_TRUE(s->DNSErfassung);
  EXPECT_EQ(s->Gelesen, 3);
  EXPECT_EQ(s->DiensteGenutzt, 1);
  EXPECT_EQ(s->Installiert, 0);
  EXPECT_EQ(s->Browser, (std::map<std::string, std::string>{{"chrome", "eigen"}}));
  EXPECT_EQ(s->LetzteMeldung, "");
  EXPECT_TRUE(Existiert(agent.Pfade.Zustand()));

  // The report: accepted, the last error is gone.
  Einblick::SetzeFaellig(agent, kMelden, kNie);
  Einblick::Schritt(agent, kontext);
  s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_NE(s->LetzteMeldung, "");
  EXPECT_EQ(s->LetzterFehler, "");
  const auto anfragen = Anfragen();
  ASSERT_EQ(anfragen.back().methode, "PUT");
  auto bericht = json::Parse(anfragen.back().koerper);
  ASSERT_TRUE(bericht);
  EXPECT_EQ(trovik::test::Member(*bericht, "anfragen_gelesen").text, "3");
  EXPECT_TRUE(trovik::test::Member(*bericht, "dns_erfassung").wahr);
  EXPECT_EQ(trovik::test::Member(trovik::test::Member(*bericht, "browser"), "chrome").text, "eigen");
  Einblick::Beende(agent);
}

TEST_F(AgentMitStelle, AnmeldungOhneTokenWirdBeimNaechstenSchrittWiederholt) {
  Konfiguriere("", "schluessel");
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  Skript("/agent/anmelden", Koerper(R"({"geraet":"g"})"));
  Einblick::Schritt(agent, kontext);
  Bild b = Sieh();
  EXPECT_EQ(b.letzterFehl, "Anmeldung: Anmeldung: Antwort ohne Token");
  EXPECT_EQ(b.schlaeftBis, kNie);
  EXPECT_EQ(b.token, "");
  Einblick::Schritt(agent, kontext);
  const auto anfragen = Anfragen();
  ASSERT_EQ(anfragen.size(), 3U);
  EXPECT_EQ(anfragen[1].Kopf("Authorization"), "Bearer schluessel") << "again with the key";
  EXPECT_EQ(anfragen[2].pfad, "/agent/auftrag");
  EXPECT_EQ(log.Anzahl("angemeldet"), 1);
}

TEST_F(AgentMitStelle, AnmeldungAbgelehntOderGebremstSchlaeft) {
  struct Fall {
    int status;
    std::string_view fehler;
  } faelle[] = {
      {429, "Anmeldung: Agentenstelle bremst (429)"},
      {401, "Anmeldung: von der Agentenstelle abgelehnt (401)"},
  };
  for (const auto& f : faelle) {
    hilfe::Ordner eigener;
    Agent a;
    Richte(a);
    a.Pfade.Ordner = eigener.Text();
    konfig::Konfig k{.URL = sitzung->Basis(), .HTTPErlaubt = false, .Schluessel = "s", .Geraet = "", .Token = ""};
    ASSERT_TRUE(konfig::Speichere(a.Pfade, k));
    ASSERT_TRUE(Einblick::Starte(a, kontext));
    Skript("/agent/anmelden", Status(f.status));
    const int vorher = static_cast<int>(Anfragen().size());
    const auto vor = Uhr::now();
    Einblick::Schritt(a, kontext);
    Einblick::Schritt(a, kontext);  // asleep: nothing but the status file
    const Bild b = Einblick::Sieh(a);
    EXPECT_EQ(b.letzterFehl, f.fehler);
    EXPECT_EQ(b.ablehnungen, 1);
    EXPECT_GE(b.schlaeftBis, vor + 12h);
    EXPECT_LE(b.schlaeftBis, Uhr::now() + 24h);
    EXPECT_EQ(static_cast<int>(Anfragen().size()), vorher + 1) << f.status;
    auto s = LiesStatus(a.Pfade.Status());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->AuftragAktiv);
    EXPECT_EQ(s->LetzterFehler, f.fehler);
    // The key stays for a later enrolment by hand; the loop never enrols
    // on its own while it sleeps.
    EXPECT_EQ(konfig::Lade(a.Pfade)->Schluessel, "s");
  }
}

TEST_F(AgentMitStelle, AngemeldetAberKonfigurationNichtGeschrieben) {
  Konfiguriere("", "schluessel");
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  // A folder in the file's place: the new configuration cannot replace it.
  std::filesystem::remove(hilfe::Pfad(agent.Pfade.Konfig()));
  std::filesystem::create_directory(hilfe::Pfad(agent.Pfade.Konfig()));
  Einblick::Schritt(agent, kontext);
  const Bild b = Sieh();
  EXPECT_EQ(b.token, "token-1");
  EXPECT_EQ(b.schluessel, "");
  const auto anfragen = Anfragen();
  ASSERT_EQ(anfragen.size(), 2U);
  EXPECT_EQ(anfragen[1].Kopf("Authorization"), "Bearer token-1") << "the token is used for this run";
  EXPECT_EQ(log.MitAnfang("Konfiguration speichern: "), 1);
  EXPECT_EQ(log.Anzahl("angemeldet"), 1);
}

// -------------------------------------------------------------- job cycle

TEST_F(AgentMitStelle, AuftragszyklusFolgtDerAgentenstelle) {
  Konfiguriere();
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  struct Zug {
    std::string_view name;
    Antwort auftrag;
    std::optional<Antwort> liste;  // scripted only where a download is expected
    std::string_view kennung;      // the job of the counters; "" for none
    bool frisch;                   // fresh counters (else the counts go on)
    std::string_view listeFP;
    std::vector<std::string> zeilen;  // log lines this poll adds
    bool schlaeft = false;
  };
  const std::string ende = "Auftrag beendet: zähle nicht mehr, Zählerstand gelöscht";
  const Zug zuege[] = {
      {"no job, none returned", Koerper(R"({"auftrag":null})"), {}, "", false, "", {}},
      {"a first job", Koerper(AuftragKoerper("J1", "F1")), Koerper(std::string(hilfe::kListe)), "J1", true, "F1",
       {"Auftrag übernommen", "KI-Liste 7 geladen (2 Dienste)"}},
      {"the same job, the same list", Koerper(AuftragKoerper("J1", "F1")), {}, "J1", false, "F1", {}},
      {"the same job, a new list", Koerper(AuftragKoerper("J1", "F2")), Koerper(std::string(kListe2)), "J1", false,
       "F2", {"KI-Liste 8 geladen (1 Dienste)"}},
      {"a new job with the loaded list", Koerper(AuftragKoerper("J2", "F2")), {}, "J2", true, "F2",
       {"Auftrag übernommen"}},
      {"a job name differing only in case is another job", Koerper(AuftragKoerper("j2", "F2")), {}, "j2", true,
       "F2", {"Auftrag übernommen"}},
      {"poll answered 409", Status(409), {}, "j2", false, "F2", {"Auftrag: Auftrag gilt nicht mehr (409)"}},
      {"poll answered 429", Status(429), {}, "j2", false, "F2", {"Auftrag: Agentenstelle bremst (429)"}},
      {"poll answered 503", Status(503), {}, "j2", false, "F2", {"Auftrag: GET /agent/auftrag: HTTP 503"}},
      {"poll answer not JSON", Koerper("<html>"), {}, "j2", false, "F2",
       {"Auftrag: GET /agent/auftrag: Antwort ist kein JSON"}},
      {"a job whose list never matches", Koerper(AuftragKoerper("j2", "X")), Koerper(std::string(kListe2)), "j2",
       false, "F2", {"KI-Liste 8 geladen (1 Dienste)"}},
      {"... is fetched at every poll", Koerper(AuftragKoerper("j2", "X")), Koerper(std::string(kListe2)), "j2",
       false, "F2", {"KI-Liste 8 geladen (1 Dienste)"}},
      {"list download fails: old matcher kept", Koerper(AuftragKoerper("j2", "F1")), Status(503), "j2", false, "F2",
       {"KI-Liste: GET /agent/liste: HTTP 503"}},
      {"an empty list", Koerper(AuftragKoerper("j2", "F1")),
       Koerper(R"({"version":"9","fingerabdruck":"F1","dienste":[]})"), "j2", false, "F2",
       {"KI-Liste: KI-Liste ist leer"}},
      {"the job ends", Koerper("{}"), {}, "", false, "", {ende}},
      {"still no job (empty identifier)", Koerper(R"({"auftrag":"","liste":"F1"})"), {}, "", false, "", {}},
      {"a job after the end", Koerper(AuftragKoerper("J3", "F1")), Koerper(std::string(hilfe::kListe)), "J3", true,
       "F1", {"Auftrag übernommen", "KI-Liste 7 geladen (2 Dienste)"}},
      {"poll answered 401", Status(401), {}, "", false, "", {"Auftrag: von der Agentenstelle abgelehnt (401)"},
       true},
  };
  for (const auto& z : zuege) {
    SCOPED_TRACE(std::string(z.name));
    // Something to tell fresh counters from continued ones, on disk too.
    Einblick::Anfrage(agent, "unbekannt.example");
    Einblick::Speichere(agent);
    const std::int64_t vorher = Gelesen();
    Einblick::SetzeAblehnungen(agent, 3);
    Einblick::SetzeFaellig(agent, kProgramme, Uhr::now() + 1h);
    const std::size_t zeilenVorher = log.Zeilen().size();
    const int listenVorher = Zahl("GET /agent/liste");
    Skript("/agent/auftrag", z.auftrag);
    if (z.liste) Skript("/agent/liste", *z.liste);

    Einblick::HoleAuftrag(agent, kontext);

    const Bild b = Sieh();
    auto zeilen = log.Zeilen();
    zeilen.erase(zeilen.begin(), zeilen.begin() + static_cast<std::ptrdiff_t>(zeilenVorher));
    EXPECT_EQ(zeilen, z.zeilen);
    EXPECT_EQ(b.zaehler ? b.zaehler->Auftrag : "", z.kennung);
    EXPECT_EQ(b.auftragAktiv, !z.kennung.empty());
    EXPECT_EQ(b.listeFP, z.listeFP);
    EXPECT_EQ(b.abgleich, !z.listeFP.empty());
    EXPECT_EQ(Zahl("GET /agent/liste") - listenVorher, z.liste ? 1 : 0);
    const bool aktiverAbruf = z.auftrag.status == 0 && !z.kennung.empty() && z.auftrag.koerper != "<html>";
    EXPECT_EQ(b.ablehnungen, z.schlaeft ? 4 : aktiverAbruf ? 0 : 3) << "an active job resets the rejections";
    EXPECT_EQ(b.schlaeftBis > Uhr::now(), z.schlaeft);
    if (z.frisch) {
      EXPECT_EQ(Gelesen(), 0);
      EXPECT_FALSE(Existiert(agent.Pfade.Zustand())) << "the old counters' file is deleted";
    } else if (!z.kennung.empty()) {
      EXPECT_EQ(Gelesen(), vorher);
      EXPECT_TRUE(Existiert(agent.Pfade.Zustand()));
    } else {
      EXPECT_FALSE(Existiert(agent.Pfade.Zustand()));
      EXPECT_FALSE(Existiert(agent.Pfade.Liste()));
    }
    const bool geladen = z.liste && !zeilen.empty() && zeilen.back().starts_with("KI-Liste ") &&
                         zeilen.back().ends_with("Dienste)");
    if (geladen) {
      EXPECT_EQ(LiesDatei(agent.Pfade.Liste()), liste::Kodiere(*liste::Dekodiere(z.liste->koerper)));
      EXPECT_EQ(Einblick::Faellig(agent, kProgramme), kNie) << "the survey runs in the same step";
    } else {
      EXPECT_NE(Einblick::Faellig(agent, kProgramme), kNie);
    }
  }
}

TEST_F(AgentMitStelle, ListeNichtGespeichertWirdTrotzdemBenutzt) {
  Konfiguriere();
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  std::filesystem::create_directory(hilfe::Pfad(agent.Pfade.Liste()));
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F1")));
  Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
  Einblick::HoleAuftrag(agent, kontext);
  const Bild b = Sieh();
  EXPECT_TRUE(b.letzterFehl.starts_with("KI-Liste speichern: ")) << b.letzterFehl;
  EXPECT_EQ(b.listeFP, "F1");
  Einblick::Anfrage(agent, "chat.example");
  EXPECT_EQ((*Sieh().zaehler->Dienste)["chat"]->Anfragen, 1);
}

TEST_F(AgentMitStelle, SiebenAblehnungenUndEinAktiverAuftragSetztZurueck) {
  Konfiguriere();
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  Einblick::SetzeAblehnungen(agent, 6);
  for (int runde = 0; runde < 2; ++runde) {
    Skript("/agent/auftrag", Status(401));
    const auto vor = Uhr::now();
    Einblick::HoleAuftrag(agent, kontext);
    const Bild b = Sieh();
    EXPECT_EQ(b.ablehnungen, 7);
    EXPECT_GE(b.schlaeftBis, vor + 84h);
    EXPECT_LE(b.schlaeftBis, Uhr::now() + 168h);
  }
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F1")));
  Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
  Einblick::HoleAuftrag(agent, kontext);
  EXPECT_EQ(Sieh().ablehnungen, 0);
  Skript("/agent/auftrag", Status(401));
  const auto vor = Uhr::now();
  Einblick::HoleAuftrag(agent, kontext);
  const Bild b = Sieh();
  EXPECT_EQ(b.ablehnungen, 1);
  EXPECT_GE(b.schlaeftBis, vor + 12h);
  EXPECT_LE(b.schlaeftBis, Uhr::now() + 24h);
}

// ------------------------------------------------------------ the report

TEST_F(AgentMitStelle, AntwortAufDieMeldung) {
  struct Fall {
    int status;
    std::string letzterFehl;  // after the report; "vorher" for unchanged
    bool auftragBleibt;
    bool schlaeft;
    bool pollSofort;
  } faelle[] = {
      {409, "vorher", true, false, true},
      {401, "Melden: von der Agentenstelle abgelehnt (401)", false, true, false},
      {429, "Melden: Agentenstelle bremst (429)", true, false, false},
      {503, "Melden: PUT /agent/ergebnis: HTTP 503", true, false, false},
      {204, "", true, false, false},
      {200, "", true, false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.status);
    hilfe::Ordner eigener;
    Agent a;
    Richte(a);
    a.Pfade.Ordner = eigener.Text();
    ASSERT_TRUE(konfig::Speichere(a.Pfade, konfig::Konfig{.URL = sitzung->Basis(), .HTTPErlaubt = false,
                                                          .Schluessel = "", .Geraet = "g", .Token = "t"}));
    auto z = zaehler::Zaehler::Neu("J1", std::chrono::system_clock::now());
    ASSERT_TRUE(z.Speichere(a.Pfade.Zustand()));
    SchreibeDatei(a.Pfade.Liste(), hilfe::kListe);
    ASSERT_TRUE(Einblick::Starte(a, kontext));
    const auto spaeter = Uhr::now() + 1h;
    for (auto key : {kAuftrag, kErfassung, kProgramme, kSpeichern}) Einblick::SetzeFaellig(a, key, spaeter);
    Einblick::SetzeFaellig(a, kMelden, kNie);
    Einblick::Fehler(a, "Auftrag", Fehler("vorher"));
    const std::string vorher = Einblick::Sieh(a).letzterFehl;
    Skript("/agent/ergebnis", Status(f.status));

    const int hinweiseVorher = log.Anzahl("Agentenstelle kennt den Auftrag nicht mehr; hole neuen Auftrag");
    const auto schritt = Uhr::now();
    Einblick::Schritt(a, kontext);
    const Bild b = Einblick::Sieh(a);
    EXPECT_EQ(b.letzterFehl, f.letzterFehl == "vorher" ? vorher : f.letzterFehl);
    EXPECT_EQ(b.auftragAktiv, f.auftragBleibt);
    EXPECT_EQ(Existiert(a.Pfade.Zustand()), f.auftragBleibt);
    EXPECT_EQ(b.schlaeftBis > Uhr::now(), f.schlaeft);
    EXPECT_EQ(b.letzteMeld.has_value(), f.status < 300);
    EXPECT_GE(Einblick::Faellig(a, kMelden), schritt + 15min) << "the next report follows after its interval";
    EXPECT_EQ(Einblick::Faellig(a, kAuftrag) == kNie, f.pollSofort);
    EXPECT_EQ(log.Anzahl("Agentenstelle kennt den Auftrag nicht mehr; hole neuen Auftrag") - hinweiseVorher,
              f.status == 409 ? 1 : 0);
    auto s = LiesStatus(a.Pfade.Status());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->LetzteMeldung.empty(), f.status >= 300);

    // After a 409 the next step polls the job.
    const int abrufe = Zahl("GET /agent/auftrag");
    Einblick::Schritt(a, kontext);
    EXPECT_EQ(Zahl("GET /agent/auftrag") - abrufe, f.pollSofort ? 1 : 0);
    Einblick::Beende(a);
  }
}

// ---------------------------------------------------------------- restart

TEST_F(AgentMitStelle, NeustartSetztDieZaehlungFort) {
  Konfiguriere();
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F1"), true));
  Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  Einblick::Schritt(agent, kontext);
  ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
  quelle->Liefere(100, [](std::uint64_t i) { return i % 4 ? "sonst.example" : "chat.example"; });
  quelle->WarteBisGeliefert();
  Einblick::Beende(agent);

  // Second run in the same folder: the first poll fails, the counts are
  // there all the same; then the job goes on with them.
  Agent zweiter;
  Richte(zweiter);
  Skript("/agent/auftrag", Status(503));
  ASSERT_TRUE(Einblick::Starte(zweiter, kontext));
  Einblick::SetzeFaellig(zweiter, kMelden, Uhr::now() + 1h);
  Einblick::Schritt(zweiter, kontext);
  auto s = LiesStatus(zweiter.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->AuftragAktiv);
  EXPECT_EQ(s->Gelesen, 100);
  EXPECT_EQ(s->DiensteGenutzt, 1);
  EXPECT_EQ(s->LetzteMeldung, "") << "no report accepted in this run yet";

  const int listen = Zahl("GET /agent/liste");
  Einblick::SetzeFaellig(zweiter, kAuftrag, kNie);
  Einblick::Schritt(zweiter, kontext);
  const Bild b = Einblick::Sieh(zweiter);
  EXPECT_EQ(b.zaehler->Gelesen, 100);
  EXPECT_EQ(b.zaehler->Dienste->at("chat")->Anfragen, 25);
  EXPECT_EQ(Zahl("GET /agent/liste"), listen) << "the restored list is the job's";
  EXPECT_EQ(log.Anzahl("Auftrag übernommen"), 1) << "only the first run took the job over";
  Einblick::Beende(zweiter);
}

TEST_F(AgentMitStelle, NeustartMitNurEinerDateiBeginntVonVorn) {
  struct Fall {
    std::string_view name;
    bool zustand, liste;
  } faelle[] = {{"counters only", true, false}, {"list only", false, true}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    hilfe::Ordner eigener;
    Agent a;
    Richte(a);
    a.Pfade.Ordner = eigener.Text();
    ASSERT_TRUE(konfig::Speichere(a.Pfade, konfig::Konfig{.URL = sitzung->Basis(), .HTTPErlaubt = false,
                                                          .Schluessel = "", .Geraet = "g", .Token = "t"}));
    auto z = zaehler::Zaehler::Neu("J1", std::chrono::system_clock::now());
    for (int i = 0; i < 9; ++i) z.Gelesene(std::chrono::system_clock::now());
    if (f.zustand) {
      ASSERT_TRUE(z.Speichere(a.Pfade.Zustand()));
    }
    if (f.liste) SchreibeDatei(a.Pfade.Liste(), hilfe::kListe);
    ASSERT_TRUE(Einblick::Starte(a, kontext));
    EXPECT_FALSE(Einblick::Sieh(a).auftragAktiv);

    Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F1")));
    Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
    const int listen = Zahl("GET /agent/liste");
    Einblick::HoleAuftrag(a, kontext);
    const Bild b = Einblick::Sieh(a);
    EXPECT_EQ(b.zaehler->Gelesen, 0);
    EXPECT_FALSE(Existiert(a.Pfade.Zustand()));
    EXPECT_EQ(Zahl("GET /agent/liste") - listen, 1);
    Einblick::Beende(a);
  }
}

TEST_F(AgentMitStelle, NeustartMitAnderemOderKeinemAuftrag) {
  struct Fall {
    std::string_view name;
    std::string koerper;
    std::string_view kennung;
  } faelle[] = {
      {"another job: the saved counts are discarded", AuftragKoerper("J9", "F1"), "J9"},
      {"no job: they are deleted", R"({"auftrag":null})", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name));
    hilfe::Ordner eigener;
    Agent a;
    Richte(a);
    a.Pfade.Ordner = eigener.Text();
    ASSERT_TRUE(konfig::Speichere(a.Pfade, konfig::Konfig{.URL = sitzung->Basis(), .HTTPErlaubt = false,
                                                          .Schluessel = "", .Geraet = "g", .Token = "t"}));
    auto z = zaehler::Zaehler::Neu("J1", std::chrono::system_clock::now());
    z.Gelesene(std::chrono::system_clock::now());
    ASSERT_TRUE(z.Speichere(a.Pfade.Zustand()));
    SchreibeDatei(a.Pfade.Liste(), hilfe::kListe);
    ASSERT_TRUE(Einblick::Starte(a, kontext));
    Skript("/agent/auftrag", Koerper(f.koerper));
    Einblick::HoleAuftrag(a, kontext);
    const Bild b = Einblick::Sieh(a);
    EXPECT_EQ(b.zaehler ? b.zaehler->Auftrag : "", f.kennung);
    if (b.zaehler) {
      EXPECT_EQ(b.zaehler->Gelesen, 0);
    }
    EXPECT_FALSE(Existiert(a.Pfade.Zustand()));
    EXPECT_EQ(Existiert(a.Pfade.Liste()), !f.kennung.empty());
    Einblick::Beende(a);
  }
}

// ------------------------------------------------------------------- stop

TEST_F(AgentMitStelle, StoppWaehrendEineAnfrageHaengt) {
  Konfiguriere();
  LegeZwischenstandAn("J1", 7);
  Antwort haengt;
  haengt.verzoegerungMs = 240000;  // far longer than the test may take
  haengt.bleibt = true;
  Skript("/agent/auftrag", haengt);

  auto [k, brichAb] = Kontext::MitAbbruch(kontext);
  Ergebnis<void> ergebnis = Fehlschlag("nicht gelaufen");
  std::thread lauf([&, k = k] { ergebnis = agent.Lauf(k); });
  ASSERT_TRUE(WarteBis([&] { return Zahl("GET /agent/auftrag") >= 1; }));
  const auto vor = Uhr::now();
  brichAb();
  lauf.join();
  const auto dauer = std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - vor);
  std::printf("stop during a hanging request took %lld ms\n", static_cast<long long>(dauer.count()));
  ASSERT_TRUE(ergebnis);

  EXPECT_EQ(log.MitAnfang("Auftrag: GET /agent/auftrag: "), 1);
  EXPECT_EQ(log.Zeilen().back(), "beendet");
  auto gespeichert = zaehler::Lade(agent.Pfade.Zustand());
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->Gelesen, 7);
  auto s = LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->AuftragAktiv);
  EXPECT_TRUE(s->LetzterFehler.starts_with("Auftrag: GET /agent/auftrag: ")) << s->LetzterFehler;
}

// ------------------------------------------------------------ concurrency

// A capture thread delivers a million names while the main loop swaps jobs
// and lists, saves and reports. Every name must land in exactly one counter
// state: the sum over all states equals what was delivered, and in each
// state the hits never exceed the names read.
TEST_F(AgentMitStelle, MillionNamenBeimAuftragswechsel) {
  constexpr std::uint64_t kNamen = 1'000'000;
  Konfiguriere();
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J0", "F1")));
  Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  Einblick::HoleAuftrag(agent, kontext);
  std::vector<std::shared_ptr<zaehler::Zaehler>> staende{Einblick::Zaehler(agent)};
  ASSERT_TRUE(staende.back());
  ASSERT_TRUE(Einblick::StarteErfassung(agent, kontext));
  quelle->WarteBisLaeuft(true);
  // Each round hands the capture a batch and swaps job or list while the
  // batch is being counted. Half of the names are hits in both lists.
  constexpr int kRunden = 50;
  int wechsel = 0;
  for (int runde = 1; runde <= kRunden; ++runde) {
    quelle->Liefere(kNamen / kRunden, [](std::uint64_t i) { return i % 2 ? "x.chat.example" : "y.example"; });
    const bool neueListe = runde % 2 == 0;
    const std::string kennung = "J" + std::to_string(neueListe ? runde - 1 : runde);
    Skript("/agent/auftrag", Koerper(AuftragKoerper(kennung, neueListe ? "F2" : "F1")));
    if (neueListe) {
      Skript("/agent/liste", Koerper(std::string(kListe2)));
    } else if (runde > 1) {
      Skript("/agent/liste", Koerper(std::string(hilfe::kListe)));
    }
    Einblick::HoleAuftrag(agent, kontext);
    auto aktuell = Einblick::Zaehler(agent);
    ASSERT_TRUE(aktuell);
    if (aktuell != staende.back()) {
      staende.push_back(aktuell);
      ++wechsel;
    }
    Einblick::Speichere(agent);
    Einblick::Melde(agent, kontext);
    Einblick::SchreibeStatus(agent);
  }
  quelle->WarteBisGeliefert();
  Einblick::StoppeErfassung(agent);
  EXPECT_EQ(Sieh().letzterFehl, "");

  std::uint64_t gelesen = 0, treffer = 0;
  for (const auto& z : staende) {
    std::int64_t hier = 0;
    if (z->Dienste) {
      for (const auto& [id, stand] : *z->Dienste) hier += stand ? stand->Anfragen : 0;
    }
    EXPECT_LE(hier, z->Gelesen);
    gelesen += static_cast<std::uint64_t>(z->Gelesen);
    treffer += static_cast<std::uint64_t>(hier);
  }
  EXPECT_EQ(gelesen, kNamen);
  EXPECT_EQ(treffer, kNamen / 2);
  EXPECT_EQ(wechsel, kRunden / 2);
  int mitZaehlung = 0;  // states that got names: the swaps really overlapped the counting
  for (std::size_t i = 1; i + 1 < staende.size(); ++i) mitZaehlung += staende[i]->Gelesen > 0 ? 1 : 0;
  std::printf("%d job changes, %d of the replaced states counted names\n", wechsel, mitZaehlung);
}

// ------------------------------------------------------------- posture

// The list's policies and extensions: asked for exactly as listed, and the
// report carries exactly what was found; a list that names a key outside
// the policy trees is refused with the member named.
TEST_F(AgentMitStelle, RichtlinienUndErweiterungenKommenMitDerMeldung) {
  const std::string erw(32, 'e');
  const std::string liste =
      R"({"version":"9","fingerabdruck":"F9","dienste":[)"
      R"({"id":"chat","name":"Chat","domains":["chat.example"],"programme":[]},)"
      R"({"id":"helfer","name":"Helfer","domains":[],"programme":[],"erweiterungen":[")" + erw + R"(","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]},)"
      R"({"id":"ohne","name":"Ohne","domains":[],"programme":[],"erweiterungen":["bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"]}],)"
      R"("richtlinien":[{"id":"recall","name":"Recall","schluessel":"HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI","wert":"AllowRecallEnablement","an":["1"],"aus":["0"]},)"
      R"({"id":"gemini","name":"Gemini","schluessel":"HKLM\\SOFTWARE\\Policies\\Google\\Chrome","wert":"GeminiSettings","an":["0"],"aus":["1"]}]})";
  Konfiguriere();
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F9"), true));
  Skript("/agent/liste", Koerper(liste));
  std::vector<std::string> gefragteRichtlinien;
  std::set<std::string> gefragteErweiterungen;
  agent.Passt = programme::Passt;
  agent.Richtlinien = [&](const std::vector<liste::Richtlinie>& r) {
    for (const auto& x : r) gefragteRichtlinien.push_back(x.ID + "@" + x.Schluessel + "\\" + x.Wert);
    return Agent::Richtlinienwerte{{"recall", zaehler::Richtlinienwert{0, std::nullopt}}, {"gemini", std::nullopt}};
  };
  agent.Erweiterungen = [&](const std::set<std::string>& k) {
    gefragteErweiterungen = k;
    return std::set<std::string>{erw};
  };
  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  Einblick::HoleAuftrag(agent, kontext);
  ASSERT_TRUE(Sieh().abgleich);
  Einblick::SucheProgramme(agent);
  Einblick::Melde(agent, kontext);

  EXPECT_EQ(gefragteRichtlinien,
            (std::vector<std::string>{"recall@HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI\\AllowRecallEnablement",
                                      "gemini@HKLM\\SOFTWARE\\Policies\\Google\\Chrome\\GeminiSettings"}));
  EXPECT_EQ(gefragteErweiterungen,
            (std::set<std::string>{erw, std::string(32, 'a'), std::string(32, 'b')}));
  std::string koerper;
  for (const auto& e : Anfragen()) {
    if (e.methode == "PUT") koerper = e.koerper;
  }
  EXPECT_NE(koerper.find(R"("richtlinien":{"gemini":null,"recall":0},)"), std::string::npos) << koerper;
  EXPECT_NE(koerper.find(R"({"dienst_id":"helfer","name":"Helfer","anfragen":0,"installiert":false,"wochen":{},"erweiterung":true})"),
            std::string::npos)
      << koerper;
  EXPECT_EQ(koerper.find(R"("dienst_id":"ohne")"), std::string::npos) << koerper;
  EXPECT_EQ(koerper.find(R"("dienst_id":"chat")"), std::string::npos) << koerper;

  // The next list names a key outside the two trees: refused whole, the
  // last list stays in force.
  Skript("/agent/auftrag", Koerper(AuftragKoerper("J1", "F10"), true));
  std::string schlecht = liste;
  schlecht.replace(schlecht.find("\"F9\""), 4, "\"F10\"");
  const std::string google = R"(HKLM\\SOFTWARE\\Policies\\Google\\)";
  schlecht.replace(schlecht.find(google), google.size(), R"(HKLM\\SYSTEM\\CurrentControlSet\\X\\)");
  Skript("/agent/liste", Koerper(schlecht));
  Einblick::HoleAuftrag(agent, kontext);
  EXPECT_EQ(Sieh().letzterFehl,
            "KI-Liste: \"richtlinien\", Richtlinie \"gemini\": Schlüssel \"HKLM\\SYSTEM\\CurrentControlSet\\X\\Chrome\" "
            "liegt nicht unter HKLM\\SOFTWARE\\Policies\\ oder HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\");
  EXPECT_EQ(Sieh().listeFP, "F9");
}

}  // namespace
}  // namespace trovik::agent
