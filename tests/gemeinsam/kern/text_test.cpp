#include "gemeinsam/kern/text.h"

#include <gtest/gtest.h>

#include "hilfe/vektoren.h"

namespace trovik::text {
namespace {

TEST(Text, TrimmenNachVektoren) {
  for (const auto& f : test::LadeFaelle("trim.json", "trim")) {
    EXPECT_EQ(std::string(Trimme(test::Bytes(f.eingabe))), f.erwartet.text) << f.name;
  }
}

TEST(Text, KleinschreibungNachVektoren) {
  for (const auto& f : test::LadeFaelle("trim.json", "lower")) {
    EXPECT_EQ(Klein(test::Bytes(f.eingabe)), f.erwartet.text) << f.name;
  }
}

TEST(Text, TrimmenLaesstUngueltigeBytesStehen) {
  EXPECT_EQ(Trimme(" \xff "), "\xff");
  EXPECT_EQ(Trimme("\xe2\x80"), "\xe2\x80");  // a cut-off U+2028 is no white space
  EXPECT_EQ(Trimme(""), "");
  EXPECT_EQ(Trimme("\xc2\xa0"), "");
}

TEST(Text, GueltigesUtf8) {
  const std::pair<std::string, bool> faelle[] = {
      {"", true},
      {"a\x7f", true},
      {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},  // ü € U+1F600 U+10FFFF
      {"\xc3", false},                   // cut off
      {"\xc0\xaf", false},               // overlong "/"
      {"\xe0\x80\xaf", false},           // overlong, three bytes
      {"\xed\xa0\x80", false},           // a surrogate (WTF-8)
      {"\xf4\x90\x80\x80", false},       // past U+10FFFF
      {"\x80", false},
      {"\xff", false},
  };
  for (const auto& [s, gueltig] : faelle) EXPECT_EQ(GueltigesUtf8(s), gueltig) << Zitiere(s);
}

TEST(Text, Zitieren) {
  struct {
    std::string ein, aus;
  } const faelle[] = {
      {"https://a.example", "\"https://a.example\""},
      {" a\"b\\ ", "\" a\\\"b\\\\ \""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"a\xff", "\"a\\xff\""},
      {"Grüße", "\"Grüße\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
  };
  for (const auto& f : faelle) EXPECT_EQ(Zitiere(f.ein), f.aus) << f.ein;
}

TEST(Text, LiesUndSchreibeSindUmkehrbar) {
  for (char32_t c : {U'a', U'ä', U'€', U'😀'}) {
    std::string s;
    Schreibe(s, c);
    const Zeichen z = Lies(s);
    EXPECT_TRUE(z.gueltig);
    EXPECT_EQ(z.wert, c);
    EXPECT_EQ(z.laenge, s.size());
  }
  std::string s;
  Schreibe(s, 0xD800);
  EXPECT_EQ(s, "\xef\xbf\xbd");
}

}  // namespace
}  // namespace trovik::text
