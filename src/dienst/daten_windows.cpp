// The data-folder protection on Windows: the folder's attributes and owner,
// its protected access list, and the steps of a deletion that never enters
// or reaches through a reparse point (std::filesystem::remove_all in mingw
// follows directory links, so the tree is walked here object by object).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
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

static_assert(kNichtGefunden == ERROR_FILE_NOT_FOUND);
static_assert(kPfadNichtGefunden == ERROR_PATH_NOT_FOUND);
static_assert(kVerweigert == ERROR_ACCESS_DENIED);
static_assert(kKeinVerweis == ERROR_NOT_A_REPARSE_POINT);
static_assert(kJetztVerweis == ERROR_REPARSE_TAG_MISMATCH);

Fehler LetzterFehler() { return Systemfehler(GetLastError()); }

// The protected descriptor of kDatenSDDL, or nullptr.
struct Deskriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  Deskriptor() {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(text::Breit(kDatenSDDL).c_str(),
                                                         SDDL_REVISION_1, &sd, nullptr);
  }
  ~Deskriptor() { LocalFree(sd); }
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
};

// The steps of EntferneBaum with Windows' calls. Every object is opened
// with FILE_FLAG_OPEN_REPARSE_POINT, so that a link is the link itself, and
// with FILE_FLAG_BACKUP_SEMANTICS, so that folders open and the backup and
// restore privileges (when enabled) pass the access lists; every decision
// is taken on what the open handle sees, not on what the path showed a
// moment earlier.
class WindowsBaum final : public Baumzugriff {
 public:
  std::uint32_t Liste(const std::string& pfad, std::vector<Eintrag>& eintraege) override {
    std::uint32_t attribute = 0;
    const HANDLE h = oeffne(pfad, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, attribute);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    if ((attribute & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(h);
      return kJetztVerweis;
    }
    if (!amOrt(pfad, h)) {
      CloseHandle(h);
      return kKeinVerweis;
    }
    ordner_[pfad] = endform(h);
    std::vector<std::uint64_t> puffer(64 * 1024 / sizeof(std::uint64_t));
    const DWORD groesse = static_cast<DWORD>(puffer.size() * sizeof(std::uint64_t));
    DWORD code = 0;
    for (FILE_INFO_BY_HANDLE_CLASS art = FileFullDirectoryRestartInfo;; art = FileFullDirectoryInfo) {
      if (!GetFileInformationByHandleEx(h, art, puffer.data(), groesse)) {
        code = GetLastError();
        break;
      }
      const auto* anfang = reinterpret_cast<const unsigned char*>(puffer.data());
      for (std::size_t pos = 0;;) {
        const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(anfang + pos);
        const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          eintraege.push_back({text::Schmal(name), e->FileAttributes});
        }
        if (e->NextEntryOffset == 0) break;
        pos += e->NextEntryOffset;
      }
    }
    CloseHandle(h);
    return code == ERROR_NO_MORE_FILES ? 0 : code;
  }

