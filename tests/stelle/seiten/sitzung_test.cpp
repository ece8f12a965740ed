#include "stelle/seiten/sitzung.h"

#include <gtest/gtest.h>

#include <set>

namespace trovik::seiten {
namespace {

TEST(Sitzung, SecretsAreRandomHexAndStoredAsHash) {
  std::set<std::string> gesehen;
  for (int i = 0; i < 50; ++i) {
    auto g = NeuesGeheimnis();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), 64u);
    EXPECT_TRUE(gesehen.insert(*g).second);
  }
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sitzung, FormTokenBelongsToItsSession) {
  const std::string a(64, 'a'), b(64, 'b');
  EXPECT_EQ(FormToken(a), FormToken(a));
  EXPECT_NE(FormToken(a), FormToken(b));
  EXPECT_NE(FormToken(a), Sha256Hex(a));  // not the stored hash either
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

TEST(Bremse, SlowsDownPerUserAndPerAddress) {
  Bremse b;
  stelle::Zeit t = 1000;
  // Two failures are free, the third makes the next attempt wait 1 s, then 2, 4 …
  b.Fehlschlag("anna", "10.0.0.1", t);
  b.Fehlschlag("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 0);
  b.Fehlschlag("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 1);
  b.Fehlschlag("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 2);
  // The same user from another address waits too, another user from that address too.
  EXPECT_EQ(b.Warten("anna", "10.0.0.2", t), 2);
  EXPECT_EQ(b.Warten("bernd", "10.0.0.1", t), 2);
  EXPECT_EQ(b.Warten("bernd", "10.0.0.2", t), 0);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t + 2), 0);
  // Success clears the user and the address.
  b.Erfolg("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 0);
  EXPECT_EQ(Bremse::Sperrzeit(2), 0);
  EXPECT_EQ(Bremse::Sperrzeit(3), 1);
  EXPECT_EQ(Bremse::Sperrzeit(10), 128);
  EXPECT_EQ(Bremse::Sperrzeit(13), 900);
  EXPECT_EQ(Bremse::Sperrzeit(1000000), 900);
}

// Failures from anywhere must not lock the administrator out: the name's
// brake stays short, and an address she logged in from before skips it,
// while the failing address itself keeps doubling.
TEST(Bremse, NameBrakeIsShortAndSparesKnownAddresses) {
  Bremse b;
  stelle::Zeit t = 1000;
  b.Erfolg("anna", "10.0.0.1", t);
  for (int i = 0; i < 12; ++i) b.Fehlschlag("anna", "10.6.6.6", t);
  EXPECT_EQ(b.Warten("anna", "10.6.6.6", t), 512);
  EXPECT_EQ(b.Warten("anna", "10.0.0.2", t), 5);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 0);
  EXPECT_EQ(b.Warten("anna", "10.0.0.2", t + 5), 0);
  // Known only for that name: another user from the known address still waits.
  for (int i = 0; i < 4; ++i) b.Fehlschlag("lars", "10.6.6.7", t);
  EXPECT_EQ(b.Warten("lars", "10.0.0.1", t), 2);
  EXPECT_EQ(Bremse::Sperrzeit(1000000, Bremse::kBenutzerHoechstens), 5);
}

TEST(Bremse, StaysBounded) {
  Bremse b(100);
  for (int i = 0; i < 1000; ++i) b.Fehlschlag("u" + std::to_string(i), "10.0.0." + std::to_string(i % 7), i);
  // The oldest names are gone, the newest still counted.
  for (int i = 0; i < 3; ++i) b.Fehlschlag("u999", "x", 1000);
  EXPECT_GT(b.Warten("u999", "y", 1000), 0);
  // A day of quiet forgets everything.
  for (int i = 0; i < 200; ++i) b.Fehlschlag("neu" + std::to_string(i), "z", 200000);
  EXPECT_EQ(b.Warten("u999", "y", 200000), 0);
}

}  // namespace
}  // namespace trovik::seiten
