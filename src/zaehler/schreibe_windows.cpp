// SchreibePrivat on Windows: CreateFileW, WriteFile, FlushFileBuffers,
// CloseHandle and MoveFileExW with MOVEFILE_REPLACE_EXISTING, so the rename
// also replaces a file that exists. The flush comes before the rename, so
// that a power loss cannot leave an empty or torn file in the old one's place. The file gets no security descriptor of its own: it
// inherits the access list of the data folder.
#include <windows.h>

#include <string>

#include "zaehler/zaehler.h"

namespace trovik::zaehler {
namespace {

std::wstring Breit(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Schmal(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// "vorgang: the system's message for `code`".
Fehler Systemfehler(std::string_view vorgang, DWORD code) {
  wchar_t* puffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
  std::string text;
  if (n > 0 && puffer != nullptr) {
    std::wstring_view w(puffer, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    text = Schmal(w);
  }
  if (puffer != nullptr) LocalFree(puffer);
  if (text.empty()) text = "Systemfehler " + std::to_string(code);
  return Fehler(std::string(vorgang) + ": " + text);
}

}  // namespace

Ergebnis<void> SchreibePrivat(const std::string& pfad, std::string_view bytes) {
  const std::string temp = pfad + ".tmp";
  const std::wstring tempW = Breit(temp);
  const std::wstring pfadW = Breit(pfad);

  HANDLE h = CreateFileW(tempW.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fehlschlag(Systemfehler("anlegen " + temp, GetLastError()));

  std::size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    const std::size_t rest = bytes.size() - geschrieben;
    const DWORD stueck = rest > 0x40000000 ? 0x40000000 : static_cast<DWORD>(rest);
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + geschrieben, stueck, &n, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      return Fehlschlag(Systemfehler("schreiben " + temp, code));
    }
    geschrieben += n;
  }
  if (!FlushFileBuffers(h)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return Fehlschlag(Systemfehler("auf Platte schreiben " + temp, code));
  }
  if (!CloseHandle(h)) return Fehlschlag(Systemfehler("schließen " + temp, GetLastError()));

  if (!MoveFileExW(tempW.c_str(), pfadW.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fehlschlag(Systemfehler("umbenennen " + temp + " in " + pfad, GetLastError()));
  }
  return {};
}

}  // namespace trovik::zaehler
