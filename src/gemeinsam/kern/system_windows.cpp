#include "gemeinsam/kern/system_windows.h"

#include <windows.h>

#include "gemeinsam/kern/breit.h"

namespace trovik {

std::string Systemtext(std::uint32_t code, void* modul) {
  const DWORD quelle = modul != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* puffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | quelle, modul,
                     code, 0, reinterpret_cast<LPWSTR>(&puffer), 0, nullptr);
  std::wstring_view text;
  if (n > 0 && puffer != nullptr) text = std::wstring_view(puffer, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string aus = text::Schmal(text);
  if (puffer != nullptr) LocalFree(puffer);
  return aus;
}

Fehler Systemfehler(std::uint32_t code) {
  std::string text = Systemtext(code);
  if (text.empty()) return Fehler("Systemfehler " + std::to_string(code));
  return Fehler(std::move(text));
}

std::expected<std::string, std::uint32_t> LiesGanzeDatei(const std::string& pfad) {
  HANDLE h = CreateFileW(text::Breit(pfad).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  std::string inhalt;
  char puffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, puffer, sizeof puffer, &n, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      return std::unexpected(code);
    }
    if (n == 0) break;
    inhalt.append(puffer, n);
  }
  CloseHandle(h);
  return inhalt;
}

}  // namespace trovik
