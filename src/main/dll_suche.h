// trovik.exe is run elevated, often from a downloads folder where anyone
// can drop a file. So that no DLL is ever taken from the program's own
// folder (or the working folder, or PATH), the entry point restricts the
// search for DLLs to the system folder before it does anything else. DLLs
// that are not among Windows' known DLLs are loaded explicitly from the
// system folder by the modules that use them (WinHTTP in melder).
#pragma once

namespace trovik::befehle {

// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), which
// also governs the DLLs that system DLLs load later. Linux: nothing.
void BeschraenkeDllSuche();

}  // namespace trovik::befehle
