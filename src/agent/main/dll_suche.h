// trovik.exe is run elevated, often from a downloads folder where anyone
// can drop a file. So that no DLL is ever taken from the program's own
// folder (or the working folder, or PATH), the entry point restricts the
// search for DLLs to the system folder before it does anything else. DLLs
// that are not among Windows' known DLLs are loaded explicitly from the
// system folder by the modules that use them (WinHTTP in melder).
#pragma once

namespace trovik::befehle {

// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), and the
// DLLs of WinHTTP's TLS that are not known DLLs (crypt32, secur32, bcrypt)
// loaded from the system folder at once, so that a system DLL asking for
// one by name later gets that one (Wine's loader, for one, would otherwise
// look beside the program). Linux: nothing.
void BeschraenkeDllSuche();

}  // namespace trovik::befehle
