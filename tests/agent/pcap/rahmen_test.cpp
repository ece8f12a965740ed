// Captured frames read down to the names of the queries they carry: which
// frames are the machine's own queries, and every way a frame is dropped.
#include "agent/erfassung/rahmen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/pcap/bau.h"

namespace trovik::erfassung {
namespace {

using namespace trovik::test::bau;

std::vector<std::string> Namen(int art, const Bytes& rahmen) {
  std::vector<std::string> namen;
  const std::size_t n = LiesAnfragen(art, rahmen, [&](std::string_view name) { namen.emplace_back(name); });
  EXPECT_EQ(n, namen.size());
  return namen;
}

struct Fall {
  const char* was;
  int art;
  Bytes rahmen;
  std::vector<std::string> namen;
};

const Bytes kA = Anfrage("chatgpt.com", 1);

Bytes LoV4(const Bytes& l4, const V4& v = {}) { return Sll(kAnUns, kLoopback, kIPv4, IPv4(kUdp, l4, v)); }
Bytes LoUdp(const Bytes& dns, std::uint16_t ziel = 53) { return LoV4(Udp(dns, ziel)); }

Bytes MitUdpLaenge(Bytes udp, std::uint16_t laenge) {
  udp[4] = static_cast<std::uint8_t>(laenge >> 8);
  udp[5] = static_cast<std::uint8_t>(laenge);
  return udp;
}

// An IPv6 options or routing header of (worte + 1) * 8 bytes before `rest`.
Bytes Erweiterung(std::uint8_t naechster, std::uint8_t worte, const Bytes& rest) {
  Bytes b = {naechster, worte};
  b.resize((worte + 1u) * 8u, 0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// An IPv6 fragment header: `feld` holds the offset (in 8-byte units, shifted
// left by 3) and the more-fragments bit 0x0001.
Bytes Fragment(std::uint8_t naechster, std::uint16_t feld, const Bytes& rest) {
  Bytes b = {naechster, 0, static_cast<std::uint8_t>(feld >> 8), static_cast<std::uint8_t>(feld & 0xFF),
             0, 0, 0, 1};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// An authentication header of 24 bytes (length field 4: (4 + 2) * 4).
Bytes Ah(std::uint8_t naechster, const Bytes& rest) {
  Bytes b = {naechster, 4};
  b.resize(24, 0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes MitTcpKopf(Bytes tcp, std::uint8_t worte) {
  tcp[12] = static_cast<std::uint8_t>(worte << 4);
  return tcp;
}

Bytes MitVersion(Bytes paket, std::uint8_t version) {
  paket[0] = static_cast<std::uint8_t>((version << 4) | (paket[0] & 0x0F));
  return paket;
}

std::vector<Fall> Faelle() {
  const Bytes b = Anfrage("claude.ai", 28);
  Bytes gepolstert = LoUdp(kA);
  gepolstert.insert(gepolstert.end(), {0xAA, 0xBB, 0xCC, 0xDD});  // link-layer padding
  const Bytes v6 = IPv6(kUdp, Udp(kA));
  Bytes zuLang = Erweiterung(kUdp, 0, Udp(kA));
  zuLang[1] = 200;  // says 1,608 bytes
  return {
      // Which frames are the machine's own queries.
      {"loopback, received", kLinuxSll, LoUdp(kA), {"chatgpt.com"}},
      {"loopback, the outgoing copy", kLinuxSll, Sll(kAusgehend, kLoopback, kIPv4, IPv4(kUdp, Udp(kA))), {}},
      {"Ethernet, outgoing", kLinuxSll, Sll(kAusgehend, kEthernet, kIPv4, IPv4(kUdp, Udp(kA))), {"chatgpt.com"}},
      {"Ethernet, a query to this machine", kLinuxSll, Sll(kAnUns, kEthernet, kIPv4, IPv4(kUdp, Udp(kA))), {}},
      {"Ethernet, broadcast", kLinuxSll, Sll(1, kEthernet, kIPv4, IPv4(kUdp, Udp(kA))), {}},
      {"version 2, loopback", kLinuxSll2, Sll2(kAnUns, kLoopback, kIPv4, IPv4(kUdp, Udp(kA))), {"chatgpt.com"}},
      {"version 2, Ethernet, outgoing", kLinuxSll2, Sll2(kAusgehend, kEthernet, kIPv6, v6), {"chatgpt.com"}},
      {"version 2, Ethernet, received", kLinuxSll2, Sll2(kAnUns, kEthernet, kIPv6, v6), {}},
      {"another link layer", 1, LoUdp(kA), {}},

      // Network and transport layers.
      {"IPv6 over UDP", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, v6), {"chatgpt.com"}},
      {"TCP, two messages", kLinuxSll, Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, Tcp(Strom({kA, b})))),
       {"chatgpt.com", "claude.ai"}},
      {"TCP over IPv6", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(kTcp, Tcp(Strom({b})))), {"claude.ai"}},
      {"TCP without payload", kLinuxSll, Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, Tcp({}))), {}},
      {"TCP header longer than the segment", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, MitTcpKopf(Tcp({1, 2}), 15))), {}},
      {"TCP header shorter than 20 bytes", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, MitTcpKopf(Tcp(Strom({kA})), 4))), {}},
      {"TCP to port 853", kLinuxSll, Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, Tcp(Strom({kA}), 853))), {}},
      {"UDP to port 5353", kLinuxSll, LoUdp(kA, 5353), {}},
      {"UDP from port 53 (an answer's way)", kLinuxSll, LoV4(Udp(kA, 40000, 53)), {}},
      {"UDP length past the packet", kLinuxSll, LoV4(MitUdpLaenge(Udp(kA), static_cast<std::uint16_t>(8 + kA.size() + 1))), {}},
      {"UDP length below its header", kLinuxSll, LoV4(MitUdpLaenge(Udp(kA), 7)), {}},
      {"UDP length cuts the question", kLinuxSll, LoV4(MitUdpLaenge(Udp(kA), static_cast<std::uint16_t>(8 + kA.size() - 1))), {}},
      {"padding after the IPv4 packet", kLinuxSll, gepolstert, {"chatgpt.com"}},
      {"IPv4 options", kLinuxSll, LoV4(Udp(kA), {.kopfWorte = 6}), {"chatgpt.com"}},
      {"IPv4 header below 20 bytes", kLinuxSll, LoV4(Udp(kA), {.kopfWorte = 4}), {}},
      {"IPv4 total length past the frame", kLinuxSll, LoV4(Udp(kA), {.laengeDazu = 1}), {}},
      {"IPv4 first fragment", kLinuxSll, LoV4(Udp(kA), {.fragment = 0x2000}), {}},
      {"IPv4 later fragment", kLinuxSll, LoV4(Udp(kA), {.fragment = 0x0010}), {}},
      {"IPv4 header with version 6", kLinuxSll, Sll(kAnUns, kLoopback, kIPv4, MitVersion(IPv4(kUdp, Udp(kA)), 6)), {}},
      {"IPv6 payload length past the frame", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(kUdp, Udp(kA), 1)), {}},
      {"IPv6 fragment header", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(44, Udp(kA))), {}},
      {"IPv6 hop-by-hop, routing and destination options", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv6, IPv6(0, Erweiterung(43, 0, Erweiterung(60, 1, Erweiterung(kUdp, 0, Udp(kA)))))),
       {"chatgpt.com"}},
      {"IPv6 authentication header", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(51, Ah(kTcp, Tcp(Strom({b}))))),
       {"claude.ai"}},
      {"IPv6 fragment that is the whole packet", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv6, IPv6(44, Fragment(kUdp, 0, Udp(kA)))), {"chatgpt.com"}},
      {"IPv6 first of more fragments", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv6, IPv6(44, Fragment(kUdp, 0x0001, Udp(kA)))), {}},
      {"IPv6 later fragment", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(44, Fragment(kUdp, 0x0100, Udp(kA)))), {}},
      {"IPv6 options header longer than the payload", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv6, IPv6(0, zuLang)), {}},
      {"IPv6 encrypted payload (ESP)", kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(50, Udp(kA))), {}},
      {"ARP", kLinuxSll, Sll(kAnUns, kLoopback, 0x0806, IPv4(kUdp, Udp(kA))), {}},

      // What the query says.
      {"TXT", kLinuxSll, LoUdp(Anfrage("chatgpt.com", 16)), {}},
      {"PTR", kLinuxSll, LoUdp(Anfrage("1.0.0.127.in-addr.arpa", 12)), {}},
      {"MX", kLinuxSll, LoUdp(Anfrage("chatgpt.com", 15)), {}},
      {"CNAME, SVCB, HTTPS and AAAA count", kLinuxSll,
       Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, Tcp(Strom({Anfrage("a.example", 5), Anfrage("b.example", 64),
                                                           Anfrage("c.example", 65), Anfrage("d.example", 28)})))),
       {"a.example", "b.example", "c.example", "d.example"}},
      {"an answer to port 53", kLinuxSll, LoUdp(Anfrage("chatgpt.com", 1, 1, {.flags = 0x8180})), {}},
      {"names keep their case", kLinuxSll, LoUdp(Anfrage("Chat.OpenAI.com", 1)), {"Chat.OpenAI.com"}},
  };
}

