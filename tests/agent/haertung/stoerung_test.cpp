// The agent against an agent office that misbehaves in every way it can:
// each status class, bodies that are empty, cut, not JSON, too large,
// broken gzip or of the wrong type, connections that close, stall or never
// answer, and TLS peers the agent must refuse. Each fault is staged on each
// of the four endpoints, against a running agent with a capture that keeps
// delivering names while the faulty request is under way.
//
// For every case: the step ends, the phrase and the error's text are
// recorded (log, last error, status file), the agent backs off only after a
// rejection (401 everywhere but the list, 429 at enrolment), a 409 to the
// report only brings the next job poll forward, a failed list download
// keeps the old matcher, and not one name is lost: the next accepted report
// carries every name delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/lauf/agent.h"
#include "agent/lauf/einblick.h"
#include "agent/lauf/status.h"
#include "agent/lauf/testerfassung.h"
#include "agent/lauf/testhilfe.h"
#include "stellenattrappe/klient.h"
#include "hilfe/vektoren.h"
#include "gemeinsam/kern/json.h"

namespace trovik::agent {
namespace {

using namespace std::chrono_literals;
using trovik::test::Antwort;

enum class Wo { Anmelden, Auftrag, Liste, Melden };

struct Endpunkt {
  Wo wo;
  std::string_view name;    // for the test's name
  std::string_view phrase;  // what the agent records the failure under
  std::string_view weg;     // method and path, as the client's errors name them
  std::string_view pfad;
};

constexpr Endpunkt kEndpunkte[] = {
    {Wo::Anmelden, "Anmelden", "Anmeldung", "POST /agent/anmelden", "/agent/anmelden"},
    {Wo::Auftrag, "Auftrag", "Auftrag", "GET /agent/auftrag", "/agent/auftrag"},
    {Wo::Liste, "Liste", "KI-Liste", "GET /agent/liste", "/agent/liste"},
    {Wo::Melden, "Melden", "Melden", "PUT /agent/ergebnis", "/agent/ergebnis"},
};

// Where the agent's address points.
enum class Ort { Https, Stumm, UnbekannteCa, AndererHost, Tls11, Klartext };

// What the agent must record after "<phrase>: ". "{wo}" stands for method
// and path.
struct Folge {
  enum Art { Erfolg, Genau, Beginn } art = Erfolg;
  std::string text{};
};
Folge Erfolg() { return {}; }
Folge Genau(std::string t) { return {Folge::Genau, std::move(t)}; }
Folge Beginn(std::string t) { return {Folge::Beginn, std::move(t)}; }

struct Stoerung {
  std::string_view name;
  Antwort antwort;           // given once on the endpoint's path (Ort::Https)
  Folge json;                // for the endpoints whose answer is read as JSON
  Folge meldung;             // for the report, whose answer body is ignored
  Ort ort = Ort::Https;
  bool kurz = false;         // short time limits for this agent
  bool nurMitKoerper = false;  // a valid answer body of the endpoint is put into `antwort`
};

const std::string kKeinJson = "{wo}: Antwort ist kein JSON";
const std::string kVerbindung = "{wo}: Verbindung fehlgeschlagen";
const std::string kZeit = "{wo}: Zeitüberschreitung";
const std::string kTls = "{wo}: TLS-Verbindung fehlgeschlagen";

Antwort Mit(int status) {
  Antwort a;
  a.status = status;
  return a;
}
Antwort Koerper(std::string k, int status = 0) {
  Antwort a;
  a.status = status;
  a.koerper = std::move(k);
  return a;
}

const std::vector<Stoerung>& Stoerungen() {
  static const std::vector<Stoerung> s = [] {
    std::vector<Stoerung> v;
    // Status classes. The bodies of refused answers are never shown.
    v.push_back({"201 mit Koerper", Koerper("", 201), Erfolg(), Erfolg(), Ort::Https, false, true});
    v.push_back({"204 ohne Koerper", Mit(204), Genau(kKeinJson), Erfolg()});
    v.push_back({"100 ohne endgueltige Antwort", Koerper("{}", 100), Beginn("{wo}: "), Beginn("{wo}: "),
                 Ort::Https, true});
    {
      Antwort a = Mit(302);
      a.umleitung = "/agent/anderswo";
      v.push_back({"302 wird nicht verfolgt", a, Genau("{wo}: HTTP 302"), Genau("{wo}: HTTP 302")});
    }
    v.push_back({"304", Mit(304), Genau("{wo}: HTTP 304"), Genau("{wo}: HTTP 304")});
    v.push_back({"400", Koerper("kaputt", 400), Genau("{wo}: HTTP 400"), Genau("{wo}: HTTP 400")});
    v.push_back({"401", Koerper(R"({"fehler":"wer bist du"})", 401),
                 Genau("von der Agentenstelle abgelehnt (401)"), Genau("von der Agentenstelle abgelehnt (401)")});
    v.push_back({"403", Mit(403), Genau("{wo}: HTTP 403"), Genau("{wo}: HTTP 403")});
    v.push_back({"404", Mit(404), Genau("{wo}: HTTP 404"), Genau("{wo}: HTTP 404")});
    v.push_back({"409", Mit(409), Genau("Auftrag gilt nicht mehr (409)"), Genau("Auftrag gilt nicht mehr (409)")});
    v.push_back({"429", Mit(429), Genau("Agentenstelle bremst (429)"), Genau("Agentenstelle bremst (429)")});
    v.push_back({"500", Koerper("<h1>intern</h1>", 500), Genau("{wo}: HTTP 500"), Genau("{wo}: HTTP 500")});
    v.push_back({"503", Mit(503), Genau("{wo}: HTTP 503"), Genau("{wo}: HTTP 503")});
    v.push_back({"599", Mit(599), Genau("{wo}: HTTP 599"), Genau("{wo}: HTTP 599")});

    // Bodies of a 200.
    v.push_back({"leerer Koerper", Koerper(""), Genau(kKeinJson), Erfolg()});
    v.push_back({"abgeschnittenes JSON", Koerper(R"({"auftrag":"J1","liste":"F)"), Genau(kKeinJson), Erfolg()});
    {
      Antwort a = Koerper("<html><body>Wartung</body></html>");
      a.kopf = {{"Content-Type", "text/html"}};
      v.push_back({"kein JSON", a, Genau(kKeinJson), Erfolg()});
    }
    {
      Antwort a;
      a.uebergross = 9 << 20;
      v.push_back({"9 MiB", a, Genau(kKeinJson), Erfolg()});
    }
    {
      Antwort a;
      a.kopf = {{"Content-Type", "text/plain; charset=latin1"}};
      v.push_back({"falscher Inhaltstyp", a, Erfolg(), Erfolg(), Ort::Https, false, true});
    }
    {
      Antwort a = Koerper("das ist kein gzip, auch wenn der Kopf es sagt");
      a.kopf = {{"Content-Encoding", "gzip"}};
      v.push_back({"gzip kaputt", a, Beginn("{wo}: "), Beginn("{wo}: ")});
    }
    {
      Antwort a = Koerper(std::string(200000, ' '));
      a.gzip = true;
      a.koerperAbbrechen = true;
      v.push_back({"gzip abgeschnitten", a, Beginn("{wo}: "), Beginn("{wo}: ")});
    }

    // Connections.
    {
      Antwort a;
      a.schliessen = true;
      v.push_back({"geschlossen ohne Antwort", a, Beginn(kVerbindung), Beginn(kVerbindung)});
    }
    {
      Antwort a = Koerper(std::string(100000, ' '));
      a.koerperAbbrechen = true;
      v.push_back({"geschlossen mitten im Koerper", a, Beginn(kVerbindung), Beginn(kVerbindung)});
    }
    {
      Antwort a = Koerper(std::string(100000, ' '));
      a.koerperZuruecksetzen = true;
#ifdef _WIN32
      // The WinHTTP transport passes the reset on as the system's error
      // 10054 without naming it a failed connection.
      v.push_back({"zurueckgesetzt mitten im Koerper", a, Beginn("{wo}: "), Beginn("{wo}: ")});
#else
      v.push_back({"zurueckgesetzt mitten im Koerper", a, Beginn(kVerbindung), Beginn(kVerbindung)});
#endif
    }
    {
      Antwort a;
      a.verzoegerungMs = 120000;
      v.push_back({"antwortet nie", a, Beginn(kZeit), Beginn(kZeit), Ort::Https, true});
    }
    {
      Antwort a = Koerper(std::string(1000, ' '));
      a.koerperVerzoegerungMs = 120000;
      v.push_back({"Koerper stockt", a, Beginn(kZeit), Beginn(kZeit), Ort::Https, true});
    }

    // TLS and the peer itself.
#ifdef _WIN32
    // Wine's WinHTTP gives a stalled handshake up on its own after about a
    // second and a half (12157), before the agent's own limit.
    v.push_back({"Handshake stockt", {}, Beginn(kZeit + "|" + kTls), Beginn(kZeit + "|" + kTls), Ort::Stumm, true});
#else
    v.push_back({"Handshake stockt", {}, Beginn(kZeit), Beginn(kZeit), Ort::Stumm, true});
#endif
    v.push_back({"unbekannte CA", {}, Beginn(kTls), Beginn(kTls), Ort::UnbekannteCa});
    v.push_back({"Zertifikat fuer anderen Host", {}, Beginn(kTls), Beginn(kTls), Ort::AndererHost});
    v.push_back({"nur TLS 1.1", {}, Beginn(kTls), Beginn(kTls), Ort::Tls11});
    v.push_back({"kein TLS", {}, Beginn("{wo}: "), Beginn("{wo}: "), Ort::Klartext});
    return v;
  }();
  return s;
}

// The list of the restored job (fingerprint F1), and one the agent office
// names in the list case (F2), so that the poll fetches it.
constexpr std::string_view kAuftragF1 = R"({"auftrag":"J1","liste":"F1"})";
constexpr std::string_view kAuftragF2 = R"({"auftrag":"J1","liste":"F2"})";
constexpr std::int64_t kGespeichert = 5;  // names in the restored counters

// A valid answer body of the endpoint, for the cases that need one.
std::string GueltigerKoerper(Wo wo) {
  switch (wo) {
    case Wo::Anmelden: return R"({"geraet":"g","token":"token-neu"})";
    case Wo::Auftrag: return std::string(kAuftragF1);
    case Wo::Liste: return std::string(hilfe::kListe);
    case Wo::Melden: return R"({"danke":true})";
  }
  return "";
}

std::string Ersetze(std::string text, std::string_view weg) {
  const std::size_t i = text.find("{wo}");
  if (i != std::string::npos) text.replace(i, 4, weg);
  return text;
}

using Fall = std::tuple<std::size_t, std::size_t>;  // endpoint, fault

class Stoerungsmatrix : public ::testing::TestWithParam<Fall> {
 protected:
  void SetUp() override {
    auto neu = trovik::test::Sitzung::Neu();
    ASSERT_TRUE(neu) << neu.error().Text();
    sitzung.emplace(std::move(*neu));
  }

  int Port(Ort ort) const {
    const auto& p = sitzung->Ports();
    switch (ort) {
      case Ort::Https: return p.https;
      case Ort::Stumm: return p.stumm;
      case Ort::UnbekannteCa: return p.unbekannteCa;
      case Ort::AndererHost: return p.andererHost;
      case Ort::Tls11: return p.tls11;
      case Ort::Klartext: return p.http;
    }
    return 0;
  }

  void Skript(std::string_view pfad, const Antwort& a) {
    auto ok = sitzung->Antworte(pfad, a);
    ASSERT_TRUE(ok) << ok.error().Text();
  }

  std::vector<trovik::test::Empfangen> Anfragen() {
    auto a = sitzung->Anfragen();
    EXPECT_TRUE(a) << a.error().Text();
    return a ? *a : std::vector<trovik::test::Empfangen>{};
  }

  // 1 name in 3 is a hit of the list's service "chat".
  void Liefere(std::uint64_t anzahl) {
    quelle->Liefere(anzahl, [](std::uint64_t i) {
      return i % 3 == 0 ? std::string("chat.example") : "name-" + std::to_string(i) + ".example";
    });
    geliefert += static_cast<std::int64_t>(anzahl);
    treffer += static_cast<std::int64_t>((anzahl + 2) / 3);
  }

  std::optional<trovik::test::Sitzung> sitzung;
  hilfe::Ordner ordner;
  std::shared_ptr<TestErfassung> quelle = std::make_shared<TestErfassung>();
  hilfe::Aufzeichnung log;
  Kontext kontext;
  std::int64_t geliefert = 0;
  std::int64_t treffer = 0;
};

TEST_P(Stoerungsmatrix, AgentBleibtStehenZaehltWeiterUndReagiertWieVorgesehen) {
  const Endpunkt& e = kEndpunkte[std::get<0>(GetParam())];
  const Stoerung& s = Stoerungen()[std::get<1>(GetParam())];
  const int port = Port(s.ort);
  if (port == 0) GTEST_SKIP() << "the test agent office cannot stage this here";
  if (s.ort != Ort::Https && e.wo == Wo::Liste) GTEST_SKIP() << "no list without a job poll";

  const int status = s.antwort.status;
  const bool json = e.wo != Wo::Melden;
  const Folge& folge = json ? s.json : s.meldung;
  const bool ablehnung = (status == 401 && e.wo != Wo::Liste) || (status == 429 && e.wo == Wo::Anmelden);
  const bool nurPollen = status == 409 && e.wo == Wo::Melden;
  const std::string erwartet =
      folge.art == Folge::Erfolg || nurPollen ? "" : std::string(e.phrase) + ": " + Ersetze(folge.text, e.weg);

  // The data folder: an enrolled device with a job saved at its last stop,
  // or (for the enrolment) a device with only its key.
  Agent agent;
  agent.Pfade.Ordner = ordner.Text();
  agent.Plattform = "test";
  agent.Version = "0.1.0";
  agent.Erfassung = quelle;
  agent.Log = log.Log();
  agent.Verbindung = sitzung->Einstellungen();
  if (s.kurz) {
    // Short enough for a quick test, long enough for the answers that
    // follow on a busy machine.
    agent.Verbindung.tls = 1s;
    agent.Verbindung.kopf = 1s;
    agent.Verbindung.gesamt = 3s;
  }
  konfig::Konfig k;
  k.URL = sitzung->Basis(port);
  if (e.wo == Wo::Anmelden) {
    k.Schluessel = "schluessel";
  } else {
    k.Geraet = "g";
    k.Token = "tok";
    auto z = zaehler::Zaehler::Neu("J1", std::chrono::system_clock::now());
    for (std::int64_t i = 0; i < kGespeichert; ++i) z.Gelesene(std::chrono::system_clock::now());
    ASSERT_TRUE(z.Speichere(agent.Pfade.Zustand()));
    hilfe::SchreibeDatei(agent.Pfade.Liste(), hilfe::kListe);
  }
  ASSERT_TRUE(konfig::Speichere(agent.Pfade, k));

  // Normal answers for every later request; the fault, queued, comes first.
  {
    Antwort a = Koerper(std::string(e.wo == Wo::Liste ? kAuftragF2 : kAuftragF1));
    a.bleibt = true;
    Skript("/agent/auftrag", a);
    Antwort l = Koerper(std::string(hilfe::kListe));
    l.bleibt = true;
    Skript("/agent/liste", l);
  }
  if (s.ort == Ort::Https) {
    Antwort fehler = s.antwort;
    if (s.nurMitKoerper) fehler.koerper = GueltigerKoerper(e.wo);
    Skript(e.pfad, fehler);
  }
  const int vorher = static_cast<int>(Anfragen().size());

  ASSERT_TRUE(Einblick::Starte(agent, kontext));
  const auto spaeter = Uhr::now() + 1h;
  for (auto key : {kAuftrag, kErfassung, kProgramme, kSpeichern, kMelden}) {
    Einblick::SetzeFaellig(agent, key, spaeter);
  }

  std::int64_t grundstock = 0;
  if (e.wo != Wo::Anmelden) {
    // The restored job counts before, during and after the faulty request.
    grundstock = kGespeichert;
    Einblick::SetzeFaellig(agent, kErfassung, kNie);
    Einblick::Schritt(agent, kontext);
    ASSERT_TRUE(log.WarteAuf("DNS-Erfassung läuft"));
    Liefere(60);
    quelle->WarteBisGeliefert();
    Einblick::SetzeFaellig(agent, e.wo == Wo::Melden ? kMelden : kAuftrag, kNie);
    Liefere(30000);  // delivered while the step runs
  }
  const auto schritt = Uhr::now();
  Einblick::Schritt(agent, kontext);
  quelle->WarteBisGeliefert();
  Einblick::SchreibeStatus(agent);

  const Bild b = Einblick::Sieh(agent);
  std::printf("%s / %s: \"%s\"\n", std::string(e.name).c_str(), std::string(s.name).c_str(),
              b.letzterFehl.c_str());
  SCOPED_TRACE(std::string(e.name) + " / " + std::string(s.name) + ": " + b.letzterFehl);
  // The list request follows the poll on the same pooled connection. When
  // that connection closes before any byte of an answer, the transport
  // sends the request once more on a new connection (libcurl does so for a
  // pooled connection that turns out dead), and that one is answered.
  const bool neuGesendet = e.wo == Wo::Liste && s.antwort.schliessen && b.letzterFehl.empty();
  if (neuGesendet) {
    int listen = 0;
    for (const auto& a : Anfragen()) listen += a.pfad == "/agent/liste" ? 1 : 0;
    EXPECT_EQ(listen, 2);
  } else if (folge.art == Folge::Beginn && !nurPollen) {
    // One of the beginnings separated by "|".
    bool passt = false;
    for (std::size_t i = 0; i <= folge.text.size();) {
      const std::size_t j = std::min(folge.text.find('|', i), folge.text.size());
      const std::string anfang =
          std::string(e.phrase) + ": " + Ersetze(folge.text.substr(i, j - i), e.weg);
      passt |= b.letzterFehl.starts_with(anfang) && b.letzterFehl.size() > anfang.size();
      i = j + 1;
    }
    EXPECT_TRUE(passt) << "expected to begin with: " << erwartet;
  } else {
    EXPECT_EQ(b.letzterFehl, erwartet);
  }
  if (!b.letzterFehl.empty()) {
    EXPECT_EQ(log.Anzahl(b.letzterFehl), 1) << "the error is logged as recorded";
  }
  EXPECT_EQ(b.letzterFehl.find("kein JSON") != std::string::npos, folge.text == kKeinJson)
      << "a transport failure is never reported as a body that is not JSON";
  auto st = hilfe::LiesStatus(agent.Pfade.Status());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->LetzterFehler, b.letzterFehl);

  // Back-off only after a rejection.
  EXPECT_EQ(b.schlaeftBis > Uhr::now(), ablehnung);
  if (ablehnung) {
    EXPECT_GE(b.schlaeftBis, schritt + 12h);
    EXPECT_FALSE(b.auftragAktiv);
    EXPECT_FALSE(hilfe::Existiert(agent.Pfade.Zustand())) << "a rejection ends the job";
    const std::size_t anfragen = Anfragen().size();
    Einblick::SetzeFaellig(agent, kAuftrag, kNie);
    Einblick::Schritt(agent, kontext);
    EXPECT_EQ(Anfragen().size(), anfragen) << "asleep: no request";
    Einblick::Beende(agent);
    return;
  }

  if (e.wo == Wo::Anmelden) {
    const bool angemeldet = folge.art == Folge::Erfolg;
    EXPECT_EQ(b.token.empty(), !angemeldet);
    if (s.ort != Ort::Https) {
      Einblick::Beende(agent);
      return;
    }
    // The next step enrols with the key once more.
    Einblick::Schritt(agent, kontext);
    const Bild danach = Einblick::Sieh(agent);
    EXPECT_FALSE(danach.token.empty());
    EXPECT_EQ(danach.schluessel, "");
    Einblick::Beende(agent);
    return;
  }

  // The job goes on, and every name is counted.
  EXPECT_TRUE(b.auftragAktiv);
  ASSERT_TRUE(b.zaehler);
  EXPECT_EQ(b.zaehler->Gelesen, grundstock + geliefert);
  EXPECT_EQ(st->Gelesen, grundstock + geliefert);
  EXPECT_EQ(b.listeFP, "F1") << "a failed list download keeps the matcher";
  EXPECT_EQ(b.zaehler->Dienste->at("chat")->Anfragen, treffer) << "hits still match";
  if (nurPollen) {
    EXPECT_EQ(log.Anzahl("Agentenstelle kennt den Auftrag nicht mehr; hole neuen Auftrag"), 1);
    EXPECT_EQ(Einblick::Faellig(agent, kAuftrag), kNie) << "the next step polls the job";
  }
  EXPECT_EQ(b.letzteMeld.has_value(), e.wo == Wo::Melden && folge.art == Folge::Erfolg);

  if (s.ort != Ort::Https) {
    // The agent office stays unreachable: the counts are saved all the same.
    Einblick::Speichere(agent);
    auto gespeichert = zaehler::Lade(agent.Pfade.Zustand());
    ASSERT_TRUE(gespeichert);
    EXPECT_EQ(gespeichert->Gelesen, grundstock + geliefert);
    Einblick::Beende(agent);
    return;
  }

  // Recovery: the agent office answers again; the next report is accepted
  // and carries every name delivered so far.
  Liefere(90);
  quelle->WarteBisGeliefert();
  Einblick::SetzeFaellig(agent, kAuftrag, kNie);
  Einblick::SetzeFaellig(agent, kMelden, kNie);
  Einblick::Schritt(agent, kontext);
  const Bild wieder = Einblick::Sieh(agent);
  EXPECT_EQ(wieder.letzterFehl, "");
  EXPECT_TRUE(wieder.letzteMeld.has_value());
  const auto anfragen = Anfragen();
  ASSERT_GT(anfragen.size(), static_cast<std::size_t>(vorher));
  const auto& letzte = anfragen.back();
  ASSERT_EQ(letzte.methode + " " + letzte.pfad, "PUT /agent/ergebnis");
  auto bericht = json::Parse(letzte.koerper);
  ASSERT_TRUE(bericht);
  EXPECT_EQ(trovik::test::Member(*bericht, "anfragen_gelesen").text, std::to_string(grundstock + geliefert));
  Einblick::Beende(agent);
}

std::string Name(const ::testing::TestParamInfo<Fall>& info) {
  std::string n = std::string(kEndpunkte[std::get<0>(info.param)].name) + "_" +
                  std::string(Stoerungen()[std::get<1>(info.param)].name);
  for (char& c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    JedeStoerungAnJedemEndpunkt, Stoerungsmatrix,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kEndpunkte)),
                       ::testing::Range<std::size_t>(0, Stoerungen().size())),
    Name);

}  // namespace
}  // namespace trovik::agent
