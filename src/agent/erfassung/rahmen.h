// A frame captured on Linux's "any" device, read down to the DNS queries it
// carries, without the platform. The packet capture (pcap.h) hands every
// frame its filter lets through to LiesAnfragen.
//
// A frame is kept when this machine sent it to port 53 over UDP or TCP:
// - link layer: the Linux cooked header, version 1 (16 bytes) or 2 (20
//   bytes). On the loopback device a packet is seen once, as received (the
//   capture drops the copy on the way out); on every other device only
//   packets on their way out are the machine's own. So a frame on loopback
//   counts when its packet type is "to us", elsewhere when it is "outgoing",
//   and each query is seen exactly once either way;
// - IPv4 without fragmentation (a fragment never holds a whole query), or
//   IPv6 whose next header is UDP or TCP; the lengths of the IP header must
//   fit the captured bytes, and bytes past the IP length (padding) are cut;
// - UDP to port 53 whose length fits: its payload is one DNS message;
//   TCP to port 53: its payload holds length-prefixed DNS messages
//   (dnsmsg::LiesStrom). Checksums are not verified.
// Anything that does not fit is dropped without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace trovik::erfassung {

// Link-layer types of the "any" device (DLT_LINUX_SLL, DLT_LINUX_SLL2).
inline constexpr int kLinuxSll = 113;
inline constexpr int kLinuxSll2 = 276;

inline constexpr std::uint16_t kDnsPort = 53;

enum class Transport { Udp, Tcp };

// The DNS bytes of one frame. When Ok, `daten` lies inside the frame.
struct DnsDaten {
  bool Ok = false;
  Transport Weg = Transport::Udp;
  std::span<const std::uint8_t> Daten;
};

// The DNS bytes of a frame of link-layer type `art` that this machine sent
// to port 53, or not Ok.
DnsDaten LiesRahmen(int art, std::span<const std::uint8_t> rahmen);

// Every query of a counted type (dnsmsg::Gezaehlt) in the frame, in order,
// to `anfrage`. Returns how many names it delivered.
std::size_t LiesAnfragen(int art, std::span<const std::uint8_t> rahmen,
                         const std::function<void(std::string_view name)>& anfrage);

}  // namespace trovik::erfassung
