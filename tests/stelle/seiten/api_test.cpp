// The read-only API over real TLS on the pages' routes, with the real core,
// a real SQLite database and a clock the test moves: a token per scope,
// the refusals, the audit log, and the figures equal to the export's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>

#include "gemeinsam/kern/json.h"
#include "stelle/fach/apiklient.h"
#include "stelle/netz/klient.h"
#include "stelle/seiten/markup.h"
#include "stelle/seiten/seiten.h"
#include "stelle/seiten/sitzung.h"
#include "stelle/speicher/apiklienten.h"
#include "stelle/speicher/speicher.h"

namespace trovik::seiten {
namespace {

namespace fs = std::filesystem;
using netz::test::RohAntwort;
using netz::test::Verbindung;
using netz::test::Zertifikate;
using stelle::Bereich;

constexpr auto B = [](Bereich b) { return static_cast<std::uint8_t>(b); };

std::string Bericht(const std::string& auftrag, std::int64_t stand, const std::string& dienste) {
  return R"({"quelle":"agent","auftrag":")" + auftrag + R"(","plattform":"windows","version":"1.0.0","stand":)" +
         std::to_string(stand) +
         R"(,"statistik_seit":1779000000,"zeitraum_tage":7,"anfragen_gelesen":100,"dns_erfassung":true,)"
         R"("browser":{"edge":"windows","chrome":"eigen"},"dienste":[)" +
         dienste + "]}";
}

class Api : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorlage_ = fs::temp_directory_path() / ("api-vorlage-" + std::to_string(::getpid()) + ".db");
    fs::remove(vorlage_);
    auto s = speicher::Oeffne(vorlage_.string());
    ASSERT_TRUE(s) << s.error().Text();
    stelle::Stelle st(**s, stelle::Einstellungen{}, [] { return stelle::Zeit{1'780'000'000}; });
    ASSERT_TRUE(st.BenutzerNeu("anna", stelle::Rolle::Verwalter, "geheim-genug-1", "kommandozeile"));
  }
  static void TearDownTestSuite() { fs::remove(vorlage_); }

  void SetUp() override {
    ordner_ = fs::temp_directory_path() / ("api-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
    fs::copy_file(vorlage_, ordner_ / "stelle.db");
    const std::string db = (ordner_ / "stelle.db").string();
    auto s = speicher::Oeffne(db);
    ASSERT_TRUE(s) << s.error().Text();
    speicher_ = std::move(*s);
    auto a = speicher::OeffneApiSpeicher(db);
    ASSERT_TRUE(a) << a.error().Text();
    apiSpeicher_ = std::move(*a);
    stelle_ = std::make_unique<stelle::Stelle>(*speicher_, stelle::Einstellungen{}, [this] { return jetzt_.load(); });
    api_ = std::make_unique<stelle::ApiKlienten>(*stelle_, *apiSpeicher_);
    Einstellungen se;
    se.Api = api_.get();
    netz::Einstellungen ne;
    ne.ZertifikatPem = Zertifikate::Gemeinsam().kette;
    ne.SchluesselPem = Zertifikate::Gemeinsam().schluessel;
    wege_ = Wege(*stelle_, se);
    auto srv = netz::Server::Starte(ne, wege_);
    ASSERT_TRUE(srv) << srv.error().Text();
    server_ = std::move(*srv);
  }
  void TearDown() override {
    server_.reset();
    api_.reset();
    stelle_.reset();
    apiSpeicher_.reset();
    speicher_.reset();
    fs::remove_all(ordner_);
  }

  RohAntwort Frage(std::string_view ziel, std::string_view kopf, std::string_view methode = "GET") {
    auto v = Verbindung::Oeffne(server_->Port());
    EXPECT_TRUE(v) << v.error().Text();
    if (!v) return {};
    auto a = (*v)->Frage(methode, ziel, "", kopf);
    EXPECT_TRUE(a);
    return a ? *a : RohAntwort{};
  }
  RohAntwort Mit(const std::string& token, std::string_view ziel) {
    return Frage(ziel, "Authorization: Bearer " + token + "\r\n");
  }

  std::string Token(const std::string& name, std::uint8_t bereiche, stelle::Zeit tage = 30) {
    auto n = api_->Neu(name, bereiche, jetzt_ + tage * 86400, "anna");
    EXPECT_TRUE(n) << n.error().Text();
    return n ? n->Klartext : "";
  }

  // A fleet: six devices, five in "Werk Nord"; everyone uses ChatGPT, two
  // use Claude, so Claude's cells and the one-device group stay withheld.
  // Six devices report week 2026-W22; released unless told otherwise.
  std::string Flotte(bool freigeben = true) {
    auto l = stelle_->ListeLaden(
        R"({"version":"t1","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"],"programme":["ChatGPT.exe"]},)"
        R"({"id":"claude","name":"Claude","domains":["claude.ai"],"programme":[]}]})",
        "test");
    EXPECT_TRUE(l);
    auto a = stelle_->AuftragStarten(l->Fingerabdruck, {}, "test");
    EXPECT_TRUE(a);
    jetzt_ += 3600;
    auto nord = stelle_->SchluesselNeu("Werk Nord", std::nullopt, "test");
    auto labor = stelle_->SchluesselNeu("=Labor", std::nullopt, "test");
    const std::string chatgpt = R"({"dienst_id":"chatgpt","name":"ChatGPT","anfragen":12,"installiert":true,"wochen":{"2026-W22":12}})";
    const std::string claude = R"({"dienst_id":"claude","name":"Claude","anfragen":3,"installiert":false,"wochen":{"2026-W22":3}})";
    for (int i = 0; i < 6; ++i) {
      auto an = stelle_->Anmelden(i < 5 ? nord->Klartext : labor->Klartext, R"({"plattform":"windows","version":"1.0.0"})");
      EXPECT_TRUE(an);
      auto g = stelle_->Pruefe(an->Token);
      EXPECT_TRUE(g);
      EXPECT_TRUE(stelle_->NimmErgebnis(*g, Bericht(a->Kennung, jetzt_ - 60, i < 2 ? chatgpt + "," + claude : chatgpt)));
    }
    if (freigeben) {
      EXPECT_TRUE(stelle_->WocheAbschliessen("2026-W22", "test"));
    }
    return a->Kennung;
  }

  // Logs in on the pages (through their routes) and returns the session.
  std::string Sitzung() {
    netz::Anfrage seite;
    seite.Methode = "GET";
    seite.Pfad = "/anmelden";
    netz::Antwort s = wege_.Leite(seite);
    std::string vorab;
    for (const auto& [n, w] : s.Kopf) {
      if (n == "Set-Cookie") vorab = CookieWert(w.substr(0, w.find(';')), kVorabCookie);
    }
    netz::Anfrage an;
    an.Methode = "POST";
    an.Pfad = "/anmelden";
    an.Kopf["Cookie"] = std::string(kVorabCookie) + "=" + vorab;
    an.Kopf["Content-Type"] = "application/x-www-form-urlencoded";
    an.Koerper = "name=anna&passwort=geheim-genug-1&csrf=" + Csrf(s.Koerper);
    an.Gegenstelle = "127.0.0.1";
    netz::Antwort r = wege_.Leite(an);
    EXPECT_EQ(r.Status, 303);
    for (const auto& [n, w] : r.Kopf) {
      if (n == "Set-Cookie" && w.starts_with(kCookie)) return SitzungAusCookie(w.substr(0, w.find(';')));
    }
    return {};
  }

  static std::string Csrf(const std::string& html) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(html, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
    return m.size() > 1 ? std::string(m[1]) : std::string();
  }

  netz::Antwort Seite(const std::string& sitzung, const std::string& methode, const std::string& ziel,
                      const std::string& koerper = "") {
    netz::Anfrage e;
    e.Methode = methode;
    const auto frage = ziel.find('?');
    e.Pfad = ziel.substr(0, frage);
    e.Abfrage = frage == std::string::npos ? "" : ziel.substr(frage + 1);
    e.Kopf["Cookie"] = std::string(kCookie) + "=" + sitzung;
    e.Kopf["Host"] = "127.0.0.1";
    if (methode == "POST") e.Kopf["Content-Type"] = "application/x-www-form-urlencoded";
    e.Koerper = koerper;
    e.Gegenstelle = "127.0.0.1";
    return wege_.Leite(e);
  }

  // The export as a signed-in administrator downloads it from the pages.
  std::string Export(const std::string& abfrage) {
    netz::Antwort x = Seite(Sitzung(), "GET", abfrage);
    EXPECT_EQ(x.Status, 200) << x.Koerper;
    return x.Koerper;
  }

  std::vector<stelle::Protokolleintrag> Protokoll() {
    auto p = speicher_->Protokoll(1000);
    EXPECT_TRUE(p);
    return p ? *p : std::vector<stelle::Protokolleintrag>{};
  }

  static inline fs::path vorlage_;
  fs::path ordner_;
  std::atomic<stelle::Zeit> jetzt_{1'780'000'000};  // 2026-05-28, week 2026-W22
  std::unique_ptr<stelle::Speicher> speicher_;
  std::unique_ptr<stelle::ApiSpeicher> apiSpeicher_;
  std::unique_ptr<stelle::Stelle> stelle_;
  std::unique_ptr<stelle::ApiKlienten> api_;
  netz::Wegweiser wege_;
  std::unique_ptr<netz::Server> server_;
};

std::string Fehlertext(const RohAntwort& a) {
  std::string t;
  auto w = json::Parse(a.koerper);
  if (w && w->art == json::Wert::Art::Objekt) {
    for (const auto& [n, v] : w->member) {
      if (n == "fehler") t = v.text;
    }
  }
  return t;
}

TEST_F(Api, FiguresEqualTheExportAndKeepItsPrivacyRules) {
  const std::string auftrag = Flotte(false);
  const std::string t = Token("bericht", B(Bereich::Zahlen));
  // A week not yet released: how many devices reported, no AI figure.
  {
    RohAntwort j = Mit(t, "/api/v1/zahlen");
    ASSERT_EQ(j.status, 200) << j.koerper;
    EXPECT_EQ(j.koerper, Export("/export.json"));
    EXPECT_NE(j.koerper.find(R"("geraete":null,"anfragen":null,"installiert":null,"gemeldet":6,"geraete_grund":"nicht_freigegeben")"),
              std::string::npos)
        << j.koerper;
    // No count of the open week, wherever it would stand (the job's random
    // identifier may hold the digits, so look for them as a value).
    EXPECT_EQ(j.koerper.find(":72"), std::string::npos) << j.koerper;
    // Coverage is released with its week too.
    EXPECT_EQ(Mit(t, "/api/v1/abdeckung").koerper, "[]\n");
  }
  ASSERT_TRUE(stelle_->WocheAbschliessen("2026-W22", "test"));
  for (const std::string& q : std::vector<std::string>{"?auftrag=" + auftrag, "?auftrag=" + auftrag + "&von=2026-W22&bis=2026-W22",
                              "?auftrag=" + auftrag + "&gruppe=Werk%20Nord"}) {
    RohAntwort j = Mit(t, "/api/v1/zahlen" + q);
    ASSERT_EQ(j.status, 200) << j.koerper;
    EXPECT_EQ(j.kopf["Content-Type"], "application/json");
    EXPECT_EQ(j.koerper, Export("/export.json" + q)) << q;
    RohAntwort c = Mit(t, "/api/v1/zahlen" + q + "&format=csv");
    ASSERT_EQ(c.status, 200);
    EXPECT_EQ(c.koerper, Export("/export.csv" + q)) << q;
    // The posture likewise, from its own files.
    EXPECT_EQ(Mit(t, "/api/v1/haltung" + q).koerper, Export("/export-haltung.json" + q)) << q;
    EXPECT_EQ(Mit(t, "/api/v1/haltung" + q + "&format=csv").koerper, Export("/export-haltung.csv" + q)) << q;
    EXPECT_EQ(Mit(t, "/api/v1/abdeckung" + q).koerper, Export("/export-abdeckung.json" + q)) << q;
    EXPECT_EQ(Mit(t, "/api/v1/abdeckung" + q + "&format=csv").koerper, Export("/export-abdeckung.csv" + q)) << q;
  }
  // Coverage per week and party: every device's capture ran, none was
  // confirmed, Chrome resolves by itself everywhere. It is no AI use, so
  // the one-device group has its row, its name neutralised as a text.
  {
    RohAntwort c = Mit(t, "/api/v1/abdeckung?format=csv");
    ASSERT_EQ(c.status, 200) << c.koerper;
    EXPECT_EQ(c.kopf["Content-Type"], "text/csv; charset=utf-8");
    auto p = stelle_->Freigaben(auftrag);
    ASSERT_TRUE(p && p->size() == 1u);
    const std::string zeit = std::to_string(p->front().FreigegebenUm);
    EXPECT_EQ(c.koerper,
              "auftrag,woche,gruppe,gemeldet,erfassung_lief,erfassung_bestaetigt,browser_eigen,mit_verlust,"
              "verlorene_ereignisse,freigegeben_um\r\n" +
                  auftrag + ",2026-W22,,6,6,0,6,0,0," + zeit + "\r\n" + auftrag + ",2026-W22,'=Labor,1,1,0,1,0,0," + zeit +
                  "\r\n" + auftrag + ",2026-W22,Werk Nord,5,5,0,5,0,0," + zeit + "\r\n");
    RohAntwort n = Mit(t, "/api/v1/abdeckung?gruppe=Werk%20Nord");
    EXPECT_EQ(n.koerper, R"([{"auftrag":")" + auftrag + R"(","woche":"2026-W22","gruppe":"","gemeldet":6,"erfassung_lief":6,)"
                         R"("erfassung_bestaetigt":0,"browser_eigen":6,"mit_verlust":0,"verlorene_ereignisse":0,"freigegeben_um":)" +
                             zeit + R"(},{"auftrag":")" + auftrag + R"(","woche":"2026-W22","gruppe":"Werk Nord","gemeldet":5,)"
                         R"("erfassung_lief":5,"erfassung_bestaetigt":0,"browser_eigen":5,"mit_verlust":0,)"
                         R"("verlorene_ereignisse":0,"freigegeben_um":)" + zeit + "}]\n");
    EXPECT_EQ(Mit(t, "/api/v1/abdeckung?gruppe=%3DLabor").status, 400);
    EXPECT_EQ(Mit(t, "/api/v1/abdeckung?auftrag=a-unbekannt").status, 404);
    EXPECT_EQ(Mit(t, "/api/v1/abdeckung?format=xml").status, 400);
    // The pages' file is audited like the figures'.
    Export("/export-abdeckung.csv");
    EXPECT_EQ(Protokoll().front().Was, "Export Abdeckung CSV: Auftrag " + auftrag + ", Wochen ab Beginn bis heute, ganze Flotte");
  }
  EXPECT_EQ(Mit(t, "/api/v1/haltung?gruppe=%3DLabor").status, 400);
  // Withheld stays withheld, with its reason as in the export: Claude rests
  // on two devices; "all six devices use ChatGPT" would be about each.
  RohAntwort j = Mit(t, "/api/v1/zahlen");
  EXPECT_NE(j.koerper.find(R"("dienst_id":"claude","name":"Claude","geraete":null,"anfragen":null,"installiert":null,)"
                           R"("gemeldet":6,"geraete_grund":"zu_wenige_geraete","anfragen_grund":"zu_wenige_geraete")"),
            std::string::npos)
      << j.koerper;
  EXPECT_NE(j.koerper.find(R"("dienst_id":"chatgpt","name":"ChatGPT","geraete":null,"anfragen":72,"installiert":null,)"
                           R"("gemeldet":6,"geraete_grund":"zu_wenige_geraete","anfragen_grund":"")"),
            std::string::npos)
      << j.koerper;
  EXPECT_EQ(j.koerper.find("Labor"), std::string::npos);
  // Where the pages fall back to a default, the API refuses: a tool must
  // not take other figures for the ones it asked for.
  RohAntwort g = Mit(t, "/api/v1/zahlen?gruppe=%3DLabor");
  EXPECT_EQ(g.status, 400);
  EXPECT_NE(Fehlertext(g).find("zu wenige Geräte"), std::string::npos) << g.koerper;
  EXPECT_EQ(Mit(t, "/api/v1/zahlen?auftrag=a-unbekannt").status, 404);
  EXPECT_EQ(Mit(t, "/api/v1/zahlen?von=letzte").status, 400);
  EXPECT_EQ(Mit(t, "/api/v1/zahlen?format=xml").status, 400);
  RohAntwort a = Mit(t, "/api/v1/auftraege");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.koerper.find(R"("kennung":")" + auftrag + R"(")"), std::string::npos);
  EXPECT_NE(a.koerper.find(R"("aktiv":true)"), std::string::npos);
}

TEST_F(Api, EachScopeOpensItsOwnPathsOnly) {
  Flotte();
  const std::string zahlen = Token("zahlen", B(Bereich::Zahlen));
  const std::string geraete = Token("geraete", B(Bereich::Geraete));
  const std::string protokoll = Token("siem", B(Bereich::Protokoll));
  const std::string alles = Token("alles", B(Bereich::Zahlen) | B(Bereich::Geraete) | B(Bereich::Protokoll));
  struct Fall {
    const std::string& token;
    const char* pfad;
    int status;
  };
  const Fall faelle[] = {
      {zahlen, "/api/v1/zahlen", 200},       {zahlen, "/api/v1/auftraege", 200},   {zahlen, "/api/v1/geraete", 403},
      {zahlen, "/api/v1/protokoll", 403},    {geraete, "/api/v1/geraete", 200},    {geraete, "/api/v1/zahlen", 403},
      {geraete, "/api/v1/protokoll", 403},   {protokoll, "/api/v1/protokoll", 200}, {protokoll, "/api/v1/zahlen", 403},
      {protokoll, "/api/v1/geraete", 403},   {alles, "/api/v1/zahlen", 200},       {alles, "/api/v1/geraete", 200},
      {alles, "/api/v1/protokoll", 200},     {zahlen, "/api/v1/haltung", 200},     {geraete, "/api/v1/haltung", 403},
      {zahlen, "/api/v1/abdeckung", 200},   {protokoll, "/api/v1/abdeckung", 403},
  };
  for (const Fall& f : faelle) {
    RohAntwort r = Mit(f.token, f.pfad);
    EXPECT_EQ(r.status, f.status) << f.pfad << " " << r.koerper;
    if (f.status == 403) {
      EXPECT_NE(Fehlertext(r).find("Bereich"), std::string::npos) << r.koerper;
    }
  }

  // Devices: by day, no figures of their use.
  RohAntwort g = Mit(geraete, "/api/v1/geraete");
  EXPECT_NE(g.koerper.find(R"("gruppe":"Werk Nord","plattform":"windows","version":"1.0.0","erstmals":"2026-05-28")"),
            std::string::npos)
      << g.koerper;
  EXPECT_NE(g.koerper.find(R"("browser":{"chrome":"eigen","edge":"windows"})"), std::string::npos);
  for (const char* nie : {"chatgpt", "anfragen", "T01:", ":00Z"}) EXPECT_EQ(g.koerper.find(nie), std::string::npos) << nie;
  RohAntwort gc = Mit(geraete, "/api/v1/geraete?format=csv");
  EXPECT_EQ(gc.kopf["Content-Type"], "text/csv; charset=utf-8");
  EXPECT_NE(gc.koerper.find(",'=Labor,windows,1.0.0,2026-05-28,2026-05-28,2026-05-28,,ja,windows,eigen\r\n"),
            std::string::npos)
      << gc.koerper;
  EXPECT_EQ(std::count(gc.koerper.begin(), gc.koerper.end(), '\n'), 7);
}

TEST_F(Api, RefusesMissingUnknownExpiredAndRevokedTokens) {
  const std::string t = Token("bald-weg", B(Bereich::Zahlen), 1);
  const std::string gesperrt = Token("gesperrt", B(Bereich::Zahlen));
  ASSERT_TRUE(api_->Sperren("gesperrt", "anna"));
  EXPECT_FALSE(api_->Sperren("niemand", "anna"));
  struct Fall {
    std::string kopf;
    int status;
  };
  const Fall faelle[] = {
      {"", 401},
      {"Authorization: Basic YW5uYTpnZWhlaW0=\r\n", 401},
      {"Authorization: Bearer\r\n", 401},
      {"Authorization: Bearer " + t + "x\r\n", 401},
      {"Authorization: Bearer " + gesperrt + "\r\n", 401},
      {"Authorization: Bearer " + std::string(5000, 'a') + "\r\n", 401},
      {"Authorization: bearer " + t + "\r\n", 404},  // the scheme in any case: accepted (no job yet)
  };
  for (const Fall& f : faelle) {
    RohAntwort r = Frage("/api/v1/zahlen", f.kopf);
    EXPECT_EQ(r.status, f.status) << f.kopf << r.koerper;
    EXPECT_EQ(r.kopf["Content-Type"], "application/json");
    EXPECT_FALSE(Fehlertext(r).empty()) << r.koerper;
    if (f.status == 401) {
      EXPECT_EQ(r.kopf["WWW-Authenticate"], "Bearer realm=\"api\"");
    }
  }
  // A page's session is no way into the API, nor the token into a page.
  EXPECT_EQ(Frage("/", "Authorization: Bearer " + t + "\r\n").status, 303);
  jetzt_ += 86400 + 1;
  RohAntwort abgelaufen = Mit(t, "/api/v1/zahlen");
  EXPECT_EQ(abgelaufen.status, 401);
  // Only GET; unknown paths answer in JSON too.
  RohAntwort post = Frage("/api/v1/zahlen", "Authorization: Bearer " + t + "\r\n", "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.kopf["Allow"], "GET, HEAD");
  RohAntwort weg = Mit(t, "/api/v2/zahlen");
  EXPECT_EQ(weg.status, 404);
  EXPECT_FALSE(Fehlertext(weg).empty());
  // The refusals of known clients are in the audit log under their names.
  int abgelehnt = 0;
  for (const auto& e : Protokoll()) {
    if (e.Wer == "api:gesperrt" && e.Was.starts_with("API abgelehnt (gesperrt)")) ++abgelehnt;
    if (e.Wer == "api:bald-weg" && e.Was.starts_with("API abgelehnt (abgelaufen)")) ++abgelehnt;
  }
  EXPECT_EQ(abgelehnt, 2);
}

TEST_F(Api, AuditLogIsPulledSinceAnEntryAndNamesEveryUse) {
  const std::string t = Token("siem", B(Bereich::Protokoll));
  RohAntwort r = Mit(t, "/api/v1/protokoll?hoechstens=2");
  ASSERT_EQ(r.status, 200) << r.koerper;
  std::vector<stelle::Protokolleintrag> erste;
  auto w = json::Parse(r.koerper);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->elemente.size(), 2u);
  const std::string letzte = w->elemente[1].member[0].second.text;
  EXPECT_EQ(w->elemente[0].member[0].first, "nummer");
  // The next pull starts after the last number it got and holds its own
  // request's line, with the client's name.
  RohAntwort n = Mit(t, "/api/v1/protokoll?seit=" + letzte);
  ASSERT_EQ(n.status, 200);
  auto x = json::Parse(n.koerper);
  ASSERT_TRUE(x);
  ASSERT_FALSE(x->elemente.empty());
  EXPECT_GT(std::stoll(x->elemente[0].member[0].second.text), std::stoll(letzte));
  EXPECT_NE(n.koerper.find(R"("wer":"api:siem","was":"API: GET /api/v1/protokoll?seit=)" + letzte), std::string::npos)
      << n.koerper;
  EXPECT_NE(n.koerper.find(R"("zeitpunkt":"2026-05-28T)"), std::string::npos);
  RohAntwort c = Mit(t, "/api/v1/protokoll?format=csv&seit=0&hoechstens=1");
  EXPECT_TRUE(c.koerper.starts_with("nummer,zeitpunkt,wer,was\r\n1,2026-05-28T"));
  for (const char* falsch : {"?seit=-1", "?seit=x", "?hoechstens=10001", "?seit=99999999999999999999"}) {
    EXPECT_EQ(Mit(t, std::string("/api/v1/protokoll") + falsch).status, 400) << falsch;
  }
  // Creation and use are logged; the token itself never is.
  bool angelegt = false;
  for (const auto& e : Protokoll()) {
    EXPECT_EQ(e.Was.find(t), std::string::npos);
    if (e.Wer == "anna" && e.Was.starts_with("API-Klient „siem“")) angelegt = true;
  }
  EXPECT_TRUE(angelegt);
}

TEST_F(Api, ClientsAreMadeAndRevokedOnTheirPage) {
  const std::string anna = Sitzung();
  netz::Antwort seite = Seite(anna, "GET", "/api-klienten");
  ASSERT_EQ(seite.Status, 200) << seite.Koerper;
  EXPECT_TRUE(test::Maengel(seite.Koerper).empty()) << ::testing::PrintToString(test::Maengel(seite.Koerper));
  const std::string csrf = Csrf(seite.Koerper);
  netz::Antwort neu = Seite(anna, "POST", "/api-klienten/neu",
                            "csrf=" + csrf + "&name=siem&bereich=protokoll&bereich=geraete&tage=30");
  ASSERT_EQ(neu.Status, 200) << neu.Koerper;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(neu.Koerper, m, std::regex("id=\"token-text\">([A-Za-z0-9_-]{43})<")));
  const std::string token = m[1];
  EXPECT_EQ(Mit(token, "/api/v1/geraete").status, 200);
  EXPECT_EQ(Mit(token, "/api/v1/zahlen").status, 403);
  // The list shows the client, never the token again.
  seite = Seite(anna, "GET", "/api-klienten");
  EXPECT_NE(seite.Koerper.find("<td>geraete, protokoll</td>"), std::string::npos) << seite.Koerper;
  EXPECT_EQ(seite.Koerper.find(token), std::string::npos);
  for (const std::string falsch : {"&name=x&tage=30", "&name=x&bereich=alles&tage=30", "&name=x&bereich=zahlen&tage=0",
                                   "&name=x&bereich=zahlen&tage=731", "&name=siem&bereich=zahlen&tage=30"}) {
    netz::Antwort r = Seite(anna, "POST", "/api-klienten/neu", "csrf=" + csrf + falsch);
    EXPECT_TRUE(r.Status == 400 || r.Status == 409) << falsch << " " << r.Status;
  }
  EXPECT_EQ(Seite(anna, "POST", "/api-klienten/neu", "name=y&bereich=zahlen&tage=30").Status, 403);  // no form token
  auto alle = api_->Alle();
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 1u);
  netz::Antwort weg = Seite(anna, "POST", "/api-klienten/sperren", "csrf=" + csrf + "&kennung=" + (*alle)[0].Kennung);
  EXPECT_EQ(weg.Status, 303);
  EXPECT_EQ(Mit(token, "/api/v1/geraete").status, 401);
}

TEST(ApiKlienten, NewClientsAreChecked) {
  const fs::path db = fs::temp_directory_path() / ("api-neu-" + std::to_string(::getpid()) + ".db");
  fs::remove(db);
  auto s = speicher::Oeffne(db.string());
  ASSERT_TRUE(s);
  auto a = speicher::OeffneApiSpeicher(db.string());
  ASSERT_TRUE(a);
  stelle::Stelle st(**s, stelle::Einstellungen{}, [] { return stelle::Zeit{1'780'000'000}; });
  stelle::ApiKlienten api(st, **a);
  const stelle::Zeit spaeter = 1'780'000'000 + 86400;
  ASSERT_TRUE(api.Neu("bericht", 1, spaeter, "t"));
  struct Fall {
    const char* name;
    std::uint8_t bereiche;
    stelle::Zeit bis;
    const Fehler& fehler;
  };
  const Fall faelle[] = {
      {"bericht", 1, spaeter, stelle::ErrKonflikt},       {"", 1, spaeter, stelle::ErrUngueltig},
      {"mit leer", 1, spaeter, stelle::ErrUngueltig},     {"<b>", 1, spaeter, stelle::ErrUngueltig},
      {"ohne", 0, spaeter, stelle::ErrUngueltig},         {"zu-viel", 8, spaeter, stelle::ErrUngueltig},
      {"alt", 1, 1'780'000'000, stelle::ErrUngueltig},  {"ab\xE2\x80\xAE" "cd", 1, spaeter, stelle::ErrUngueltig},
  };
  for (const Fall& f : faelle) {
    auto n = api.Neu(f.name, f.bereiche, f.bis, "t");
    ASSERT_FALSE(n) << f.name;
    EXPECT_TRUE(n.error().Ist(f.fehler)) << f.name << ": " << n.error().Text();
  }
  auto alle = api.Alle();
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 1u);
  EXPECT_EQ((*alle)[0].Hash.size(), 64u);
  fs::remove(db);
}

// A store of clients whose changes fail on demand, in front of a real one.
class KaputteApi : public stelle::ApiSpeicher {
 public:
  explicit KaputteApi(stelle::ApiSpeicher& s) : s_(s) {}
  bool kaputt = false;
  Ergebnis<bool> LegeKlientAn(const stelle::ApiKlient& k) override { return kaputt ? Fehlschlag(stelle::ErrSpeicher) : s_.LegeKlientAn(k); }
  Ergebnis<std::vector<stelle::ApiKlient>> AlleKlienten() override { return s_.AlleKlienten(); }
  Ergebnis<std::optional<stelle::ApiKlient>> KlientNachHash(std::string_view h) override { return s_.KlientNachHash(h); }
  Ergebnis<std::optional<stelle::ApiKlient>> SperreKlient(std::string_view k, stelle::Zeit t) override {
    return kaputt ? Fehlschlag(stelle::ErrSpeicher) : s_.SperreKlient(k, t);
  }
  Ergebnis<void> Benutzt(std::string_view k, stelle::Zeit t) override { return s_.Benutzt(k, t); }
  Ergebnis<std::vector<stelle::Protokolleintrag>> ProtokollSeit(std::int64_t n, std::int64_t h) override {
    return s_.ProtokollSeit(n, h);
  }
  Ergebnis<bool> LegePersonAn(const stelle::OidcPerson& p) override { return kaputt ? Fehlschlag(stelle::ErrSpeicher) : s_.LegePersonAn(p); }
  Ergebnis<std::optional<stelle::OidcPerson>> PersonNach(std::string_view x) override { return s_.PersonNach(x); }
  Ergebnis<std::vector<stelle::OidcPerson>> AllePersonen() override { return s_.AllePersonen(); }
  Ergebnis<bool> EntfernePerson(std::string_view x) override { return kaputt ? Fehlschlag(stelle::ErrSpeicher) : s_.EntfernePerson(x); }
  Ergebnis<bool> SetzeOidcBenutzer(std::string_view n, stelle::Rolle r, stelle::Zeit t) override {
    return kaputt ? Fehlschlag(stelle::ErrSpeicher) : s_.SetzeOidcBenutzer(n, r, t);
  }

 private:
  stelle::ApiSpeicher& s_;
};

// Every change of clients, people and signed-in users writes its line
// before it happens, and a second one when it failed; a sign-in that
// changes nothing writes none.
TEST(ApiKlienten, ChangesWriteTheirLogLineFirst) {
  const fs::path db = fs::temp_directory_path() / ("api-zuerst-" + std::to_string(::getpid()) + ".db");
  fs::remove(db);
  auto s = speicher::Oeffne(db.string());
  ASSERT_TRUE(s);
  auto a = speicher::OeffneApiSpeicher(db.string());
  ASSERT_TRUE(a);
  stelle::Stelle st(**s, stelle::Einstellungen{}, [] { return stelle::Zeit{1'780'000'000}; });
  KaputteApi kaputt(**a);
  stelle::ApiKlienten api(st, kaputt);
  const stelle::Zeit spaeter = 1'780'000'000 + 86400;
  ASSERT_TRUE(api.Neu("bericht", 1, spaeter, "anna"));
  ASSERT_TRUE(api.PersonNeu("sub-1", stelle::Rolle::Leser, "anna"));
  ASSERT_TRUE(*api.OidcBenutzer("sso:x", stelle::Rolle::Leser));
  const auto zeilen = [&] { return (*s)->Protokoll(2).value(); };
  EXPECT_EQ(zeilen()[0].Was, "Benutzer „sso:x“ über den Identitätsanbieter als leser angelegt");
  const auto vorher = (*s)->Protokoll(1000)->size();
  auto gleich = api.OidcBenutzer("sso:x", stelle::Rolle::Leser);
  ASSERT_TRUE(gleich && *gleich);
  EXPECT_EQ((*s)->Protokoll(1000)->size(), vorher);

  kaputt.kaputt = true;
  auto leer = [](auto r) -> Ergebnis<void> {
    if (!r) return Fehlschlag(r.error());
    return {};
  };
  struct Fall {
    const char* name;
    std::function<Ergebnis<void>()> tu;
    std::string anfang;
    std::string gescheitert;
  };
  const Fall faelle[] = {
      {"Klient anlegen", [&] { return leer(api.Neu("siem", 4, spaeter, "anna")); }, "API-Klient „siem“ (c-",
       "Anlegen von API-Klient „siem“ fehlgeschlagen"},
      {"Klient sperren", [&] { return api.Sperren("bericht", "anna"); }, "API-Klient „bericht“ (c-",
       "Sperren von API-Klient „bericht“"},
      {"Person eintragen", [&] { return api.PersonNeu("sub-2", stelle::Rolle::Verwalter, "anna"); },
       "Person mit Subjekt sub-2 als verwalter eingetragen", "Eintragen der Person mit Subjekt sub-2 fehlgeschlagen"},
      {"Person austragen", [&] { return api.PersonEntfernen("sub-1", "anna"); }, "Person mit Subjekt sub-1 ausgetragen",
       "Austragen der Person mit Subjekt sub-1 fehlgeschlagen"},
      {"Rolle vom Anbieter", [&] { return leer(api.OidcBenutzer("sso:x", stelle::Rolle::Verwalter)); },
       "Benutzer „sso:x“ erhält über den Identitätsanbieter die Rolle verwalter",
       "Setzen von Benutzer „sso:x“ fehlgeschlagen"},
  };
  for (const Fall& f : faelle) {
    auto r = f.tu();
    ASSERT_FALSE(r) << f.name;
    EXPECT_TRUE(r.error().Ist(stelle::ErrSpeicher)) << f.name << ": " << r.error().Text();
    const auto log = zeilen();
    EXPECT_TRUE(log[1].Was.starts_with(f.anfang)) << f.name << ": " << log[1].Was;
    EXPECT_TRUE(log[0].Was.starts_with(f.gescheitert)) << f.name << ": " << log[0].Was;
    EXPECT_NE(log[0].Was.find("fehlgeschlagen"), std::string::npos) << log[0].Was;
  }
  // Nothing changed.
  kaputt.kaputt = false;
  EXPECT_EQ(api.Alle()->size(), 1u);
  EXPECT_FALSE(api.Alle()->front().Gesperrt);
  EXPECT_EQ(api.AllePersonen()->size(), 1u);
  EXPECT_EQ((*st.BenutzerNach("sso:x"))->Recht, stelle::Rolle::Leser);
  fs::remove(db);
}

}  // namespace
}  // namespace trovik::seiten
