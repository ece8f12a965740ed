// The search roots of a Windows machine, from its environment.
#include <windows.h>

#include "agent/programme/breit.h"
#include "agent/programme/programme.h"

namespace trovik::programme {

std::string Umgebungswert(std::string_view name) {
  const std::wstring n = Breit(name);
  std::wstring wert(64, L'\0');
  for (;;) {
    const DWORD r = ::GetEnvironmentVariableW(n.c_str(), wert.data(), static_cast<DWORD>(wert.size()));
    if (r == 0) return "";  // unset, or set to nothing
    if (r < wert.size()) {
      wert.resize(r);
      return Schmal(wert);
    }
    wert.resize(r);  // r is the size needed, with the terminating NUL
  }
}

std::vector<Wurzel> Wurzeln() { return WurzelnAus(Umgebungswert); }

}  // namespace trovik::programme
