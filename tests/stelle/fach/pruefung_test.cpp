// The checks of a loaded list and of an agent's report.
#include "stelle/fach/pruefung.h"

#include <gtest/gtest.h>

#include "hilfe/vektoren.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {
namespace {

std::string Demo() { return test::LiesTestdatei("ki-liste.json"); }

TEST(PruefeListe, NimmtDieDemoListe) {
  auto l = PruefeListe(Demo());
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->Version, "2026.12-1");
  ASSERT_TRUE(l->Dienste);
  EXPECT_GT(l->Dienste->size(), 5u);
  EXPECT_EQ(l->Fingerabdruck.size(), 7u + 64u);
  EXPECT_TRUE(l->Fingerabdruck.starts_with("sha256:"));
  // The served form is checked again as it is, and keeps its fingerprint.
  auto wieder = PruefeListe(liste::Kodiere(*l));
  ASSERT_TRUE(wieder);
  EXPECT_EQ(*wieder, *l);
}

TEST(Fingerabdruck, FolgtNurDemInhalt) {
  const std::string a = R"({"version":"1","dienste":[{"id":"x","name":"X","domains":["x.com"]}]})";
  const std::string gleich[] = {
      // layout, member order, case of member names, the file's own fingerprint
      "{\n  \"dienste\": [ {\"name\":\"X\", \"ID\":\"x\", \"domains\":[\"x.com\"]} ],\n  \"version\":\"1\"}",
      R"({"version":"1","fingerabdruck":"sha256:egal","dienste":[{"id":"x","name":"X","domains":["x.com"],"programme":null}]})",
      R"({"version":"1","dienste":[{"id":"x","name":"X","domains":["x.com"],"programme":[]}]})",
  };
  const std::string anders[] = {
      R"({"version":"2","dienste":[{"id":"x","name":"X","domains":["x.com"]}]})",
      R"({"version":"1","dienste":[{"id":"x","name":"X","domains":["y.com"]}]})",
      R"({"version":"1","dienste":[{"id":"x","name":"Y","domains":["x.com"]}]})",
      R"({"version":"1","dienste":[{"id":"x","name":"X","domains":["x.com"],"programme":["x.exe"]}]})",
  };
  auto fa = PruefeListe(a);
  ASSERT_TRUE(fa) << fa.error().Text();
  for (const std::string& g : gleich) {
    auto f = PruefeListe(g);
    ASSERT_TRUE(f) << g;
    EXPECT_EQ(f->Fingerabdruck, fa->Fingerabdruck) << g;
  }
  for (const std::string& g : anders) {
    auto f = PruefeListe(g);
    ASSERT_TRUE(f) << g;
    EXPECT_NE(f->Fingerabdruck, fa->Fingerabdruck) << g;
  }
}

