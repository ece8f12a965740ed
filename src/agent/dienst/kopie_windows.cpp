// The file operations of kopiere on Windows.
#include <windows.h>

#include <chrono>
#include <thread>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/dienst/kopie.h"

namespace trovik::dienst::datei {
namespace {

static_assert(kZugriffVerweigert == ERROR_ACCESS_DENIED);
static_assert(kTeilverletzung == ERROR_SHARING_VIOLATION);
static_assert(kSperrverletzung == ERROR_LOCK_VIOLATION);

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Fehler fehler(const std::string& pfad, std::string_view was, DWORD code) {
  return Fehler::Wickle(pfad + " " + std::string(was), Systemfehler(code));
}

}  // namespace

Ergebnis<std::string> Endform(const std::string& pfad) {
  // No access is asked for: the handle serves only to ask for its name, so
  // it can be had for a program that is running. Folders need the backup
  // flag.
  HANDLE h = CreateFileW(text::Breit(pfad).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fehlschlag(fehler(pfad, "öffnen", GetLastError()));
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      return Fehlschlag(fehler(pfad, "auflösen", code));
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);
  }
  CloseHandle(h);
  return text::Schmal(name);
}

Datei::~Datei() {
  if (h_ != kZu) CloseHandle(handle(h_));
}

Ergebnis<std::size_t> Datei::Lies(std::span<std::byte> puffer) {
  DWORD n = 0;
  if (!ReadFile(handle(h_), puffer.data(), static_cast<DWORD>(puffer.size()), &n, nullptr)) {
    return Fehlschlag(fehler(pfad_, "lesen", GetLastError()));
  }
  return std::size_t{n};
}

Ergebnis<void> Datei::Schreibe(std::span<const std::byte> daten) {
  while (!daten.empty()) {
    DWORD n = 0;
    if (!WriteFile(handle(h_), daten.data(), static_cast<DWORD>(daten.size()), &n, nullptr)) {
      return Fehlschlag(fehler(pfad_, "schreiben", GetLastError()));
    }
    daten = daten.subspan(n);
  }
  return {};
}

Ergebnis<void> Datei::Schliesse() {
  const HANDLE h = handle(h_);
  h_ = kZu;
  if (!CloseHandle(h)) return Fehlschlag(fehler(pfad_, "schließen", GetLastError()));
  return {};
}

Ergebnis<Datei> OeffneLesen(const std::string& pfad) {
  HANDLE h = CreateFileW(text::Breit(pfad).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fehlschlag(fehler(pfad, "öffnen", GetLastError()));
  return Datei(reinterpret_cast<std::intptr_t>(h), pfad);
}

Ergebnis<Datei> Erzeuge(const std::string& pfad, std::uint32_t bits) {
  const DWORD attribute = (bits & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(text::Breit(pfad).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attribute,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fehlschlag(fehler(pfad, "anlegen", GetLastError()));
  return Datei(reinterpret_cast<std::intptr_t>(h), pfad);
}

Ergebnis<void> Loesche(const std::string& pfad) {
  if (!DeleteFileW(text::Breit(pfad).c_str())) {
    return Fehlschlag(fehler(pfad, "löschen", GetLastError()));
  }
  return {};
}

Ergebnis<void> Ersetze(const std::string& von, const std::string& nach) {
  const std::wstring quelle = text::Breit(von);
  const std::wstring ziel = text::Breit(nach);
  const DWORD code = Wiederhole(
      [&]() -> std::uint32_t {
        if (MoveFileExW(quelle.c_str(), ziel.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        return GetLastError();
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
  if (code != 0) return Fehlschlag(fehler(von, "in " + nach + " umbenennen", code));
  return {};
}

}  // namespace trovik::dienst::datei