  std::uint32_t Loesche(const std::string& pfad, bool verweis) override {
    std::uint32_t attribute = 0;
    const HANDLE h = oeffne(pfad, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, attribute);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    std::uint32_t code = 0;
    if ((verweis && (attribute & FILE_ATTRIBUTE_REPARSE_POINT) == 0) || !amOrt(pfad, h)) {
      // The handle holds what a link points to; deleting it would delete
      // the target.
      code = kKeinVerweis;
    } else {
      if ((attribute & FILE_ATTRIBUTE_READONLY) != 0) {
        // A read-only file refuses to be deleted; the times stay (zero).
        FILE_BASIC_INFO b{};
        b.FileAttributes = attribute & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (b.FileAttributes == 0) b.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b);
      }
      FILE_DISPOSITION_INFO weg{TRUE};
      if (!SetFileInformationByHandle(h, FileDispositionInfo, &weg, sizeof weg)) code = GetLastError();
    }
    CloseHandle(h);
    return code;
  }

  std::uint32_t Uebernimm(const std::string& pfad, bool verweis) override {
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n)) return GetLastError();
    const Deskriptor deskriptor;
    if (deskriptor.sd == nullptr) return GetLastError();
    BOOL vorhanden = FALSE, vorgabe = FALSE;
    PACL liste = nullptr;
    if (!GetSecurityDescriptorDacl(deskriptor.sd, &vorhanden, &liste, &vorgabe)) return GetLastError();
    std::uint32_t attribute = 0;
    const HANDLE h = oeffne(pfad, WRITE_OWNER | WRITE_DAC | FILE_READ_ATTRIBUTES, attribute);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD code = 0;
    if ((verweis && (attribute & FILE_ATTRIBUTE_REPARSE_POINT) == 0) || !amOrt(pfad, h)) {
      code = kKeinVerweis;  // the handle holds a link's target: not ours to take
    } else {
      // First the owner (the take-ownership privilege allows that much),
      // then, as owner, the access list.
      code = SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins, nullptr,
                             nullptr, nullptr);
      if (code == ERROR_SUCCESS) {
        code = SetSecurityInfo(h, SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, liste, nullptr);
      }
    }
    CloseHandle(h);
    return code;
  }

  Fehler Text(std::uint32_t code) override { return Systemfehler(code); }

 private:
  // The final path of what a handle holds, "" when the system cannot say.
  static std::wstring endform(HANDLE h) {
    std::wstring name(32768, L'\0');  // the longest path there is
    for (;;) {
      const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return {};
      if (n < name.size()) {
        name.resize(n);
        return name;
      }
      name.resize(n);
    }
  }

  // Whether the handle holds an object that lies directly in the folder we
  // listed: a link the system followed anyway (a file link is no reparse
  // point to every system) or a folder on the way swapped for a junction
  // since the listing lead elsewhere. Only the folder part is compared: a
  // link to an entry of the same folder reaches nothing outside the tree.
  bool amOrt(const std::string& pfad, HANDLE h) const {
    const std::size_t schnitt = pfad.find_last_of('\\');
    if (schnitt == std::string::npos) return true;
    const auto eltern = ordner_.find(pfad.substr(0, schnitt));
    if (eltern == ordner_.end()) return true;  // the top: nothing listed above it
    const std::wstring hier = endform(h);
    const std::size_t ende = hier.find_last_of(L'\\');
    // Where the system cannot name the place (Wine answers 234 beyond 260
    // characters), the test of the handle's attributes has to do.
    if (hier.empty() || ende == std::wstring::npos || eltern->second.empty()) return true;
    const std::wstring a = ohneEndpunkte(hier.substr(0, ende));
    const std::wstring b = ohneEndpunkte(eltern->second);
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  }

  // Each name of the path without trailing dots and blanks, as plain Win32
  // paths read them (Wine names "x." as "x" in a final path).
  static std::wstring ohneEndpunkte(const std::wstring& pfad) {
    std::wstring aus;
    std::size_t anfang = 0;
    for (;;) {
      const std::size_t ende = std::min(pfad.find(L'\\', anfang), pfad.size());
      std::size_t e = ende;
      while (e > anfang && (pfad[e - 1] == L'.' || pfad[e - 1] == L' ')) --e;
      aus.append(pfad, anfang, e - anfang);
      if (ende == pfad.size()) return aus;
      aus.push_back(L'\\');
      anfang = ende + 1;
    }
  }

  // The final paths of the folders listed so far.
  std::map<std::string, std::wstring> ordner_;

  // The object itself, never what a link points to, with the attributes
  // that the handle sees.
  static HANDLE oeffne(const std::string& pfad, DWORD zugriff, std::uint32_t& attribute) {
    const HANDLE h = CreateFileW(text::Breit(pfad).c_str(), zugriff,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
    attribute = info.FileAttributes;
    return h;
  }
};

// The full path of `pfad` in the \\?\ form.
Ergebnis<std::wstring> langerPfad(const std::string& pfad) {
  const std::wstring breit = text::Breit(pfad);
  std::wstring voll(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(breit.c_str(), static_cast<DWORD>(voll.size()), voll.data(), nullptr);
    if (n == 0) return Fehlschlag(LetzterFehler());
    if (n < voll.size()) {
      voll.resize(n);
      break;
    }
    voll.resize(n);
  }
  return text::Breit(LangerPfad(text::Schmal(voll)));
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
    // An elevated administrator holds these privileges switched off; with
    // them the access lists of a planted tree do not lock us out. Where
    // they cannot be had, taking over each denied object remains.
    const Vorrechte vorrechte;
    auto lang = langerPfad(pfad);
    if (!lang) return Fehlschlag(lang.error());
    const DWORD a = GetFileAttributesW(lang->c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fehlschlag(LetzterFehler());
    WindowsBaum baum;
    return EntferneBaum(baum, text::Schmal(*lang), a);
  }
};

}  // namespace

Datenzugriff& Plattform() {
  static WindowsZugriff zugriff;
  return zugriff;
}

}  // namespace trovik::dienst
