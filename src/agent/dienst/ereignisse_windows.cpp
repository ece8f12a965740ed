// The event source in the registry and the entries in the Application log.
#include <windows.h>

#include <cwchar>

#include "agent/dienst/ereignisse.h"
#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"

namespace trovik::dienst {
namespace {

static_assert(kEreignisArten ==
              (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));

Fehler Registrierfehler(LSTATUS code) {
  return Fehler::Wickle("Ereignisquelle eintragen", Systemfehler(static_cast<std::uint32_t>(code)));
}

// At most `hoechstens` units, never half of a surrogate pair.
std::wstring Gekuerzt(std::wstring text, std::size_t hoechstens) {
  if (text.size() <= hoechstens) return text;
  std::size_t n = hoechstens;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.resize(n);
  return text;
}

}  // namespace

Ergebnis<void> RegistriereEreignisquelle(const std::string& programm) {
  HKEY schluessel = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, text::Breit(kEreignisSchluessel).c_str(), 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, &schluessel, nullptr);
  if (s != ERROR_SUCCESS) return Fehlschlag(Registrierfehler(s));
  // REG_EXPAND_SZ, the type the event log's readers expect for a message
  // file. The path is written as it is; a reader expands a "%name%" in it
  // only where such a variable exists.
  const std::wstring datei = text::Breit(programm);
  s = RegSetValueExW(schluessel, L"EventMessageFile", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(datei.c_str()),
                     static_cast<DWORD>((datei.size() + 1) * sizeof(wchar_t)));
  if (s == ERROR_SUCCESS) {
    const DWORD arten = kEreignisArten;
    s = RegSetValueExW(schluessel, L"TypesSupported", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&arten), sizeof arten);
  }
  RegCloseKey(schluessel);
  if (s != ERROR_SUCCESS) return Fehlschlag(Registrierfehler(s));
  return {};
}

Ergebnis<void> EntferneEreignisquelle() {
  const LSTATUS s =
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, text::Breit(kEreignisSchluessel).c_str(), KEY_WOW64_64KEY, 0);
  if (s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND) return {};
  return Fehlschlag(Fehler::Wickle("Ereignisquelle austragen", Systemfehler(static_cast<std::uint32_t>(s))));
}

std::optional<Ereignisquelle> LiesEreignisquelle() {
  const std::wstring schluessel = text::Breit(kEreignisSchluessel);
  Ereignisquelle q;
  DWORD arten = 0;
  DWORD n = sizeof arten;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, schluessel.c_str(), L"TypesSupported",
                   RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &arten, &n) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  q.arten = arten;
  n = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, schluessel.c_str(), L"EventMessageFile", flags, nullptr,
                   nullptr, &n) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring datei(n / sizeof(wchar_t) + 1, L'\0');
  n = static_cast<DWORD>(datei.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, schluessel.c_str(), L"EventMessageFile", flags, nullptr,
                   datei.data(), &n) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  datei.resize(wcsnlen(datei.c_str(), datei.size()));
  q.nachrichtendatei = text::Schmal(datei);
  return q;
}

bool MeldeEreignis(std::string_view text) {
  // Without a registration Windows still writes the entry to the
  // Application log, only without the message file's text.
  HANDLE quelle = RegisterEventSourceW(nullptr, text::Breit(kEreignisquelle).c_str());
  if (quelle == nullptr) return false;
  const std::wstring eintrag = Gekuerzt(text::Breit(text), kEreignisHoechstlaenge);
  LPCWSTR texte[1] = {eintrag.c_str()};
  const BOOL ok = ReportEventW(quelle, EVENTLOG_ERROR_TYPE, 0, kEreignisText, nullptr, 1, 0, texte,
                               nullptr);
  DeregisterEventSource(quelle);
  return ok != 0;
}

}  // namespace trovik::dienst
