// The JSON form of the AI list: reading from the agent office or
// liste.json, writing liste.json.
#include "gemeinsam/liste/liste.h"

#include <gtest/gtest.h>

#include "hilfe/vektoren.h"

namespace trovik::liste {
namespace {

using json::Wert;

// The reference cases write records with their field names (ID, Name,
// ...); this builds the record from them by those names alone, without the
// reader under test.
std::optional<std::vector<std::string>> Texte(const Wert& w) {
  if (w.art == Wert::Art::Null) return std::nullopt;
  std::vector<std::string> t;
  for (const Wert& e : w.elemente) t.push_back(e.text);
  return t;
}

Liste AusDatensatz(const Wert& w) {
  Liste l;
  l.Version = test::Member(w, "Version").text;
  l.Fingerabdruck = test::Member(w, "Fingerabdruck").text;
  const Wert& dienste = test::Member(w, "Dienste");
  if (dienste.art != Wert::Art::Null) {
    l.Dienste.emplace();
    for (const Wert& d : dienste.elemente) {
      l.Dienste->push_back(Dienst{test::Member(d, "ID").text, test::Member(d, "Name").text,
                                  Texte(test::Member(d, "Domains")),
                                  Texte(test::Member(d, "Programme")), std::nullopt});
    }
  }
  return l;
}

TEST(ListeJson, SchreibenNachVektoren) {
  int faelle = 0;
  for (const auto& f : test::LadeFaelle("json-encode.json", "record")) {
    if (test::Member(f.eingabe, "record").text != "Liste") continue;
    ++faelle;
    EXPECT_EQ(Kodiere(AusDatensatz(test::Member(f.eingabe, "value"))), f.erwartet.text) << f.name;
  }
  EXPECT_GT(faelle, 0);
}

TEST(ListeJson, LesenNachVektoren) {
  for (const auto& f : test::LadeFaelle("json-decode.json", "Liste")) {
    auto l = Dekodiere(test::Bytes(f.eingabe));
    if (f.erwartet.art == Wert::Art::Text) {
      EXPECT_EQ(f.erwartet.text, "invalid");
      EXPECT_FALSE(l.has_value()) << f.name;
      continue;
    }
    ASSERT_TRUE(l.has_value()) << f.name << ": " << l.error().Text();
    EXPECT_EQ(*l, AusDatensatz(f.erwartet)) << f.name;
  }
}

// What the agent office sends comes back from liste.json as it was decoded:
// unknown members dropped, missing sequences as null, member names in the
// written form whatever their case was.
TEST(ListeJson, RundreiseUeberListeJson) {
  const std::string vom_server =
      R"({"Version":"7","FINGERABDRUCK":"fp","extra":{"x":[1,2]},"dienste":[)"
      R"({"id":"a","name":"Ä & <b>","domains":["a.example"],"farbe":"rot"},)"
      R"({"id":"b","programme":["B.exe"]}]})";
  auto l = Dekodiere(vom_server);
  ASSERT_TRUE(l.has_value());
  const std::string datei = Kodiere(*l);
  EXPECT_EQ(datei,
            R"({"version":"7","fingerabdruck":"fp","dienste":[)"
            R"({"id":"a","name":"Ä \u0026 \u003cb\u003e","domains":["a.example"],"programme":null},)"
            R"({"id":"b","name":"","domains":null,"programme":["B.exe"]}]})");
  auto wieder = Dekodiere(datei);
  ASSERT_TRUE(wieder.has_value());
  EXPECT_EQ(*wieder, *l);
}

TEST(ListeJson, UngueltigeDokumente) {
  const char* faelle[] = {
      "",
      "   ",
      "[]",
      "\"liste\"",
      "{\"dienste\":{}}",
      "{\"dienste\":[1]}",
      "{\"version\":3}",
      "{\"dienste\":[{\"id\":\"a\",\"name\":false}]}",
      "{\"dienste\":[]",
      "{\"dienste\":[]} x",
  };
  for (const char* dokument : faelle) {
    EXPECT_FALSE(Dekodiere(dokument).has_value()) << dokument;
  }
}

TEST(ListeJson, NullAlsDokumentIstEineLeereListe) {
  auto l = Dekodiere("null");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(*l, Liste{});
}

}  // namespace
}  // namespace trovik::liste

