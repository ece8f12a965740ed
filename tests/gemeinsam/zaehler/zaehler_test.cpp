// The counter state: counting, the week key, zustand.json.
#include "gemeinsam/zaehler/zaehler.h"

#include <gtest/gtest.h>

#include <limits>

#include "datensatz.h"
#include "hilfe/vektoren.h"
#include "gemeinsam/zaehler/intern.h"

namespace trovik::zaehler {
namespace {

using json::Wert;
using test::AusUnix;

TEST(Woche, NachVektoren) {
  for (const auto& f : trovik::test::LadeFaelle("week.json", "woche")) {
    const std::int64_t unix = std::stoll(trovik::test::Member(f.eingabe, "unix").text);
    EXPECT_EQ(woche(unix), f.erwartet.text) << f.name;
    // A system_clock holds about 292 years on either side of 1970.
    if (unix > -9'000'000'000LL && unix < 9'000'000'000LL) {
      EXPECT_EQ(Woche(AusUnix(unix)), f.erwartet.text) << f.name;
    }
  }
}

TEST(Woche, BruchteileEinerSekunde) {
  // Moments between two seconds belong to the earlier second, also before 1970.
  EXPECT_EQ(Woche(AusUnix(1707696000) - std::chrono::nanoseconds(1)), "2024-W06");
  EXPECT_EQ(Woche(AusUnix(1707696000) + std::chrono::milliseconds(999)), "2024-W07");
  EXPECT_EQ(unixSekunden(AusUnix(0) - std::chrono::milliseconds(1)), -1);
  EXPECT_EQ(Woche(AusUnix(-259200) - std::chrono::nanoseconds(1)), "1969-W52");  // before Mon 1969-12-29
}

TEST(Zaehler, Neu) {
  const Zaehler z = Zaehler::Neu("J1", AusUnix(1704067200) + std::chrono::milliseconds(700));
  EXPECT_EQ(z.Auftrag, "J1");
  EXPECT_EQ(z.Seit, 1704067200);
  EXPECT_EQ(z.Bis, 1704067200);
  EXPECT_EQ(z.Gelesen, 0);
  EXPECT_EQ(z.Dienste, std::make_optional(Karte<std::optional<DienstStand>>{}));
  EXPECT_EQ(z.Installiert, std::make_optional(Karte<std::string>{}));
  EXPECT_EQ(Kodiere(z),
            R"({"auftrag":"J1","seit":1704067200,"bis":1704067200,"gelesen":0,"dienste":{},"installiert":{}})");
}

// A sequence of hits (with an identifier) and misses (without one), and the
// file it leaves.
TEST(Zaehler, TrefferUndGelesene) {
  struct Schritt {
    const char* id;  // nullptr: a miss
    const char* name;
    std::int64_t unix;
  };
  const Schritt schritte[] = {
      {nullptr, nullptr, 1735510000},
      {"openai", "ChatGPT", 1735515000},      // Sunday 2024-12-29 23:30 UTC
      {"openai", "ChatGPT", 1735518600},      // Monday 2024-12-30 00:30 UTC
      {"claude", "Claude", 1735518601},
      {nullptr, nullptr, 1735518602},
      {"openai", "ChatGPT Neu", 1735518700},  // a new name replaces the old one
      {nullptr, nullptr, 1735518000},         // Bis follows the moment even backwards
  };
  Zaehler z = Zaehler::Neu("J", AusUnix(1735500000));
  for (const Schritt& s : schritte) {
    if (s.id) {
      z.Treffer(s.id, s.name, AusUnix(s.unix));
    } else {
      z.Gelesene(AusUnix(s.unix));
    }
  }
  EXPECT_EQ(Kodiere(z),
            R"({"auftrag":"J","seit":1735500000,"bis":1735518000,"gelesen":7,"dienste":{)"
            R"("claude":{"name":"Claude","anfragen":1,"wochen":{"2025-W01":1}},)"
            R"("openai":{"name":"ChatGPT Neu","anfragen":3,"wochen":{"2024-W52":1,"2025-W01":2}}},)"
            R"("installiert":{}})");
}

TEST(Zaehler, TrefferFuerEinenEintragOhneDatensatz) {
  Zaehler z = test::ZaehlerAus(*json::Parse(
      R"({"Auftrag":"J","Gelesen":5,"Dienste":{"a":null,"b":null},"Installiert":{}})"));
  z.Treffer("a", "A", AusUnix(1707696000));
  EXPECT_EQ(Kodiere(z),
            R"({"auftrag":"J","seit":0,"bis":1707696000,"gelesen":6,"dienste":{)"
            R"("a":{"name":"A","anfragen":1,"wochen":{"2024-W07":1}},"b":null},"installiert":{}})");
}

TEST(Zaehler, TrefferOhneKarten) {
  // A state that neither Neu nor Lade made still counts.
  Zaehler z;
  z.Auftrag = "J";
  z.Treffer("a", "A", AusUnix(1707696000));
  z.Dienste->at("a")->Wochen.reset();
  z.Treffer("a", "A", AusUnix(1707696000));
  EXPECT_EQ(Kodiere(z),
            R"({"auftrag":"J","seit":0,"bis":1707696000,"gelesen":2,"dienste":{)"
            R"("a":{"name":"A","anfragen":2,"wochen":{"2024-W07":1}}},"installiert":null})");
}

TEST(Zaehler, ZaehltNichtUeberDasGroessteHinaus) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  Zaehler z = Zaehler::Neu("J", AusUnix(0));
  z.Gelesen = kMax;
  z.Dienste->emplace("a", DienstStand{"A", kMax, Karte<std::int64_t>{{"1970-W01", kMax}}});
  z.Treffer("a", "A", AusUnix(1));
  z.Gelesene(AusUnix(2));
  EXPECT_EQ(z.Gelesen, kMax);
  EXPECT_EQ(z.Dienste->at("a")->Anfragen, kMax);
  EXPECT_EQ(z.Dienste->at("a")->Wochen->at("1970-W01"), kMax);
}

TEST(Zaehler, SetzeInstalliertErsetztGanz) {
  Zaehler z = Zaehler::Neu("J", AusUnix(0));
  z.SetzeInstalliert({{"a", "A"}, {"b", "B"}});
  z.SetzeInstalliert({{"c", "C"}});
  EXPECT_EQ(z.Installiert, std::make_optional(Karte<std::string>{{"c", "C"}}));
  z.SetzeInstalliert({});
  EXPECT_EQ(z.Installiert, std::make_optional(Karte<std::string>{}));
}

TEST(ZaehlerJson, SchreibenNachVektoren) {
  int faelle = 0;
  for (const auto& f : trovik::test::LadeFaelle("json-encode.json", "record")) {
    if (trovik::test::Member(f.eingabe, "record").text != "Zaehler") continue;
    ++faelle;
    EXPECT_EQ(Kodiere(test::ZaehlerAus(trovik::test::Member(f.eingabe, "value"))), f.erwartet.text)
        << f.name;
  }
  EXPECT_GT(faelle, 0);
}

TEST(ZaehlerJson, LesenNachVektoren) {
  for (const auto& f : trovik::test::LadeFaelle("json-decode.json", "Zaehler")) {
    Zaehler z;
    const bool ok = json::Dekodiere(trovik::test::Bytes(f.eingabe), z);
    if (f.erwartet.art == Wert::Art::Text) {
      EXPECT_FALSE(ok) << f.name;
      continue;
    }
    ASSERT_TRUE(ok) << f.name;
    EXPECT_EQ(z, test::ZaehlerAus(f.erwartet)) << f.name;
  }
}

TEST(Lade, NachVektoren) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("zustand.json");
  for (const auto& f : trovik::test::LadeFaelle("lade.json", "Zaehler")) {
    test::SchreibeDatei(pfad, trovik::test::Bytes(f.eingabe));
    const std::optional<Zaehler> z = Lade(pfad);
    const Wert& erwartet = trovik::test::Member(f.erwartet, "zaehler");
    if (erwartet.art == Wert::Art::Null) {
      EXPECT_FALSE(z.has_value()) << f.name;
      continue;
    }
    ASSERT_TRUE(z.has_value()) << f.name;
    EXPECT_EQ(*z, test::ZaehlerAus(erwartet)) << f.name;
    const std::string zurueck = ordner.Pfad("zurueck.json");
    ASSERT_TRUE(z->Speichere(zurueck).has_value()) << f.name;
    EXPECT_EQ(test::LiesDatei(zurueck), trovik::test::Member(f.erwartet, "speichere").text) << f.name;
  }
}

