#include <windows.h>

#include "agent/programme/breit.h"
#include "agent/programme/testumgebung.h"

namespace trovik::test {
namespace {

std::optional<std::wstring> Lies(const std::wstring& name) {
  std::wstring puffer(32768, L'\0');
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(name.c_str(), puffer.data(), static_cast<DWORD>(puffer.size()));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  puffer.resize(n);
  return puffer;
}

}  // namespace

Umgebung::Umgebung(const std::vector<std::string>& namen, const std::map<std::string, std::string>& werte) {
  for (const std::string& name : namen) {
    const std::wstring n = programme::Breit(name);
    if (!alt_.contains(n)) alt_[n] = Lies(n);
    const auto it = werte.find(name);
    SetEnvironmentVariableW(n.c_str(), it == werte.end() ? nullptr : programme::Breit(it->second).c_str());
  }
}

Umgebung::~Umgebung() {
  for (const auto& [n, w] : alt_) SetEnvironmentVariableW(n.c_str(), w ? w->c_str() : nullptr);
}

}  // namespace trovik::test
