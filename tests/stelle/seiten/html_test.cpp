#include "stelle/seiten/html.h"

#include <gtest/gtest.h>

#include "stelle/seiten/markup.h"

namespace trovik::seiten {
namespace {

TEST(Html, EscapesHostileText) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"", ""},
      {"ChatGPT", "ChatGPT"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"' autofocus onfocus='x", "&#39; autofocus onfocus=&#39;x"},
      {"a&amp;b", "a&amp;amp;b"},
      {"</title><svg onload=x>", "&lt;/title&gt;&lt;svg onload=x&gt;"},
      {std::string("nul\0bel\x07", 8), "nulbel"},
      {"tab\tline\n", "tab\tline\n"},
      {"\xC2\x85" "c1", "c1"},                       // C1 control dropped
      {"Gr\xC3\xBC" "n", "Gr\xC3\xBC" "n"},          // UTF-8 kept
      {"\xFF<", "\xEF\xBF\xBD&lt;"},                 // invalid byte replaced, next one still escaped
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // cut sequence
  };
  for (const auto& f : faelle) EXPECT_EQ(Html(f.ein), f.aus) << f.ein;
}

TEST(Html, Numbers) {
  EXPECT_EQ(Zahl(0), "0");
  EXPECT_EQ(Zahl(999), "999");
  EXPECT_EQ(Zahl(1000), "1\u202F000");
  EXPECT_EQ(Zahl(-1234567), "-1\u202F234\u202F567");
  EXPECT_EQ(UrlTeil("a b&c=ü/"), "a%20b%26c%3D%C3%BC%2F");
  EXPECT_EQ(Zeitpunkt(0), "1970-01-01 00:00 UTC");
}

TEST(Html, TickSteps) {
  struct {
    std::int64_t hoechst, schritt;
  } faelle[] = {{0, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 5}, {40, 10}, {99, 20}, {1000, 200}, {123456, 50000}};
  for (const auto& f : faelle) EXPECT_EQ(Schritt(f.hoechst), f.schritt) << f.hoechst;
}

TEST(Html, PageFrameIsAccessibleAndEscapesTheUser) {
  const std::string s = Seite("Übersicht <x>", Navigation{"<b>ob\"en", true, "tok", "/"}, "<p>inhalt</p>");
  EXPECT_NE(s.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(s.find("&lt;b&gt;ob&quot;en"), std::string::npos);
  EXPECT_EQ(s.find("<b>ob"), std::string::npos);
  EXPECT_NE(s.find("<h1>Übersicht &lt;x&gt;</h1>"), std::string::npos);
  EXPECT_NE(s.find("href=\"/\" aria-current=\"page\""), std::string::npos);
  EXPECT_NE(s.find("name=\"csrf\" value=\"tok\""), std::string::npos);
  EXPECT_TRUE(test::Maengel(s).empty());
  // A reader sees the devices and their enrolments, not the administration.
  const std::string leser = Seite("x", Navigation{"l", false, "t", "/"}, "");
  EXPECT_EQ(leser.find("/schluessel"), std::string::npos);
  EXPECT_NE(leser.find("/geraete"), std::string::npos);
  EXPECT_NE(leser.find(">Anmeldungen von Geräten</a>"), std::string::npos);
}

TEST(Markup, CheckerFindsWhatItShould) {
  EXPECT_FALSE(test::Maengel("<html lang=\"de\"><input id=\"a\" name=\"a\"></html>").empty());
  EXPECT_FALSE(test::Maengel("<html lang=\"de\"><table><tr><td>1</td></tr></table></html>").empty());
  EXPECT_FALSE(test::Maengel("<html lang=\"de\"><svg><rect/></svg></html>").empty());
  EXPECT_TRUE(test::Maengel("<html lang=\"de\"><label for=\"a\">A</label><input id=\"a\"><input type=\"hidden\" "
                            "name=\"csrf\"></html>")
                  .empty());
}

}  // namespace
}  // namespace trovik::seiten