TEST(Lade, JedeArtKaputterDateiGibtKeinenStand) {
  test::Ordner ordner;
  struct Fall {
    const char* name;
    std::string inhalt;
  };
  const Fall faelle[] = {
      {"empty", ""},
      {"blanks", "  \n"},
      {"null", "null"},
      {"array", "[]"},
      {"text", "\"J1\""},
      {"empty auftrag", R"({"auftrag":""})"},
      {"auftrag of the wrong kind", R"({"auftrag":1})"},
      {"cut off", R"({"auftrag":"J1","dienste":{"a":{"name":"A","anfr)"},
      {"record of the wrong kind", R"({"auftrag":"J1","dienste":{"a":5}})"},
      {"weeks of the wrong kind", R"({"auftrag":"J1","dienste":{"a":{"wochen":[]}}})"},
      {"week count of the wrong kind", R"({"auftrag":"J1","dienste":{"a":{"wochen":{"2024-W01":"1"}}}})"},
      {"bool for a number", R"({"auftrag":"J1","gelesen":true})"},
      {"byte order mark", "\xef\xbb\xbf{\"auftrag\":\"J1\"}"},
      {"two documents", R"({"auftrag":"J1"}{"auftrag":"J2"})"},
      {"binary", std::string("\0\x01\x02\xff\xfe", 5)},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"deep nesting in a member", R"({"auftrag":"J1","x":)" + std::string(100000, '[')},
  };
  for (const Fall& f : faelle) {
    const std::string pfad = ordner.Pfad("zustand.json");
    test::SchreibeDatei(pfad, f.inhalt);
    EXPECT_FALSE(Lade(pfad).has_value()) << f.name;
  }
  EXPECT_FALSE(Lade(ordner.Pfad("fehlt.json")).has_value());
  EXPECT_FALSE(Lade(ordner.Pfad("fehlt/zustand.json")).has_value());
  std::filesystem::create_directory(ordner.Wurzel() / "ordner.json");
  EXPECT_FALSE(Lade(ordner.Pfad("ordner.json")).has_value());
}

