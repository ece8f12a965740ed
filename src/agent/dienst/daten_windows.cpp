// The data-folder protection on Windows: the folder's attributes and owner,
// its protected access list, and the steps of a deletion that never enters
// or reaches through a reparse point (std::filesystem::remove_all in mingw
// follows directory links, so the tree is walked here object by object).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstddef>
#include <optional>

#include <algorithm>
#include <vector>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/dienst/daten.h"
#include "agent/dienst/dienst.h"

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

// NtCreateFile, NtQueryInformationFile and the translation of their answers, from ntdll as the
// documentation asks of user-mode callers (winternl.h declares them, the
// import library does not reliably carry them).
struct Ntdll {
  using Erzeuge = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                               PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using Uebersetze = ULONG(NTAPI*)(LONG);
  using Frage = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  Erzeuge NtCreateFile = nullptr;
  Frage NtQueryInformationFile = nullptr;
  Uebersetze RtlNtStatusToDosError = nullptr;

  static const Ntdll& Holen() {
    static const Ntdll n = [] {
      Ntdll x;
      if (const HMODULE m = GetModuleHandleW(L"ntdll.dll"); m != nullptr) {
        x.NtCreateFile = reinterpret_cast<Erzeuge>(
            reinterpret_cast<void*>(GetProcAddress(m, "NtCreateFile")));
        x.NtQueryInformationFile = reinterpret_cast<Frage>(
            reinterpret_cast<void*>(GetProcAddress(m, "NtQueryInformationFile")));
        x.RtlNtStatusToDosError = reinterpret_cast<Uebersetze>(
            reinterpret_cast<void*>(GetProcAddress(m, "RtlNtStatusToDosError")));
      }
      return x;
    }();
    return n;
  }
};

// NtCreateFile's options (ntifs.h; mingw's winternl.h lacks some).
constexpr ULONG kNtOeffnen = 0x00000001;               // FILE_OPEN
constexpr ULONG kNtOrdnerDatei = 0x00000001;           // FILE_DIRECTORY_FILE
constexpr ULONG kNtSynchron = 0x00000020;              // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNtFuerSicherung = 0x00004000;         // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kNtVerweisSelbst = 0x00200000;         // FILE_OPEN_REPARSE_POINT
constexpr ULONG kNtOhneGrossKlein = 0x00000040;        // OBJ_CASE_INSENSITIVE
constexpr ULONG kNtInterneKennung = 6;                 // FileInternalInformation

// FileDispositionInfoEx and its flags (Windows 10 1709 and later; mingw's
// headers predate them).
constexpr auto kLoeschenEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kExLoeschen = 0x1;           // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kExPosix = 0x2;              // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD kExTrotzNurLesen = 0x10;     // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE

static_assert(kGeteiltVerletzt == ERROR_SHARING_VIOLATION);
static_assert(kGesperrt == ERROR_LOCK_VIOLATION);
static_assert(kOrdnerNichtLeer == ERROR_DIR_NOT_EMPTY);
static_assert(kUngueltigerParameter == ERROR_INVALID_PARAMETER);
static_assert(kUngueltigeFunktion == ERROR_INVALID_FUNCTION);
static_assert(kNichtUnterstuetzt == ERROR_NOT_SUPPORTED);

// One listing batch: room for exactly one entry with the longest name, so
// that each level of the walk holds little.
constexpr std::size_t kStapelBytes =
    (offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + 256 * sizeof(wchar_t) + 7) / 8 * 8;

