#include <windows.h>

#include <string>

#include "dienst/breit.h"

namespace trovik::dienst {

Fehler Systemfehler(std::uint32_t code) {
  wchar_t* puffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&puffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && puffer != nullptr) text.assign(puffer, n);
  if (puffer != nullptr) LocalFree(puffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return Fehler("Systemfehler " + std::to_string(code));
  return Fehler(Schmal(text));
}

}  // namespace trovik::dienst