namespace trovik::liste {
namespace {

// A list with one policy and one service with extensions, as the office
// could send it.
constexpr std::string_view kErweitert =
    R"({"version":"1","fingerabdruck":"f","dienste":[{"id":"gemini","name":"Gemini","domains":["gemini.google.com"],)"
    R"("programme":null,"erweiterungen":["abcdefghijklmnopabcdefghijklmnop"]}],)"
    R"("richtlinien":[{"id":"recall","name":"Recall","schluessel":"HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI",)"
    R"("wert":"AllowRecallEnablement","an":["1"],"aus":["0"],"bedeutung":"0 aus, 1 an","quelle":"Policy CSP"}]})";

TEST(ListeErweitert, RundreiseUndAlteFormBleibt) {
  auto l = Dekodiere(kErweitert);
  ASSERT_TRUE(l) << l.error().Text();
  ASSERT_TRUE(l->Richtlinien);
  ASSERT_EQ(l->Richtlinien->size(), 1u);
  EXPECT_EQ((*l->Richtlinien)[0].Schluessel, "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI");
  EXPECT_EQ((*l->Richtlinien)[0].An, std::vector<std::string>{"1"});
  EXPECT_EQ(Kodiere(*l), kErweitert);
  EXPECT_TRUE(PruefeErweitert(*l));
  // A list without the new members is written as before, without them.
  auto alt = Dekodiere(R"({"version":"1","fingerabdruck":"f","dienste":[{"id":"a","name":"A"}]})");
  ASSERT_TRUE(alt);
  EXPECT_EQ(Kodiere(*alt), R"({"version":"1","fingerabdruck":"f","dienste":[{"id":"a","name":"A","domains":null,"programme":null}]})");
  EXPECT_TRUE(PruefeErweitert(*alt));
}

TEST(ListeErweitert, NurDieZweiRichtlinienbaeume) {
  struct Fall {
    std::string schluessel;
    std::optional<std::string> unterHklm;
  };
  const Fall faelle[] = {
      {"HKLM\\SOFTWARE\\Policies\\Google\\Chrome", "SOFTWARE\\Policies\\Google\\Chrome"},
      {"hklm\\software\\policies\\Microsoft\\Edge", "software\\policies\\Microsoft\\Edge"},
      {"HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI",
       "SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI"},
      {"HKLM\\SOFTWARE\\Policies\\", std::nullopt},  // the tree itself
      {"HKLM\\SOFTWARE\\Policies", std::nullopt},
      {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", std::nullopt},
      {"HKCU\\SOFTWARE\\Policies\\Google\\Chrome", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google", std::nullopt},
      {"SOFTWARE\\Policies\\Google", std::nullopt},
      {"HKLM\\SOFTWARE\\Policies\\..\\Microsoft\\Windows", std::nullopt},
      {"HKLM\\SOFTWARE\\Policies\\Google\\\\Chrome", std::nullopt},
      {"HKLM\\SOFTWARE\\Policies\\Google\\", std::nullopt},
      {"HKLM\\SOFTWARE\\Policies\\Goo\ngle", std::nullopt},
      {"HKLM\\SOFTWARE\\Policies\\Goo\xc2\x85gle", std::nullopt},  // C1, as the office counts controls
      {"HKLM\\SOFTWARE\\Policies\\M\xc3\xbcller", "SOFTWARE\\Policies\\M\xc3\xbcller"},
      {"HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\user\\WindowsAI", std::nullopt},
      {"HKLM\\SOFTWARE\\Policies\\" + std::string(600, 'a'), std::nullopt},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.schluessel);
    EXPECT_EQ(RichtlinienSchluessel(f.schluessel), f.unterHklm);
  }
}

TEST(ListeErweitert, AbgelehntMitDemMitglied) {
  const auto mit = [](std::string_view ersetze, std::string_view durch) {
    std::string t(kErweitert);
    t.replace(t.find(ersetze), ersetze.size(), durch);
    auto l = Dekodiere(t);
    EXPECT_TRUE(l) << t;
    return l ? PruefeErweitert(*l) : Ergebnis<void>{};
  };
  struct Fall {
    std::string_view ersetze, durch, fehler;
  };
  const Fall faelle[] = {
      {"HKLM\\\\SOFTWARE\\\\Policies\\\\Microsoft", "HKLM\\\\SOFTWARE\\\\Microsoft",
       "\"richtlinien\", Richtlinie \"recall\": Schlüssel \"HKLM\\SOFTWARE\\Microsoft\\Windows\\WindowsAI\" "
       "liegt nicht unter HKLM\\SOFTWARE\\Policies\\ oder HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\"},
      {R"("id":"recall")", R"("id":"")", "\"richtlinien\", Richtlinie \"\": ungültige Kennung"},
      {R"("wert":"AllowRecallEnablement")", R"("wert":"")",
       "\"richtlinien\", Richtlinie \"recall\": ungültiger Wertname"},
      {"abcdefghijklmnopabcdefghijklmnop", "abcdefghijklmnopabcdefghijklmnoq",
       "\"erweiterungen\", Dienst \"gemini\": \"abcdefghijklmnopabcdefghijklmnoq\" ist keine "
       "Erweiterungskennung (32 Buchstaben a bis p)"},
      {"abcdefghijklmnopabcdefghijklmnop", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP",
       "\"erweiterungen\", Dienst \"gemini\": \"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\" ist keine "
       "Erweiterungskennung (32 Buchstaben a bis p)"},
      {"abcdefghijklmnopabcdefghijklmnop", "abcdefghijklmnop",
       "\"erweiterungen\", Dienst \"gemini\": \"abcdefghijklmnop\" ist keine Erweiterungskennung "
       "(32 Buchstaben a bis p)"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.durch);
    const auto e = mit(f.ersetze, f.durch);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), f.fehler);
  }
  // The same identifier twice.
  std::string doppelt(kErweitert);
  const std::string eintrag = doppelt.substr(doppelt.find("{\"id\":\"recall\""));
  doppelt.insert(doppelt.size() - 2, "," + eintrag.substr(0, eintrag.size() - 2));
  auto l = Dekodiere(doppelt);
  ASSERT_TRUE(l) << doppelt;
  const auto e = PruefeErweitert(*l);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "\"richtlinien\", Richtlinie \"recall\": Kennung doppelt");
}

}  // namespace
}  // namespace trovik::liste