TEST(PruefeListe, NenntJedenFehler) {
  struct Fall {
    std::string json;
    std::string erwartet;  // the whole error text
  };
  const Fall faelle[] = {
      {"[]", "KI-Liste ist kein JSON-Objekt"},
      {R"({"version":"1"})", "KI-Liste ohne \"dienste\""},
      {R"({"version":1,"dienste":[]})", "\"version\" ist kein Text\nKI-Liste ohne Dienste"},
      {R"({"dienste":{}})", "\"dienste\" ist keine Liste"},
      {R"({"dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com","foo bar"]}]})",
       "Dienst \"chatgpt\", \"domains\": \"foo bar\" ist keine gültige Domain"},
      {R"({"dienste":[
          {"id":"a","name":"A","domains":["a.com"]},
          {"id":"a","name":"","domains":["-a.com","*.a.com","a..com","a.com.","*","ab*.com"]},
          {"name":"C","programme":["c.exe","..\\c.exe","C:c.exe","c/d.exe","c.exe ",""]},
          {"id":"d d","name":"D","domains":"d.com","programme":[3]},
          {"id":"e","name":"E"},
          7
        ]})",
       "Dienst \"a\", \"id\": kommt mehrfach vor\n"
       "Dienst \"a\", \"name\" ist leer\n"
       "Dienst \"a\", \"domains\": \"-a.com\" ist keine gültige Domain\n"
       "Dienst \"a\", \"domains\": \"a..com\" ist keine gültige Domain\n"
       "Dienst \"a\", \"domains\": \"*\" ist keine gültige Domain\n"
       "Dienst \"a\", \"domains\": \"ab*.com\" ist keine gültige Domain\n"
       "Dienst Nr. 3: \"id\" fehlt\n"
       "Dienst Nr. 3, \"programme\": \"..\\\\c.exe\" ist kein gültiger Programmname\n"
       "Dienst Nr. 3, \"programme\": \"C:c.exe\" ist kein gültiger Programmname\n"
       "Dienst Nr. 3, \"programme\": \"c/d.exe\" ist kein gültiger Programmname\n"
       "Dienst Nr. 3, \"programme\": \"c.exe \" ist kein gültiger Programmname\n"
       "Dienst Nr. 3, \"programme\": \"\" ist kein gültiger Programmname\n"
       "Dienst \"d d\", \"id\": nur a-z, A-Z, 0-9, \".\", \"_\" und \"-\" sind erlaubt\n"
       "Dienst \"d d\", \"domains\" ist keine Liste\n"
       "Dienst \"d d\", \"programme\": Eintrag 1 ist kein Text\n"
       "Dienst \"e\": weder \"domains\" noch \"programme\"\n"
       "Dienst Nr. 6 ist kein Objekt"},
      {R"({"dienste":[{"id":"x","name":"X","domains":[")" + std::string(64, 'a') + R"(.com"]}]})",
       "Dienst \"x\", \"domains\": \"" + std::string(64, 'a') + ".com\" ist keine gültige Domain"},
      {R"({"dienste":[{"id":"x","name":"X\u0007","programme":["x\u0000.exe"]}]})",
       "Dienst \"x\", \"name\" enthält Steuerzeichen\n"
       "Dienst \"x\", \"programme\": \"x\\x00.exe\" ist kein gültiger Programmname"},
  };
  for (const Fall& f : faelle) {
    auto l = PruefeListe(f.json);
    ASSERT_FALSE(l) << f.json;
    EXPECT_TRUE(l.error().Ist(ErrUngueltig));
    EXPECT_EQ(l.error().Text(), f.erwartet) << f.json;
  }
  auto kaputt = PruefeListe("{\"dienste\":[");
  ASSERT_FALSE(kaputt);
  EXPECT_TRUE(kaputt.error().Ist(ErrUngueltig));
  EXPECT_TRUE(kaputt.error().Text().starts_with("KI-Liste ist kein gültiges JSON")) << kaputt.error().Text();
}

TEST(GueltigeWoche, Tabelle) {
  const std::pair<const char*, bool> faelle[] = {
      {"2026-W07", true},  {"2026-W01", true},  {"2026-W52", true},
      {"2026-W53", true},   // 2026 begins on a Thursday
      {"2020-W53", true},   // leap year beginning on a Wednesday
      {"2015-W53", true},  {"2024-W53", false}, {"2021-W53", false}, {"2019-W53", false},
      {"2026-W00", false}, {"2026-W54", false}, {"2026-w07", false}, {"2026-W7", false},
      {"26-W07", false},   {"2026W07x", false}, {"0000-W01", false}, {"2026-W07 ", false},
      {"２026-W07", false}, {"", false},
  };
  for (const auto& [w, ok] : faelle) EXPECT_EQ(GueltigeWoche(w), ok) << w;
}

TEST(PruefeMeldung, NimmtWasDerAgentSchreibt) {
  int faelle = 0;
  for (const auto& f : test::LadeFaelle("report.json", "meldung")) {
    ++faelle;
    auto m = PruefeMeldung(f.erwartet.text);
    // One vector carries a week key "zzz" that only a hand-edited state
    // file can hold (the agent's clock writes ISO weeks): refused by name.
    if (f.erwartet.text.find("\"zzz\"") != std::string::npos) {
      ASSERT_FALSE(m) << f.name;
      EXPECT_EQ(m.error().Text(), "Meldung, Dienst \"x\": \"zzz\" ist keine gültige Woche");
      continue;
    }
    ASSERT_TRUE(m) << f.name << ": " << m.error().Text();
    EXPECT_EQ(zaehler::Kodiere(*m), f.erwartet.text) << f.name;
  }
  EXPECT_GT(faelle, 0);
}