TEST(Lade, UnbekannteMemberUndGrossschreibung) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("zustand.json");
  test::SchreibeDatei(pfad,
                      R"({"AUFTRAG":"J1","Seit":7,"neu":{"x":[1,{"y":null}]},"dienste":{"a":)"
                      R"({"Name":"A","ANFRAGEN":2,"farbe":"rot","Wochen":{"2024-W01":2}}}})");
  const auto z = Lade(pfad);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(Kodiere(*z),
            R"({"auftrag":"J1","seit":7,"bis":0,"gelesen":0,"dienste":{"a":{"name":"A","anfragen":2,)"
            R"("wochen":{"2024-W01":2}}},"installiert":{}})");
}

TEST(Speichere, RundreiseUeberDieDatei) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("zustand.json");
  Zaehler z = Zaehler::Neu("J-\xc3\xa4<&>", AusUnix(1704067200));
  z.Treffer("x\xe2\x80\xa8y", "Name \"mit\" Zeichen\n", AusUnix(1707696000));
  z.Gelesene(AusUnix(1707696001));
  z.SetzeInstalliert({{"x\xe2\x80\xa8y", "N"}, {"z", ""}});
  (*z.Dienste)["leer"];  // an entry without a record
  ASSERT_TRUE(z.Speichere(pfad).has_value());
  const auto geladen = Lade(pfad);
  ASSERT_TRUE(geladen.has_value());
  EXPECT_EQ(*geladen, z);
  EXPECT_EQ(test::LiesDatei(pfad), Kodiere(z));
  EXPECT_EQ(test::LiesDatei(pfad).back(), '}');  // no line break at the end
}

TEST(Speichere, FehlerLaesstDenStandUnberuehrt) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("fehlt/zustand.json");
  Zaehler z = Zaehler::Neu("J", AusUnix(5));
  const Zaehler vorher = z;
  const auto e = z.Speichere(pfad);
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().Text().find(pfad + ".tmp"), std::string::npos) << e.error().Text();
  EXPECT_EQ(z, vorher);
}

}  // namespace
}  // namespace trovik::zaehler
