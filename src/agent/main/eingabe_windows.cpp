// The environment and the key prompt's input on Windows.
#include <windows.h>

#include <atomic>

#include "gemeinsam/kern/breit.h"
#include "agent/main/installiere.h"

namespace trovik::befehle {
namespace {

// The console mode to restore when Ctrl+C ends the process during the
// prompt, so that the window does not stay without echo.
std::atomic<HANDLE> gEingabe{nullptr};
std::atomic<DWORD> gModus{0};

BOOL WINAPI stelleWiederHer(DWORD) {
  if (HANDLE h = gEingabe.load(); h != nullptr) SetConsoleMode(h, gModus.load());
  return FALSE;  // the default handling goes on
}

}  // namespace

std::string Umgebungswert(const char* name) {
  const std::wstring n = text::Breit(name);
  std::wstring wert(256, L'\0');
  for (;;) {
    const DWORD laenge = GetEnvironmentVariableW(n.c_str(), wert.data(),
                                                 static_cast<DWORD>(wert.size()));
    if (laenge == 0) return {};
    if (laenge < wert.size()) {
      wert.resize(laenge);
      return text::Schmal(wert);
    }
    wert.resize(laenge);
  }
}

Eingabe LiesZeile() {
  HANDLE ein = GetStdHandle(STD_INPUT_HANDLE);
  Eingabe e;
  DWORD modus = 0;
  if (ein != nullptr && ein != INVALID_HANDLE_VALUE && GetConsoleMode(ein, &modus)) {
    e.konsole = true;
    gModus = modus;
    gEingabe = ein;
    SetConsoleCtrlHandler(&stelleWiederHer, TRUE);
    SetConsoleMode(ein, (modus & ~DWORD{ENABLE_ECHO_INPUT}) | ENABLE_LINE_INPUT);
    std::wstring zeile;
    wchar_t puffer[256];
    for (;;) {
      DWORD n = 0;
      if (!ReadConsoleW(ein, puffer, 256, &n, nullptr) || n == 0) break;
      zeile.append(puffer, n);
      if (zeile.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(ein, modus);
    gEingabe = nullptr;
    SetConsoleCtrlHandler(&stelleWiederHer, FALSE);
    const std::size_t ende = zeile.find(L'\n');
    if (ende != std::wstring::npos) zeile.resize(ende + 1);
    e.zeile = text::Schmal(zeile);
    return e;
  }
  // A file or a pipe: byte by byte, so that nothing after the line is taken.
  char c = 0;
  DWORD n = 0;
  while (ein != nullptr && ein != INVALID_HANDLE_VALUE && ReadFile(ein, &c, 1, &n, nullptr) &&
         n == 1) {
    e.zeile.push_back(c);
    if (c == '\n') break;
  }
  return e;
}

}  // namespace trovik::befehle
