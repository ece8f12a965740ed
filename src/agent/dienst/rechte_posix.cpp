// The Linux stand-in of the elevation test: the effective user is root.
#include <unistd.h>

#include "agent/dienst/dienst.h"

namespace trovik::dienst {

bool IstAdmin() { return geteuid() == 0; }

}  // namespace trovik::dienst
