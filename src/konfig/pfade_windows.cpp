// Windows: the data folder below ProgramData, the program below the 64-bit
// program-files folder, and reading files by their UTF-16 names.

#include <windows.h>

#include <string>

#include "konfig/intern.h"
#include "konfig/konfig.h"

namespace trovik::konfig {

namespace {

std::wstring breit(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring aus(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), aus.data(), n);
  return aus;
}

std::string schmal(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string aus(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), aus.data(), n, nullptr,
                      nullptr);
  return aus;
}

// The variable's value, or "" when it is unset or empty.
std::string umgebung(const wchar_t* name) {
  std::wstring wert(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, wert.data(), static_cast<DWORD>(wert.size()));
    if (n == 0) return {};
    if (n < wert.size()) {
      wert.resize(n);
      return schmal(wert);
    }
    wert.resize(n);
  }
}

std::string systemtext(DWORD nummer) {
  wchar_t* puffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, nummer, 0, reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && puffer != nullptr) text.assign(puffer, n);
  if (puffer != nullptr) LocalFree(puffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "Systemfehler " + std::to_string(nummer);
  return schmal(text);
}

}  // namespace

std::string Verbinde(std::initializer_list<std::string_view> teile) { return VerbindeWindows(teile); }

std::string Datenordner() { return WindowsDatenordner(umgebung(L"ProgramData")); }

std::string Programmpfad() {
  return WindowsProgrammpfad(umgebung(L"ProgramW6432"), umgebung(L"ProgramFiles"));
}

Ergebnis<std::string> LiesDatei(const std::string& pfad) {
  auto fehler = [&](DWORD nummer) { return Fehlschlag(pfad + " lesen: " + systemtext(nummer)); };
  HANDLE h = CreateFileW(breit(pfad).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fehler(GetLastError());
  std::string inhalt;
  char puffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, puffer, sizeof puffer, &n, nullptr)) {
      const DWORD nummer = GetLastError();
      CloseHandle(h);
      return fehler(nummer);
    }
    if (n == 0) break;
    inhalt.append(puffer, n);
  }
  CloseHandle(h);
  return inhalt;
}

}  // namespace trovik::konfig
