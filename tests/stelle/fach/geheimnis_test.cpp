// The office's one base64url and hex: RFC 4648's vectors, the strict
// decoder's refusals, and the secrets written with them.
#include "stelle/fach/geheimnis.h"

#include <gtest/gtest.h>

#include "gemeinsam/kern/text.h"

namespace trovik::stelle {
namespace {

TEST(Geheimnis, Base64UrlBothWays) {
  // RFC 4648, section 10, without padding; and the two characters that
  // differ from base64.
  const std::pair<std::string, std::string> faelle[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
      {std::string("\xff\xfe\x00", 3), "__4A"},
  };
  for (const auto& [bytes, text] : faelle) {
    EXPECT_EQ(Base64Url(bytes), text) << text;
    EXPECT_EQ(AusBase64Url(text), bytes) << text;
  }
}

TEST(Geheimnis, Base64UrlRefusesAllButOneTextPerByteString) {
  const std::string faelle[] = {
      "Zg=",                     // padding
      "Zg==",                    // padding, length a multiple of four
      "Zm9v+A",                  // base64's "+"
      "Zm9v/A",                  // base64's "/"
      "Zm 9v",                   // blank
      "Zm9v\n",                  // line break
      std::string("Zg\0", 3),    // NUL
      "Zm9vü",                   // not ASCII
      "Z",                       // one character: no byte string has it
      "Zm9vY",                   // five
      "Zh",                      // stray bits after the last byte
      "Zm9",                     // the same, two bytes
  };
  for (const std::string& f : faelle) EXPECT_EQ(AusBase64Url(f), std::nullopt) << text::Zitiere(f);
}

TEST(Geheimnis, HexHashAndSecrets) {
  EXPECT_EQ(Hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(Hex(""), "");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  auto b = NeuesGeheimnis();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 43u);
  const auto bytes = AusBase64Url(*b);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
  auto h = NeuesGeheimnis(Kodierung::Hex);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h->size(), 64u);
  EXPECT_NE(*NeuesGeheimnis(), *b);
  auto k = NeueKennung("g-");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->starts_with("g-"));
  EXPECT_EQ(k->size(), 2u + 24u);
}

}  // namespace
}  // namespace trovik::stelle
