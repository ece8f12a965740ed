// The enrolment key and the token never leave the agent except as its
// bearer token: after runs of the agent (haertung_lauf, a process of its
// own) with an enrolment, reports, and failures of every kind (status codes,
// bodies that are not JSON or not complete, time-outs, a cut connection,
// broken gzip, a refused certificate, a rejection), neither appears in
// agent.log, status.json, the other files the agent writes but konfig.json,
// the program's standard output and error, or anywhere in any request the
// agent office or the proxy received but the "Authorization" header.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/lauf/dateien.h"
#include "agent/lauf/testhilfe.h"
#include "stellenattrappe/klient.h"
#include "agent/haertung/prozess.h"
#include "hilfe/dateien.h"
#include "gemeinsam/kern/text.h"
#include "agent/konfig/konfig.h"

namespace trovik::agent {
namespace {

using namespace std::chrono_literals;
using trovik::test::Antwort;
using trovik::test::Variable;

constexpr std::string_view kSchluessel = "Anmelde-SCHLUESSEL-7f3a9c41";
constexpr std::string_view kToken = "TOKEN-b41d2e8a-geheim";

class Geheimnisse : public ::testing::Test {
 protected:
  void SetUp() override {
    auto neu = trovik::test::Sitzung::Neu();
    ASSERT_TRUE(neu) << neu.error().Text();
    sitzung.emplace(std::move(*neu));
    pfade.Ordner = ordner.Text();
  }

  void Skript(std::string_view pfad, Antwort a, int anzahl = 1) {
    a.anzahl = anzahl;
    auto ok = sitzung->Antworte(pfad, a);
    ASSERT_TRUE(ok) << ok.error().Text();
  }

  // Runs the agent until `fertig` holds (asked every 20 ms) or a minute has
  // passed, then stops it as a stop request would.
  void Lauf(const std::function<bool()>& fertig) {
    const std::string bereit = ordner.Datei("bereit");
    std::vector<std::string> argumente{ordner.Text(), bereit, "120"};
    const std::string ca = sitzung->Einstellungen().zertifikate;
    if (!ca.empty()) argumente.push_back(ca);
    const std::string ausgabe = ordner.Datei("ausgabe-" + std::to_string(laeufe++) + ".txt");
    auto p = trovik::test::Prozess::Starte(HAERTUNG_LAUF, argumente, ausgabe);
    ASSERT_TRUE(p) << p.error().Text();
    const auto ende = std::chrono::steady_clock::now() + 60s;
    while (!fertig() && p->Laeuft() && std::chrono::steady_clock::now() < ende) {
      std::this_thread::sleep_for(20ms);
    }
    hilfe::SchreibeDatei(bereit + ".stopp", "stopp");
    EXPECT_EQ(p->Warte(), 0) << LiesDatei(ausgabe).value_or("");
    std::filesystem::remove(hilfe::Pfad(bereit + ".stopp"));
    ausgaben.push_back(ausgabe);
  }

  std::vector<trovik::test::Empfangen> Anfragen() {
    auto a = sitzung->Anfragen();
    EXPECT_TRUE(a) << a.error().Text();
    return a ? *a : std::vector<trovik::test::Empfangen>{};
  }
  int Zahl(std::string_view weg) {
    int n = 0;
    for (const auto& e : Anfragen()) n += e.methode + " " + e.pfad == weg ? 1 : 0;
    return n;
  }
  bool Geloggt(std::string_view anfang) {
    const std::string log = LiesDatei(pfade.Log()).value_or("");
    return log.find(std::string(anfang)) != std::string::npos;
  }

  // Neither secret in `text`; `wo` names the place in the failure message.
  static void OhneGeheimnis(std::string_view text, const std::string& wo) {
    for (std::string_view g : {kSchluessel, kToken}) {
      EXPECT_EQ(text.find(g), std::string_view::npos) << g << " in " << wo << ":\n" << text;
    }
  }

  void PruefeDateienUndAusgaben() {
    for (const std::string& datei : {pfade.Log(), pfade.Status(), pfade.Zustand(), pfade.Liste()}) {
      OhneGeheimnis(LiesDatei(datei).value_or(""), datei);
    }
    for (const std::string& a : ausgaben) OhneGeheimnis(LiesDatei(a).value_or(""), a);
  }

  void PruefeAnfragen(const std::vector<trovik::test::Empfangen>& anfragen) {
    for (const auto& e : anfragen) {
      const std::string wo = e.methode + " " + e.vollerPfad;
      OhneGeheimnis(e.vollerPfad, wo + " (request line)");
      OhneGeheimnis(e.koerper, wo + " (body)");
      for (const auto& [name, wert] : e.kopf) {
        if (text::GleichOhneFall(name, "Authorization")) continue;
        OhneGeheimnis(name + ": " + wert, wo + " (header " + name + ")");
      }
      for (const auto& [name, wert] : e.proxyKopf) {
        OhneGeheimnis(name + ": " + wert, wo + " (header to the proxy)");
      }
      // The key goes only to the enrolment, the token to everything after.
      const std::string erwartet =
          "Bearer " + std::string(e.pfad == "/agent/anmelden" ? kSchluessel : kToken);
      EXPECT_EQ(e.Kopf("Authorization"), erwartet) << wo;
    }
  }

