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
