// The registry reads of the posture: HKEY_LOCAL_MACHINE in its 64-bit view,
// values of exactly the two types the list may ask for.
#include <windows.h>

#include <cstring>

#include "agent/browser/haltung.h"
#include "agent/programme/breit.h"
#include "agent/programme/programme.h"

namespace trovik::browser {
namespace {

// An open key below HKEY_LOCAL_MACHINE, closed on every way out.
class Schluessel {
 public:
  explicit Schluessel(std::string_view pfad) {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, programme::Breit(pfad).c_str(), 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k_) != ERROR_SUCCESS) {
      k_ = nullptr;
    }
  }
  ~Schluessel() {
    if (k_ != nullptr) ::RegCloseKey(k_);
  }
  Schluessel(const Schluessel&) = delete;
  Schluessel& operator=(const Schluessel&) = delete;
  HKEY Griff() const { return k_; }

 private:
  HKEY k_ = nullptr;
};

// A REG_SZ's units up to its first NUL (the stored text need not end with
// one); a text filling all `einheiten` units without a NUL was cut and is
// not taken.
std::optional<std::string> Text(const wchar_t* daten, std::size_t einheiten, std::size_t platz) {
  std::size_t n = 0;
  while (n < einheiten && daten[n] != L'\0') ++n;
  if (n == einheiten && einheiten >= platz) return std::nullopt;
  return programme::Schmal(std::wstring_view(daten, n));
}

std::optional<zaehler::Richtlinienwert> Lies(HKEY k, const std::wstring& name, std::size_t hoechst) {
  // Room for the longest text taken and its NUL; a longer value answers
  // ERROR_MORE_DATA and is not read.
  std::wstring puffer(hoechst + 1, L'\0');
  DWORD typ = 0;
  DWORD groesse = static_cast<DWORD>(puffer.size() * sizeof(wchar_t));
  const LSTATUS s =
      ::RegQueryValueExW(k, name.c_str(), nullptr, &typ, reinterpret_cast<BYTE*>(puffer.data()), &groesse);
  if (s != ERROR_SUCCESS) return std::nullopt;
  if (typ == REG_DWORD && groesse == 4) {
    std::uint32_t d = 0;
    std::memcpy(&d, puffer.data(), 4);
    return zaehler::Richtlinienwert{std::int64_t{d}, std::nullopt};
  }
  if (typ == REG_SZ) {
    auto t = Text(puffer.data(), groesse / sizeof(wchar_t), puffer.size());
    if (t) return zaehler::Richtlinienwert{std::nullopt, std::move(*t)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<zaehler::Richtlinienwert> LiesRegisterwert(std::string_view schluessel, std::string_view wert) {
  try {
    const Schluessel k(schluessel);
    if (k.Griff() == nullptr) return std::nullopt;
    const bool einstellungen = wert == "ExtensionSettings";
    return Lies(k.Griff(), programme::Breit(wert), einstellungen ? kHoechstEinstellungen : kHoechstText);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> LiesRegisterliste(std::string_view schluessel) {
  std::vector<std::string> werte;
  try {
    const Schluessel k(schluessel);
    if (k.Griff() == nullptr) return werte;
    std::wstring name(256, L'\0');  // value names of list policies are numbers
    std::wstring daten(kHoechstText + 1, L'\0');
    for (DWORD i = 0; i < kHoechstWerte; ++i) {
      DWORD nameLaenge = static_cast<DWORD>(name.size());
      DWORD typ = 0;
      DWORD groesse = static_cast<DWORD>(daten.size() * sizeof(wchar_t));
      const LSTATUS s = ::RegEnumValueW(k.Griff(), i, name.data(), &nameLaenge, nullptr, &typ,
                                        reinterpret_cast<BYTE*>(daten.data()), &groesse);
      if (s == ERROR_NO_MORE_ITEMS) break;
      // Too long a name or value: that one is skipped, the next follows.
      if (s != ERROR_SUCCESS || typ != REG_SZ) continue;
      if (auto t = Text(daten.data(), groesse / sizeof(wchar_t), daten.size())) werte.push_back(std::move(*t));
    }
  } catch (...) {
    // Out of memory: what was read stays.
  }
  return werte;
}

std::vector<std::string> LokaleOrdner() { return {programme::Benutzermuster(programme::Umgebungswert)}; }

}  // namespace trovik::browser
