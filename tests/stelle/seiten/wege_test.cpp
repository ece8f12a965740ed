// The pages through their route table, with the real core on a real SQLite
// database and a clock the test moves; the browser test covers the same
// pages over HTTPS in Chromium.
#include "stelle/seiten/seiten.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gemeinsam/kern/text.h"
#include "stelle/seiten/html.h"
#include "stelle/seiten/markup.h"
#include "stelle/seiten/sitzung.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/stoerung.h"
#include "stelle/speicher/speicher.h"

namespace trovik::seiten {
namespace {

using netz::Anfrage;
using netz::Antwort;
namespace fs = std::filesystem;

std::string Kopf(const Antwort& a, std::string_view name) {
  for (const auto& [n, w] : a.Kopf) {
    if (text::GleichOhneFall(n, name)) return w;
  }
  return {};
}

std::string LiesDatei(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Seiten : public ::testing::Test {
 protected:
  // The users are made once: each Argon2id hash takes a noticeable part
  // of a second, so every test starts from a copy of that database.
  static void SetUpTestSuite() {
    vorlage_ = fs::temp_directory_path() / ("seiten-vorlage-" + std::to_string(::getpid()) + ".db");
    fs::remove(vorlage_);
    auto s = speicher::Oeffne(vorlage_.string());
    ASSERT_TRUE(s) << s.error().Text();
    stelle::Stelle st(**s, stelle::Einstellungen{}, [] { return stelle::Zeit{1'780'000'000}; });
    ASSERT_TRUE(st.BenutzerNeu("anna", stelle::Rolle::Verwalter, "geheim-genug-1", "kommandozeile"));
    ASSERT_TRUE(st.BenutzerNeu("lars", stelle::Rolle::Leser, "geheim-genug-2", "kommandozeile"));
  }
  static void TearDownTestSuite() { fs::remove(vorlage_); }

  void SetUp() override {
    ordner_ = fs::temp_directory_path() / ("seiten-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
    fs::copy_file(vorlage_, ordner_ / "stelle.db");
    auto s = speicher::Oeffne((ordner_ / "stelle.db").string());
    ASSERT_TRUE(s) << s.error().Text();
    speicher_ = std::move(*s);
    stelle_ = std::make_unique<stelle::Stelle>(*speicher_, stelle::Einstellungen{}, [this] { return jetzt_.load(); });
    wege_ = Wege(*stelle_, Einstellungen{"https://agenten.example:8443",
                                         [this](std::string_view z) { log_.emplace_back(z); }});
  }
  void TearDown() override {
    stelle_.reset();
    speicher_.reset();
    fs::remove_all(ordner_);
  }

  Antwort Frage(std::string methode, std::string ziel, std::string cookie = "", std::string koerper = "",
                std::string typ = "application/x-www-form-urlencoded") {
    Anfrage a;
    a.Methode = std::move(methode);
    const auto frage = ziel.find('?');
    a.Pfad = ziel.substr(0, frage);
    if (frage != std::string::npos) a.Abfrage = ziel.substr(frage + 1);
    if (!cookie.empty()) a.Kopf["Cookie"] = std::string(kCookie) + "=" + cookie;
    a.Kopf["Host"] = "127.0.0.1:9443";
    if (!koerper.empty() || a.Methode == "POST") a.Kopf["Content-Type"] = typ;
    a.Koerper = std::move(koerper);
    a.Gegenstelle = "127.0.0.1";
    a.Tls = true;
    Antwort r = wege_.Leite(a);
    PruefeKoepfe(r);
    return r;
  }

  static void PruefeKoepfe(const Antwort& r) {
    EXPECT_EQ(Kopf(r, "Content-Security-Policy"),
              "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
              "base-uri 'none'");
    EXPECT_EQ(Kopf(r, "X-Frame-Options"), "DENY");
    EXPECT_EQ(Kopf(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(Kopf(r, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(Kopf(r, "Cache-Control"), "no-store");
    EXPECT_FALSE(Kopf(r, "Strict-Transport-Security").empty());
  }

  // The login form posted as a browser does: with the cookie and token of
  // the login page.
  Antwort Einloggen(const std::string& name, const std::string& passwort, const std::string& adresse = "127.0.0.1") {
    Antwort seite = Frage("GET", "/anmelden");
    const std::string c = Kopf(seite, "Set-Cookie");
    const std::string vorab = CookieWert(c.substr(0, c.find(';')), kVorabCookie);
    Anfrage a;
    a.Methode = "POST";
    a.Pfad = "/anmelden";
    a.Kopf["Cookie"] = std::string(kVorabCookie) + "=" + vorab;
    a.Kopf["Content-Type"] = "application/x-www-form-urlencoded";
    a.Koerper = "name=" + name + "&passwort=" + passwort + "&csrf=" + Token(seite.Koerper);
    a.Gegenstelle = adresse;
    Antwort r = wege_.Leite(a);
    PruefeKoepfe(r);
    return r;
  }

  // Logs in and returns the cookie's value.
  std::string Anmelden(const std::string& name, const std::string& passwort) {
    Antwort r = Einloggen(name, passwort);
    EXPECT_EQ(r.Status, 303) << r.Koerper;
    const std::string c = Kopf(r, "Set-Cookie");
    return SitzungAusCookie(c.substr(0, c.find(';')));
  }

  static std::string Token(const std::string& html) {
    std::smatch m;
    if (!std::regex_search(html, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))) return {};
    return m[1];
  }

  static inline fs::path vorlage_;
  fs::path ordner_;
  std::atomic<stelle::Zeit> jetzt_{1'780'000'000};  // 2026-05-28, week 2026-W22
  std::unique_ptr<stelle::Speicher> speicher_;
  std::unique_ptr<stelle::Stelle> stelle_;
  netz::Wegweiser wege_;
  std::vector<std::string> log_;  // the pages' log; the tests call from one thread
};

TEST_F(Seiten, UsersAreArgon2idAndChecked) {
  auto b = speicher_->BenutzerNach("anna");
  ASSERT_TRUE(b && *b);
  EXPECT_TRUE((*b)->PasswortHash.starts_with("$argon2id$")) << (*b)->PasswortHash;
  EXPECT_EQ((*b)->PasswortHash.find("geheim"), std::string::npos);
  struct {
    const char* name;
    const char* passwort;
  } schlecht[] = {{"", "lang-genug-123"},       {"anna", "lang-genug-123"}, {"neu", "kurz"},
                  {"mit leer", "lang-genug-123"}, {"<b>", "lang-genug-123"},  {"\xff", "lang-genug-123"},
                  // Bidi and other format controls would make one name read as another.
                  {"\xe2\x80\xae" "anna", "lang-genug-123"},  // U+202E
                  {"an\xe2\x81\xa6na", "lang-genug-123"},     // U+2066
                  {"an\xe2\x81\xa9na", "lang-genug-123"},     // U+2069
                  {"anna\xe2\x80\x8b", "lang-genug-123"},     // U+200B
                  {"an\xe2\x80\x8fna", "lang-genug-123"},     // U+200F
                  {"a\xc2\x85", "lang-genug-123"}};            // U+0085
  for (const auto& f : schlecht) {
    EXPECT_FALSE(stelle_->BenutzerNeu(f.name, stelle::Rolle::Leser, f.passwort, "test")) << f.name;
  }
  EXPECT_TRUE(stelle_->BenutzerNeu("jürgen.m@werk", stelle::Rolle::Leser, "zehn-zeich", "test"));
  auto p = speicher_->Protokoll(10);
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->empty());
  EXPECT_EQ(p->front().Wer, "test");
  EXPECT_NE(p->front().Was.find("jürgen.m@werk"), std::string::npos);
}

TEST_F(Seiten, LoginSetsAStrictCookieAndLogoutEndsTheSession) {
  Antwort seite = Frage("GET", "/anmelden");
  EXPECT_EQ(seite.Status, 200);
  EXPECT_TRUE(test::Maengel(seite.Koerper).empty());
  EXPECT_EQ(Frage("GET", "/").Status, 303);
  // Unknown paths and methods answer with the same headers.
  EXPECT_EQ(Frage("GET", "/gibt-es-nicht").Status, 404);
  EXPECT_EQ(Frage("POST", "/seiten/gibt-es-nicht").Status, 404);
  Antwort falsch = Frage("GET", "/abmelden");
  EXPECT_EQ(falsch.Status, 405);
  EXPECT_EQ(Kopf(falsch, "Allow"), "POST");
  for (const char* m : {"PUT", "DELETE", "OPTIONS", "BREW"}) {
    Antwort r = Frage(m, "/geraete");
    EXPECT_EQ(r.Status, 405) << m;
    EXPECT_EQ(Kopf(r, "Allow"), "GET, HEAD") << m;
    EXPECT_EQ(Frage(m, "/gibt-es-nicht").Status, 404) << m;
  }
  // HEAD is a GET without the body (the server leaves that out): it asks
  // for the login as GET does.
  EXPECT_EQ(Frage("HEAD", "/geraete").Status, 303);
  EXPECT_EQ(Frage("HEAD", "/gibt-es-nicht").Status, 404);

  // Without the login page's cookie and token (as from another site) nothing happens.
  EXPECT_EQ(Frage("POST", "/anmelden", "", "name=anna&passwort=geheim-genug-1").Status, 403);
  Antwort r = Einloggen("anna", "geheim-genug-1");
  ASSERT_EQ(r.Status, 303);
  EXPECT_EQ(Kopf(r, "Location"), "/");
  const std::string c = Kopf(r, "Set-Cookie");
  for (const char* teil : {"__Host-sitzung=", "Path=/", "Secure", "HttpOnly", "SameSite=Strict"}) {
    EXPECT_NE(c.find(teil), std::string::npos) << c;
  }
  const std::string sitzung = SitzungAusCookie(c.substr(0, c.find(';')));
  ASSERT_EQ(sitzung.size(), 64u);
  // Only the hash is stored.
  EXPECT_EQ(LiesDatei((ordner_ / "stelle.db").string()).find(sitzung), std::string::npos);

  Antwort ueber = Frage("GET", "/", sitzung);
  ASSERT_EQ(ueber.Status, 200) << ueber.Koerper;
  EXPECT_TRUE(test::Maengel(ueber.Koerper).empty()) << ::testing::PrintToString(test::Maengel(ueber.Koerper));
  const std::string token = Token(ueber.Koerper);
  EXPECT_EQ(token, FormToken(sitzung));

  Antwort ab = Frage("POST", "/abmelden", sitzung, "csrf=" + token);
  EXPECT_EQ(ab.Status, 303);
  EXPECT_NE(Kopf(ab, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  Antwort danach = Frage("GET", "/", sitzung);
  EXPECT_EQ(danach.Status, 303);
  EXPECT_EQ(Kopf(danach, "Location"), "/anmelden?abgelaufen=1");

  auto p = speicher_->Protokoll(3);
  ASSERT_TRUE(p && p->size() == 3);
  EXPECT_EQ((*p)[0].Was, "Abgemeldet");
  EXPECT_EQ((*p)[1].Wer, "anna");
}

TEST_F(Seiten, SessionEndsAfterIdleTimeAndAtMost) {
  std::string s = Anmelden("anna", "geheim-genug-1");
  jetzt_ += 29 * 60;
  EXPECT_EQ(Frage("GET", "/", s).Status, 200);
  jetzt_ += 30 * 60 + 1;
  EXPECT_EQ(Kopf(Frage("GET", "/", s), "Location"), "/anmelden?abgelaufen=1");
  // Busy all day: still ends after 12 hours.
  s = Anmelden("anna", "geheim-genug-1");
  for (int i = 0; i < 11 * 3; ++i) {
    jetzt_ += 20 * 60;
    ASSERT_EQ(Frage("GET", "/", s).Status, 200) << i;
  }
  jetzt_ += 60 * 60;
  Antwort r = Frage("GET", "/", s);
  EXPECT_EQ(r.Status, 303);
  // A POST with an ended session changes nothing and says so.
  Antwort p = Frage("POST", "/schluessel/neu", s, "csrf=" + FormToken(s) + "&gruppe=x");
  EXPECT_EQ(p.Status, 401);
  auto alle = speicher_->AlleSchluessel();
  ASSERT_TRUE(alle);
  EXPECT_TRUE(alle->empty());
}

TEST_F(Seiten, FormsNeedTheirSessionsToken) {
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  const std::string lars = Anmelden("lars", "geheim-genug-2");
  for (const std::string& koerper : std::vector<std::string>{"gruppe=Werk", "gruppe=Werk&csrf=",
                                                              "gruppe=Werk&csrf=" + FormToken(lars),
                                                              "gruppe=Werk&csrf=" + stelle::Sha256Hex(anna)}) {
    Antwort r = Frage("POST", "/schluessel/neu", anna, koerper);
    EXPECT_EQ(r.Status, 403) << koerper;
  }
  // From another site's page, even with the token.
  Anfrage fremd;
  fremd.Methode = "POST";
  fremd.Pfad = "/schluessel/neu";
  fremd.Kopf["Cookie"] = std::string(kCookie) + "=" + anna;
  fremd.Kopf["Host"] = "127.0.0.1:9443";
  fremd.Kopf["Origin"] = "https://boese.example";
  fremd.Kopf["Content-Type"] = "application/x-www-form-urlencoded";
  fremd.Koerper = "gruppe=Werk&csrf=" + FormToken(anna);
  EXPECT_EQ(wege_.Leite(fremd).Status, 403);
  auto alle = speicher_->AlleSchluessel();
  ASSERT_TRUE(alle);
  EXPECT_TRUE(alle->empty());
}

TEST_F(Seiten, ReadersSeeFiguresButChangeNothing) {
  const std::string lars = Anmelden("lars", "geheim-genug-2");
  EXPECT_EQ(Frage("GET", "/", lars).Status, 200);
  for (const char* pfad : {"/geraete", "/schluessel", "/listen", "/auftraege", "/benutzer", "/protokoll"}) {
    Antwort r = Frage("GET", pfad, lars);
    EXPECT_EQ(r.Status, 403) << pfad;
    EXPECT_NE(r.Koerper.find("Verwaltern vorbehalten"), std::string::npos);
  }
  Antwort r = Frage("POST", "/schluessel/neu", lars, "gruppe=Werk&csrf=" + FormToken(lars));
  EXPECT_EQ(r.Status, 403);
  Antwort b = Frage("POST", "/benutzer/neu", lars, "name=mallory&rolle=verwalter&passwort=lang-genug-123&csrf=" + FormToken(lars));
  EXPECT_EQ(b.Status, 403);
  auto m = speicher_->BenutzerNach("mallory");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_value());
}

TEST_F(Seiten, FailedLoginsSlowDown) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Einloggen("anna", "falsch").Status, 401);
  }
  // Now even the right password waits, and an unknown name is no different.
  Antwort r = Einloggen("anna", "geheim-genug-1");
  EXPECT_EQ(r.Status, 429);
  EXPECT_EQ(Kopf(r, "Retry-After"), "1");
  EXPECT_EQ(Einloggen("niemand", "x").Status, 429);  // same address
  jetzt_ += 2;
  EXPECT_EQ(Einloggen("anna", "geheim-genug-1").Status, 303);
  EXPECT_EQ(Einloggen("niemand", "x").Status, 401);
  // anna's success did not clear the address: lars, new here, waits for it.
  EXPECT_EQ(Einloggen("lars", "geheim-genug-2").Status, 429);
  jetzt_ += 2;
  // A locked user cannot log in, and their session ends.
  const std::string lars = Anmelden("lars", "geheim-genug-2");
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  EXPECT_EQ(Frage("POST", "/benutzer/sperren", anna, "name=lars&csrf=" + FormToken(anna)).Status, 303);
  EXPECT_EQ(Frage("GET", "/", lars).Status, 303);
  EXPECT_EQ(Einloggen("lars", "geheim-genug-2").Status, 401);
}

TEST_F(Seiten, FailuresElsewhereDoNotLockTheAdministratorOut) {
  ASSERT_EQ(Einloggen("anna", "geheim-genug-1").Status, 303);
  for (int i = 0; i < 6; ++i) {
    jetzt_ += 1000;  // past the address's own wait, so every failure counts
    EXPECT_EQ(Einloggen("anna", "falsch", "10.6.6.6").Status, 401);
  }
  EXPECT_EQ(Einloggen("anna", "geheim-genug-1", "10.6.6.6").Status, 429);
  // Where she logged in before she gets in at once; from a new address after a few seconds.
  EXPECT_EQ(Einloggen("anna", "geheim-genug-1").Status, 303);
  for (int i = 0; i < 6; ++i) {
    jetzt_ += 1000;  // past the address's own wait, so every failure counts
    EXPECT_EQ(Einloggen("anna", "falsch", "10.6.6.6").Status, 401);
  }
  Antwort neu = Einloggen("anna", "geheim-genug-1", "10.0.0.9");
  EXPECT_EQ(neu.Status, 429);
  EXPECT_LE(std::stoi(Kopf(neu, "Retry-After")), 5);
  jetzt_ += 5;
  EXPECT_EQ(Einloggen("anna", "geheim-genug-1", "10.0.0.9").Status, 303);
  EXPECT_EQ(Einloggen("anna", "geheim-genug-1", "10.6.6.6").Status, 429);
}

// Behind an SSH tunnel every administrator is 127.0.0.1: one of them (or a
// guesser on that machine) failing does not lock out the others, and a
// success does not give the guesser a fresh start.
TEST_F(Seiten, SharedAddressDoesNotLockOutKnownUsers) {
  ASSERT_EQ(Einloggen("anna", "geheim-genug-1").Status, 303);
  for (int i = 0; i < 8; ++i) {
    jetzt_ += 1000;
    EXPECT_EQ(Einloggen("rate" + std::to_string(i), "falsch").Status, 401);
  }
  EXPECT_EQ(Einloggen("lars", "geheim-genug-2").Status, 429);  // new at this address
  EXPECT_EQ(Einloggen("anna", "geheim-genug-1").Status, 303);
  EXPECT_EQ(Einloggen("rate9", "falsch").Status, 429);
}

// A flood of failed logins does not push an administrator's action out of
// sight: the audit page pages back and filters by kind.
TEST_F(Seiten, AuditPagePagesAndFilters) {
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  ASSERT_TRUE(stelle_->SchluesselNeu("Werk", std::nullopt, "anna"));
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(speicher_->Protokolliere(jetzt_, "-", "Anmeldung fehlgeschlagen (von 127.0.0.1)"));
  }
  Antwort nur = Frage("GET", "/protokoll?art=verwaltung", anna);
  ASSERT_EQ(nur.Status, 200);
  EXPECT_TRUE(test::Maengel(nur.Koerper).empty());
  EXPECT_NE(nur.Koerper.find("für Gruppe"), std::string::npos);
  EXPECT_EQ(nur.Koerper.find("Anmeldung fehlgeschlagen"), std::string::npos);

  // All of it, 200 a page, back to the first entry.
  std::string ziel = "/protokoll";
  int seiten = 0;
  bool gefunden = false;
  while (!ziel.empty() && seiten < 10) {
    Antwort r = Frage("GET", ziel, anna);
    ASSERT_EQ(r.Status, 200) << ziel;
    ++seiten;
    gefunden = gefunden || r.Koerper.find("für Gruppe") != std::string::npos;
    std::smatch m;
    ziel = std::regex_search(r.Koerper, m, std::regex("href=\"(/protokoll\\?vor=[0-9]+)\">ältere")) ? m[1].str() : "";
  }
  EXPECT_EQ(seiten, 6);  // 1,104 entries
  EXPECT_TRUE(gefunden);
  // Unknown kinds and pages fall back with a notice.
  Antwort unbekannt = Frage("GET", "/protokoll?art=alles&vor=x", anna);
  EXPECT_EQ(unbekannt.Status, 200);
  EXPECT_NE(unbekannt.Koerper.find("Unbekannte Art"), std::string::npos);
}

// A fault of ours is a 500 with a line in the log, not a silent page.
TEST_F(Seiten, FaultsLeaveALogLine) {
  stelle::Stoerung stoerung(*speicher_);
  stelle::Stelle kern(stoerung, stelle::Einstellungen{}, [this] { return jetzt_.load(); });
  std::vector<std::string> log;
  wege_ = Wege(kern, Einstellungen{"", [&](std::string_view z) { log.emplace_back(z); }});
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  ASSERT_EQ(Frage("GET", "/", anna).Status, 200);
  EXPECT_TRUE(log.empty());
  stoerung.wirft = true;
  Antwort r = Frage("GET", "/auftraege", anna);
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Koerper.find("Fehler im Speicher"), std::string::npos);  // the page says nothing of the cause
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("GET /auftraege"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("Fehler im Speicher"), std::string::npos) << log[0];
  stoerung.wirft = false;
  wege_ = Wege(*stelle_, Einstellungen{});
}

// The overview checks weeks as the core does: a week that does not exist
// is a notice, not an error page.
TEST_F(Seiten, ImpossibleWeekIsANotice) {
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  ASSERT_TRUE(stelle_->ListeLaden(LiesDatei(TROVIK_TESTDATEN "/ki-liste.json"), "anna"));
  ASSERT_TRUE(stelle_->AuftragStarten("", {}, "anna"));
  for (const char* q : {"von=2026-W99", "bis=2025-W53", "von=2026-W00", "von=2026-W7"}) {
    Antwort r = Frage("GET", std::string("/?") + q, anna);
    EXPECT_EQ(r.Status, 200) << q;
    EXPECT_NE(r.Koerper.find("Ungültige Woche"), std::string::npos) << q;
  }
}

// A name typed into the login form may be a password: the log names only
// users that exist.
TEST_F(Seiten, FailedLoginsLogOnlyKnownNames) {
  EXPECT_EQ(Einloggen("geheim-genug-1", "anna").Status, 401);
  EXPECT_EQ(Einloggen("anna", "falsch").Status, 401);
  auto p = speicher_->Protokoll(2);
  ASSERT_TRUE(p && p->size() == 2);
  EXPECT_EQ((*p)[0].Wer, "anna");
  EXPECT_EQ((*p)[1].Wer, "-");
  for (const auto& e : *p) {
    EXPECT_EQ(e.Was.find("geheim"), std::string::npos) << e.Was;
    EXPECT_NE(e.Was.find("fehlgeschlagen"), std::string::npos) << e.Was;
  }
  EXPECT_EQ(LiesDatei((ordner_ / "stelle.db").string()).find("geheim-genug-1"), std::string::npos);
}

// ---------------------------------------------------- with a fleet behind

std::string Bericht(const std::string& auftrag, std::int64_t stand, const std::string& dienste) {
  return R"({"quelle":"agent","auftrag":")" + auftrag + R"(","plattform":"windows","version":"1.0.0","stand":)" +
         std::to_string(stand) +
         R"(,"statistik_seit":1779000000,"zeitraum_tage":7,"anfragen_gelesen":100,"dns_erfassung":true,)"
         R"("browser":{"edge":"windows","chrome":"eigen"},"dienste":[)" +
         dienste + "]}";
}

TEST_F(Seiten, OverviewShowsFiguresAndWithholdsSmallCells) {
  // Names come from uploaded lists and key groups: hostile ones on purpose.
  const std::string liste =
      R"({"version":"t1","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"],"programme":["ChatGPT.exe"]},)"
      R"({"id":"claude","name":"Claude <img src=x>","domains":["claude.ai"],"programme":[]}]})";
  auto l = stelle_->ListeLaden(liste, "test");
  ASSERT_TRUE(l) << l.error().Text();
  auto a = stelle_->AuftragStarten(l->Fingerabdruck, {}, "test");
  ASSERT_TRUE(a) << a.error().Text();
  jetzt_ += 3600;
  const std::string boese = "Labor <script>x</script> & \"Co\"";
  auto nord = stelle_->SchluesselNeu("Werk Nord", std::nullopt, "test");
  auto labor = stelle_->SchluesselNeu(boese, std::nullopt, "test");
  ASSERT_TRUE(nord && labor);
  const std::string chatgpt = R"({"dienst_id":"chatgpt","name":"ChatGPT","anfragen":12,"installiert":true,"wochen":{"2026-W22":12}})";
  const std::string claude = R"({"dienst_id":"claude","name":"Claude <img src=x>","anfragen":3,"installiert":false,"wochen":{"2026-W22":3}})";
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) {
    auto an = stelle_->Anmelden(i < 5 ? nord->Klartext : labor->Klartext, R"({"plattform":"windows","version":"1.0.0"})");
    ASSERT_TRUE(an) << an.error().Text();
    auto g = stelle_->Pruefe(an->Token);
    ASSERT_TRUE(g);
    // Every device uses ChatGPT, only two use Claude: Claude's cells are withheld.
    const std::string d = i < 2 ? chatgpt + "," + claude : chatgpt;
    auto n = stelle_->NimmErgebnis(*g, Bericht(a->Kennung, jetzt_ - 60, d));
    ASSERT_TRUE(n) << n.error().Text();
    tokens.push_back(an->Token);
  }

  const std::string anna = Anmelden("anna", "geheim-genug-1");
  // Before the week is released: no AI figure at all.
  Antwort vorher = Frage("GET", "/", anna);
  ASSERT_EQ(vorher.Status, 200) << vorher.Koerper;
  EXPECT_NE(vorher.Koerper.find("Noch keine Woche freigegeben"), std::string::npos) << vorher.Koerper;
  EXPECT_EQ(vorher.Koerper.find("<td class=\"zahl\">72</td>"), std::string::npos);
  EXPECT_NE(vorher.Koerper.find("noch nicht freigegeben"), std::string::npos);
  auto woche = stelle_->WocheAbschliessen("2026-W22", "anna");
  ASSERT_TRUE(woche) << woche.error().Text();

  Antwort r = Frage("GET", "/", anna);
  ASSERT_EQ(r.Status, 200) << r.Koerper;
  const std::string& s = r.Koerper;
  EXPECT_TRUE(test::Maengel(s).empty()) << ::testing::PrintToString(test::Maengel(s));
  // ChatGPT: 72 queries; its 6 of 6 devices are "all of them" and withheld
  // with their reason; Claude (2 devices) withheld in table and chart.
  EXPECT_NE(s.find("<th scope=\"row\">ChatGPT</th><td class=\"zahl verborgen\">verborgen: zu wenige Geräte</td>"
                   "<td class=\"zahl\">72</td>"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("<th scope=\"row\">Claude &lt;img src=x&gt;</th><td class=\"zahl verborgen\">verborgen: zu wenige "
                   "Geräte</td>"),
            std::string::npos);
  EXPECT_EQ(s.find("<img"), std::string::npos);
  EXPECT_EQ(s.find("<script"), std::string::npos);
  // ChatGPT's weeks draw one bar; the devices chart and Claude's rows draw none.
  std::size_t rects = 0;
  for (std::size_t p = 0; (p = s.find("<rect", p)) != std::string::npos; ++p) ++rects;
  EXPECT_EQ(rects, 1u);
  EXPECT_NE(s.find("<text class=\"verborgen\""), std::string::npos);
  // Werk Nord (5 devices) may be chosen, the lab (1 device) may not.
  EXPECT_NE(s.find("<option value=\"Werk Nord\">"), std::string::npos);
  EXPECT_EQ(s.find("Labor"), std::string::npos);
  Antwort g = Frage("GET", "/?gruppe=" + UrlTeil(boese), anna);
  EXPECT_NE(g.Koerper.find("zu wenige Geräte"), std::string::npos);
  // Chosen, the group's figures are shown under the same rules: with the
  // lab's single device withheld beside it, Werk Nord's would give it away
  // by subtraction from the fleet's, so they are withheld too.
  Antwort nordSeite = Frage("GET", "/?gruppe=Werk%20Nord", anna);
  EXPECT_EQ(nordSeite.Status, 200);
  EXPECT_NE(nordSeite.Koerper.find("<option value=\"Werk Nord\" selected>"), std::string::npos);
  EXPECT_EQ(nordSeite.Koerper.find("<td class=\"zahl\">60</td>"), std::string::npos);

  // The export: the same figures and threshold, named after job and weeks, in the audit log.
  Antwort csv = Frage("GET", "/export.csv?auftrag=" + a->Kennung + "&von=2026-W22&bis=2026-W22", anna);
  ASSERT_EQ(csv.Status, 200) << csv.Koerper;
  EXPECT_EQ(Kopf(csv, "Content-Disposition"),
            "attachment; filename=\"zahlen-" + a->Kennung + "-2026-W22_2026-W22.csv\"");
  EXPECT_NE(csv.Koerper.find(",chatgpt,ChatGPT,,72,,6,zu_wenige_geraete,,zu_wenige_geraete,"), std::string::npos)
      << csv.Koerper;
  // Claude rests on two devices: none of its figures may be in the file.
  for (std::size_t p = 0; (p = csv.Koerper.find(",claude,", p)) != std::string::npos; ++p) {
    const std::string zeile = csv.Koerper.substr(p, csv.Koerper.find('\n', p) - p);
    EXPECT_NE(zeile.find(">,,,,"), std::string::npos) << zeile;
  }
  EXPECT_EQ(csv.Koerper.find("Labor"), std::string::npos);
  auto p = speicher_->Protokoll(1);
  ASSERT_TRUE(p && !p->empty());
  EXPECT_TRUE(p->front().Was.starts_with("Export CSV")) << p->front().Was;
  Antwort js = Frage("GET", "/export.json?auftrag=" + a->Kennung, anna);
  EXPECT_EQ(js.Status, 200);

  // Devices: no AI figures, the lab's name escaped; revoking takes a confirmation.
  Antwort geraete = Frage("GET", "/geraete?sortierung=gruppe&richtung=auf", anna);
  ASSERT_EQ(geraete.Status, 200);
  EXPECT_TRUE(test::Maengel(geraete.Koerper).empty());
  EXPECT_NE(geraete.Koerper.find("Labor &lt;script&gt;"), std::string::npos);
  EXPECT_EQ(geraete.Koerper.find("ChatGPT"), std::string::npos);
  EXPECT_EQ(geraete.Koerper.find("Anfragen</th>"), std::string::npos);
  // When a device was seen or reported shows as the day only: to the
  // minute, it would tell whose report changed a figure between two exports.
  EXPECT_NE(geraete.Koerper.find("<td>2026-05-28</td>"), std::string::npos) << geraete.Koerper;
  EXPECT_FALSE(std::regex_search(geraete.Koerper, std::regex("\\d\\d:\\d\\d"))) << geraete.Koerper;
  // Any page number shows a page: unreadable ones the first, too large ones the last.
  for (const char* seite : {"abc", "-1", "99999999999999999999999", "7"}) {
    Antwort x = Frage("GET", std::string("/geraete?zustand=aktiv&suche=%25&seite=") + seite, anna);
    EXPECT_EQ(x.Status, 200) << seite;
    EXPECT_NE(x.Koerper.find(" von "), std::string::npos) << seite;
  }
  auto g0 = stelle_->Pruefe(tokens[0]);
  ASSERT_TRUE(g0);
  Antwort frage = Frage("GET", "/geraete/sperren?geraet=" + g0->Kennung, anna);
  EXPECT_EQ(frage.Status, 200);
  EXPECT_TRUE(stelle_->Pruefe(tokens[0]));
  EXPECT_EQ(Frage("POST", "/geraete/sperren", anna, "geraet=" + g0->Kennung + "&csrf=" + FormToken(anna)).Status, 303);
  auto weg = stelle_->Pruefe(tokens[0]);
  ASSERT_FALSE(weg);
  EXPECT_TRUE(weg.error().Ist(stelle::ErrNichtAngemeldet));

  // Every administrator's page passes the markup checks.
  for (const char* pfad : {"/schluessel", "/listen", "/auftraege", "/benutzer", "/protokoll", "/auftraege/beenden",
                           "/geraete?zustand=gesperrt"}) {
    Antwort x = Frage("GET", pfad, anna);
    EXPECT_EQ(x.Status, 200) << pfad;
    EXPECT_TRUE(test::Maengel(x.Koerper).empty()) << pfad << ::testing::PrintToString(test::Maengel(x.Koerper));
  }
  Antwort ansicht = Frage("GET", "/listen/ansehen?liste=" + UrlTeil(l->Fingerabdruck), anna);
  EXPECT_EQ(ansicht.Status, 200);
  EXPECT_NE(ansicht.Koerper.find("chatgpt.com"), std::string::npos);
}

TEST_F(Seiten, KeysAreShownOnceWithTheDeploymentLine) {
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  Antwort r = Frage("POST", "/schluessel/neu", anna, "gruppe=Werk+S%C3%BCd&csrf=" + FormToken(anna));
  ASSERT_EQ(r.Status, 200) << r.Koerper;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.Koerper, m, std::regex("id=\"schluessel-text\">([^<]+)<")));
  const std::string klartext = m[1];
  EXPECT_NE(r.Koerper.find("msiexec /i trovik.msi /qn TROVIK_URL=https://agenten.example:8443 TROVIK_SCHLUESSELDATEI="),
            std::string::npos);
  auto an = stelle_->Anmelden(klartext, R"({"plattform":"windows","version":"1.0.0"})");
  EXPECT_TRUE(an) << an.error().Text();
  Antwort liste = Frage("GET", "/schluessel", anna);
  EXPECT_EQ(liste.Koerper.find(klartext), std::string::npos);
  EXPECT_NE(liste.Koerper.find("Werk Süd"), std::string::npos);
}

TEST_F(Seiten, ListUploadNamesFaults) {
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  auto hochladen = [&](const std::string& inhalt) {
    const std::string k = "--GRENZE\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + FormToken(anna) +
                          "\r\n--GRENZE\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"l<i>ste.json\"\r\n"
                          "Content-Type: application/json\r\n\r\n" +
                          inhalt + "\r\n--GRENZE--\r\n";
    return Frage("POST", "/listen/laden", anna, k, "multipart/form-data; boundary=GRENZE");
  };
  Antwort schlecht = hochladen(R"({"version":"1","dienste":[{"id":"","name":"x","domains":["a..b"]}]})");
  EXPECT_EQ(schlecht.Status, 400) << schlecht.Koerper;
  EXPECT_NE(schlecht.Koerper.find("l&lt;i&gt;ste.json"), std::string::npos);
  auto direkt = stelle_->ListeLaden(R"({"version":"1","dienste":[{"id":"","name":"x","domains":["a..b"]}]})", "t");
  ASSERT_FALSE(direkt);
  EXPECT_NE(schlecht.Koerper.find(Html(direkt.error().Text())), std::string::npos);
  Antwort gut = hochladen(LiesDatei(TROVIK_TESTDATEN "/ki-liste.json"));
  EXPECT_EQ(gut.Status, 303) << gut.Koerper;
  auto listen = speicher_->AlleListen();
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->size(), 1u);
}

}  // namespace
}  // namespace trovik::seiten
