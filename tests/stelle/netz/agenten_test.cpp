// The agents' endpoints over real TLS, the real core and a real SQLite
// database: the road an agent takes, the refusals, and the rate limits.
#include "stelle/netz/agenten.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "hilfe/vektoren.h"
#include "gemeinsam/kern/json.h"
#include "stelle/netz/klient.h"
#include "stelle/seiten/seiten.h"
#include "stelle/speicher/speicher.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::netz {
namespace {

namespace fs = std::filesystem;
using test::Verbindung;
using test::Zertifikate;

class AgentenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    ordner_ = fs::path(TROVIK_TESTORDNER) / ("lauf-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
    auto s = speicher::Oeffne((ordner_ / "stelle.db").string());
    ASSERT_TRUE(s) << s.error().Text();
    speicher_ = std::move(*s);
    stelle_ = std::make_unique<stelle::Stelle>(*speicher_, stelle::Einstellungen{});
  }
  void TearDown() override {
    server_.reset();
    stelle_.reset();
    speicher_.reset();
    fs::remove_all(ordner_);
  }

  void Starte(Ratengrenzen g = {}) {
    Einstellungen e;
    e.ZertifikatPem = Zertifikate::Gemeinsam().kette;
    e.SchluesselPem = Zertifikate::Gemeinsam().schluessel;
    AgentenEinstellungen ae;
    ae.Grenzen = g;
    ae.Protokolliere = [this](std::string_view z) { protokoll_ += std::string(z) + "\n"; };
    if (seiten_) {
      seiten::Einstellungen se;
      se.Kontakt = "IT, Raum 4";
      ae.Transparenz = [this, se] { return seiten::TransparenzDokument(*stelle_, se); };
      ae.Stil = std::string(seiten::Stilblatt());
    }
    auto s = Server::Starte(e, AgentenWege(*stelle_, ae));
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
  }

  // Each request on a new connection, as agents do after 30 s idle.
  test::RohAntwort Frage(std::string_view methode, std::string_view ziel, std::string_view traeger,
                         std::string_view koerper = "", std::string quelle = "") {
    test::Optionen o;
    o.quelle = std::move(quelle);
    auto v = Verbindung::Oeffne(server_->Port(), o);
    EXPECT_TRUE(v) << v.error().Text();
    if (!v) return {};
    std::string kopf = "User-Agent: trovik\r\n";
    if (!traeger.empty()) kopf += "Authorization: " + std::string(traeger) + "\r\n";
    auto a = (*v)->Frage(methode, ziel, koerper, kopf);
    EXPECT_TRUE(a);
    return a ? *a : test::RohAntwort{};
  }

  std::string Schluessel(const std::string& gruppe) {
    auto k = stelle_->SchluesselNeu(gruppe, std::nullopt, "test");
    EXPECT_TRUE(k) << k.error().Text();
    return k ? k->Klartext : "";
  }

  struct Angemeldet {
    std::string geraet, token;
  };
  Angemeldet Melde(const std::string& schluessel) {
    auto a = Frage("POST", "/agent/anmelden", "Bearer " + schluessel, R"({"plattform":"windows","version":"1.0.0"})");
    EXPECT_EQ(a.status, 200) << a.koerper;
    Angemeldet g;
    auto w = json::Parse(a.koerper);
    if (w) json::ObjektLeser(*w).Feld("geraet", g.geraet).Feld("token", g.token);
    return g;
  }

  static std::string Bericht(const std::string& auftrag, std::int64_t stand) {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = auftrag;
    m.Plattform = "windows";
    m.Version = "1.0.0";
    m.Stand = stand;
    m.StatistikSeit = stand - 3600;
    m.ZeitraumTage = 1;
    m.DNSErfassung = true;
    m.Dienste.push_back({.DienstID = "chatgpt", .Name = "ChatGPT", .Anfragen = 3, .Installiert = true,
                         .Wochen = {{"2026-W07", 3}}});
    return zaehler::Kodiere(m);
  }

  fs::path ordner_;
  std::unique_ptr<stelle::Speicher> speicher_;
  std::unique_ptr<stelle::Stelle> stelle_;
  std::unique_ptr<Server> server_;
  std::string protokoll_;
  bool seiten_ = false;  // serve the transparency page as the office does
};

