// The API clients' and the signed-in people's store against both engines,
// and the migration of a database of schema 1 that holds data.
#include "stelle/speicher/apiklienten.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "stelle/speicher/frische_datenbank.h"
#include "stelle/speicher/speicher.h"
#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {
namespace {

namespace fs = std::filesystem;
using stelle::Zeit;

constexpr Zeit kJetzt = 1'780'000'000;

std::string FrischeSqlite() {
  static std::atomic<int> n{0};
  const fs::path p = fs::path(TROVIK_TESTORDNER) / "laeufe" /
                     ("api-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  fs::remove_all(p);
  fs::create_directories(p);
  return (p / "stelle.db").string();
}

stelle::ApiKlient Klient(std::string name, std::uint8_t bereiche) {
  return stelle::ApiKlient{.Kennung = "c-" + name, .Name = name, .Hash = "h-" + name, .Bereiche = bereiche,
                           .Erstellt = kJetzt, .GueltigBis = kJetzt + 86400,
                           .Gesperrt = std::nullopt, .ZuletztBenutzt = std::nullopt};
}

class ApiSpeicherTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      adresse_ = FrischeSqlite();
    } else {
      auto uri = test::FrischePostgres();
      ASSERT_TRUE(uri) << uri.error().Text();
      adresse_ = *uri;
    }
    auto s = Oeffne(adresse_);
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
    auto a = OeffneApiSpeicher(adresse_);
    ASSERT_TRUE(a) << a.error().Text();
    a_ = std::move(*a);
  }
  std::string adresse_;
  std::unique_ptr<stelle::Speicher> s_;
  std::unique_ptr<stelle::ApiSpeicher> a_;
};

TEST_P(ApiSpeicherTest, ClientsByHashRevokedOnceAndUseRecorded) {
  ASSERT_EQ(a_->LegeKlientAn(Klient("siem", 4)), true);
  ASSERT_EQ(a_->LegeKlientAn(Klient("bericht", 3)), true);
  auto doppelt = Klient("siem", 1);
  doppelt.Kennung = "c-anders";
  doppelt.Hash = "h-anders";
  EXPECT_EQ(a_->LegeKlientAn(doppelt), false);
  auto alle = a_->AlleKlienten();
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 2u);
  EXPECT_EQ((*alle)[0], Klient("bericht", 3));  // by name
  auto k = a_->KlientNachHash("h-siem");
  ASSERT_TRUE(k && *k);
  EXPECT_EQ(**k, Klient("siem", 4));
  EXPECT_FALSE(a_->KlientNachHash("h-keiner").value());

  // By name or identifier; a second revocation keeps the first time.
  auto g = a_->SperreKlient("siem", kJetzt + 10);
  ASSERT_TRUE(g && *g);
  EXPECT_EQ((*g)->Gesperrt, kJetzt + 10);
  g = a_->SperreKlient("c-siem", kJetzt + 20);
  ASSERT_TRUE(g && *g);
  EXPECT_EQ((*g)->Gesperrt, kJetzt + 10);
  EXPECT_FALSE(a_->SperreKlient("niemand", kJetzt).value());

  // Uses within a minute write once.
  ASSERT_TRUE(a_->Benutzt("c-bericht", kJetzt + 100));
  ASSERT_TRUE(a_->Benutzt("c-bericht", kJetzt + 130));
  EXPECT_EQ((*a_->KlientNachHash("h-bericht"))->ZuletztBenutzt, kJetzt + 100);
  ASSERT_TRUE(a_->Benutzt("c-bericht", kJetzt + 161));
  EXPECT_EQ((*a_->KlientNachHash("h-bericht"))->ZuletztBenutzt, kJetzt + 161);
}

TEST_P(ApiSpeicherTest, AuditLogSinceAnEntry) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s_->Protokolliere(kJetzt + i, "t", "Eintrag " + std::to_string(i)));
  auto alle = a_->ProtokollSeit(0, 100);
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 5u);
  EXPECT_EQ((*alle)[0].Was, "Eintrag 0");
  auto rest = a_->ProtokollSeit((*alle)[1].Nummer, 2);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ((*rest)[0], (*alle)[2]);
  EXPECT_EQ((*rest)[1], (*alle)[3]);
  EXPECT_TRUE(a_->ProtokollSeit((*alle)[4].Nummer, 100)->empty());
}

