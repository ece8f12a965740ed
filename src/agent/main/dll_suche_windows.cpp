#include <windows.h>

#include <initializer_list>

#include "agent/main/dll_suche.h"

namespace trovik::befehle {

void BeschraenkeDllSuche() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // What WinHTTP needs for TLS, and which is not among Windows' known DLLs,
  // is taken from the system folder now; later loads by name then find
  // these, however the system DLLs ask for them.
  for (const wchar_t* name : {L"crypt32.dll", L"secur32.dll", L"bcrypt.dll"}) {
    LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

}  // namespace trovik::befehle
