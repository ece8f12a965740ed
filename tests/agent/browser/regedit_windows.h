// Test helpers under Wine: plant and remove registry content with the
// prefix's regedit, as an administrator's .reg file would.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "agent/programme/breit.h"

namespace trovik::browser {

// Imports a "Windows Registry Editor Version 5.00" file (UTF-16 with BOM)
// with the prefix's regedit, and waits for it.
inline void Regedit(const std::wstring& inhalt) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring datei = std::wstring(temp) + L"trovik-haltung.reg";
  {
    std::ofstream f(programme::Schmal(datei), std::ios::binary);
    const std::wstring text = L"\xFEFF" L"Windows Registry Editor Version 5.00\r\n\r\n" + inhalt;
    f.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
    ASSERT_TRUE(f.good());
  }
  wchar_t windows[MAX_PATH];
  ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  std::wstring befehl = L"\"" + std::wstring(windows) + L"\\regedit.exe\" /s \"" + datei + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, befehl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DeleteFileW(datei.c_str());
}

// Whether a key below HKEY_LOCAL_MACHINE exists (64-bit view).
inline bool Gibt(const wchar_t* schluessel) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, schluessel, 0, KEY_READ | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(k);
  return true;
}

}  // namespace trovik::browser
