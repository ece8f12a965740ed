// The result report and its body.
#include <gtest/gtest.h>

#include <limits>

#include "datensatz.h"
#include "hilfe/vektoren.h"
#include "gemeinsam/zaehler/intern.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::zaehler {
namespace {

using json::Wert;
using test::AusUnix;
using trovik::test::Member;

TEST(Meldung, NachVektoren) {
  for (const auto& f : trovik::test::LadeFaelle("report.json", "meldung")) {
    const Zaehler z = test::ZaehlerAus(Member(f.eingabe, "zaehler"));
    const Zaehler vorher = z;
    zaehler::Meldung m =
        z.Meldung(Member(f.eingabe, "plattform").text, Member(f.eingabe, "version").text,
                  Member(f.eingabe, "erfassung").wahr,
                  AusUnix(std::stoll(Member(f.eingabe, "stand_unix").text)));
    EXPECT_FALSE(m.Browser.has_value()) << f.name;
    const Wert& browser = Member(f.eingabe, "browser");
    if (browser.art != Wert::Art::Null) {
      m.Browser.emplace();
      for (const auto& [name, wert] : browser.member) (*m.Browser)[name] = wert.text;
    }
    EXPECT_EQ(Kodiere(m), f.erwartet.text) << f.name;
    // The office reads the body with the same record.
    zaehler::Meldung gelesen;
    EXPECT_TRUE(json::Dekodiere(f.erwartet.text, gelesen)) << f.name;
    EXPECT_EQ(Kodiere(gelesen), f.erwartet.text) << f.name;
    EXPECT_EQ(z, vorher) << f.name << ": the report changed the state";
  }
}

TEST(Meldung, ZeitraumNachVektoren) {
  for (const auto& f : trovik::test::LadeFaelle("report.json", "zeitraum")) {
    const std::int64_t stand = std::stoll(Member(f.eingabe, "stand").text);
    const std::int64_t seit = std::stoll(Member(f.eingabe, "seit").text);
    const std::int64_t erwartet = std::stoll(f.erwartet.text);
    EXPECT_EQ(zeitraumTage(stand, seit), erwartet) << f.name;
    Zaehler z = Zaehler::Neu("J", AusUnix(seit));
    EXPECT_EQ(z.Meldung("windows", "0.1.0", true, AusUnix(stand)).ZeitraumTage, erwartet) << f.name;
  }
}

TEST(Meldung, ZeitraumGrenzen) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Fall {
    std::int64_t stand, seit, tage;
  };
  const Fall faelle[] = {
      {100, 100, 1},
      {100 + 86400, 100, 1},
      {100 + 86401, 100, 2},
      {99, 100, 1},                   // clock turned back
      {kMin, kMax, 1},
      {kMax, kMin, 213503982334602},  // the whole range: no overflow
      {kMax, kMax - 1, 1},
  };
  for (const Fall& f : faelle) EXPECT_EQ(zeitraumTage(f.stand, f.seit), f.tage) << f.stand << " " << f.seit;
}

TEST(Meldung, SechzigWochenGebenDieLetzten52) {
  Zaehler z = Zaehler::Neu("J", AusUnix(1672617600));  // Monday 2023-01-02, 2023-W01
  constexpr std::int64_t kWoche = 7 * 86400;
  for (std::int64_t w = 0; w < 60; ++w) {
    for (std::int64_t k = 0; k <= w; ++k) z.Treffer("openai", "ChatGPT", AusUnix(1672617600 + w * kWoche + 3600));
  }
  const auto m = z.Meldung("windows", "0.1.0", true, AusUnix(1672617600 + 60 * kWoche));
  ASSERT_EQ(m.Dienste.size(), 1u);
  const MeldungDienst& d = m.Dienste[0];
  EXPECT_EQ(d.Anfragen, 60 * 61 / 2);
  ASSERT_EQ(d.Wochen.size(), 52u);
  EXPECT_EQ(d.Wochen.begin()->first, "2023-W09");
  EXPECT_EQ(d.Wochen.begin()->second, 9);
  EXPECT_EQ(d.Wochen.rbegin()->first, "2024-W08");
  EXPECT_EQ(d.Wochen.rbegin()->second, 60);
  // The state keeps every week.
  EXPECT_EQ(z.Dienste->at("openai")->Wochen->size(), 60u);
}

TEST(Meldung, LetzteWochen) {
  Karte<std::int64_t> wochen;
  EXPECT_TRUE(letzteWochen(wochen).empty());
  for (int i = 1; i <= 52; ++i) wochen[woche(1672617600 + std::int64_t{i} * 7 * 86400 * 3)] = i;
  EXPECT_EQ(letzteWochen(wochen), wochen);  // 52 weeks far apart: all stay
  wochen["1999-W01"] = 0;
  wochen["2099-W01"] = 99;
  // 54 weeks: the two earliest go.
  Karte<std::int64_t> erwartet = wochen;
  erwartet.erase(erwartet.begin());
  erwartet.erase(erwartet.begin());
  EXPECT_EQ(letzteWochen(wochen), erwartet);
  EXPECT_TRUE(erwartet.contains("2099-W01"));
}

