// rueckruf with event records built here, as the trace consumer would hand
// them over.
#include <windows.h>
// After windows.h:
#include <evntcons.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "agent/erfassung/etw.h"
#include "agent/erfassung/etwdaten.h"
#include "hilfe/vektoren.h"
#include "nutzlast.h"

namespace trovik::erfassung {
namespace {

using test::AusHex;
using test::Nutzlast;
using trovik::test::Member;

// A record with the values rueckruf reads and noise in the fields it must
// not need.
EVENT_RECORD Ereignis(const std::array<std::uint8_t, 16>& anbieter, USHORT id,
                      std::vector<std::uint8_t>& nutzlast) {
  EVENT_RECORD r;
  std::memset(&r, 0x5A, sizeof r);
  std::memcpy(&r.EventHeader.ProviderId, anbieter.data(), 16);
  r.EventHeader.EventDescriptor.Id = id;
  r.UserDataLength = static_cast<USHORT>(nutzlast.size());
  r.UserData = nutzlast.empty() ? nullptr : nutzlast.data();
  r.ExtendedDataCount = 0;
  r.ExtendedData = nullptr;
  return r;
}

// Installs a callback that records the names for the life of the object.
class Aufnahme {
 public:
  Aufnahme()
      : rueckruf_([this](std::string_view name) {
          namen.emplace_back(name);
          faden.push_back(std::this_thread::get_id());
        }) {
    SetzeAnfrageRueckruf(&rueckruf_);
  }
  ~Aufnahme() { SetzeAnfrageRueckruf(nullptr); }
  Aufnahme(const Aufnahme&) = delete;
  Aufnahme& operator=(const Aufnahme&) = delete;

  std::vector<std::string> namen;
  std::vector<std::thread::id> faden;

 private:
  AnfrageRueckruf rueckruf_;
};

TEST(Rueckruf, NachVektoren) {
  Aufnahme aufnahme;
  for (const auto& f : trovik::test::LadeFaelle("utf16.json", "rueckruf")) {
    const auto guid = AusHex(Member(f.eingabe, "provider_hex").text);
    ASSERT_EQ(guid.size(), 16u);
    std::array<std::uint8_t, 16> anbieter;
    std::copy(guid.begin(), guid.end(), anbieter.begin());
    auto nutzlast = AusHex(Member(f.eingabe, "payload_hex").text);
    EVENT_RECORD r = Ereignis(
        anbieter, static_cast<USHORT>(std::stoi(Member(f.eingabe, "event_id").text)), nutzlast);
    aufnahme.namen.clear();
    rueckruf(&r);
    const json::Wert& geliefert = Member(f.erwartet, "geliefert");
    if (geliefert.art == json::Wert::Art::Null) {
      EXPECT_TRUE(aufnahme.namen.empty()) << f.name;
    } else {
      EXPECT_EQ(aufnahme.namen, std::vector<std::string>{geliefert.text}) << f.name;
    }
  }
}

TEST(Rueckruf, GeliefertAufDemEigenenFaden) {
  Aufnahme aufnahme;
  auto nutzlast = Nutzlast(u"Chat.Example.COM.", 28, 40);
  EVENT_RECORD r = Ereignis(kDnsClientAnbieter, 3006, nutzlast);
  rueckruf(&r);
  // Synchronous: the name is there when rueckruf returns, and came on this thread.
  ASSERT_EQ(aufnahme.namen, std::vector<std::string>{"Chat.Example.COM."});
  EXPECT_EQ(aufnahme.faden.front(), std::this_thread::get_id());
}

TEST(Rueckruf, VerworfeneEreignisse) {
  Aufnahme aufnahme;
  rueckruf(nullptr);
  auto gut = Nutzlast(u"a.example", 1);
  // UserData without length, and length without UserData.
  EVENT_RECORD ohneLaenge = Ereignis(kDnsClientAnbieter, 3006, gut);
  ohneLaenge.UserDataLength = 0;
  rueckruf(&ohneLaenge);
  EVENT_RECORD ohneDaten = Ereignis(kDnsClientAnbieter, 3006, gut);
  ohneDaten.UserData = nullptr;
  rueckruf(&ohneDaten);
  // UserDataLength counts: a payload cut before the type is refused even
  // though the buffer behind it holds more.
  EVENT_RECORD kurz = Ereignis(kDnsClientAnbieter, 3006, gut);
  kurz.UserDataLength = static_cast<USHORT>(gut.size() - 1);
  rueckruf(&kurz);
  auto txt = Nutzlast(u"a.example", 16);
  EVENT_RECORD t = Ereignis(kDnsClientAnbieter, 3006, txt);
  rueckruf(&t);
  EXPECT_TRUE(aufnahme.namen.empty());
}

TEST(Rueckruf, LeererSlot) {
  SetzeAnfrageRueckruf(nullptr);
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
  auto nutzlast = Nutzlast(u"a.example", 1);
  EVENT_RECORD r = Ereignis(kDnsClientAnbieter, 3006, nutzlast);
  rueckruf(&r);  // dropped, nothing else happens
  // An installed but empty std::function is treated like an empty slot.
  const AnfrageRueckruf leer;
  SetzeAnfrageRueckruf(&leer);
  rueckruf(&r);
  SetzeAnfrageRueckruf(nullptr);
  {
    Aufnahme aufnahme;
    EXPECT_NE(AnfrageRueckrufJetzt(), nullptr);
    rueckruf(&r);
    EXPECT_EQ(aufnahme.namen.size(), 1u);
  }
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
}

}  // namespace
}  // namespace trovik::erfassung
