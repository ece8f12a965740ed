// The data-folder protection on Windows: the folder's attributes and owner,
// its protected access list, and a deletion that never enters a reparse
// point (std::filesystem::remove_all in mingw follows directory links, so
// the tree is walked here with the reparse-point attribute in hand).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "kern/breit.h"
#include "kern/system_windows.h"
#include "dienst/daten.h"
#include "dienst/dienst.h"

namespace trovik::dienst {
namespace {

static_assert(kAttributNurLesen == FILE_ATTRIBUTE_READONLY);
static_assert(kAttributOrdner == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kAttributNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kAttributVerweis == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);

Fehler LetzterFehler() { return Systemfehler(GetLastError()); }

// Below the top the failing entry is named, since the caller names the top.
Fehler Benannt(const std::wstring& pfad, bool oben, const Fehler& f) {
  if (oben) return f;
  return Fehler::Wickle(text::Schmal(pfad), f);
}

Ergebnis<void> EntferneBaum(const std::wstring& pfad, DWORD attribute, bool oben) {
  if ((attribute & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(pfad.c_str(), attribute & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  BOOL ok = FALSE;
  if ((attribute & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link, junction or mount point goes as itself; its target stays.
    ok = (attribute & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(pfad.c_str())
                                                     : DeleteFileW(pfad.c_str());
  } else if ((attribute & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    struct Eintrag {
      std::wstring name;
      DWORD attribute;
    };
    std::vector<Eintrag> eintraege;
    WIN32_FIND_DATAW daten{};
    const std::wstring muster = pfad + L"\\*";
    HANDLE suche = FindFirstFileExW(muster.c_str(), FindExInfoBasic, &daten, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (suche == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) return Fehlschlag(Benannt(pfad, oben, Systemfehler(code)));
    } else {
      do {
        const std::wstring name = daten.cFileName;
        if (name != L"." && name != L"..") eintraege.push_back({name, daten.dwFileAttributes});
      } while (FindNextFileW(suche, &daten));
      const DWORD code = GetLastError();
      FindClose(suche);
      if (code != ERROR_NO_MORE_FILES) return Fehlschlag(Benannt(pfad, oben, Systemfehler(code)));
    }
    for (const Eintrag& e : eintraege) {
      auto r = EntferneBaum(pfad + L"\\" + e.name, e.attribute, false);
      if (!r) return r;
    }
    ok = RemoveDirectoryW(pfad.c_str());
  } else {
    ok = DeleteFileW(pfad.c_str());
  }
  if (!ok) return Fehlschlag(Benannt(pfad, oben, LetzterFehler()));
  return {};
}

class WindowsZugriff final : public Datenzugriff {
 public:
  bool Vorhanden(const std::string& pfad) override {
    if (GetFileAttributesW(text::Breit(pfad).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD code = GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
  }

  Ergebnis<std::uint32_t> Attribute(const std::string& pfad) override {
    const DWORD a = GetFileAttributesW(text::Breit(pfad).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fehlschlag(LetzterFehler());
    return std::uint32_t{a};
  }

  Ergebnis<bool> VertrauterBesitzer(const std::string& pfad) override {
    PSID besitzer = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD r = GetNamedSecurityInfoW(text::Breit(pfad).c_str(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION, &besitzer, nullptr, nullptr,
                                          nullptr, &sd);
    if (r != ERROR_SUCCESS) return Fehlschlag(Systemfehler(r));
    const bool vertraut = GehoertVertrautem([&](Vertrauter v) -> std::optional<bool> {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD groesse = sizeof sid;
      const WELL_KNOWN_SID_TYPE art =
          v == Vertrauter::System ? WinLocalSystemSid : WinBuiltinAdministratorsSid;
      if (!CreateWellKnownSid(art, nullptr, sid, &groesse)) return std::nullopt;
      return EqualSid(besitzer, sid) != FALSE;
    });
    LocalFree(sd);
    return vertraut;
  }

  std::string_view FremderBesitzer() const override {
    return "gehört weder SYSTEM noch den Administratoren";
  }

  Ergebnis<Schutz> BaueSchutz() override {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text::Breit(kDatenSDDL).c_str(),
                                                              SDDL_REVISION_1, &sd, nullptr)) {
      return Fehlschlag(LetzterFehler());
    }
    return Schutz(sd, [](const void* p) { LocalFree(const_cast<void*>(p)); });
  }

  Ergebnis<void> SetzeSchutz(const std::string& pfad, const Schutz& schutz) override {
    BOOL vorhanden = FALSE;
    BOOL vorgabe = FALSE;
    PACL liste = nullptr;
    if (!GetSecurityDescriptorDacl(const_cast<void*>(schutz.get()), &vorhanden, &liste, &vorgabe)) {
      return Fehlschlag(LetzterFehler());
    }
    if (!vorhanden || liste == nullptr) return Fehlschlag(Systemfehler(ERROR_OBJECT_NOT_FOUND));
    std::wstring breit = text::Breit(pfad);
    // Protected: the parent's entries no longer flow in. Owner, group and
    // the system access list are left alone.
    const DWORD r = SetNamedSecurityInfoW(breit.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION |
                                              PROTECTED_DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, liste, nullptr);
    if (r != ERROR_SUCCESS) return Fehlschlag(Systemfehler(r));
    return {};
  }

  Ergebnis<void> LegeAn(const std::string& pfad, const Schutz& schutz) override {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = const_cast<void*>(schutz.get());
    sa.bInheritHandle = FALSE;
    if (!CreateDirectoryW(text::Breit(pfad).c_str(), &sa)) return Fehlschlag(LetzterFehler());
    return {};
  }

  Ergebnis<void> Entferne(const std::string& pfad) override {
    const std::wstring breit = text::Breit(pfad);
    const DWORD a = GetFileAttributesW(breit.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fehlschlag(LetzterFehler());
    return EntferneBaum(breit, a, true);
  }
};

}  // namespace

Datenzugriff& Plattform() {
  static WindowsZugriff zugriff;
  return zugriff;
}

}  // namespace trovik::dienst
