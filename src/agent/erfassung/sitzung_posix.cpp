// The capture of the Linux build: DNS packets read with libpcap (pcap.h).
#include "agent/erfassung/pcap.h"
#include "agent/erfassung/sitzung.h"

namespace trovik::erfassung {

std::shared_ptr<Erfassung> Neu() { return std::make_shared<Pcap>(); }

}  // namespace trovik::erfassung
