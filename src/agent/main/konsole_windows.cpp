#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "gemeinsam/kern/breit.h"
#include "agent/main/befehle.h"

namespace trovik::befehle {
namespace {

// At most this many UTF-16 units per WriteConsoleW call; older consoles
// refuse very large writes.
constexpr std::size_t kKonsolenStueck = 8192;

void SchreibeKonsole(HANDLE h, std::wstring_view text) {
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kKonsolenStueck);
    // A surrogate pair stays whole.
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    DWORD geschrieben = 0;
    if (!WriteConsoleW(h, text.data(), static_cast<DWORD>(n), &geschrieben, nullptr) ||
        geschrieben == 0) {
      return;
    }
    text.remove_prefix(geschrieben);
  }
}

// The texts are UTF-8. A console gets them as UTF-16 through WriteConsoleW,
// which shows every character whatever the console's code page is, so the
// program never changes that code page (the administrator's window would
// keep it after trovik ends, on every way out, Ctrl+C and crashes
// included). A pipe or a file gets the UTF-8 bytes as they are.
std::function<void(std::string_view)> Ausgabe(std::FILE* strom, DWORD nummer) {
  return [strom, nummer](std::string_view text) {
    HANDLE h = GetStdHandle(nummer);
    DWORD modus = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &modus)) {
      std::fflush(strom);
      SchreibeKonsole(h, text::Breit(text));
      return;
    }
    std::fwrite(text.data(), 1, text.size(), strom);
    std::fflush(strom);
  };
}

}  // namespace

Konsole Konsole::Standard() {
  return Konsole{Ausgabe(stdout, STD_OUTPUT_HANDLE), Ausgabe(stderr, STD_ERROR_HANDLE)};
}

void RichteStandardStroemeEin() {
  // Lines end with "\n" alone; the C library must not turn that into "\r\n"
  // in a pipe or a file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace trovik::befehle
