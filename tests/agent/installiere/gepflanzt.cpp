// A DLL planted beside trovik.exe under the name of a DLL the program (or a
// system DLL it uses) loads. When it is ever loaded it notes its own file
// name in the file named by TROVIK_GEPFLANZT, so the test can tell.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE modul, DWORD grund, LPVOID) {
  if (grund != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t ziel[MAX_PATH];
  wchar_t name[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"TROVIK_GEPFLANZT", ziel, MAX_PATH);
  const DWORD m = GetModuleFileNameW(modul, name, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || m == 0) return TRUE;
  HANDLE h = CreateFileW(ziel, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return TRUE;
  char zeile[MAX_PATH * 3];
  const int laenge = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(m), zeile,
                                         static_cast<int>(sizeof zeile) - 1, nullptr, nullptr);
  if (laenge > 0) {
    zeile[laenge] = '\n';
    DWORD geschrieben = 0;
    WriteFile(h, zeile, static_cast<DWORD>(laenge + 1), &geschrieben, nullptr);
  }
  CloseHandle(h);
  return TRUE;
}
