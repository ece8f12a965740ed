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
#include "stelle/speicher/apiklienten.h"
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
    wege_ = Wege(*stelle_, Einstellungen{.AgentenUrl = "https://agenten.example:8443",
                                         .Protokolliere = [this](std::string_view z) { log_.emplace_back(z); },
                                         .Kontakt = "Datenschutz <dsb@example.org>"});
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
  for (const char* pfad : {"/schluessel", "/listen", "/auftraege", "/benutzer", "/geraete/sperren?geraet=x"}) {
    Antwort r = Frage("GET", pfad, lars);
    EXPECT_EQ(r.Status, 403) << pfad;
    EXPECT_NE(r.Koerper.find("Verwaltern vorbehalten"), std::string::npos);
  }
  // Every enrolment is visible to readers too (devices made up to subtract
  // them do not go unnoticed), but nothing of the administration.
  auto k = stelle_->SchluesselNeu("Werk", std::nullopt, "anna");
  ASSERT_TRUE(k);
  ASSERT_TRUE(stelle_->Anmelden(k->Klartext, R"({"plattform":"windows","version":"1.0.0"})"));
  Antwort geraete = Frage("GET", "/geraete", lars);
  EXPECT_EQ(geraete.Status, 200);
  EXPECT_NE(geraete.Koerper.find("1 von 1 Geräten"), std::string::npos);
  EXPECT_EQ(geraete.Koerper.find("Sperren…"), std::string::npos);
  for (const char* pfad : {"/protokoll", "/protokoll?art=verwaltung"}) {
    Antwort p = Frage("GET", pfad, lars);
    EXPECT_EQ(p.Status, 200) << pfad;
    EXPECT_NE(p.Koerper.find("Gerät "), std::string::npos) << p.Koerper;
    EXPECT_EQ(p.Koerper.find("angelegt"), std::string::npos) << pfad;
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
  Antwort r = Frage("GET", "/", anna);
  ASSERT_EQ(r.Status, 200) << r.Koerper;
  const std::string& s = r.Koerper;
  EXPECT_TRUE(test::Maengel(s).empty()) << ::testing::PrintToString(test::Maengel(s));
  EXPECT_EQ(s.find("<img"), std::string::npos);
  EXPECT_EQ(s.find("<script"), std::string::npos);
  // No week is released: no AI figure at all, and no false "weniger als".
  EXPECT_EQ(s.find("weniger als"), std::string::npos);
  EXPECT_EQ(s.find(">72<"), std::string::npos);
  EXPECT_NE(s.find("KW 22/2026 <span class=\"leise\">(noch nicht freigegeben)</span></th><td class=\"zahl\">6</td>"),
            std::string::npos) << s;
  // Coverage comes first: every group with its devices, linked to the list.
  EXPECT_LT(s.find("Abdeckung"), s.find("Verlauf je Dienst"));
  EXPECT_NE(s.find("<th scope=\"row\">ganze Flotte</th><td class=\"zahl\"><a href=\"/geraete?zustand=aktiv\">6</a>"),
            std::string::npos) << s;
  EXPECT_NE(s.find("Labor &lt;script&gt;x&lt;/script&gt; &amp; &quot;Co&quot;"), std::string::npos);
  // Five enrolments under one key within the hour are flagged.
  const std::size_t hinweis = s.find("Auffällig: 5 Geräte wurden am ");
  ASSERT_NE(hinweis, std::string::npos) << s;
  // By day, as the devices page: no time of day.
  EXPECT_EQ(s.substr(hinweis, s.find("</p>", hinweis) - hinweis).find(" UTC"), std::string::npos);
  // The view is in the audit log with its selection.
  auto gesehen = speicher_->Protokoll(1);
  ASSERT_TRUE(gesehen && !gesehen->empty());
  EXPECT_EQ(gesehen->front().Wer, "anna");
  EXPECT_TRUE(gesehen->front().Was.starts_with("Übersicht angesehen: Auftrag " + a->Kennung)) << gesehen->front().Was;
  Antwort g = Frage("GET", "/?gruppe=" + UrlTeil(boese), anna);
  EXPECT_EQ(g.Status, 200);
  EXPECT_EQ(g.Koerper.find("keine Wochenzahlen"), std::string::npos);

  // Released, the week shows what the rules let through, each withheld
  // field with its reason: all six devices use ChatGPT ("all of the fleet"
  // is withheld), their 72 queries are shown.
  auto frei = stelle_->WocheAbschliessen("2026-W22", "test");
  ASSERT_TRUE(frei) << frei.error().Text();
  Antwort r2 = Frage("GET", "/", anna);
  ASSERT_EQ(r2.Status, 200);
  EXPECT_TRUE(test::Maengel(r2.Koerper).empty()) << ::testing::PrintToString(test::Maengel(r2.Koerper));
  EXPECT_NE(r2.Koerper.find("<td class=\"zahl verborgen\">verborgen: zu wenige Geräte<br><span class=\"klein\">72 DNS-Anfragen</span></td>"),
            std::string::npos) << r2.Koerper;
  EXPECT_EQ(r2.Koerper.find("weniger als"), std::string::npos);
  EXPECT_EQ(r2.Koerper.find("noch nicht freigegeben)"), std::string::npos);
  // What the released week rests on; these devices' agents did not say
  // whether their capture proved itself.
  EXPECT_NE(r2.Koerper.find("Die Zahlen von KW 22/2026 (ganze Flotte) beruhen auf 6 meldenden Geräten; bei 0 davon "
                            "war die DNS-Erfassung bestätigt."),
            std::string::npos)
      << r2.Koerper;
  EXPECT_NE(r2.Koerper.find("<table class=\"abdeckung abdeckung-wochen\">"), std::string::npos);
  Antwort je = Frage("GET", "/?zeige=je-geraet", anna);
  EXPECT_NE(je.Koerper.find("<td class=\"zahl\">12</td>"), std::string::npos) << je.Koerper;
  EXPECT_NE(je.Koerper.find("<option value=\"je-geraet\" selected>"), std::string::npos);

  // The export: the same figures and threshold, named after job and weeks, in the audit log.
  Antwort csv = Frage("GET", "/export.csv?auftrag=" + a->Kennung + "&von=2026-W22&bis=2026-W22", anna);
  ASSERT_EQ(csv.Status, 200) << csv.Koerper;
  EXPECT_EQ(Kopf(csv, "Content-Disposition"),
            "attachment; filename=\"zahlen-" + a->Kennung + "-2026-W22_2026-W22.csv\"");
  EXPECT_NE(csv.Koerper.find(",chatgpt,ChatGPT,,72,"), std::string::npos) << csv.Koerper;
  // Claude rests on two devices: nothing of it may be in the file.
  for (std::size_t p = 0; (p = csv.Koerper.find("claude", p)) != std::string::npos; ++p) {
    const std::string zeile = csv.Koerper.substr(p, csv.Koerper.find('\n', p) - p);
    EXPECT_EQ(zeile.find(",2,"), std::string::npos) << zeile;
    EXPECT_NE(zeile.find("claude,Claude <img src=x>,,,,"), std::string::npos) << zeile;
  }
  EXPECT_EQ(csv.Koerper.find("Labor"), std::string::npos);
  auto p = speicher_->Protokoll(1);
  ASSERT_TRUE(p && !p->empty());
  EXPECT_TRUE(p->front().Was.starts_with("Export CSV")) << p->front().Was;
  Antwort js = Frage("GET", "/export.json?auftrag=" + a->Kennung, anna);
  EXPECT_EQ(js.Status, 200);

  // A device whose capture proved itself and lost events: the devices page
  // shows both (the day only), the overview counts it.
  {
    auto g0 = stelle_->Pruefe(tokens[0]);
    ASSERT_TRUE(g0);
    std::string mit = Bericht(a->Kennung, jetzt_ - 30, chatgpt + "," + claude);
    mit.insert(mit.find("\"dienste\""), R"("erfassung_pruefung":"bestaetigt","ereignisse_verloren":17,"erfassung_bestaetigt":)" +
                                            std::to_string(jetzt_ - 100) + ",");
    auto n = stelle_->NimmErgebnis(*g0, mit);
    ASSERT_TRUE(n) << n.error().Text();
    Antwort ueber = Frage("GET", "/", anna);
    // The fleet's row of the coverage table: confirmed, not confirmed, not
    // checkable, with lost events (of six devices).
    EXPECT_NE(ueber.Koerper.find("<td class=\"zahl\">1 <span class=\"leise\">(16,7\u00a0%)</span></td>"
                                 "<td class=\"zahl\">0 <span class=\"leise\">(0,0\u00a0%)</span></td>"
                                 "<td class=\"zahl\">0 <span class=\"leise\">(0,0\u00a0%)</span></td>"
                                 "<td class=\"zahl\">1 <span class=\"leise\">(16,7\u00a0%)</span></td>"
                                 "<td class=\"zahl\"><a href=\"/geraete?zustand=veraltet\">"),
              std::string::npos)
        << ueber.Koerper;

    // A capture gone blind shows with the device's next report.
    auto g1 = stelle_->Pruefe(tokens[1]);
    ASSERT_TRUE(g1);
    std::string blind = Bericht(a->Kennung, jetzt_ - 30, chatgpt);
    const std::string laeuft = "\"dns_erfassung\":true";
    ASSERT_NE(blind.find(laeuft), std::string::npos);
    blind.replace(blind.find(laeuft), laeuft.size(), "\"dns_erfassung\":false");
    ASSERT_TRUE(stelle_->NimmErgebnis(*g1, blind));
    ueber = Frage("GET", "/", anna);
    EXPECT_NE(ueber.Koerper.find("<td class=\"zahl\">5 <span class=\"leise\">(83,3\u00a0%)</span></td>"), std::string::npos)
        << ueber.Koerper;
  }

  // Devices: no AI figures, the lab's name escaped; revoking takes a confirmation.
  Antwort geraete = Frage("GET", "/geraete?sortierung=gruppe&richtung=auf", anna);
  ASSERT_EQ(geraete.Status, 200);
  EXPECT_NE(geraete.Koerper.find("<td>ja, 2026-05-28</td><td class=\"zahl\">17</td>"), std::string::npos) << geraete.Koerper;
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

TEST_F(Seiten, TransparencyWithoutLoginAndDocumentsForReaders) {
  // Employees read what is collected without an account; no figures.
  Antwort t = Frage("GET", "/transparenz");
  ASSERT_EQ(t.Status, 200);
  EXPECT_TRUE(test::Maengel(t.Koerper).empty());
  EXPECT_NE(t.Koerper.find("Was nie erfasst wird"), std::string::npos);
  EXPECT_NE(t.Koerper.find("mindestens 5 Geräten"), std::string::npos);
  EXPECT_NE(t.Koerper.find("Datenschutz &lt;dsb@example.org&gt;"), std::string::npos);
  EXPECT_EQ(t.Koerper.find("Abmelden"), std::string::npos);
  // Readers get the documents, printable and as a file.
  const std::string lars = Anmelden("lars", "geheim-genug-2");
  Antwort liste = Frage("GET", "/dokumente", lars);
  ASSERT_EQ(liste.Status, 200);
  EXPECT_EQ(Frage("GET", "/dokumente").Status, 303);
  for (const char* art : {"anlage", "information", "dsfa", "verzeichnis"}) {
    Antwort d = Frage("GET", std::string("/dokument?art=") + art, lars);
    EXPECT_EQ(d.Status, 200) << art;
    EXPECT_TRUE(test::Maengel(d.Koerper).empty()) << art;
    EXPECT_NE(liste.Koerper.find(std::string("/dokument?art=") + art), std::string::npos) << art;
    Antwort f = Frage("GET", std::string("/dokument?art=") + art + "&datei=1", lars);
    EXPECT_EQ(Kopf(f, "Content-Disposition"), std::string("attachment; filename=\"") + art + ".html\"");
  }
  EXPECT_EQ(Frage("GET", "/dokument?art=x", lars).Status, 404);
  // The page carries a skip link to its content.
  EXPECT_NE(liste.Koerper.find("<a class=\"sprung\" href=\"#inhalt\">"), std::string::npos);
  EXPECT_NE(liste.Koerper.find("<main id=\"inhalt\""), std::string::npos);
}

TEST_F(Seiten, ListsPageSetsApprovalAndNames) {
  const std::string liste =
      R"({"version":"t1","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"],"programme":[]}]})";
  auto l = stelle_->ListeLaden(liste, "test");
  ASSERT_TRUE(l) << l.error().Text();
  auto a = stelle_->AuftragStarten(l->Fingerabdruck, {}, "test");
  ASSERT_TRUE(a);
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  Antwort seite = Frage("GET", "/listen", anna);
  ASSERT_EQ(seite.Status, 200);
  EXPECT_TRUE(test::Maengel(seite.Koerper).empty()) << ::testing::PrintToString(test::Maengel(seite.Koerper));
  EXPECT_NE(seite.Koerper.find("<option value=\"ungeprueft\" selected>ungeprüft</option>"), std::string::npos);
  const std::string csrf = Token(seite.Koerper);
  struct Fall {
    std::string pfad, koerper;
    int status;
  } faelle[] = {
      {"/listen/status", "dienst=chatgpt&status=geduldet", 303},
      {"/listen/status", "dienst=chatgpt&status=vielleicht", 400},
      {"/listen/status", "dienst=unbekannt&status=geduldet", 404},
      {"/listen/name", "liste=" + l->Fingerabdruck + "&name=KI-Liste%20Fr%C3%BChjahr", 303},
      {"/listen/auftragsname", "auftrag=" + a->Kennung + "&name=Erhebung%202027", 303},
      {"/listen/auftragsname", "auftrag=" + a->Kennung + "&name=a%1Bb", 400},
      {"/listen/auftragsname", "auftrag=nichts&name=x", 404},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Frage("POST", f.pfad, anna, f.koerper + "&csrf=" + csrf).Status, f.status) << f.pfad << " " << f.koerper;
  }
  // Readers may not set anything.
  const std::string lars = Anmelden("lars", "geheim-genug-2");
  EXPECT_EQ(Frage("POST", "/listen/status", lars, "dienst=chatgpt&status=freigegeben&csrf=" + Token(Frage("GET", "/", lars).Koerper)).Status, 403);
  auto z = stelle_->Zulassungen();
  ASSERT_TRUE(z);
  EXPECT_EQ(z->at("chatgpt"), stelle::Zulassung::Geduldet);
  seite = Frage("GET", "/listen", anna);
  EXPECT_NE(seite.Koerper.find("<option value=\"geduldet\" selected>geduldet</option>"), std::string::npos);
  EXPECT_NE(seite.Koerper.find("value=\"KI-Liste Frühjahr\""), std::string::npos);
  // The job's name is what the overview offers.
  Antwort u = Frage("GET", "/", anna);
  EXPECT_NE(u.Koerper.find(">Erhebung 2027 (aktiv seit "), std::string::npos) << u.Koerper;
  auto p = speicher_->Protokoll(20);
  ASSERT_TRUE(p);
  bool status = false;
  for (const auto& e : *p) status = status || e.Was == "Dienst chatgpt: Status geduldet";
  EXPECT_TRUE(status);
}

}  // namespace
}  // namespace trovik::seiten

