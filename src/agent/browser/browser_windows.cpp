// The program roots and the machine-wide policy reads of Windows.
#include <windows.h>

#include <cstring>

#include "agent/browser/browser.h"
#include "agent/programme/breit.h"

namespace trovik::browser {
namespace {

// An integer value: REG_DWORD or REG_QWORD of exactly its size; anything
// else is absent.
void LiesZahl(HKEY k, const wchar_t* name, Richtlinie& r) {
  DWORD typ = 0;
  unsigned char daten[8] = {};
  DWORD groesse = sizeof daten;
  if (::RegQueryValueExW(k, name, nullptr, &typ, daten, &groesse) != ERROR_SUCCESS) return;
  if (typ == REG_DWORD && groesse == 4) {
    std::uint32_t d = 0;
    std::memcpy(&d, daten, 4);
    r.wert = d;
    r.gelesen = true;
  } else if (typ == REG_QWORD && groesse == 8) {
    std::uint64_t q = 0;
    std::memcpy(&q, daten, 8);
    r.wert = static_cast<std::int64_t>(q);
    r.gelesen = true;
  }
}

// A text value: REG_SZ or REG_EXPAND_SZ taken literally (an expandable text
// is not expanded), up to its first NUL; anything else is absent ("").
std::string LiesText(HKEY k, const wchar_t* name) {
  std::wstring puffer;
  for (int versuch = 0; versuch < 4; ++versuch) {
    DWORD typ = 0;
    DWORD groesse = 0;
    if (::RegQueryValueExW(k, name, nullptr, &typ, nullptr, &groesse) != ERROR_SUCCESS) return "";
    if (typ != REG_SZ && typ != REG_EXPAND_SZ) return "";
    puffer.assign(groesse / sizeof(wchar_t) + 1, L'\0');
    DWORD gelesen = static_cast<DWORD>(puffer.size() * sizeof(wchar_t));
    const LSTATUS s =
        ::RegQueryValueExW(k, name, nullptr, &typ, reinterpret_cast<BYTE*>(puffer.data()), &gelesen);
    if (s == ERROR_MORE_DATA) continue;  // it grew in between
    if (s != ERROR_SUCCESS || (typ != REG_SZ && typ != REG_EXPAND_SZ)) return "";
    puffer.resize(gelesen / sizeof(wchar_t));
    const std::size_t ende = puffer.find(L'\0');
    if (ende != std::wstring::npos) puffer.resize(ende);
    return programme::Schmal(puffer);
  }
  return "";
}

}  // namespace

std::vector<std::string> ProgrammWurzeln() { return ProgrammWurzelnAus(programme::Umgebungswert); }

Richtlinie LiesRichtlinie(std::string_view schluessel) {
  Richtlinie r;
  HKEY k = nullptr;
  // Only the machine's policies, as a 64-bit process sees them; the user's
  // own policy hive is not consulted.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, programme::Breit(schluessel).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) {
    return r;
  }
  LiesZahl(k, L"BuiltInDnsClientEnabled", r);
  r.text = LiesText(k, L"DnsOverHttpsMode");
  ::RegCloseKey(k);
  return r;
}

}  // namespace trovik::browser
