// The checks of a list's machine policies and extensions, and of what a
// report says about its capture, its losses and the machine's posture.
#include <gtest/gtest.h>

#include <set>

#include "stelle/fach/pruefung.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {
namespace {

const std::string kErw = std::string(32, 'a');  // an extension identifier
const std::string kErw2 = "abcdefghijklmnopabcdefghijklmnop";

std::string MitHaltung(const std::string& richtlinien, const std::string& erweiterungen = "[\"" + kErw + "\"]") {
  return R"({"version":"1","dienste":[{"id":"x","name":"X","domains":["x.com"],"erweiterungen":)" + erweiterungen +
         R"(},{"id":"y","name":"Y","domains":["y.com"]}],"richtlinien":)" + richtlinien + "}";
}

const std::string kRecall =
    R"({"id":"recall","name":"Recall","schluessel":"HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI",)"
    R"("wert":"AllowRecallEnablement","an":["1"],"aus":["0"],"bedeutung":"1 erlaubt","quelle":"Policy CSP"})";
const std::string kGemini =
    R"({"id":"gemini","name":"Gemini","schluessel":"HKLM\\SOFTWARE\\Policies\\Google\\Chrome","wert":"GeminiSettings"})";

TEST(PruefeListe, BehaeltRichtlinienUndErweiterungen) {
  auto l = PruefeListe(MitHaltung("[" + kRecall + "," + kGemini + "]", "[\"" + kErw + "\",\"" + kErw2 + "\"]"));
  ASSERT_TRUE(l) << l.error().Text();
  ASSERT_TRUE(l->Richtlinien);
  ASSERT_EQ(l->Richtlinien->size(), 2u);
  const liste::Richtlinie& r = l->Richtlinien->at(0);
  EXPECT_EQ(r.ID, "recall");
  EXPECT_EQ(r.Schluessel, "HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI");
  EXPECT_EQ(r.Wert, "AllowRecallEnablement");
  EXPECT_EQ(r.An, std::vector<std::string>{"1"});
  EXPECT_EQ(r.Aus, std::vector<std::string>{"0"});
  EXPECT_EQ(r.Bedeutung, "1 erlaubt");
  EXPECT_EQ(r.Quelle, "Policy CSP");
  EXPECT_EQ(l->Dienste->at(0).Erweiterungen, (std::vector<std::string>{kErw, kErw2}));
  EXPECT_FALSE(l->Dienste->at(1).Erweiterungen);  // absent stays absent
  EXPECT_TRUE(liste::PruefeErweitert(*l));
  // The served form is the same list again, with the same fingerprint.
  auto wieder = PruefeListe(liste::Kodiere(*l));
  ASSERT_TRUE(wieder) << wieder.error().Text();
  EXPECT_EQ(*wieder, *l);

  // The fingerprint covers both members.
  auto ohne = PruefeListe(R"({"version":"1","dienste":[{"id":"x","name":"X","domains":["x.com"]},)"
                          R"({"id":"y","name":"Y","domains":["y.com"]}]})");
  ASSERT_TRUE(ohne);
  auto andererWert = PruefeListe(MitHaltung("[" + kRecall + "," + kGemini.substr(0, kGemini.size() - 2) + "X\"}]",
                                            "[\"" + kErw + "\",\"" + kErw2 + "\"]"));
  ASSERT_TRUE(andererWert) << andererWert.error().Text();
  auto andereErweiterung = PruefeListe(MitHaltung("[" + kRecall + "," + kGemini + "]", "[\"" + kErw + "\"]"));
  ASSERT_TRUE(andereErweiterung);
  // Empty members mean what absent ones do.
  auto leer = PruefeListe(MitHaltung("[]", "[]"));
  ASSERT_TRUE(leer) << leer.error().Text();
  EXPECT_EQ(leer->Fingerabdruck, ohne->Fingerabdruck);
  const std::set<std::string> abdruecke{l->Fingerabdruck, ohne->Fingerabdruck, andererWert->Fingerabdruck,
                                        andereErweiterung->Fingerabdruck};
  EXPECT_EQ(abdruecke.size(), 4u);
}

TEST(PruefeListe, NenntJedenFehlerDerRichtlinienUndErweiterungen) {
  auto richtlinie = [](std::string id, std::string schluessel, std::string wert = "V", std::string rest = "") {
    return R"({"id":")" + id + R"(","name":"N","schluessel":")" + schluessel + R"(","wert":")" + wert + "\"" + rest + "}";
  };
  struct Fall {
    std::string json;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {MitHaltung("{}"), "\"richtlinien\" ist keine Liste"},
      {MitHaltung("[7]"),
       "\"richtlinien\", Richtlinie Nr. 1 ist kein Objekt mit Texten in \"id\", \"name\", \"schluessel\", \"wert\", "
       "\"bedeutung\", \"quelle\" und Listen von Texten in \"an\" und \"aus\""},
      {MitHaltung(R"([{"id":"a","name":"N","schluessel":"HKLM\\SOFTWARE\\Policies\\A","wert":"V","an":"1"}])"),
       "\"richtlinien\", Richtlinie Nr. 1 ist kein Objekt mit Texten in \"id\", \"name\", \"schluessel\", \"wert\", "
       "\"bedeutung\", \"quelle\" und Listen von Texten in \"an\" und \"aus\""},
      // Keys outside the two trees, or leaving them, the agent refuses too.
      {MitHaltung("[" + richtlinie("a", "HKLM\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run") + "," +
                  richtlinie("b", "HKCU\\\\SOFTWARE\\\\Policies\\\\A") + "," +
                  richtlinie("c", "HKLM\\\\SOFTWARE\\\\Policies\\\\..\\\\Microsoft") + "," +
                  richtlinie("d", "HKLM\\\\SOFTWARE\\\\Policies\\\\") + "," +
                  richtlinie("e", "HKLM\\\\SOFTWARE\\\\Policies\\\\A", "") + "," +
                  richtlinie("a", "HKLM\\\\SOFTWARE\\\\Policies\\\\A") + "," + richtlinie("f g", "HKLM\\\\SOFTWARE\\\\Policies\\\\A") +
                  "," + richtlinie("", "HKLM\\\\SOFTWARE\\\\Policies\\\\A") + "," +
                  richtlinie("h", "HKLM\\\\SOFTWARE\\\\Policies\\\\A", "V", R"(,"bedeutung":"a\u0007","an":["1\n"])") +
                  "]"),
       "\"richtlinien\", Richtlinie \"a\": Schlüssel \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\" liegt "
       "nicht unter HKLM\\SOFTWARE\\Policies\\ oder HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\\n"
       "\"richtlinien\", Richtlinie \"b\": Schlüssel \"HKCU\\SOFTWARE\\Policies\\A\" liegt nicht unter "
       "HKLM\\SOFTWARE\\Policies\\ oder HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\\n"
       "\"richtlinien\", Richtlinie \"c\": Schlüssel \"HKLM\\SOFTWARE\\Policies\\..\\Microsoft\" liegt nicht unter "
       "HKLM\\SOFTWARE\\Policies\\ oder HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\\n"
       "\"richtlinien\", Richtlinie \"d\": Schlüssel \"HKLM\\SOFTWARE\\Policies\\\" liegt nicht unter "
       "HKLM\\SOFTWARE\\Policies\\ oder HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\\n"
       "\"richtlinien\", Richtlinie \"e\": ungültiger Wertname\n"
       "\"richtlinien\", Richtlinie \"a\", \"id\": kommt mehrfach vor\n"
       "\"richtlinien\", Richtlinie \"f g\", \"id\": nur a-z, A-Z, 0-9, \".\", \"_\" und \"-\" sind erlaubt\n"
       "\"richtlinien\", Richtlinie Nr. 8: \"id\" fehlt\n"
       "\"richtlinien\", Richtlinie \"h\", \"bedeutung\": länger als 2000 Bytes oder mit Steuerzeichen\n"
       "\"richtlinien\", Richtlinie \"h\", \"an\": \"1\\n\" ist zu lang oder enthält Steuerzeichen"},
      {MitHaltung("[]", R"(["ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP","aaaa",7,")" + std::string(32, 'q') + "\"]"),
       "Dienst \"x\", \"erweiterungen\": \"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\" ist keine Erweiterungskennung (32 "
       "Buchstaben a bis p)\n"
       "Dienst \"x\", \"erweiterungen\": \"aaaa\" ist keine Erweiterungskennung (32 Buchstaben a bis p)\n"
       "Dienst \"x\", \"erweiterungen\": Eintrag 3 ist kein Text\n"
       "Dienst \"x\", \"erweiterungen\": \"" + std::string(32, 'q') +
           "\" ist keine Erweiterungskennung (32 Buchstaben a bis p)"},
      {MitHaltung("[]", "{}"), "Dienst \"x\", \"erweiterungen\" ist keine Liste"},
  };
  for (const Fall& f : faelle) {
    auto l = PruefeListe(f.json);
    ASSERT_FALSE(l) << f.json;
    EXPECT_TRUE(l.error().Ist(ErrUngueltig));
    EXPECT_EQ(l.error().Text(), f.erwartet) << f.json;
  }

  // Bounds: as many as the agent takes, and one more.
  auto viele = [&](std::size_t n) {
    std::string r = "[";
    for (std::size_t i = 0; i < n; ++i) r += (i ? "," : "") + richtlinie("r" + std::to_string(i), "HKLM\\\\SOFTWARE\\\\Policies\\\\A");
    return r + "]";
  };
  EXPECT_TRUE(PruefeListe(MitHaltung(viele(liste::kHoechstRichtlinien))));
  auto zuViele = PruefeListe(MitHaltung(viele(liste::kHoechstRichtlinien + 1)));
  ASSERT_FALSE(zuViele);
  EXPECT_EQ(zuViele.error().Text(), "\"richtlinien\" mit mehr als 500 Einträgen");
  auto erweiterungen = [&](std::size_t n) {
    std::string e = "[";
    for (std::size_t i = 0; i < n; ++i) e += std::string(i ? "," : "") + "\"" + kErw + "\"";
    return e + "]";
  };
  EXPECT_TRUE(PruefeListe(MitHaltung("[]", erweiterungen(liste::kHoechstErweiterungen))));
  auto zuVieleErw = PruefeListe(MitHaltung("[]", erweiterungen(liste::kHoechstErweiterungen + 1)));
  ASSERT_FALSE(zuVieleErw);
  EXPECT_EQ(zuVieleErw.error().Text(), "Dienst \"x\", \"erweiterungen\": mehr als 100 Einträge");
}