// The steps of EntferneBaum with Windows' calls. Every object is opened
// relative to the handle of the folder it was listed from, with
// FILE_OPEN_REPARSE_POINT, so that a link is the link itself, and with
// FILE_OPEN_FOR_BACKUP_INTENT, so that the backup and restore privileges
// (when enabled) pass the access lists; only the top is opened by its path.
class WindowsBaum final : public Baumzugriff {
 public:
  std::uint32_t Oeffne(Griff ordner, const std::string& name, Zweck zweck, Griff& griff) override {
    DWORD zugriff = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    switch (zweck) {
      case Zweck::Ordner: zugriff |= FILE_LIST_DIRECTORY | DELETE; break;
      case Zweck::Objekt: zugriff |= DELETE; break;
      case Zweck::Ansehen: break;
      case Zweck::Besitz: zugriff |= WRITE_OWNER; break;
      case Zweck::Zugriffsliste: zugriff |= WRITE_DAC; break;
    }
    const DWORD teilen = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (ordner == 0) {
      h = CreateFileW(text::Breit(name).c_str(), zugriff, teilen, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return GetLastError();
    } else {
      const Ntdll& nt = Ntdll::Holen();
      if (nt.NtCreateFile == nullptr || nt.RtlNtStatusToDosError == nullptr) {
        return ERROR_PROC_NOT_FOUND;
      }
      std::wstring breit = text::Breit(name);
      UNICODE_STRING u;
      u.Buffer = breit.data();
      u.Length = static_cast<USHORT>(breit.size() * sizeof(wchar_t));
      u.MaximumLength = u.Length;
      OBJECT_ATTRIBUTES oa{};
      oa.Length = sizeof oa;
      oa.RootDirectory = reinterpret_cast<HANDLE>(ordner);
      oa.ObjectName = &u;
      oa.Attributes = kNtOhneGrossKlein;
      IO_STATUS_BLOCK io{};
      ULONG optionen = kNtSynchron | kNtFuerSicherung | kNtVerweisSelbst;
      if (zweck == Zweck::Ordner) optionen |= kNtOrdnerDatei;
      const LONG status = nt.NtCreateFile(&h, zugriff, &oa, &io, nullptr, 0, teilen, kNtOeffnen,
                                          optionen, nullptr, 0);
      if (status < 0) return nt.RtlNtStatusToDosError(status);
      // Folders need no second look: a link to one shows its attribute in
      // the listing, and the handle must show it too.
      if (zweck != Zweck::Ordner && !amOrt(reinterpret_cast<HANDLE>(ordner), h)) {
        CloseHandle(h);
        return kKeinVerweis;
      }
    }
    griff = reinterpret_cast<Griff>(h);
    return 0;
  }

  // Attributes, names and identifier come from the open file itself. The
  // volume's serial number is asked once, of the top: every other object is
  // opened relative to a folder of that volume with FILE_OPEN_REPARSE_POINT,
  // which never leaves the volume (a mount point or junction is opened as
  // itself and shows its reparse attribute). Asking every object would
  // cost Wine a look at every folder above it, for each object.
  std::uint32_t Sieh(Griff griff, Stand& stand) override {
    const HANDLE h = reinterpret_cast<HANDLE>(griff);
    const Ntdll& nt = Ntdll::Holen();
    if (nt.NtQueryInformationFile == nullptr) return ERROR_PROC_NOT_FOUND;
    FILE_ATTRIBUTE_TAG_INFO art{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &art, sizeof art) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
      return GetLastError();
    }
    if (!volume_) {
      FILE_ID_INFO kennung{};
      if (!GetFileInformationByHandleEx(h, FileIdInfo, &kennung, sizeof kennung)) return GetLastError();
      volume_ = kennung.VolumeSerialNumber;
    }
    // FILE_INTERNAL_INFORMATION: documented as the same number the listing
    // gives as FileId (FILE_ID_BOTH_DIR_INFORMATION).
    LARGE_INTEGER index{};
    IO_STATUS_BLOCK io{};
    const LONG status = nt.NtQueryInformationFile(h, &io, &index, sizeof index, kNtInterneKennung);
    if (status < 0) return nt.RtlNtStatusToDosError(status);
    stand.attribute = art.FileAttributes;
    stand.namen = standard.NumberOfLinks;
    stand.kennung.volume = *volume_;
    stand.kennung.datei = static_cast<std::uint64_t>(index.QuadPart);
    return 0;
  }