TEST_P(ApiSpeicherTest, SignedInPeopleNeverTakeOverALocalUser) {
  ASSERT_EQ(a_->LegePersonAn({"u-1", stelle::Rolle::Leser, kJetzt}), true);
  EXPECT_EQ(a_->LegePersonAn({"u-1", stelle::Rolle::Verwalter, kJetzt}), false);
  EXPECT_EQ((*a_->PersonNach("u-1"))->Recht, stelle::Rolle::Leser);
  EXPECT_EQ(a_->AllePersonen()->size(), 1u);
  EXPECT_EQ(a_->EntfernePerson("u-1"), true);
  EXPECT_EQ(a_->EntfernePerson("u-1"), false);

  ASSERT_EQ(a_->SetzeOidcBenutzer("sso:u-2", stelle::Rolle::Leser, kJetzt), true);
  auto b = s_->BenutzerNach("sso:u-2");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->PasswortHash, stelle::kOidcHash);
  // The provider decides the role at each sign-in; a lock stays.
  ASSERT_TRUE(s_->SperreBenutzer("sso:u-2", kJetzt + 1));
  ASSERT_EQ(a_->SetzeOidcBenutzer("sso:u-2", stelle::Rolle::Verwalter, kJetzt + 2), true);
  b = s_->BenutzerNach("sso:u-2");
  EXPECT_EQ((*b)->Recht, stelle::Rolle::Verwalter);
  EXPECT_TRUE((*b)->Gesperrt);

  stelle::Benutzer lokal{"sso:lokal", stelle::Rolle::Leser, "$argon2id$v=19$m=1,t=1,p=1$x$y", kJetzt, std::nullopt};
  ASSERT_TRUE(s_->LegeBenutzerAn(lokal));
  EXPECT_EQ(a_->SetzeOidcBenutzer("sso:lokal", stelle::Rolle::Verwalter, kJetzt), false);
  EXPECT_EQ(**s_->BenutzerNach("sso:lokal"), lokal);
}

INSTANTIATE_TEST_SUITE_P(Motoren, ApiSpeicherTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return p.param; });

// A database written by the schema before the API existed, with a user
// and a log in it, is migrated once; what it held stays.
TEST(ApiMigration, SchemaOneWithDataMovesToTheLatest) {
  for (const std::string motor : {"sqlite", "postgresql"}) {
    std::string adresse = FrischeSqlite();
    if (motor == "postgresql") {
      auto uri = test::FrischePostgres();
      ASSERT_TRUE(uri) << uri.error().Text();
      adresse = *uri;
    }
    {
      auto v = motor == "sqlite" ? OeffneSqlite(adresse) : OeffnePostgres(adresse);
      v->Beginne(Verbindung::Art::Schreiben);
      v->Skript("CREATE TABLE migration (nummer BIGINT PRIMARY KEY)");
      v->Skript(Migrationen(motor == "postgresql").at(0));
      v->Frage("INSERT INTO migration (nummer) VALUES (1)", {});
      v->Frage("INSERT INTO benutzer (name, recht, passwort_hash, erstellt) VALUES ('anna', 'verwalter', 'x', 1)", {});
      v->Frage("INSERT INTO protokoll (zeitpunkt, wer, was) VALUES (1, 'kommandozeile', 'alt')", {});
      v->Bestaetige();
    }
    auto s = Oeffne(adresse);
    ASSERT_TRUE(s) << motor << ": " << s.error().Text();
    auto a = OeffneApiSpeicher(adresse);
    ASSERT_TRUE(a) << motor;
    EXPECT_EQ((*s)->BenutzerNach("anna")->value().Recht, stelle::Rolle::Verwalter) << motor;
    auto p = (*a)->ProtokollSeit(0, 10);
    ASSERT_TRUE(p && p->size() == 1u) << motor;
    EXPECT_EQ((*p)[0].Was, "alt");
    EXPECT_EQ((*a)->LegeKlientAn(Klient("neu", 1)), true) << motor;
    auto v = motor == "sqlite" ? OeffneSqlite(adresse) : OeffnePostgres(adresse);
    v->Beginne(Verbindung::Art::Lesen);
    EXPECT_EQ(v->Frage("SELECT max(nummer) FROM migration", {}).zeilen.at(0).Zahl(0),
              static_cast<std::int64_t>(Migrationen(motor == "postgresql").size()))
        << motor;
    v->Bestaetige();
  }
}

}  // namespace
}  // namespace trovik::speicher
