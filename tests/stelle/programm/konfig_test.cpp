// The command line's pure parts: addresses, days, the configuration file,
// the option parser and the tables.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "hilfe/dateien.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

TEST(Adresse, Formen) {
  struct Fall {
    std::string text;
    bool gut;
    std::string host;
    int port;
  };
  for (const Fall& f : std::vector<Fall>{
           {"0.0.0.0:8443", true, "0.0.0.0", 8443},
           {"127.0.0.1:0", true, "127.0.0.1", 0},
           {"[::1]:8444", true, "::1", 8444},
           {"stelle.example:443", true, "stelle.example", 443},
           {"::1:8443", false, "", 0},
           {"127.0.0.1", false, "", 0},
           {":8443", false, "", 0},
           {"127.0.0.1:65536", false, "", 0},
           {"127.0.0.1:-1", false, "", 0},
           {"127.0.0.1:84a", false, "", 0},
           {"[]:1", false, "", 0},
       }) {
    auto a = LiesAdresse(f.text);
    EXPECT_EQ(a.has_value(), f.gut) << f.text;
    if (a && f.gut) {
      EXPECT_EQ(a->Host, f.host);
      EXPECT_EQ(a->Port, f.port);
    }
  }
}

TEST(Tag, NurEchteTage) {
  EXPECT_EQ(LiesTag("2026-12-31"), 1798761599);  // 23:59:59 UTC
  EXPECT_TRUE(LiesTag("2028-02-29"));
  for (const char* falsch : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "26-01-01", "2026-1-01",
                             "2026/01/01", "2026-01-0x", "", "1969-12-31"}) {
    EXPECT_FALSE(LiesTag(falsch)) << falsch;
  }
}

TEST(Datenbank, PasswortNieSichtbar) {
  EXPECT_EQ(OhnePasswort("postgresql://anna:geheim@db.example/stelle"), "postgresql://anna:***@db.example/stelle");
  EXPECT_EQ(OhnePasswort("postgresql://anna@db.example/stelle"), "postgresql://anna@db.example/stelle");
  EXPECT_EQ(OhnePasswort("postgresql:///stelle?host=/run/pg"), "postgresql:///stelle?host=/run/pg");
  EXPECT_EQ(OhnePasswort("stelle.db"), "stelle.db");
  EXPECT_TRUE(IstPostgres("postgres://x"));
  EXPECT_FALSE(IstPostgres("/var/lib/postgresql.db"));
}

class KonfigDatei : public ::testing::Test {
 protected:
  void SetUp() override {
    ordner_ = std::filesystem::temp_directory_path() / ("konfig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner_);
  }
  void TearDown() override { std::filesystem::remove_all(ordner_); }
  std::filesystem::path ordner_;
};

TEST_F(KonfigDatei, HinUndZurueck) {
  Konfig k;
  k.Datenbank = "postgresql://a:b@c/d";
  k.Schwelle = 7;
  k.AgentenUrl = "https://stelle.example:8443";
  test::Schreibe(ordner_ / "stelle.json", SchreibeKonfig(k));
  auto gelesen = LiesKonfig(ordner_.string());
  ASSERT_TRUE(gelesen) << gelesen.error().Text();
  EXPECT_EQ(gelesen->Datenbank, k.Datenbank);
  EXPECT_EQ(gelesen->Schwelle, 7);
  EXPECT_EQ(gelesen->AgentenUrl, k.AgentenUrl);
  EXPECT_EQ(gelesen->Adresse, "0.0.0.0:8443");
}

TEST_F(KonfigDatei, FehlerNennenDasFeld) {
  struct Fall {
    std::string inhalt;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {"{\"schwelle\": 0}", "\"schwelle\" muss zwischen 1"},
           {"{\"schwelle\": \"5\"}", "falsche Art"},
           {"{\"adresse\": \"irgendwo\"}", "\"adresse\""},
           {"[]", "falsche Art"},
           {"{", "kein JSON"},
           {"{\"datenbank\": \"\"}", "\"datenbank\" ist leer"},
       }) {
    test::Schreibe(ordner_ / "stelle.json", f.inhalt);
    auto k = LiesKonfig(ordner_.string());
    ASSERT_FALSE(k) << f.inhalt;
    EXPECT_NE(k.error().Text().find(f.text), std::string::npos) << k.error().Text();
  }
  std::filesystem::remove(ordner_ / "stelle.json");
  auto k = LiesKonfig(ordner_.string());
  ASSERT_FALSE(k);
  EXPECT_NE(k.error().Text().find("trovik-stelle init"), std::string::npos);
}