  std::optional<trovik::test::Sitzung> sitzung;
  hilfe::Ordner ordner;
  konfig::Pfade pfade;
  std::vector<std::string> ausgaben;
  int laeufe = 0;
};

TEST_F(Geheimnisse, WederSchluesselNochTokenVerlassenDenAgentenAusserImAuthorizationKopf) {
  ASSERT_TRUE(konfig::Speichere(pfade, konfig::Konfig{.URL = sitzung->Basis(), .HTTPErlaubt = false,
                                                      .Schluessel = std::string(kSchluessel),
                                                      .Geraet = "", .Token = ""}));
  auto mit = [](int status, std::string koerper = "") {
    Antwort a;
    a.status = status;
    a.koerper = std::move(koerper);
    return a;
  };
  // Enrolment: a failure, an answer that is not JSON, one without a token,
  // then the device and its token.
  Skript("/agent/anmelden", mit(500, std::string(R"({"echo":")") + std::string(kSchluessel) + "\"}"));
  Skript("/agent/anmelden", mit(200, "<html>"));
  Skript("/agent/anmelden", mit(200, R"({"geraet":"g"})"));
  Skript("/agent/anmelden", mit(200, R"({"geraet":"geraet-x","token":")" + std::string(kToken) + "\"}"));
  // The job poll: a status, not JSON, a time-out, throttled, gone, then the job.
  Skript("/agent/auftrag", mit(503));
  Skript("/agent/auftrag", mit(200, "{\"auftrag\":"));
  {
    Antwort a;
    a.verzoegerungMs = 5000;  // the agent waits 1 s for the headers
    Skript("/agent/auftrag", a);
  }
  Skript("/agent/auftrag", mit(429));
  Skript("/agent/auftrag", mit(409));
  {
    Antwort a = mit(200, R"({"auftrag":"J1","liste":"F1"})");
    a.bleibt = true;
    Skript("/agent/auftrag", a);
  }
  // The list: a failure and an empty list, then the list.
  Skript("/agent/liste", mit(500));
  Skript("/agent/liste", mit(200, R"({"version":"1","fingerabdruck":"F1","dienste":[]})"));
  {
    Antwort a = mit(200, std::string(hilfe::kListe));
    a.bleibt = true;
    Skript("/agent/liste", a);
  }
  // Reports: refused in every way but the rejection, then accepted, and at
  // last rejected.
  Skript("/agent/ergebnis", mit(503));
  Skript("/agent/ergebnis", mit(429));
  Skript("/agent/ergebnis", mit(409));
  {
    Antwort a = mit(200, "kein gzip");
    a.kopf = {{"Content-Encoding", "gzip"}};
    Skript("/agent/ergebnis", a);
    Antwort b = mit(200, std::string(10000, 'x'));
    b.koerperAbbrechen = true;
    Skript("/agent/ergebnis", b);
  }
  Skript("/agent/ergebnis", mit(204), 3);
  Skript("/agent/ergebnis", mit(401));

  Lauf([&] { return Zahl("PUT /agent/ergebnis") >= 9 && Geloggt("Melden: von der Agentenstelle abgelehnt (401)"); });
  // Every kind of failure really happened in this run.
  for (std::string_view zeile :
       {"Anmeldung: POST /agent/anmelden: HTTP 500", "Anmeldung: POST /agent/anmelden: Antwort ist kein JSON",
        "Anmeldung: Anmeldung: Antwort ohne Token", "angemeldet", "Auftrag: GET /agent/auftrag: HTTP 503",
        "Auftrag: GET /agent/auftrag: Antwort ist kein JSON", "Auftrag: GET /agent/auftrag: Zeitüberschreitung",
        "Auftrag: Agentenstelle bremst (429)", "KI-Liste: GET /agent/liste: HTTP 500", "KI-Liste: KI-Liste ist leer",
        "Melden: PUT /agent/ergebnis: HTTP 503", "Melden: Agentenstelle bremst (429)",
        "Agentenstelle kennt den Auftrag nicht mehr", "Melden: von der Agentenstelle abgelehnt (401)", "beendet"}) {
    EXPECT_TRUE(Geloggt(zeile)) << zeile;
  }
  auto k = konfig::Lade(pfade);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Token, kToken);

  // A peer whose certificate is refused.
  k->URL = sitzung->Basis(sitzung->Ports().unbekannteCa);
  ASSERT_TRUE(konfig::Speichere(pfade, *k));
  Lauf([&] { return Geloggt("Auftrag: GET /agent/auftrag: TLS-Verbindung fehlgeschlagen"); });
  EXPECT_TRUE(Geloggt("Auftrag: GET /agent/auftrag: TLS-Verbindung fehlgeschlagen"));

#ifndef _WIN32
  // Through a proxy (Wine's WinHTTP also puts the Authorization header on
  // the CONNECT to the proxy; Windows and libcurl do not).
  {
    k->URL = sitzung->Basis(sitzung->Ports().https, "stellenattrappe.test");
    ASSERT_TRUE(konfig::Speichere(pfade, *k));
    Variable proxy("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(sitzung->Ports().proxy));
    const int vorher = Zahl("GET /agent/auftrag");
    Lauf([&] { return Zahl("GET /agent/auftrag") > vorher; });
    bool ueberProxy = false;
    for (const auto& e : Anfragen()) ueberProxy |= e.ueberProxy;
    EXPECT_TRUE(ueberProxy);
  }
#endif

  PruefeDateienUndAusgaben();
  const auto anfragen = Anfragen();
  ASSERT_FALSE(anfragen.empty());
  PruefeAnfragen(anfragen);
}

}  // namespace
}  // namespace trovik::agent
