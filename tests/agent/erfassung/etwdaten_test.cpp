// Decoding of DNS-Client events over plain values.
#include "agent/erfassung/etwdaten.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/dnsmsg/dnsmsg.h"
#include "hilfe/vektoren.h"
#include "nutzlast.h"

namespace trovik::erfassung {
namespace {

using json::Wert;
using test::AusHex;
using test::Nutzlast;
using trovik::test::Member;

std::string Hex(std::string_view s) {
  static const char* z = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += z[c >> 4];
    h += z[c & 15];
  }
  return h;
}

TEST(LiesAnfrage, NachVektoren) {
  for (const auto& f : trovik::test::LadeFaelle("utf16.json", "lies")) {
    const auto nutzlast = AusHex(Member(f.eingabe, "payload_hex").text);
    const Anfrage a = LiesAnfrage(nutzlast);
    EXPECT_EQ(a.Ok, Member(f.erwartet, "ok").wahr) << f.name;
    EXPECT_EQ(Hex(a.Name()), Member(f.erwartet, "name_hex").text) << f.name;
    EXPECT_EQ(std::to_string(a.Typ), Member(f.erwartet, "typ").text) << f.name;
    EXPECT_EQ(a.Ok && dnsmsg::Gezaehlt(a.Typ), Member(f.erwartet, "gezaehlt").wahr) << f.name;
  }
}

TEST(Filtere, NachVektoren) {
  for (const auto& f : trovik::test::LadeFaelle("utf16.json", "rueckruf")) {
    const auto anbieter = AusHex(Member(f.eingabe, "provider_hex").text);
    ASSERT_EQ(anbieter.size(), 16u) << f.name;
    const auto nutzlast = AusHex(Member(f.eingabe, "payload_hex").text);
    const Anfrage a = Filtere(std::span<const std::uint8_t, 16>(anbieter.data(), 16),
                              static_cast<std::uint16_t>(std::stoi(Member(f.eingabe, "event_id").text)),
                              nutzlast);
    const Wert& geliefert = Member(f.erwartet, "geliefert");
    if (geliefert.art == Wert::Art::Null) {
      EXPECT_FALSE(a.Ok) << f.name;
    } else {
      ASSERT_TRUE(a.Ok) << f.name;
      EXPECT_EQ(a.Name(), geliefert.text) << f.name;
    }
  }
}

TEST(LiesAnfrage, Grenzen) {
  struct Fall {
    const char* name;
    std::vector<std::uint8_t> nutzlast;
    bool ok;
    std::string erwartet;
  };
  const std::u16string u255(255, u'a'), u256(256, u'a');
  auto ohneEnde = [](std::vector<std::uint8_t> b, std::size_t weg) {
    b.resize(b.size() - weg);
    return b;
  };
  const Fall faelle[] = {
      {"empty", {}, false, ""},
      {"zero unit first", Nutzlast(u"", 1, 20), false, ""},
      {"255 units", Nutzlast(u255, 1), true, std::string(255, 'a')},
      {"256 units", Nutzlast(u256, 1), false, ""},
      {"255 units with further fields", Nutzlast(u255, 28, 100), true, std::string(255, 'a')},
      {"ends after the zero unit", ohneEnde(Nutzlast(u"ab", 1), 4), false, ""},
      {"three bytes of the type", ohneEnde(Nutzlast(u"ab", 1), 1), false, ""},
      {"odd length, name not ended", {'a', 0, 'b'}, false, ""},
      {"type 65535", Nutzlast(u"ab", 65535), true, "ab"},
      {"low bits 1, high bits set", Nutzlast(u"ab", 0x10001), false, ""},
      {"type 0xFFFFFFFF", Nutzlast(u"ab", 0xFFFFFFFF), false, ""},
      {"non-ASCII of three bytes", Nutzlast(u"\u20ac.de", 1), true, "\xe2\x82\xac.de"},
      {"255 units of U+FFFF", Nutzlast(std::u16string(255, u'\uffff'), 1), true, [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "\xef\xbf\xbf";
         return s;
       }()},
      {"255 lone surrogates", Nutzlast(std::u16string(255, u'\xdc00'), 1), true, [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "\xef\xbf\xbd";
         return s;
       }()},
      // The widest names past the limit: decoding them whole would take 768
      // and 766 bytes, more than the buffer holds.
      {"256 units of U+4E00", Nutzlast(std::u16string(256, u'\u4e00'), 1), false, ""},
      {"254 units and a surrogate pair",
       Nutzlast(std::u16string(254, u'\u4e00') + u"\U0001F600", 1), false, ""},
      {"253 units and a surrogate pair",
       Nutzlast(std::u16string(253, u'\u4e00') + u"\U0001F600", 1), true, [] {
         std::string s;
         for (int i = 0; i < 253; ++i) s += "\xe4\xb8\x80";
         return s + "\xf0\x9f\x98\x80";
       }()},
  };
  for (const Fall& f : faelle) {
    const Anfrage a = LiesAnfrage(f.nutzlast);
    EXPECT_EQ(a.Ok, f.ok) << f.name;
    EXPECT_EQ(a.Name(), f.erwartet) << f.name;
    if (!a.Ok) {
      EXPECT_EQ(a.Typ, 0) << f.name;
    }
  }
}

TEST(LiesName, SchreibtNieUeberDieGrenze) {
  // Into a heap block of exactly the declared size, so that a write past it
  // shows under the address sanitizer; the count of bytes written must stay
  // within the bound also for a payload that is refused.
  const std::u16string breit(300, u'\u4e00');
  struct Fall {
    const char* name;
    std::vector<std::uint8_t> nutzlast;
    bool ok;
  };
  const Fall faelle[] = {
      {"255 units of U+4E00", Nutzlast(breit.substr(0, 255), 1), true},
      {"256 units of U+4E00", Nutzlast(breit.substr(0, 256), 1), false},
      {"300 units, no zero unit", Nutzlast(breit, 1), false},
      {"254 units and a surrogate pair", Nutzlast(breit.substr(0, 254) + u"\U0001F600", 1), false},
      {"256 units without a type", [&] {
         auto b = Nutzlast(breit.substr(0, 256), 1);
         b.resize(2 * 256);
         return b;
       }(), false},
  };
  for (const Fall& f : faelle) {
    auto block = std::make_unique<char[]>(kMaxNameBytes);
    const Gelesen g = LiesName(f.nutzlast, std::span<char, kMaxNameBytes>(block.get(), kMaxNameBytes));
    EXPECT_EQ(g.ok, f.ok) << f.name;
    EXPECT_LE(g.geschrieben, kMaxNameBytes) << f.name;
  }
}

TEST(LiesAnfrage, LiestNichtUeberDasEnde) {
  // Every prefix of a valid payload, in a buffer of exactly that size, so
  // that a read past the end shows under the address sanitizer.
  const auto voll = Nutzlast(u"chat.example.com", 1, 3);
  for (std::size_t n = 0; n <= voll.size(); ++n) {
    std::vector<std::uint8_t> teil(voll.begin(), voll.begin() + static_cast<std::ptrdiff_t>(n));
    teil.shrink_to_fit();
    const Anfrage a = LiesAnfrage(teil);
    EXPECT_EQ(a.Ok, n >= voll.size() - 3) << n;
  }
}

TEST(Filtere, KopfUndTyp) {
  const auto nutzlast = Nutzlast(u"Chat.Example.COM.", 1);
  std::array<std::uint8_t, 16> fremd = kDnsClientAnbieter;
  fremd[0] ^= 1;
  struct Fall {
    const char* name;
    std::span<const std::uint8_t, 16> anbieter;
    std::uint16_t ereignis;
    std::span<const std::uint8_t> nutzlast;
    bool geliefert;
  };
  const auto typ = [](std::uint32_t t) { return Nutzlast(u"a.b", t); };
  const auto aaaa = typ(28), txt = typ(16), ptr = typ(12), mx = typ(15), cname = typ(5);
  const Fall faelle[] = {
      {"A", kDnsClientAnbieter, 3006, nutzlast, true},
      {"another provider", fremd, 3006, nutzlast, false},
      {"event 3008", kDnsClientAnbieter, 3008, nutzlast, false},
      {"event 0", kDnsClientAnbieter, 0, nutzlast, false},
      {"no address", kDnsClientAnbieter, 3006, std::span<const std::uint8_t>(), false},
      {"length 0", kDnsClientAnbieter, 3006, std::span<const std::uint8_t>(nutzlast.data(), 0), false},
      {"AAAA", kDnsClientAnbieter, 3006, aaaa, true},
      {"CNAME", kDnsClientAnbieter, 3006, cname, true},
      {"TXT", kDnsClientAnbieter, 3006, txt, false},
      {"PTR", kDnsClientAnbieter, 3006, ptr, false},
      {"MX", kDnsClientAnbieter, 3006, mx, false},
  };
  for (const Fall& f : faelle) {
    const Anfrage a = Filtere(f.anbieter, f.ereignis, f.nutzlast);
    EXPECT_EQ(a.Ok, f.geliefert) << f.name;
    if (!a.Ok) {
      EXPECT_EQ(a.Name(), "") << f.name;
    }
  }
  // Case and the trailing dot are the matcher's business.
  EXPECT_EQ(Filtere(kDnsClientAnbieter, 3006, nutzlast).Name(), "Chat.Example.COM.");
}

TEST(Anfrage, KopieBehaeltDenNamen) {
  Anfrage kopie;
  {
    const Anfrage a = LiesAnfrage(Nutzlast(u"kopie.example", 1));
    kopie = a;
  }
  EXPECT_EQ(kopie.Name(), "kopie.example");
}

}  // namespace
}  // namespace trovik::erfassung
