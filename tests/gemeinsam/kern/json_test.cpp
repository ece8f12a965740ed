#include "gemeinsam/kern/json.h"

#include <gtest/gtest.h>

#include "hilfe/vektoren.h"

namespace trovik::json {
namespace {

TEST(Json, TexteSchreibenNachVektoren) {
  for (const auto& f : test::LadeFaelle("json-encode.json", "string")) {
    std::string aus;
    SchreibeText(aus, test::Bytes(f.eingabe));
    EXPECT_EQ(aus, f.erwartet.text) << f.name;
  }
}

// A record shaped like the configuration file, to run the generic reader
// over the reference cases of that file.
struct Probe {
  std::string url;
  bool http = false;
  std::string schluessel, geraet, token;
};
bool LiesWert(const Wert& w, Probe& p) {
  return ObjektLeser(w)
      .Feld("url", p.url)
      .Feld("http_erlaubt", p.http)
      .Feld("schluessel", p.schluessel)
      .Feld("geraet", p.geraet)
      .Feld("token", p.token)
      .Ok();
}

TEST(Json, LesenNachVektoren) {
  for (const auto& f : test::LadeFaelle("json-decode.json", "Konfig")) {
    Probe p;
    const bool ok = Dekodiere(test::Bytes(f.eingabe), p);
    if (f.erwartet.art == Wert::Art::Text) {
      EXPECT_FALSE(ok) << f.name;
      continue;
    }
    ASSERT_TRUE(ok) << f.name;
    EXPECT_EQ(p.url, test::Member(f.erwartet, "URL").text) << f.name;
    EXPECT_EQ(p.http, test::Member(f.erwartet, "HTTPErlaubt").wahr) << f.name;
    EXPECT_EQ(p.schluessel, test::Member(f.erwartet, "Schluessel").text) << f.name;
    EXPECT_EQ(p.geraet, test::Member(f.erwartet, "Geraet").text) << f.name;
    EXPECT_EQ(p.token, test::Member(f.erwartet, "Token").text) << f.name;
  }
}

TEST(Json, GanzzahlenUndOptionaleWerte) {
  struct Z {
    std::int64_t n = 0;
    std::optional<std::string> k;
    std::optional<std::map<std::string, std::optional<std::int64_t>>> m;
  };
  auto lies = [](std::string_view s, Z& z) {
    auto w = Parse(s);
    return w && ObjektLeser(*w).Feld("n", z.n).Feld("k", z.k).Feld("m", z.m).Ok();
  };
  Z z;
  ASSERT_TRUE(lies(R"({"n":-9223372036854775808,"k":"x","m":{"a":null,"b":2}})", z));
  EXPECT_EQ(z.n, INT64_MIN);
  EXPECT_EQ(z.k, "x");
  ASSERT_TRUE(z.m);
  EXPECT_FALSE(z.m->at("a"));
  EXPECT_EQ(z.m->at("b"), 2);
  ASSERT_TRUE(lies(R"({"k":null,"m":null})", z));
  EXPECT_FALSE(z.k);
  EXPECT_FALSE(z.m);
  for (const char* falsch : {R"({"n":1.0})", R"({"n":1e3})", R"({"n":-})", R"({"n":01})",
                             R"({"n":9223372036854775808})", R"({"n":"1"})", R"({"n":true})"}) {
    Z y;
    EXPECT_FALSE(lies(falsch, y)) << falsch;
  }
}

TEST(Json, KaputteDokumente) {
  for (const char* s : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1,}", "nul", "\"\\x\"", "\"\\u12\"",
                        "{} {}", "\xef\xbb\xbf{}", "1 2"}) {
    EXPECT_FALSE(Parse(s)) << s;
  }
  EXPECT_TRUE(Parse(" \n{}\t"));
  EXPECT_FALSE(Parse(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_TRUE(Parse(std::string(500, '[') + std::string(500, ']')));
}

TEST(Json, EingerueckterUndKompakterSchreiber) {
  auto schreibe = [](bool eingerueckt) {
    Schreiber s(eingerueckt);
    s.BeginObjekt().Name("a").Text("x").Name("leer").BeginObjekt().EndeObjekt();
    s.Name("f").BeginFeld().Zahl(1).Bool(true).Null().EndeFeld();
    s.Name("m").Karte(std::map<std::string, std::int64_t>{{"b", 2}, {"B", 1}},
                      [](Schreiber& w, std::int64_t v) { w.Zahl(v); });
    s.Name("l").BeginFeld().EndeFeld();
    s.EndeObjekt();
    return s.Nimm();
  };
  EXPECT_EQ(schreibe(false), R"({"a":"x","leer":{},"f":[1,true,null],"m":{"B":1,"b":2},"l":[]})");
  EXPECT_EQ(schreibe(true),
            "{\n  \"a\": \"x\",\n  \"leer\": {},\n  \"f\": [\n    1,\n    true,\n    null\n  ],\n"
            "  \"m\": {\n    \"B\": 1,\n    \"b\": 2\n  },\n  \"l\": []\n}");
}

}  // namespace
}  // namespace trovik::json