std::string Meldung(const std::string& rest, const std::string& dienste = "[]") {
  return R"({"quelle":"agent","auftrag":"a-1","plattform":"windows","version":"1.0","stand":1771000000,)"
         R"("statistik_seit":1770000000,"zeitraum_tage":12,"anfragen_gelesen":40,"dns_erfassung":true,)" +
         rest + R"("dienste":)" + dienste + "}";
}

TEST(PruefeMeldung, ErfassungUndHaltung) {
  auto gut = PruefeMeldung(Meldung(
      R"("ereignisse_verloren":12,"puffer_verloren":1,"erfassung_pruefung":"unbestaetigt",)"
      R"("erfassung_bestaetigt":1770990000,"erfassung_unbestaetigt_seit":1770995000,)"
      R"("richtlinien":{"recall":1,"gemini":null,"text":"Ein Wert","gross":4294967295},)",
      R"([{"dienst_id":"x","name":"X","anfragen":0,"installiert":false,"wochen":{},"erweiterung":true}])"));
  ASSERT_TRUE(gut) << gut.error().Text();
  EXPECT_EQ(gut->EreignisseVerloren, 12);
  EXPECT_EQ(gut->PufferVerloren, 1);
  EXPECT_EQ(gut->ErfassungPruefung, "unbestaetigt");
  EXPECT_EQ(gut->ErfassungBestaetigt, 1770990000);
  EXPECT_EQ(gut->ErfassungUnbestaetigtSeit, 1770995000);
  ASSERT_TRUE(gut->Richtlinien);
  EXPECT_EQ(gut->Richtlinien->at("recall"), (zaehler::Richtlinienwert{1, std::nullopt}));
  EXPECT_FALSE(gut->Richtlinien->at("gemini"));
  EXPECT_EQ(gut->Richtlinien->at("text")->Text, "Ein Wert");
  EXPECT_TRUE(gut->Dienste.at(0).Erweiterung);
  for (const char* wort : {"bestaetigt", "nicht_pruefbar"}) {
    EXPECT_TRUE(PruefeMeldung(Meldung(std::string(R"("erfassung_pruefung":")") + wort + "\",")));
  }
  // A day after "stand" is still taken (a clock set back since).
  EXPECT_TRUE(PruefeMeldung(Meldung(R"("erfassung_bestaetigt":1771086400,)")));
  EXPECT_TRUE(PruefeMeldung(Meldung(R"("richtlinien":{"t":")" + std::string(kHoechstRichtlinientext, 'x') + "\"},")));

  struct Fall {
    std::string koerper;
    std::string grund;
  };
  const std::string aussen = "außerhalb von 0 bis 1000000000000";
  const Fall faelle[] = {
      {Meldung(R"("ereignisse_verloren":"3",)"), "Meldung: \"ereignisse_verloren\" hat die falsche Art"},
      {Meldung(R"("puffer_verloren":1.5,)"), "Meldung: \"puffer_verloren\" hat die falsche Art"},
      {Meldung(R"("ereignisse_verloren":-1,)"), "Meldung: \"ereignisse_verloren\" oder \"puffer_verloren\" " + aussen},
      {Meldung(R"("puffer_verloren":1000000000001,)"),
       "Meldung: \"ereignisse_verloren\" oder \"puffer_verloren\" " + aussen},
      {Meldung(R"("erfassung_pruefung":true,)"), "Meldung: \"erfassung_pruefung\" hat die falsche Art"},
      {Meldung(R"("erfassung_pruefung":"bestätigt",)"),
       "Meldung: \"erfassung_pruefung\" ist weder \"bestaetigt\" noch \"unbestaetigt\" noch \"nicht_pruefbar\""},
      {Meldung(R"("erfassung_pruefung":"Bestaetigt",)"),
       "Meldung: \"erfassung_pruefung\" ist weder \"bestaetigt\" noch \"unbestaetigt\" noch \"nicht_pruefbar\""},
      {Meldung(R"("erfassung_bestaetigt":"gestern",)"), "Meldung: \"erfassung_bestaetigt\" hat die falsche Art"},
      {Meldung(R"("erfassung_bestaetigt":-5,)"), "Meldung: \"erfassung_bestaetigt\" liegt vor 1970 oder nach \"stand\""},
      {Meldung(R"("erfassung_bestaetigt":1771086401,)"),
       "Meldung: \"erfassung_bestaetigt\" liegt vor 1970 oder nach \"stand\""},
      {Meldung(R"("erfassung_unbestaetigt_seit":9000000000,)"),
       "Meldung: \"erfassung_unbestaetigt_seit\" liegt vor 1970 oder nach \"stand\""},
      {Meldung(R"("richtlinien":[1],)"), "Meldung: \"richtlinien\" hat die falsche Art"},
      {Meldung(R"("richtlinien":{"a":true},)"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Wert ist weder eine ganze Zahl noch ein Text"},
      {Meldung(R"("richtlinien":{"a":1.5},)"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Wert ist weder eine ganze Zahl noch ein Text"},
      {Meldung(R"("richtlinien":{"a":{}},)"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Wert ist weder eine ganze Zahl noch ein Text"},
      {Meldung(R"("richtlinien":{"a":-1},)"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Zahl außerhalb von 0 bis 4294967295 (REG_DWORD)"},
      {Meldung(R"("richtlinien":{"a":4294967296},)"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Zahl außerhalb von 0 bis 4294967295 (REG_DWORD)"},
      {Meldung(R"("richtlinien":{"a":"x\u001b[2J"},)"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Text länger als 3072 Bytes oder mit Steuerzeichen"},
      {Meldung(R"("richtlinien":{"a":")" + std::string(kHoechstRichtlinientext + 1, 'x') + "\"},"),
       "Meldung: \"richtlinien\", Richtlinie \"a\": Text länger als 3072 Bytes oder mit Steuerzeichen"},
      {Meldung(R"("richtlinien":{"":1},)"), "Meldung: \"richtlinien\", Richtlinie \"\": ungültige Kennung"},
      {Meldung(R"("richtlinien":{"a\u0000":1},)"), "Meldung: \"richtlinien\", Richtlinie \"a\\x00\": ungültige Kennung"},
      {Meldung("", R"([{"dienst_id":"x","erweiterung":"ja"}])"),
       "Meldung, Dienst Nr. 1: \"erweiterung\" hat die falsche Art"},
  };
  for (const Fall& f : faelle) {
    auto m = PruefeMeldung(f.koerper);
    ASSERT_FALSE(m) << f.koerper;
    EXPECT_TRUE(m.error().Ist(ErrUngueltig));
    EXPECT_EQ(m.error().Text(), f.grund) << f.koerper;
  }
  std::string viele = "{";
  for (std::size_t i = 0; i <= liste::kHoechstRichtlinien; ++i) viele += (i ? ",\"r" : "\"r") + std::to_string(i) + "\":1";
  auto zuViele = PruefeMeldung(Meldung("\"richtlinien\":" + viele + "},"));
  ASSERT_FALSE(zuViele);
  EXPECT_EQ(zuViele.error().Text(), "Meldung: \"richtlinien\" mit mehr als 500 Einträgen");
}

}  // namespace
}  // namespace trovik::stelle
