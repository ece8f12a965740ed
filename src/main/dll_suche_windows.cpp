#include <windows.h>

#include "main/dll_suche.h"

namespace trovik::befehle {

void BeschraenkeDllSuche() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace trovik::befehle
