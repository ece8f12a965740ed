#include "agent/dnsmsg/dnsmsg.h"

namespace trovik::dnsmsg {

bool Gezaehlt(std::uint16_t typ) {
  switch (typ) {
    case TypA:
    case TypCNAME:
    case TypAAAA:
    case TypSVCB:
    case TypHTTPS:
      return true;
    default:
      return false;
  }
}

}  // namespace trovik::dnsmsg