namespace trovik::seiten {
namespace {

// Local users switched off: the login page offers only the provider, a
// password login is refused, and a local user's session ends.
TEST_F(Seiten, LocalLoginSwitchedOffLeavesOnlyTheProvider) {
  const std::string anna = Anmelden("anna", "geheim-genug-1");
  auto api = speicher::OeffneApiSpeicher((ordner_ / "stelle.db").string());
  ASSERT_TRUE(api) << api.error().Text();
  stelle::ApiKlienten klienten(*stelle_, **api);
  Einstellungen e;
  e.Api = &klienten;
  e.LokaleAnmeldung = false;
  e.Oidc = OidcEinstellungen{};
  e.Oidc->Aussteller = "https://127.0.0.1:1";  // nothing listens there
  e.Oidc->KlientId = "stelle";
  e.Oidc->KlientGeheimnis = "geheim";
  e.Oidc->Weiterleitung = "https://127.0.0.1:9443/oidc/zurueck";
  e.Oidc->Anzeige = "Mit <Firmenkonto>";
  wege_ = Wege(*stelle_, e);

  Antwort seite = Frage("GET", "/anmelden");
  EXPECT_EQ(seite.Status, 200);
  EXPECT_NE(seite.Koerper.find("href=\"/oidc/anmelden\" id=\"oidc-anmelden\">Mit &lt;Firmenkonto&gt;</a>"),
            std::string::npos)
      << seite.Koerper;
  EXPECT_EQ(seite.Koerper.find("name=\"passwort\""), std::string::npos);
  Antwort r = Einloggen("anna", "geheim-genug-1");
  EXPECT_EQ(r.Status, 403);
  EXPECT_NE(r.Koerper.find("abgeschaltet"), std::string::npos);
  Antwort alt = Frage("GET", "/", anna);
  EXPECT_EQ(alt.Status, 303);
  EXPECT_EQ(Kopf(alt, "Location"), "/anmelden?abgelaufen=1");

  // The provider unreachable: a clear page, nothing else.
  Antwort weg = Frage("GET", "/oidc/anmelden");
  EXPECT_EQ(weg.Status, 503);
  EXPECT_NE(weg.Koerper.find("Identitätsanbieter nicht erreichbar"), std::string::npos) << weg.Koerper;
  Antwort fremd = Frage("GET", "/oidc/zurueck?code=x&state=y");
  EXPECT_EQ(fremd.Status, 403);
  EXPECT_NE(fremd.Koerper.find("nicht hier begonnen"), std::string::npos);
  Antwort abgelehnt = Frage("GET", "/oidc/zurueck?error=access_denied&error_description=%3Cb%3Enein");
  EXPECT_EQ(abgelehnt.Status, 403);
  EXPECT_NE(abgelehnt.Koerper.find("access_denied – &lt;b&gt;nein"), std::string::npos) << abgelehnt.Koerper;
}

}  // namespace
}  // namespace trovik::seiten