TEST_F(KonfigDatei, AnmeldungUeberDenIdentitaetsanbieter) {
  const std::string gut =
      R"("aussteller":"https://idp.example/realms/a","klient_id":"stelle","klient_geheimnis_datei":"oidc-geheimnis",)"
      R"("weiterleitung":"https://stelle.example:8444/oidc/zurueck")";
  test::Schreibe(ordner_ / "stelle.json",
                 "{\"lokale_anmeldung\":false,\"oidc\":{" + gut +
                     R"(,"rollen_claim":"groups","verwalter":["a"],"leser":["b","c"]}})");
  auto k = LiesKonfig(ordner_.string());
  ASSERT_TRUE(k) << k.error().Text();
  ASSERT_TRUE(k->Oidc);
  EXPECT_FALSE(k->LokaleAnmeldung);
  EXPECT_EQ(k->Oidc->Bereiche, "openid profile");
  EXPECT_EQ(k->Oidc->Leser, (std::vector<std::string>{"b", "c"}));
  struct Fall {
    std::string inhalt;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {R"({"lokale_anmeldung":false})", "geht nur mit \"oidc\""},
           {R"({"oidc":{"klient_id":"x"}})", "\"aussteller\" fehlt"},
           {R"({"oidc":{)" + gut + R"(,"aussteller":"http://idp.example"}})", "\"aussteller\" muss mit https://"},
           {R"({"oidc":{)" + gut + R"(,"weiterleitung":"http://x/oidc/zurueck"}})", "\"weiterleitung\" muss mit https://"},
           {R"({"oidc":{)" + gut + R"(,"bereiche":"profile"}})", "openid"},
           {R"({"oidc":{)" + gut + R"(,"verwalter":["a"]}})", "brauchen \"rollen_claim\""},
           {R"({"oidc":{)" + gut + R"(,"verwalter":"a"}})", "falsche Art"},
           {R"({"oidc":"https://idp.example"})", "falsche Art"},
       }) {
    test::Schreibe(ordner_ / "stelle.json", f.inhalt);
    auto falsch = LiesKonfig(ordner_.string());
    ASSERT_FALSE(falsch) << f.inhalt;
    EXPECT_NE(falsch.error().Text().find(f.text), std::string::npos) << falsch.error().Text();
  }
}

struct Aufzeichnung {
  std::string aus, fehl;
  Konsole konsole() {
    return Konsole{[this](std::string_view t) { aus += t; }, [this](std::string_view t) { fehl += t; }, nullptr};
  }
};

TEST(Optionen, UeberallUndMehrfach) {
  Aufzeichnung a;
  Optionen o("x", "");
  o.Daten();
  o.Liste("gruppe", "g");
  o.Schalter("http-erlauben", "h");
  auto rest = o.Lies({"ID", "--gruppe", "A", "-gruppe=B", "--daten", "/d", "--http-erlauben", "--", "--gruppe"},
                     a.konsole());
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (Argumente{"ID", "--gruppe"}));
  EXPECT_EQ(o.ListenWert("gruppe"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(o.TextWert("daten"), "/d");
  EXPECT_TRUE(o.SchalterWert("http-erlauben"));
}

TEST(Optionen, FehlerUndHilfe) {
  struct Fall {
    Argumente argumente;
    const Fehler* fest;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {{"--farbe"}, &ErrAufruf, "unbekannte Option --farbe"},
           {{"--daten"}, &ErrAufruf, "--daten braucht einen Wert"},
           {{"--http-erlauben=ja"}, &ErrAufruf, "nimmt keinen Wert"},
           {{"a", "b"}, &ErrAufruf, "unerwartetes Argument b"},
           {{}, &ErrAufruf, "zu wenige Argumente"},
           {{"--help"}, &ErrHilfe, ""},
       }) {
    Aufzeichnung a;
    Optionen o("x ID", "");
    o.Daten();
    o.Schalter("http-erlauben", "h");
    auto rest = o.Lies(f.argumente, a.konsole(), 1);
    ASSERT_FALSE(rest);
    EXPECT_TRUE(rest.error().Ist(*f.fest)) << rest.error().Text();
    EXPECT_NE(rest.error().Text().find(f.text), std::string::npos) << rest.error().Text();
    // Usage: on the output for help, on the error output for a wrong call.
    EXPECT_NE((f.fest == &ErrHilfe ? a.aus : a.fehl).find("Aufruf: trovik-stelle x ID"), std::string::npos);
  }
}

TEST(OptionenDeathTest, UnerklaerteOptionHaeltMitName) {
  // A misspelt name in a command's own code stops the program with the
  // name instead of reading past the table.
  Optionen o("x", "");
  o.Daten();
  o.Schalter("http-erlauben", "h");
  EXPECT_DEATH(o.TextWert("datn"), "Option --datn ist nicht erklärt");
  EXPECT_DEATH(o.SchalterWert("daten"), "Option --daten ist von anderer Art");
  EXPECT_DEATH(o.ListenWert("gruppe"), "Option --gruppe ist nicht erklärt");
}

TEST(Zertifikat, LebtHoechstens825TageInsgesamt) {
  // Counted from notBefore (an hour back) to notAfter, also when more
  // days are asked for.
  const std::string ordner = ::testing::TempDir() + "/zert-" + std::to_string(::getpid());
  std::filesystem::remove_all(ordner);
  std::filesystem::create_directories(ordner);
  for (int tage : {825, 4000}) {
    const std::string z = ordner + "/z" + std::to_string(tage) + ".pem";
    const std::string k = ordner + "/k" + std::to_string(tage) + ".pem";
    ASSERT_TRUE(MacheZertifikat(z, k, "stelle.example", tage));
    std::FILE* f = std::fopen(z.c_str(), "r");
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(x, nullptr);
    int tag = 0, sekunden = 0;
    ASSERT_EQ(ASN1_TIME_diff(&tag, &sekunden, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
    X509_free(x);
    EXPECT_TRUE(tag < 825 || (tag == 825 && sekunden == 0)) << tage << ": " << tag << " Tage " << sekunden << " s";
    EXPECT_GE(tag, 824) << tage;
  }
  std::filesystem::remove_all(ordner);
}

TEST(Tabelle, SpaltenNachZeichen) {
  EXPECT_EQ(Tabelle({{"KENNUNG", "GRUPPE"}, {"g-1", "Büro"}, {"g-22", "x"}}),
            "KENNUNG  GRUPPE\ng-1      Büro\ng-22     x\n");
}

TEST(Hauptprogramm, Codes) {
  Aufzeichnung a;
  EXPECT_EQ(Hauptprogramm({}, a.konsole()), 2);
  EXPECT_EQ(Hauptprogramm({"help"}, a.konsole()), 0);
  EXPECT_EQ(Hauptprogramm({"nix"}, a.konsole()), 2);
  EXPECT_EQ(Hauptprogramm({"init", "--help"}, a.konsole()), 0);
  Aufzeichnung b;
  EXPECT_EQ(Hauptprogramm({"geraete", "--daten", "/gibt/es/nicht"}, b.konsole()), 1);
  EXPECT_EQ(b.fehl.rfind("Fehler: Datenordner /gibt/es/nicht", 0), 0u) << b.fehl;
}

}  // namespace
}  // namespace trovik::stelle_main