  std::uint32_t Lies(Griff ordner, std::vector<Eintrag>& eintraege) override {
    alignas(8) unsigned char puffer[kStapelBytes];
    while (eintraege.empty()) {
      if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(ordner), FileIdBothDirectoryInfo,
                                        puffer, sizeof puffer)) {
        const DWORD code = GetLastError();
        return code == ERROR_NO_MORE_FILES ? 0 : code;
      }
      for (std::size_t pos = 0;;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(puffer + pos);
        const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          eintraege.push_back({text::Schmal(name), e->FileAttributes,
                               static_cast<std::uint64_t>(e->FileId.QuadPart)});
        }
        if (e->NextEntryOffset == 0) break;
        pos += e->NextEntryOffset;
      }
    }
    return 0;
  }

  std::uint32_t Loesche(Griff griff, bool attributeAendern) override {
    const HANDLE h = reinterpret_cast<HANDLE>(griff);
    // The name goes at once (POSIX), also while others still hold the
    // object open, and a read-only object goes without touching its
    // attributes, which a file with several names shares with the others.
    DWORD ex = kExLoeschen | kExPosix | kExTrotzNurLesen;
    if (SetFileInformationByHandle(h, kLoeschenEx, &ex, sizeof ex)) return 0;
    DWORD code = GetLastError();
    if (!AltesLoeschen(code)) return code;
    FILE_DISPOSITION_INFO weg{TRUE};
    if (SetFileInformationByHandle(h, FileDispositionInfo, &weg, sizeof weg)) return 0;
    code = GetLastError();
    if (code != ERROR_ACCESS_DENIED || !attributeAendern) return code;
    // The old way refuses a read-only object: its bit is cleared through a
    // second handle on the same object (the times stay: zero means
    // unchanged), then the deletion is tried once more.
    FILE_BASIC_INFO b{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b) ||
        (b.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
      return code;
    }
    const HANDLE schreiben = ReOpenFile(h, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (schreiben == INVALID_HANDLE_VALUE) return code;
    FILE_BASIC_INFO neu{};
    neu.FileAttributes = b.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (neu.FileAttributes == 0) neu.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    const BOOL gesetzt = SetFileInformationByHandle(schreiben, FileBasicInfo, &neu, sizeof neu);
    CloseHandle(schreiben);
    if (!gesetzt) return code;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &weg, sizeof weg)) return 0;
    return GetLastError();
  }

  std::uint32_t SetzeBesitzer(Griff griff) override {
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n)) return GetLastError();
    return SetSecurityInfo(reinterpret_cast<HANDLE>(griff), SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr, nullptr);
  }

  std::uint32_t SetzeZugriffsliste(Griff griff) override {
    const Deskriptor deskriptor;
    if (deskriptor.sd == nullptr) return GetLastError();
    BOOL vorhanden = FALSE, vorgabe = FALSE;
    PACL liste = nullptr;
    if (!GetSecurityDescriptorDacl(deskriptor.sd, &vorhanden, &liste, &vorgabe)) return GetLastError();
    return SetSecurityInfo(reinterpret_cast<HANDLE>(griff), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, liste, nullptr);
  }

  void Schliesse(Griff griff) override {
    if (griff == ordnerFuer_) {
      ordnerFuer_ = 0;
      ordnerName_.clear();
    }
    CloseHandle(reinterpret_cast<HANDLE>(griff));
  }

  std::uint32_t BeimNeustart(const std::string& pfad) override {
    if (MoveFileExW(text::Breit(pfad).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return 0;
    return GetLastError();
  }

  Fehler Text(std::uint32_t code) override {
    if (code == ERROR_PROC_NOT_FOUND) return Fehler("NtCreateFile oder NtQueryInformationFile fehlt in ntdll.dll");
    return Systemfehler(code);
  }

 private:
  // The final path of what a handle holds, "" when the system cannot say.
  static std::wstring endform(HANDLE h) {
    std::wstring name(MAX_PATH, L'\0');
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

  // A second look beside the identity test, for systems that show a file
  // link as a plain file and open its target even with
  // FILE_OPEN_REPARSE_POINT (Wine does; the listing and the handle then
  // agree on the target's identity): where the system names both places,
  // the object must lie directly in the folder. Where it names neither, the
  // identity test decides alone.
  bool amOrt(HANDLE ordner, HANDLE h) {
    if (reinterpret_cast<Griff>(ordner) != ordnerFuer_) {
      ordnerFuer_ = reinterpret_cast<Griff>(ordner);
      ordnerName_ = ohneEndpunkte(endform(ordner));
    }
    const std::wstring hier = endform(h);
    const std::size_t ende = hier.find_last_of(L'\\');
    if (hier.empty() || ende == std::wstring::npos || ordnerName_.empty()) return true;
    const std::wstring a = ohneEndpunkte(hier.substr(0, ende));
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), ordnerName_.data(),
                                static_cast<int>(ordnerName_.size()), TRUE) == CSTR_EQUAL;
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

  // The top's volume.
  std::optional<std::uint64_t> volume_;
  // The final path of the one folder whose entries are being opened.
  Griff ordnerFuer_ = 0;
  std::wstring ordnerName_;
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

  Ergebnis<std::vector<std::string>> Entferne(const std::string& pfad, bool beimNeustart) override {
    // An elevated administrator holds these privileges switched off; with
    // them the access lists of a planted tree do not lock us out. Where
    // they cannot be had, taking over each denied object remains.
    const Vorrechte vorrechte;
    auto lang = langerPfad(pfad);
    if (!lang) return Fehlschlag(lang.error());
    const DWORD a = GetFileAttributesW(lang->c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fehlschlag(LetzterFehler());
    WindowsBaum baum;
    return EntferneBaum(baum, text::Schmal(*lang), a, beimNeustart);
  }
};

}  // namespace

Datenzugriff& Plattform() {
  static WindowsZugriff zugriff;
  return zugriff;
}

}  // namespace trovik::dienst