TEST(Meldung, ReihenfolgeDerKennungen) {
  Zaehler z = Zaehler::Neu("J", AusUnix(1707696000));
  z.Treffer("B", "b", AusUnix(1707696000));
  z.Treffer("a", "kleines a", AusUnix(1707696000));
  z.SetzeInstalliert({{"A", "grosses A"}});
  const auto m = z.Meldung("windows", "0.1.0", false, AusUnix(1707696000));
  std::vector<std::string> ids;
  for (const auto& d : m.Dienste) ids.push_back(d.DienstID);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "a"}));
}

TEST(Meldung, InstalliertUndGezaehlt) {
  Zaehler z = Zaehler::Neu("J", AusUnix(1707696000));
  z.Treffer("x", "Name aus der Liste", AusUnix(1707696000));
  z.SetzeInstalliert({{"x", "Name aus der Suche"}, {"y", "Nur installiert"}});
  (*z.Dienste)["z"];  // an entry without a record, not installed
  const auto m = z.Meldung("linux", "9", true, AusUnix(1707696000));
  ASSERT_EQ(m.Dienste.size(), 3u);
  EXPECT_EQ(m.Dienste[0], (MeldungDienst{"x", "Name aus der Liste", 1, true, {{"2024-W07", 1}}}));
  EXPECT_EQ(m.Dienste[1], (MeldungDienst{"y", "Nur installiert", 0, true, {}}));
  EXPECT_EQ(m.Dienste[2], (MeldungDienst{"z", "", 0, false, {}}));
  EXPECT_EQ(m.Quelle, "agent");
  EXPECT_EQ(m.Plattform, "linux");
  EXPECT_EQ(m.Version, "9");
  EXPECT_TRUE(m.DNSErfassung);
}

TEST(MeldungJson, SchreibenNachVektoren) {
  int faelle = 0;
  for (const auto& f : trovik::test::LadeFaelle("json-encode.json", "record")) {
    if (Member(f.eingabe, "record").text != "Meldung") continue;
    ++faelle;
    EXPECT_EQ(Kodiere(test::MeldungAus(Member(f.eingabe, "value"))), f.erwartet.text) << f.name;
  }
  EXPECT_GT(faelle, 0);
}

// The capture's figures, the policies and the extensions: in the body only
// when they say something, so a report without them is byte for byte the
// one an older agent sends; and read back as written.
TEST(MeldungJson, NeueMitgliederNurWennGesetzt) {
  Meldung m;
  m.Quelle = "agent";
  m.Auftrag = "J1";
  m.Stand = 100;
  m.Dienste.push_back({"chat", "Chat", 0, false, {}, false});
  const std::string alt = Kodiere(m);
  EXPECT_EQ(alt.find("verloren"), std::string::npos);
  EXPECT_EQ(alt.find("erfassung_"), std::string::npos);
  EXPECT_EQ(alt.find("richtlinien"), std::string::npos);
  EXPECT_EQ(alt.find("erweiterung"), std::string::npos);
  m.Richtlinien.emplace();  // a list without policies
  EXPECT_EQ(Kodiere(m), alt);

  m.EreignisseVerloren = 17;
  m.PufferVerloren = 3;
  m.ErfassungPruefung = "unbestaetigt";
  m.ErfassungBestaetigt = 50;
  m.ErfassungUnbestaetigtSeit = 90;
  m.Richtlinien = Karte<std::optional<Richtlinienwert>>{
      {"recall", Richtlinienwert{1, std::nullopt}},
      {"gemini", Richtlinienwert{std::nullopt, "2"}},
      {"copilot", std::nullopt}};
  m.Dienste[0].Erweiterung = true;
  const std::string neu = Kodiere(m);
  EXPECT_EQ(neu,
            R"({"quelle":"agent","auftrag":"J1","plattform":"","version":"","stand":100,)"
            R"("statistik_seit":0,"zeitraum_tage":0,"anfragen_gelesen":0,"dns_erfassung":false,)"
            R"("ereignisse_verloren":17,"puffer_verloren":3,"erfassung_pruefung":"unbestaetigt",)"
            R"("erfassung_bestaetigt":50,"erfassung_unbestaetigt_seit":90,)"
            R"("richtlinien":{"copilot":null,"gemini":"2","recall":1},)"
            R"("dienste":[{"dienst_id":"chat","name":"Chat","anfragen":0,"installiert":false,)"
            R"("wochen":{},"erweiterung":true}]})");
  auto w = json::Parse(neu);
  ASSERT_TRUE(w);
  Meldung gelesen;
  ASSERT_TRUE(LiesWert(*w, gelesen));
  EXPECT_EQ(gelesen, m);
  // A policy value of another kind makes the report unreadable.
  auto falsch = json::Parse(R"({"richtlinien":{"recall":true}})");
  ASSERT_TRUE(falsch);
  Meldung f;
  EXPECT_FALSE(LiesWert(*falsch, f));
}

}  // namespace
}  // namespace trovik::zaehler
