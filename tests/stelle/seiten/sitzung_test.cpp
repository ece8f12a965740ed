#include "stelle/seiten/sitzung.h"

#include <gtest/gtest.h>

#include <set>

#include "stelle/fach/geheimnis.h"

namespace trovik::seiten {
namespace {

TEST(Sitzung, FormTokenBelongsToItsSession) {
  const std::string a(64, 'a'), b(64, 'b');
  EXPECT_EQ(FormToken(a), FormToken(a));
  EXPECT_NE(FormToken(a), FormToken(b));
  EXPECT_NE(FormToken(a), stelle::Sha256Hex(a));  // not the stored hash either
  EXPECT_TRUE(GleicheTokens(FormToken(a), FormToken(a)));
  EXPECT_FALSE(GleicheTokens(FormToken(a), FormToken(b)));
  EXPECT_FALSE(GleicheTokens("", ""));
  EXPECT_FALSE(GleicheTokens(FormToken(a), FormToken(a).substr(1)));
}

TEST(Sitzung, Cookie) {
  const std::string g(64, 'c');
  EXPECT_EQ(SitzungAusCookie("__Host-sitzung=" + g), g);
  EXPECT_EQ(SitzungAusCookie("a=b; __Host-sitzung=" + g + "; c=d"), g);
  EXPECT_EQ(SitzungAusCookie("sitzung=" + g), "");
  EXPECT_EQ(SitzungAusCookie("__Host-sitzung=" + g.substr(1)), "");
  EXPECT_EQ(SitzungAusCookie("__Host-sitzung=" + std::string(64, 'X')), "");
  EXPECT_EQ(SitzungAusCookie(""), "");
  const std::string setze = SetzeCookie(g);
  for (const char* teil : {"__Host-sitzung=", "; Path=/", "; Secure", "; HttpOnly", "; SameSite=Strict"}) {
    EXPECT_NE(setze.find(teil), std::string::npos) << teil;
  }
  EXPECT_EQ(setze.find("Domain"), std::string::npos);
  EXPECT_NE(LoescheCookie().find("Max-Age=0"), std::string::npos);
}

}  // namespace
}  // namespace trovik::seiten
