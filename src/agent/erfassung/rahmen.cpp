#include "agent/erfassung/rahmen.h"

#include "agent/dnsmsg/dnsmsg.h"
#include "agent/dnsmsg/paket.h"

namespace trovik::erfassung {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint16_t Be16(Bytes b, std::size_t pos) {
  return static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
}

// Values of the cooked header (linux/if_packet.h, linux/if_arp.h,
// linux/if_ether.h).
constexpr std::uint16_t kAnUns = 0;        // PACKET_HOST
constexpr std::uint16_t kAusgehend = 4;    // PACKET_OUTGOING
constexpr std::uint16_t kLoopback = 772;   // ARPHRD_LOOPBACK
constexpr std::uint16_t kIPv4 = 0x0800;
constexpr std::uint16_t kIPv6 = 0x86DD;
constexpr std::uint8_t kTCP = 6;
constexpr std::uint8_t kUDP = 17;
// IPv6 extension headers.
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kAH = 51;
constexpr std::uint8_t kZieloptionen = 60;

constexpr std::size_t kSll1Kopf = 16;
constexpr std::size_t kSll2Kopf = 20;
constexpr std::size_t kIPv4Kopf = 20;
constexpr std::size_t kIPv6Kopf = 40;
constexpr std::size_t kUDPKopf = 8;
constexpr std::size_t kTCPKopf = 20;

struct Schicht {
  bool ok = false;
  std::uint16_t protokoll = 0;  // the next layer's type or protocol number
  Bytes rest;
};

// The network layer of a frame that this machine sent.
Schicht Verbindung(int art, Bytes r) {
  std::uint16_t pakettyp = 0;
  std::uint16_t geraet = 0;
  Schicht s;
  if (art == kLinuxSll) {
    if (r.size() < kSll1Kopf) return s;
    pakettyp = Be16(r, 0);
    geraet = Be16(r, 2);
    s.protokoll = Be16(r, 14);
    s.rest = r.subspan(kSll1Kopf);
  } else if (art == kLinuxSll2) {
    if (r.size() < kSll2Kopf) return s;
    s.protokoll = Be16(r, 0);
    geraet = Be16(r, 8);
    pakettyp = r[10];
    s.rest = r.subspan(kSll2Kopf);
  } else {
    return s;
  }
  s.ok = geraet == kLoopback ? pakettyp == kAnUns : pakettyp == kAusgehend;
  return s;
}

// The transport layer of an IP packet (IPv4 or IPv6 by `protokoll`).
Schicht Netz(std::uint16_t protokoll, Bytes p) {
  Schicht s;
  if (protokoll == kIPv4) {
    if (p.size() < kIPv4Kopf || (p[0] >> 4) != 4) return s;
    const std::size_t kopf = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    const std::size_t gesamt = Be16(p, 2);
    if (kopf < kIPv4Kopf || gesamt < kopf || gesamt > p.size()) return s;
    // More fragments, or a fragment offset: never a whole query.
    if ((Be16(p, 6) & 0x3FFF) != 0) return s;
    s.protokoll = p[9];
    s.rest = p.subspan(kopf, gesamt - kopf);
  } else if (protokoll == kIPv6) {
    if (p.size() < kIPv6Kopf || (p[0] >> 4) != 6) return s;
    const std::size_t nutzlast = Be16(p, 4);
    if (nutzlast > p.size() - kIPv6Kopf) return s;
    s.protokoll = p[6];
    s.rest = p.subspan(kIPv6Kopf, nutzlast);
    // Extension headers before the transport layer: options and routing
    // headers are stepped over; a fragment header is a whole query only when
    // it is the first and last fragment at once; anything else (ESP, no next
    // header) is not read. Each header is 8 bytes or more, so the walk ends.
    for (;;) {
      const std::uint16_t art = s.protokoll;
      std::size_t laenge = 0;
      if (art == kHopByHop || art == kRouting || art == kZieloptionen) {
        if (s.rest.size() < 8) return s;
        laenge = (static_cast<std::size_t>(s.rest[1]) + 1) * 8;
      } else if (art == kFragment) {
        if (s.rest.size() < 8 || (Be16(s.rest, 2) & 0xFFF9) != 0) return s;
        laenge = 8;
      } else if (art == kAH) {
        if (s.rest.size() < 8) return s;
        laenge = (static_cast<std::size_t>(s.rest[1]) + 2) * 4;
      } else {
        break;
      }
      if (laenge > s.rest.size()) return s;
      s.protokoll = s.rest[0];
      s.rest = s.rest.subspan(laenge);
    }
  } else {
    return s;
  }
  s.ok = true;
  return s;
}

}  // namespace

DnsDaten LiesRahmen(int art, std::span<const std::uint8_t> rahmen) {
  DnsDaten d;
  const Schicht v = Verbindung(art, rahmen);
  if (!v.ok) return d;
  const Schicht n = Netz(v.protokoll, v.rest);
  if (!n.ok) return d;
  const Bytes t = n.rest;
  if (n.protokoll == kUDP) {
    if (t.size() < kUDPKopf || Be16(t, 2) != kDnsPort) return d;
    const std::size_t laenge = Be16(t, 4);
    if (laenge < kUDPKopf || laenge > t.size()) return d;
    d.Weg = Transport::Udp;
    d.Daten = t.subspan(kUDPKopf, laenge - kUDPKopf);
  } else if (n.protokoll == kTCP) {
    if (t.size() < kTCPKopf || Be16(t, 2) != kDnsPort) return d;
    const std::size_t kopf = static_cast<std::size_t>(t[12] >> 4) * 4;
    if (kopf < kTCPKopf || kopf > t.size()) return d;
    d.Weg = Transport::Tcp;
    d.Daten = t.subspan(kopf);
  } else {
    return d;
  }
  d.Ok = !d.Daten.empty();
  return d;
}

std::size_t LiesAnfragen(int art, std::span<const std::uint8_t> rahmen,
                         const std::function<void(std::string_view name)>& anfrage) {
  const DnsDaten d = LiesRahmen(art, rahmen);
  if (!d.Ok) return 0;
  std::size_t geliefert = 0;
  auto weiter = [&](const dnsmsg::Frage& f) {
    if (!dnsmsg::Gezaehlt(f.Typ)) return;
    anfrage(f.Name());
    ++geliefert;
  };
  if (d.Weg == Transport::Udp) {
    const dnsmsg::Frage f = dnsmsg::LiesFrage(d.Daten);
    if (f.Ok) weiter(f);
  } else {
    dnsmsg::LiesStrom(d.Daten, weiter);
  }
  return geliefert;
}

}  // namespace trovik::erfassung
