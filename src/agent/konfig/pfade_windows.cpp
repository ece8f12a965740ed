// Windows: the data folder below ProgramData, the program below the 64-bit
// program-files folder, and reading files by their UTF-16 names.

#include <windows.h>

#include <string>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/konfig/intern.h"
#include "agent/konfig/konfig.h"

namespace trovik::konfig {

namespace {

// The variable's value, or "" when it is unset or empty.
std::string umgebung(const wchar_t* name) {
  std::wstring wert(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, wert.data(), static_cast<DWORD>(wert.size()));
    if (n == 0) return {};
    if (n < wert.size()) {
      wert.resize(n);
      return text::Schmal(wert);
    }
    wert.resize(n);
  }
}

// The system's text without its closing full stop: it ends "<file> lesen: …".
std::string systemtext(DWORD nummer) {
  std::string text = Systemtext(nummer);
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return "Systemfehler " + std::to_string(nummer);
  return text;
}

}  // namespace

std::string Verbinde(std::initializer_list<std::string_view> teile) { return VerbindeWindows(teile); }

std::string Datenordner() { return WindowsDatenordner(umgebung(L"ProgramData")); }

std::string Programmpfad() {
  return WindowsProgrammpfad(umgebung(L"ProgramW6432"), umgebung(L"ProgramFiles"));
}

Ergebnis<std::string> LiesDatei(const std::string& pfad) {
  auto inhalt = LiesGanzeDatei(pfad);
  if (!inhalt) return Fehlschlag(pfad + " lesen: " + systemtext(inhalt.error()));
  return std::move(*inhalt);
}

}  // namespace trovik::konfig