TEST_F(AgentenTest, AnAgentEnrolsPollsFetchesTheListAndReports) {
  Starte();
  const std::string schluessel = Schluessel("it");
  auto g = Melde(schluessel);
  ASSERT_FALSE(g.geraet.empty());
  ASSERT_FALSE(g.token.empty());
  const std::string bearer = "Bearer " + g.token;

  auto ohneAuftrag = Frage("GET", "/agent/auftrag", bearer);
  EXPECT_EQ(ohneAuftrag.status, 200);
  EXPECT_EQ(ohneAuftrag.kopf["Content-Type"], "application/json");
  EXPECT_EQ(ohneAuftrag.koerper, R"({"auftrag":"","liste":""})");
  EXPECT_EQ(Frage("GET", "/agent/liste", bearer).status, 404);

  auto liste = stelle_->ListeLaden(trovik::test::LiesTestdatei("ki-liste.json"), "test");
  ASSERT_TRUE(liste) << liste.error().Text();
  auto auftrag = stelle_->AuftragStarten(liste->Fingerabdruck, {}, "test");
  ASSERT_TRUE(auftrag) << auftrag.error().Text();

  EXPECT_EQ(Frage("GET", "/agent/auftrag", "bearer  " + g.token).koerper,
            R"({"auftrag":")" + auftrag->Kennung + R"(","liste":")" + liste->Fingerabdruck + "\"}");
  auto l = Frage("GET", "/agent/liste", bearer);
  EXPECT_EQ(l.status, 200);
  EXPECT_EQ(l.kopf["Content-Type"], "application/json");
  EXPECT_NE(l.koerper.find(liste->Fingerabdruck), std::string::npos);

  const std::int64_t jetzt = stelle::SystemZeit();
  auto ok = Frage("PUT", "/agent/ergebnis", bearer, Bericht(auftrag->Kennung, jetzt));
  EXPECT_EQ(ok.status, 204) << ok.koerper;
  auto falsch = Frage("PUT", "/agent/ergebnis", bearer, Bericht("a-anderer", jetzt + 1));
  EXPECT_EQ(falsch.status, 409);
  auto kaputt = Frage("PUT", "/agent/ergebnis", bearer, R"({"quelle":"agent","dienste":7})");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_EQ(kaputt.kopf["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_GT(kaputt.koerper.size(), 1u);  // the core's reason
  EXPECT_EQ(kaputt.koerper.find("\"dienste\":7"), std::string::npos);

  auto zahlen = stelle_->Flottenlage();
  ASSERT_TRUE(zahlen);

  auto gesund = Frage("GET", "/gesund", "");
  EXPECT_EQ(gesund.status, 200);
  EXPECT_EQ(gesund.koerper, "ok\n");
  auto m = Frage("GET", "/metriken", "");
  EXPECT_EQ(m.status, 200);
  for (const char* zeile : {
           "trovik_stelle_anfragen_total{endpunkt=\"/agent/anmelden\",status=\"200\"} 1\n",
           "trovik_stelle_anfragen_total{endpunkt=\"/agent/auftrag\",status=\"200\"} 2\n",
           "trovik_stelle_anfragen_total{endpunkt=\"/agent/liste\",status=\"404\"} 1\n",
           "trovik_stelle_anfragen_total{endpunkt=\"/agent/ergebnis\",status=\"409\"} 1\n",
           "trovik_stelle_anfragedauer_sekunden_count{endpunkt=\"/agent/ergebnis\"} 3\n",
           "trovik_stelle_anfragedauer_sekunden_bucket{endpunkt=\"/agent/ergebnis\",le=\"+Inf\"} 3\n",
           "trovik_stelle_speicherfehler_total 0\n",
       }) {
    EXPECT_NE(m.koerper.find(zeile), std::string::npos) << zeile << m.koerper;
  }
  // Nothing secret reaches the log.
  EXPECT_EQ(protokoll_.find(g.token), std::string::npos);
  EXPECT_EQ(protokoll_.find(schluessel), std::string::npos);
}

// The page for employees on the listener every machine reaches: no token,
// the pages' security headers, and nothing in it that a report changes.
TEST_F(AgentenTest, TransparencyPageWithoutTokenAndWithoutFigures) {
  Starte();
  EXPECT_EQ(Frage("GET", "/transparenz", "").status, 404);  // only where the office gives the page
  server_.reset();
  seiten_ = true;
  Starte();
  auto vorher = Frage("GET", "/transparenz", "");
  ASSERT_EQ(vorher.status, 200);
  EXPECT_EQ(vorher.kopf["Content-Type"], "text/html; charset=utf-8");
  EXPECT_NE(vorher.kopf["Content-Security-Policy"].find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(vorher.kopf["X-Frame-Options"], "DENY");
  EXPECT_EQ(vorher.kopf["Cache-Control"], "no-store");
  EXPECT_TRUE(vorher.koerper.starts_with("<!DOCTYPE html>"));
  for (const char* text : {"Was erfasst wird", "Was nie erfasst wird", "IT, Raum 4", "/seiten/stil.css"}) {
    EXPECT_NE(vorher.koerper.find(text), std::string::npos) << text;
  }
  auto stil = Frage("GET", "/seiten/stil.css", "");
  EXPECT_EQ(stil.status, 200);
  EXPECT_EQ(stil.kopf["Content-Type"], "text/css; charset=utf-8");
  auto kopf = Frage("HEAD", "/transparenz", "");
  EXPECT_EQ(kopf.status, 200);
  EXPECT_TRUE(kopf.koerper.empty());
  EXPECT_EQ(Frage("POST", "/transparenz", "").status, 405);

  // A device reports: the page stays as it was.
  auto liste = stelle_->ListeLaden(trovik::test::LiesTestdatei("ki-liste.json"), "test");
  ASSERT_TRUE(liste) << liste.error().Text();
  auto auftrag = stelle_->AuftragStarten(liste->Fingerabdruck, {}, "test");
  ASSERT_TRUE(auftrag) << auftrag.error().Text();
  auto g = Melde(Schluessel("it"));
  EXPECT_EQ(Frage("PUT", "/agent/ergebnis", "Bearer " + g.token, Bericht(auftrag->Kennung, stelle::SystemZeit())).status,
            204);
  EXPECT_EQ(Frage("GET", "/transparenz", "").koerper, vorher.koerper);
  EXPECT_EQ(vorher.koerper.find("ChatGPT"), std::string::npos);
}

TEST_F(AgentenTest, RefusedCredentialsGet401OnEveryEndpoint) {
  Starte();
  const std::string schluessel = Schluessel("it");
  auto gesperrt = Melde(schluessel);
  auto gueltig = Melde(schluessel);
  ASSERT_TRUE(stelle_->GeraetSperren(gesperrt.geraet, "test"));
  auto alterSchluessel = stelle_->SchluesselNeu("alt", std::nullopt, "test");
  ASSERT_TRUE(alterSchluessel);
  ASSERT_TRUE(stelle_->SchluesselSperren(alterSchluessel->Daten.Kennung, "test"));

  const std::vector<std::string> schlecht = {
      "",                                  // no header
      "Basic " + gueltig.token,            // another scheme
      "Bearer",                            // nothing after it
      "Bearer ",                           //
      "Bearer " + gueltig.token + " x",    // two words
      "Bearer " + gueltig.token + "x",     // unknown
      "Bearer " + gesperrt.token,          // revoked device
      "Bearer " + schluessel,              // a key is no token
  };
  for (const auto& b : schlecht) {
    SCOPED_TRACE(b);
    for (auto [methode, ziel] : {std::pair{"GET", "/agent/auftrag"}, std::pair{"GET", "/agent/liste"},
                                 std::pair{"PUT", "/agent/ergebnis"}}) {
      auto a = Frage(methode, ziel, b, "{}");
      EXPECT_EQ(a.status, 401) << ziel;
      EXPECT_EQ(a.kopf["WWW-Authenticate"], "Bearer");
    }
  }
  const std::string koerper = R"({"plattform":"windows","version":"1.0.0"})";
  for (const auto& b : {std::string(""), std::string("Bearer unbekannt"), "Bearer " + alterSchluessel->Klartext,
                        "Bearer " + gueltig.token}) {
    EXPECT_EQ(Frage("POST", "/agent/anmelden", b, koerper).status, 401) << b;
  }
  EXPECT_EQ(Frage("GET", "/agent/auftrag", "Bearer " + gueltig.token).status, 200);
  auto ungueltig = Frage("POST", "/agent/anmelden", "Bearer " + schluessel, R"({"plattform":7})");
  EXPECT_EQ(ungueltig.status, 400);
}

TEST_F(AgentenTest, EnrolmentFloodGets429AndWrongKeysCostMore) {
  Ratengrenzen g;
  g.AnmeldungenProMinute = 0.01;  // nothing refills during the test
  g.AnmeldungenStoss = 4;
  Starte(g);
  const std::string schluessel = Schluessel("it");
  for (int i = 0; i < 4; ++i) Melde(schluessel);
  auto zuviel = Frage("POST", "/agent/anmelden", "Bearer " + schluessel, R"({"plattform":"windows","version":"1"})");
  EXPECT_EQ(zuviel.status, 429);
  EXPECT_FALSE(zuviel.kopf["Retry-After"].empty());
}

// A guesser's wrong keys are charged to its own address: it gets 429 (even
// with a good key), while a rollout from elsewhere goes on.
TEST_F(AgentenTest, WrongKeyFloodSlowsOnlyItsAddress) {
  Ratengrenzen g;
  g.AnmeldungenProMinute = 0.01;  // nothing refills during the test
  g.AnmeldungenStoss = 4;
  g.AdresseProMinute = 0.01;
  g.AdresseStoss = 20;
  g.FehlversuchKosten = 10;
  Starte(g);
  const std::string schluessel = Schluessel("it");
  const std::string koerper = R"({"plattform":"windows","version":"1"})";
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch1", koerper, "127.0.0.2").status, 401);
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch2", koerper, "127.0.0.2").status, 401);
  for (int i = 0; i < 5; ++i) {
    auto a = Frage("POST", "/agent/anmelden", "Bearer falsch3", koerper, "127.0.0.2");
    EXPECT_EQ(a.status, 429);
    EXPECT_FALSE(a.kopf["Retry-After"].empty());
  }
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.2").status, 429);
  // The shared budget of 4 is still whole for good keys from elsewhere.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.3").status, 200) << i;
  }
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.3").status, 429);
  auto m = Frage("GET", "/metriken", "");
  EXPECT_NE(m.koerper.find("trovik_stelle_begrenzt_total{art=\"anmeldung\"} 7\n"), std::string::npos) << m.koerper;
}

TEST_F(AgentenTest, AddressesRememberedAreBounded) {
  Ratengrenzen g;
  g.AdresseProMinute = 0.01;
  g.AdresseStoss = 10;
  g.HoechstAdressen = 1;
  Starte(g);
  const std::string koerper = R"({"plattform":"windows","version":"1"})";
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch", koerper, "127.0.0.2").status, 401);
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch", koerper, "127.0.0.2").status, 429);
  // Another guesser takes the only place: the quieter address is forgotten.
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch", koerper, "127.0.0.3").status, 401);
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch", koerper, "127.0.0.3").status, 429);
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer falsch", koerper, "127.0.0.2").status, 401);
}

TEST_F(AgentenTest, ADeviceFloodGets429WhileOthersGoOn) {
  Ratengrenzen g;
  g.GeraetProMinute = 0.01;
  g.GeraetStoss = 3;
  Starte(g);
  const std::string schluessel = Schluessel("it");
  auto laut = Melde(schluessel);
  auto leise = Melde(schluessel);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Frage("GET", "/agent/auftrag", "Bearer " + laut.token).status, 200);
  auto zuviel = Frage("GET", "/agent/auftrag", "Bearer " + laut.token);
  EXPECT_EQ(zuviel.status, 429);
  EXPECT_FALSE(zuviel.kopf["Retry-After"].empty());
  EXPECT_EQ(Frage("GET", "/agent/auftrag", "Bearer " + leise.token).status, 200);
}

TEST(Traeger, ParsesTheBearerScheme) {
  struct Fall {
    const char* wert;
    const char* traeger;
  } faelle[] = {
      {"Bearer abc", "abc"},   {"bearer abc", "abc"},  {"BEARER  abc ", "abc"}, {"Bearer a-b_c.d~e+f/g=", "a-b_c.d~e+f/g="},
      {"Bearer", ""},          {"Bearer ", ""},        {"Bearerabc", ""},       {"Basic abc", ""},
      {"Bearer a b", ""},      {"Bearer a\tb", ""},    {"Bearer \xc3\xa4", ""}, {"", ""},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Traeger(f.wert), f.traeger) << f.wert;
  EXPECT_EQ(Traeger("Bearer " + std::string(513, 'a')), "");
}

}  // namespace
}  // namespace trovik::netz
