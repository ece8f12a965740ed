#include "agent/main/dll_suche.h"

namespace trovik::befehle {

// Shared libraries of the Linux build come from the system's paths only;
// the program's folder is not searched.
void BeschraenkeDllSuche() {}

}  // namespace trovik::befehle