TEST(Rahmen, Tabelle) {
  for (const auto& f : Faelle()) {
    SCOPED_TRACE(f.was);
    EXPECT_EQ(Namen(f.art, f.rahmen), f.namen);
  }
}

// A frame cut anywhere (as a short capture would) delivers nothing: every
// length field is checked against the bytes that are there.
TEST(Rahmen, JederAbgeschnitteneRahmen) {
  const std::vector<std::pair<int, Bytes>> rahmen = {
      {kLinuxSll, LoUdp(kA)},
      {kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(kUdp, Udp(kA)))},
      {kLinuxSll, Sll(kAnUns, kLoopback, kIPv4, IPv4(kTcp, Tcp(Strom({kA}))))},
      {kLinuxSll2, Sll2(kAusgehend, kEthernet, kIPv6, IPv6(kTcp, Tcp(Strom({kA}))))},
      {kLinuxSll, Sll(kAnUns, kLoopback, kIPv6, IPv6(0, Erweiterung(44, 1, Fragment(kUdp, 0, Udp(kA)))))},
  };
  for (const auto& [art, ganz] : rahmen) {
    ASSERT_EQ(Namen(art, ganz).size(), 1U);
    for (std::size_t n = 0; n < ganz.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(Namen(art, Bytes(ganz.begin(), ganz.begin() + static_cast<std::ptrdiff_t>(n))).empty());
    }
  }
}

}  // namespace
}  // namespace trovik::erfassung
