// The agents' endpoints over real TLS, the real core and a real SQLite
// database: the road an agent takes, the refusals, and the rate limits.
#include "stelle/netz/agenten.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "hilfe/vektoren.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/liste/liste.h"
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

  void Starte(Ratengrenzen g = {}, std::function<void(Einstellungen&, AgentenEinstellungen&)> anpassen = {}) {
    Einstellungen e;
    e.ZertifikatPem = Zertifikate::Gemeinsam().kette;
    e.SchluesselPem = Zertifikate::Gemeinsam().schluessel;
    AgentenEinstellungen ae;
    ae.Grenzen = g;
    if (anpassen) anpassen(e, ae);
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

// A second connection to the database file holding its write lock, as a
// command-line run or a stuck backup would.
class Schreibsperre {
 public:
  explicit Schreibsperre(const std::string& pfad) {
    EXPECT_EQ(sqlite3_open(pfad.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~Schreibsperre() { Loese(); }
  void Loese() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// While the database is locked elsewhere, reports wait on the workers; the
// health answer, the figures and the pages' listener still answer (each
// client reads with a deadline well below the storage's 5 s busy wait),
// the health answer says the storage takes no writes, and requests beyond
// the workers' queue get 503 with Retry-After at once.
TEST_F(AgentenTest, ALockedDatabaseHoldsUpNeitherHealthNorPagesAndTheQueueIsBounded) {
  const std::string db = (ordner_ / "stelle.db").string();
  std::shared_ptr<speicher::Probe> probe = speicher::OeffneProbe(db);
  Starte({}, [&](Einstellungen& e, AgentenEinstellungen& ae) {
    e.Threads = 1;
    e.Arbeiter = 2;
    e.Wartende = 2;
    ae.Gesundheit = [probe] { return probe->Pruefe(); };
    ae.GesundAbstand = std::chrono::milliseconds(100);
  });
  Einstellungen es;
  es.ZertifikatPem = Zertifikate::Gemeinsam().kette;
  es.SchluesselPem = Zertifikate::Gemeinsam().schluessel;
  es.Threads = 1;
  auto seitenServer = Server::Starte(es, seiten::Wege(*stelle_, {}));
  ASSERT_TRUE(seitenServer) << seitenServer.error().Text();
  const std::uint16_t seiten = (*seitenServer)->Port();

  const auto g = Melde(Schluessel("it"));
  auto liste = stelle_->ListeLaden(trovik::test::LiesTestdatei("ki-liste.json"), "test");
  ASSERT_TRUE(liste) << liste.error().Text();
  auto auftrag = stelle_->AuftragStarten(liste->Fingerabdruck, {}, "test");
  ASSERT_TRUE(auftrag) << auftrag.error().Text();
  EXPECT_EQ(Frage("GET", "/gesund", "").status, 200);
  // A login form's token, for a login that will wait on the audit log.
  auto form = Verbindung::Oeffne(seiten);
  ASSERT_TRUE(form) << form.error().Text();
  auto seite = (*form)->Frage("GET", "/anmelden");
  ASSERT_TRUE(seite);
  const std::string cookie = seite->kopf["Set-Cookie"].substr(0, seite->kopf["Set-Cookie"].find(';'));
  const auto feld = seite->koerper.find("name=\"csrf\" value=\"");
  ASSERT_NE(feld, std::string::npos);
  const auto beginn = feld + std::string_view("name=\"csrf\" value=\"").size();
  const std::string csrf = seite->koerper.substr(beginn, seite->koerper.find('"', beginn) - beginn);

  Schreibsperre sperre(db);
  const std::string bearer = "Bearer " + g.token;
  const std::int64_t jetzt = stelle::SystemZeit();
  std::vector<std::future<int>> berichte;
  for (int i = 0; i < 4; ++i) {
    berichte.push_back(std::async(std::launch::async, [&, i] {
      return Frage("PUT", "/agent/ergebnis", bearer, Bericht(auftrag->Kennung, jetzt + i)).status;
    }));
  }
  std::vector<std::future<int>> anmeldungen;
  for (int i = 0; i < 2; ++i) {
    anmeldungen.push_back(std::async(std::launch::async, [&] {
      auto v = Verbindung::Oeffne(seiten);
      if (!v) return 0;
      auto a = (*v)->Frage("POST", "/anmelden", "name=niemand&passwort=falsch&csrf=" + csrf,
                           "Cookie: " + cookie + "\r\nContent-Type: application/x-www-form-urlencoded\r\n");
      return a ? a->status : 0;
    }));
  }
  // Time for the four reports' TLS connections to reach the workers and
  // the queue on a loaded machine. The first report holds the process's
  // writer lock while SQLite's busy wait (5 s) runs, the next waits behind
  // it, so the workers stay taken well beyond what follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  test::Optionen kurz{.wartezeitMs = 3000};
  auto schnell = [&](std::uint16_t port, std::string_view ziel, std::string_view traeger = "",
                     std::string_view koerper = "", std::string_view methode = "GET") {
    auto v = Verbindung::Oeffne(port, kurz);
    EXPECT_TRUE(v) << v.error().Text();
    if (!v) return test::RohAntwort{};
    std::string kopf = traeger.empty() ? "" : "Authorization: " + std::string(traeger) + "\r\n";
    auto a = (*v)->Frage(methode, ziel, koerper, kopf);
    EXPECT_TRUE(a) << ziel << ": keine Antwort innerhalb der Frist";
    return a ? *a : test::RohAntwort{};
  };
  // Beyond two running and two waiting: refused at once.
  auto zuviel = schnell(server_->Port(), "/agent/ergebnis", bearer, Bericht(auftrag->Kennung, jetzt + 9), "PUT");
  EXPECT_EQ(zuviel.status, 503);
  EXPECT_FALSE(zuviel.kopf["Retry-After"].empty());
  // The probe finds the lock within its second.
  int gesund = 0;
  for (int i = 0; i < 40 && gesund != 503; ++i) {
    gesund = schnell(server_->Port(), "/gesund").status;
    if (gesund != 503) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(gesund, 503);
  EXPECT_EQ(schnell(server_->Port(), "/metriken").status, 200);
  EXPECT_EQ(schnell(seiten, "/anmelden").status, 200);

  sperre.Loese();
  for (auto& b : berichte) {
    // Each report holds one place at a time (its header check, then its
    // handler), so none of the four is ever refused.
    EXPECT_EQ(b.get(), 204);
  }
  for (auto& a : anmeldungen) EXPECT_EQ(a.get(), 401);
  for (int i = 0; i < 40 && gesund != 200; ++i) {
    gesund = schnell(server_->Port(), "/gesund").status;
    if (gesund != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(gesund, 200);
}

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
  // The list's machine policies go out as loaded.
  auto serviert = trovik::liste::Dekodiere(l.koerper);
  auto geladen = trovik::liste::Dekodiere(trovik::test::LiesTestdatei("ki-liste.json"));
  ASSERT_TRUE(serviert && geladen && geladen->Richtlinien && !geladen->Richtlinien->empty());
  EXPECT_EQ(serviert->Richtlinien, geladen->Richtlinien);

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

// Right after an administrator replaces the job's list, an agent reports
// the policies of the list it holds until its next job poll: taken, not
// refused with a 400 the agent can only log.
TEST_F(AgentenTest, TheReportRightAfterAListReplacementIsTaken) {
  Starte();
  const auto g = Melde(Schluessel("it"));
  const std::string bearer = "Bearer " + g.token;
  auto alt = stelle_->ListeLaden(trovik::test::LiesTestdatei("ki-liste.json"), "test");
  auto neu = stelle_->ListeLaden(R"({"version":"2","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"]}]})",
                                 "test");
  ASSERT_TRUE(alt && neu);
  auto auftrag = stelle_->AuftragStarten(alt->Fingerabdruck, {}, "test");
  ASSERT_TRUE(auftrag) << auftrag.error().Text();
  const std::int64_t jetzt = stelle::SystemZeit();
  auto bericht = [&](std::int64_t stand, const std::string& richtlinie) {
    auto m = zaehler::Meldung{};
    auto w = json::Parse(Bericht(auftrag->Kennung, stand));
    EXPECT_TRUE(w && zaehler::LiesWert(*w, m));
    m.Richtlinien = {{richtlinie, zaehler::Richtlinienwert{1, {}}}};
    return zaehler::Kodiere(m);
  };
  EXPECT_EQ(Frage("PUT", "/agent/ergebnis", bearer, bericht(jetzt, "windows-recall")).status, 204);

  ASSERT_TRUE(stelle_->ListeErsetzen(neu->Fingerabdruck, "test"));
  auto danach = Frage("PUT", "/agent/ergebnis", bearer, bericht(jetzt + 1, "windows-recall"));
  EXPECT_EQ(danach.status, 204) << danach.koerper;
  auto gespeichert = stelle_->GeraetNach(g.geraet);
  ASSERT_TRUE(gespeichert && *gespeichert);
  EXPECT_TRUE((*gespeichert)->LetzteMeldung);
  // A policy of neither list is refused as before.
  auto fremd = Frage("PUT", "/agent/ergebnis", bearer, bericht(jetzt + 2, "fremd"));
  EXPECT_EQ(fremd.status, 400);
  EXPECT_EQ(fremd.koerper.find("windows-recall"), std::string::npos);
  // The poll hands out the new list; its report is taken.
  EXPECT_NE(Frage("GET", "/agent/auftrag", bearer).koerper.find(neu->Fingerabdruck), std::string::npos);
  EXPECT_EQ(Frage("PUT", "/agent/ergebnis", bearer, Bericht(auftrag->Kennung, jetzt + 3)).status, 204);
}

// A device that reported a moment ago is known to the listener, which then
// reads its next report's body before its token is checked again with the
// report: revoked meanwhile (as by another office), that report is refused
// all the same, and so is every later request.
TEST_F(AgentenTest, ADeviceRevokedRightAfterAReportIsRefused) {
  Starte();
  auto g = Melde(Schluessel("it"));
  const std::string bearer = "Bearer " + g.token;
  auto liste = stelle_->ListeLaden(trovik::test::LiesTestdatei("ki-liste.json"), "test");
  ASSERT_TRUE(liste) << liste.error().Text();
  auto auftrag = stelle_->AuftragStarten(liste->Fingerabdruck, {}, "test");
  ASSERT_TRUE(auftrag) << auftrag.error().Text();
  const std::int64_t jetzt = stelle::SystemZeit();
  ASSERT_EQ(Frage("PUT", "/agent/ergebnis", bearer, Bericht(auftrag->Kennung, jetzt)).status, 204);
  ASSERT_TRUE(stelle_->GeraetSperren(g.geraet, "test"));
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    auto a = Frage("PUT", "/agent/ergebnis", bearer, Bericht(auftrag->Kennung, jetzt + i));
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.kopf["WWW-Authenticate"], "Bearer");
  }
  EXPECT_EQ(Frage("GET", "/agent/auftrag", bearer).status, 401);
}

// A credential that is missing or refused ends the request at its headers:
// the announced 8 MiB body is never sent here, and the answer comes anyway.
// An enrolment's body is bounded far below that.
TEST_F(AgentenTest, CredentialsAreJudgedBeforeTheBody) {
  Starte();
  const auto g = Melde(Schluessel("it"));
  struct Fall {
    const char* ziel;
    std::string traeger;
    std::size_t laenge;
    int status;
  } faelle[] = {
      {"PUT /agent/ergebnis", "", 8 * 1024 * 1024, 401},
      {"PUT /agent/ergebnis", "Bearer unbekannt", 8 * 1024 * 1024, 401},
      {"POST /agent/anmelden", "", 8 * 1024, 401},
      {"POST /agent/anmelden", "Bearer " + g.token, 8 * 1024 * 1024, 413},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.ziel) + " " + f.traeger);
    auto v = Verbindung::Oeffne(server_->Port(), test::Optionen{.wartezeitMs = 3000});
    ASSERT_TRUE(v) << v.error().Text();
    std::string kopf = std::string(f.ziel) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(f.laenge) + "\r\n";
    if (!f.traeger.empty()) kopf += "Authorization: " + f.traeger + "\r\n";
    ASSERT_TRUE((*v)->Sende(kopf + "\r\n"));
    auto a = (*v)->Lies();
    ASSERT_TRUE(a) << "keine Antwort ohne den Körper";
    EXPECT_EQ(a->status, f.status);
  }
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
  g.AdresseAnteil = 1;            // the whole budget from the one test address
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
  g.AdresseAnteil = 1;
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

// Good keys too: one address enrolling without end takes its share of the
// budget, and the rest stays for machines elsewhere.
TEST_F(AgentenTest, GoodKeyFloodFromOneAddressLeavesTheRestForOthers) {
  Ratengrenzen g;
  g.AnmeldungenProMinute = 0.01;  // nothing refills during the test
  g.AnmeldungenStoss = 8;
  g.AdresseAnteil = 0.5;
  Starte(g);
  const std::string schluessel = Schluessel("it");
  const std::string koerper = R"({"plattform":"windows","version":"1"})";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.2").status, 200) << i;
  }
  auto zuviel = Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.2");
  EXPECT_EQ(zuviel.status, 429);
  EXPECT_FALSE(zuviel.kopf["Retry-After"].empty());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.3").status, 200) << i;
  }
  // Now the budget itself is spent, for everyone.
  EXPECT_EQ(Frage("POST", "/agent/anmelden", "Bearer " + schluessel, koerper, "127.0.0.4").status, 429);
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