std::string Gut(std::string dienste = R"([{"dienst_id":"a","name":"A","anfragen":3,"installiert":true,"wochen":{"2026-W07":3}}])",
                std::string rest = "") {
  return R"({"quelle":"agent","auftrag":"a-1","plattform":"windows","version":"1.0","stand":1771000000,)"
         R"("statistik_seit":1770000000,"zeitraum_tage":12,"anfragen_gelesen":40,"dns_erfassung":true,)"
         R"("browser":{"edge":"windows","chrome":"eigen"},)" + rest + R"("dienste":)" + dienste + "}";
}

TEST(PruefeMeldung, Tabelle) {
  auto gut = PruefeMeldung(Gut());
  ASSERT_TRUE(gut) << gut.error().Text();
  EXPECT_EQ(gut->Auftrag, "a-1");
  EXPECT_EQ(gut->Dienste.at(0).Wochen.at("2026-W07"), 3);

  struct Fall {
    std::string koerper;
    std::string grund;
  };
  const std::string lang(201, 'x');
  const Fall faelle[] = {
      {"", "Meldung ist kein gültiges JSON"},
      {"[1]", "Meldung ist kein JSON-Objekt"},
      {R"({"stand":1,"dienste":[]})", "Meldung ohne \"auftrag\""},
      {R"({"auftrag":"a","stand":null,"dienste":[]})", "Meldung ohne \"stand\""},
      {R"({"auftrag":"a","stand":1})", "Meldung ohne \"dienste\""},
      {Gut("[]", R"("stand":"1",)"), "Meldung: \"stand\" hat die falsche Art"},
      {Gut("[]", R"("stand":1.5,)"), "Meldung: \"stand\" hat die falsche Art"},
      {Gut("[]", R"("dns_erfassung":1,)"), "Meldung: \"dns_erfassung\" hat die falsche Art"},
      {Gut("{}"), "Meldung: \"dienste\" hat die falsche Art"},
      {Gut("[]", R"("quelle":"jemand",)"), "Meldung: \"quelle\" ist nicht \"agent\""},
      {Gut("[]", R"("auftrag":"",)"), "Meldung: \"auftrag\" ist leer"},
      {Gut("[]", R"("stand":0,)"), "Meldung: \"stand\" muss größer als 0 sein"},
      {Gut("[]", R"("anfragen_gelesen":-1,)"), "Meldung: negative Zahl"},
      {Gut("[]", R"("version":")" + lang + "\","), "Meldung: Text länger als 200 Bytes"},
      {Gut("[]", R"("browser":{"edge":1},)"), "Meldung: \"browser\" enthält einen Wert, der kein Text ist"},
      {Gut("[3]"), "Meldung, Dienst Nr. 1 ist kein Objekt"},
      {Gut(R"([{"dienst_id":"a","anfragen":"3"}])"), "Meldung, Dienst Nr. 1: \"anfragen\" hat die falsche Art"},
      {Gut(R"([{"dienst_id":"a","wochen":{"2026-W07":"3"}}])"), "Meldung, Dienst Nr. 1: Woche \"2026-W07\" hat keine ganze Zahl"},
      {Gut(R"([{"name":"A"}])"), "Meldung: Dienst ohne \"dienst_id\""},
      {Gut(R"([{"dienst_id":"a"},{"dienst_id":"a"}])"), "Meldung, Dienst \"a\" kommt mehrfach vor"},
      {Gut(R"([{"dienst_id":"a","anfragen":-1}])"), "Meldung, Dienst \"a\": \"anfragen\" außerhalb von 0 bis 1000000000000"},
      {Gut(R"([{"dienst_id":"a","anfragen":1000000000001}])"), "Meldung, Dienst \"a\": \"anfragen\" außerhalb von 0 bis 1000000000000"},
      {Gut(R"([{"dienst_id":"a","wochen":{"2024-W53":1}}])"), "Meldung, Dienst \"a\": \"2024-W53\" ist keine gültige Woche"},
      {Gut(R"([{"dienst_id":"a","wochen":{"2026-W07":-2}}])"), "Meldung, Dienst \"a\": Anfragen der Woche 2026-W07 außerhalb von 0 bis 1000000000000"},
      {Gut(R"([{"dienst_id":")" + lang + R"("}])"), "Meldung, Dienst \"" + std::string(200, 'x') + "\": Text länger als 200 Bytes"},
      // Every text a device sends ends up in pages, files and terminals.
      {Gut("[]", R"("plattform":"windows\u001b[2J",)"), "Meldung: \"plattform\" enthält Steuerzeichen"},
      {Gut("[]", R"("version":"1.0\u0007",)"), "Meldung: \"version\" enthält Steuerzeichen"},
      {Gut("[]", R"("version":"1.0\u009b31m",)"), "Meldung: \"version\" enthält Steuerzeichen"},
      {Gut("[]", R"("auftrag":"a-1\n",)"), "Meldung: \"auftrag\" enthält Steuerzeichen"},
      {Gut("[]", R"("browser":{"edge\u001b":"windows"},)"),
       "Meldung: ungültiger Eintrag in \"browser\" (leer, zu lang oder mit Steuerzeichen)"},
      {Gut("[]", R"("browser":{"edge":"windows\u0000"},)"),
       "Meldung: ungültiger Eintrag in \"browser\" (leer, zu lang oder mit Steuerzeichen)"},
      {Gut(R"([{"dienst_id":"a\u0000b"}])"), "Meldung, Dienst \"a\\x00b\" enthält Steuerzeichen"},
      {Gut(R"([{"dienst_id":"a","name":"A\u001b]0;x\u0007"}])"), "Meldung, Dienst \"a\" enthält Steuerzeichen"},
      // The weeks are part of the total.
      {Gut(R"([{"dienst_id":"a","anfragen":2,"wochen":{"2026-W06":2,"2026-W07":1}}])"),
       "Meldung, Dienst \"a\": \"anfragen\" (2) kleiner als die Summe der Wochen (3)"},
      {Gut(R"([{"dienst_id":"a","wochen":{"2026-W07":1}}])"),
       "Meldung, Dienst \"a\": \"anfragen\" (0) kleiner als die Summe der Wochen (1)"},
  };
  for (const Fall& f : faelle) {
    auto m = PruefeMeldung(f.koerper);
    ASSERT_FALSE(m) << f.koerper;
    EXPECT_TRUE(m.error().Ist(ErrUngueltig));
    EXPECT_EQ(m.error().Text(), f.grund) << f.koerper;
  }
}

TEST(PruefeMeldung, Grenzen) {
  auto dienste = [](std::size_t n, std::size_t wochen) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) s += ",";
      s += R"({"dienst_id":"d)" + std::to_string(i) + R"(","anfragen":)" + std::to_string(wochen) + R"(,"wochen":{)";
      for (std::size_t w = 0; w < wochen; ++w) {
        if (w > 0) s += ",";
        s += "\"" + std::to_string(2020 + w / 52) + "-W" + (w % 52 + 1 < 10 ? "0" : "") +
             std::to_string(w % 52 + 1) + "\":1";
      }
      s += "}}";
    }
    return s + "]";
  };
  EXPECT_TRUE(PruefeMeldung(Gut(dienste(1000, 1))));
  EXPECT_FALSE(PruefeMeldung(Gut(dienste(1001, 1))));
  EXPECT_TRUE(PruefeMeldung(Gut(dienste(1, 60))));
  EXPECT_FALSE(PruefeMeldung(Gut(dienste(1, 61))));
}

}  // namespace
}  // namespace trovik::stelle
