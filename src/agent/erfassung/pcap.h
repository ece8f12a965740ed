// The DNS capture of the Linux build: the machine's outgoing DNS queries
// read off the wire with libpcap. Linux only.
//
// Lauf opens the "any" device (every interface, loopback included) with the
// filter "udp dst port 53 or tcp dst port 53", reports ready, and then reads
// the frames on its own thread (the one that called Lauf): each frame goes
// through LiesAnfragen (rahmen.h), and each query of a counted type reaches
// the query callback with its name, as the Windows capture delivers it.
// Queries the machine answers from a cache, or sends over encrypted DNS,
// never appear on the wire and are not seen.
//
// Opening the device needs root or the capability CAP_NET_RAW; without it
// Lauf fails at once with "DNS-Pakete mitlesen: keine Berechtigung (root
// oder CAP_NET_RAW nötig)", and the agent tries again on its schedule. A
// cancellation wakes the reading thread at once (an eventfd beside the
// capture's descriptor); Lauf then closes the capture and returns success.
#pragma once

#include <string>

#include "agent/erfassung/erfassung.h"
#include "agent/erfassung/verluste.h"

namespace trovik::erfassung {

class Pcap final : public Erfassung {
 public:
  // "DNS-Pakete (libpcap)".
  std::string Art() const override;
  Ergebnis<void> Lauf(const Kontext& kontext, const Bereit& bereit,
                      const AnfrageRueckruf& anfrage) override;
  // Frames the kernel dropped because its buffer was full, and the
  // interfaces' own drops (pcap_stats: ps_drop, ps_ifdrop), read by the
  // reading thread about once a second and when the capture ends.
  Verlust Verloren() override { return verluste_.Summe(); }

 private:
  Verluste verluste_;
};

}  // namespace trovik::erfassung
