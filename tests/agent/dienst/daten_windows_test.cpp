// The data-folder protection with the real Windows calls. Under Wine the
// owner and the access list are not kept (the owner always reads back as
// the Wine user), so these tests show what the calls do apart from that:
// the descriptor converts, the folder is created with it, whatever stood at
// the path is replaced, and no deletion reaches through a link. The owner
// decisions themselves are tested in daten_test.cpp.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gemeinsam/kern/breit.h"
#include "agent/dienst/daten.h"
#include "agent/dienst/dienst.h"

namespace trovik::dienst {
namespace {

const std::string kFremd = "gehört weder SYSTEM noch den Administratoren";

std::string Arbeitsordner() {
  wchar_t puffer[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, puffer);
  return text::Schmal(std::wstring(puffer, n));
}

DWORD Attribute(const std::string& pfad) { return GetFileAttributesW(text::Breit(pfad).c_str()); }
bool IstOrdner(const std::string& pfad) {
  const DWORD a = Attribute(pfad);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}
bool Gibt(const std::string& pfad) { return Attribute(pfad) != INVALID_FILE_ATTRIBUTES; }
void Schreibe(const std::string& pfad, const std::string& inhalt) {
  HANDLE h = CreateFileW(text::Breit(pfad).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << pfad;
  DWORD n = 0;
  WriteFile(h, inhalt.data(), static_cast<DWORD>(inhalt.size()), &n, nullptr);
  CloseHandle(h);
}

// The session manager's "PendingFileRenameOperations", or none.
constexpr const wchar_t* kSitzungsverwaltung = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
std::optional<std::wstring> LiesUmbenennungen() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSitzungsverwaltung, 0, KEY_QUERY_VALUE, &k) != 0) {
    return std::nullopt;
  }
  DWORD typ = 0, n = 0;
  std::optional<std::wstring> wert;
  if (RegQueryValueExW(k, L"PendingFileRenameOperations", nullptr, &typ, nullptr, &n) == 0) {
    std::wstring w(n / sizeof(wchar_t) + 1, L'\0');
    RegQueryValueExW(k, L"PendingFileRenameOperations", nullptr, &typ,
                     reinterpret_cast<BYTE*>(w.data()), &n);
    w.resize(n / sizeof(wchar_t));
    wert = w;
  }
  RegCloseKey(k);
  return wert;
}
void SchreibeUmbenennungen(const std::optional<std::wstring>& wert) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSitzungsverwaltung, 0, KEY_SET_VALUE, &k) != 0) return;
  if (wert) {
    RegSetValueExW(k, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(wert->data()),
                   static_cast<DWORD>(wert->size() * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(k, L"PendingFileRenameOperations");
  }
  RegCloseKey(k);
}

// A fresh folder of its own for each test.
class DatenWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    wurzel_ = Arbeitsordner() + "trovik-daten-" + info->name() + "-" +
              std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(text::Breit(wurzel_).c_str(), nullptr));
    pfad_ = wurzel_ + "\\trovik";
  }

  // Either a trusted folder (on Windows, run as administrator) or, where the
  // platform keeps no owners (Wine), exactly the owner error; in both cases a
  // plain folder stands at the path.
  void ErwarteOrdnerNachBereiten(const Ergebnis<void>& e) {
    EXPECT_TRUE(IstOrdner(pfad_));
    if (!e) {
      EXPECT_EQ(e.error().Text(), "Datenordner " + pfad_ + ": " + kFremd);
    }
  }

  std::string wurzel_;
  std::string pfad_;
};

TEST(Deskriptor, ConvertsToAdministratorsAndTwoProtectedFullAccessEntries) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      text::Breit(kDatenSDDL).c_str(), SDDL_REVISION_1, &sd, nullptr));

  SECURITY_DESCRIPTOR_CONTROL steuerung = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &steuerung, &revision));
  EXPECT_NE(steuerung & SE_DACL_PROTECTED, 0);
  EXPECT_NE(steuerung & SE_DACL_AUTO_INHERITED, 0);

  BYTE admins[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD n = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n));
  n = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n));

  PSID besitzer = nullptr;
  BOOL vorgabe = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &besitzer, &vorgabe));
  EXPECT_TRUE(EqualSid(besitzer, admins));
  PSID gruppe = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorGroup(sd, &gruppe, &vorgabe));
  EXPECT_TRUE(EqualSid(gruppe, admins));

  BOOL vorhanden = FALSE;
  PACL liste = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &vorhanden, &liste, &vorgabe));
  ASSERT_TRUE(vorhanden);
  ASSERT_NE(liste, nullptr);
  ASSERT_EQ(liste->AceCount, 2);
  PSID erwartet[] = {system, admins};
  for (DWORD i = 0; i < 2; ++i) {
    void* eintrag = nullptr;
    ASSERT_TRUE(GetAce(liste, i, &eintrag));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(eintrag);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, FILE_ALL_ACCESS);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), erwartet[i])) << i;
  }
  LocalFree(sd);
}

TEST_F(DatenWindows, CreatesTheMissingFolder) {
  ErwarteOrdnerNachBereiten(BereiteDaten(pfad_));
}

TEST_F(DatenWindows, ReplacesAPlainFile) {
  Schreibe(pfad_, "keine Daten");
  EXPECT_EQ(vertrauenswuerdig(pfad_).error().Text(), "kein gewöhnlicher Ordner");
  ErwarteOrdnerNachBereiten(BereiteDaten(pfad_));
}

TEST_F(DatenWindows, DeletesAForeignTreeWithReadOnlyFiles) {
  ASSERT_TRUE(CreateDirectoryW(text::Breit(pfad_).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(text::Breit(pfad_ + "\\unter").c_str(), nullptr));
  Schreibe(pfad_ + "\\konfig.json", "{}");
  Schreibe(pfad_ + "\\unter\\schreibgeschuetzt.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(text::Breit(pfad_ + "\\unter\\schreibgeschuetzt.txt").c_str(),
                                 FILE_ATTRIBUTE_READONLY));
  const auto e = BereiteDaten(pfad_);
  ErwarteOrdnerNachBereiten(e);
  if (!e) {
    // Where the owner cannot be trusted the tree was foreign and went.
    EXPECT_FALSE(Gibt(pfad_ + "\\konfig.json"));
    EXPECT_FALSE(Gibt(pfad_ + "\\unter"));
  }
}

// What a standard user can plant below ProgramData: names that plain Win32
// paths cannot reach (made here through \\?\ paths), read-only files, and a
// tree deeper than 260 characters. The deletion reaches all of it.
TEST_F(DatenWindows, DeletesNamesThatNeedLongPathsAndADeepTree) {
  const std::string lang = "\\\\?\\" + pfad_;
  auto ordner = [](const std::string& p) {
    ASSERT_TRUE(CreateDirectoryW(text::Breit(p).c_str(), nullptr)) << p << " " << GetLastError();
  };
  ordner(lang);
  for (const char* name : {"con", "nul", "x.", "x "}) {
    ordner(lang + "\\" + name);
    Schreibe(lang + "\\" + name + "\\" + name, "x");
    ASSERT_TRUE(SetFileAttributesW(text::Breit(lang + "\\" + name + "\\" + name).c_str(),
                                   FILE_ATTRIBUTE_READONLY));
  }
  std::string tief = lang;
  for (int i = 0; i < 20; ++i) {
    tief += "\\ein-recht-langer-ordnername";
    ordner(tief);
  }
  Schreibe(tief + "\\konfig.json", "{}");
  ASSERT_GT(tief.size(), 400u);
  ASSERT_NE(Attribute(tief + "\\konfig.json"), INVALID_FILE_ATTRIBUTES);

  const auto e = Plattform().Entferne(pfad_, false);
  EXPECT_TRUE(e) << e.error().Text();
  EXPECT_FALSE(Gibt(lang));
  ErwarteOrdnerNachBereiten(BereiteDaten(pfad_));
}

TEST_F(DatenWindows, MissingFolderGivesTheSystemsErrorWithThePath) {
  const auto e = PruefeDaten(pfad_);
  ASSERT_FALSE(e);
  const std::string anfang = "Datenordner " + pfad_ + ": ";
  EXPECT_EQ(e.error().Text().substr(0, anfang.size()), anfang);
  EXPECT_GT(e.error().Text().size(), anfang.size());
}

TEST_F(DatenWindows, MissingParentIsNotCreated) {
  const std::string tief = wurzel_ + "\\fehlt\\trovik";
  const auto e = BereiteDaten(tief);
  ASSERT_FALSE(e);
  const std::string anfang = "Datenordner " + tief + " anlegen: ";
  EXPECT_EQ(e.error().Text().substr(0, anfang.size()), anfang);
  EXPECT_FALSE(Gibt(wurzel_ + "\\fehlt"));
}

TEST_F(DatenWindows, BeschraenkeAcceptsAFolder) {
  ASSERT_TRUE(CreateDirectoryW(text::Breit(pfad_).c_str(), nullptr));
  const auto e = beschraenke(pfad_);
  EXPECT_TRUE(e) << e.error().Text();
}

// Links made on the Linux side before the test (see CMakeLists.txt): Wine
// shows them as directories with the reparse-point attribute.
#ifdef TROVIK_VERWEISE
TEST(DatenVerweise, ALinkAtThePathIsNoPlainFolderAndItsTargetSurvives) {
  const std::string pfad = std::string(TROVIK_VERWEISE) + "\\oben\\trovik";
  const std::string ziel = std::string(TROVIK_VERWEISE) + "\\oben\\ziel\\wichtig.txt";
  ASSERT_NE(Attribute(pfad) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "link not prepared";
  EXPECT_EQ(vertrauenswuerdig(pfad).error().Text(), "kein gewöhnlicher Ordner");
  BereiteDaten(pfad);
  EXPECT_TRUE(Gibt(ziel));
}

// Links made on the Linux side inside a planted folder, leading out of it:
// neither target is touched. Windows removes both links as links; Wine
// reaches only the targets through them (it shows the file link as a plain
// file), so there the deletion stops with the reason and deletes nothing
// outside.
TEST(DatenVerweise, APlantedTreeWithLinksOutLeavesTheirTargets) {
  const std::string wurzel = std::string(TROVIK_VERWEISE) + "\\gepflanzt";
  const std::string pfad = wurzel + "\\trovik";
  ASSERT_NE(Attribute(pfad + "\\unten\\ordnerverweis") & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
      << "link not prepared";
  const auto e = Plattform().Entferne(pfad, false);
  EXPECT_TRUE(Gibt(wurzel + "\\draussen\\wichtig.txt"));
  EXPECT_TRUE(Gibt(wurzel + "\\datei.txt"));
  if (!e) {
    EXPECT_NE(e.error().Text().find("Verweis nicht entfernt"), std::string::npos)
        << e.error().Text();
  } else {
    EXPECT_FALSE(Gibt(pfad));
  }
}

TEST(DatenVerweise, DeletingAForeignFolderNeverEntersALinkInside) {
  const std::string pfad = std::string(TROVIK_VERWEISE) + "\\innen\\trovik";
  const std::string draussen = std::string(TROVIK_VERWEISE) + "\\innen\\draussen\\wichtig.txt";
  ASSERT_NE(Attribute(pfad + "\\verweis") & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "link not prepared";
  BereiteDaten(pfad);
  EXPECT_TRUE(Gibt(draussen));
}

// A deep planted tree made on the Linux side (see verweise.sh for its
// depth): removed without recursion, each entry listed and deleted once.
// The time is printed, not asserted.
TEST(DatenVerweise, DeletesATreeAsDeepAsTheSystemAllows) {
  const std::string pfad = std::string(TROVIK_VERWEISE) + "\\tief\\trovik";
  std::string tief = "\\\\?\\" + pfad;
  int ebenen = 0;
  while (Attribute(tief + "\\d") != INVALID_FILE_ATTRIBUTES) {
    tief += "\\d";
    ++ebenen;
  }
  ASSERT_GE(ebenen, 300) << "tree not prepared";
  const auto anfang = GetTickCount64();
  const auto e = Plattform().Entferne(pfad, false);
  const auto dauer = GetTickCount64() - anfang;
  EXPECT_TRUE(e) << e.error().Text();
  EXPECT_FALSE(Gibt(pfad));
  std::printf("%d Ebenen (%zu Zeichen) in %llu ms entfernt\n", ebenen, tief.size(),
              static_cast<unsigned long long>(dauer));
}

// Second names of outside files in a planted folder: only the names inside
// go; the outside names keep their contents and attributes. A read-only
// one cannot go where the system lacks deleting despite the read-only bit
// (Wine): its bit, which it shares with the outside name, stays set and the
// removal names it.
TEST(DatenVerweise, SecondNamesOfOutsideFilesGoAsNamesOnly) {
  const std::string wurzel = std::string(TROVIK_VERWEISE) + "\\hart";
  const std::string pfad = wurzel + "\\trovik";
  const std::string draussen = wurzel + "\\draussen\\schreibgeschuetzt.txt";
  ASSERT_TRUE(Gibt(pfad + "\\zweitname.txt")) << "links not prepared";
  const auto e = Plattform().Entferne(pfad, false);
  EXPECT_EQ(Attribute(wurzel + "\\draussen\\wichtig.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(Attribute(draussen) & FILE_ATTRIBUTE_READONLY, 0u) << "attributes of the outside name";
  std::ifstream draussenText(std::filesystem::path(text::Breit(wurzel + "\\draussen\\wichtig.txt")));
  std::string inhalt;
  std::getline(draussenText, inhalt);
  EXPECT_EQ(inhalt, "bleibt");
  if (e) {
    EXPECT_FALSE(Gibt(pfad));
  } else {
    EXPECT_NE(e.error().Text().find("schreibgeschuetzt.txt: "), std::string::npos)
        << e.error().Text();
    EXPECT_TRUE(Gibt(pfad + "\\schreibgeschuetzt.txt"));
  }
}
#endif

// A file another program holds open without delete sharing: without the
// restart allowed the removal ends with the system's reason; with it, the
// file and its folder are registered for the restart, after the rest went.
TEST_F(DatenWindows, WhatIsHeldOpenWaitsForTheRestart) {
  ASSERT_TRUE(CreateDirectoryW(text::Breit(pfad_).c_str(), nullptr));
  Schreibe(pfad_ + "\\agent.log", "x");
  Schreibe(pfad_ + "\\konfig.json", "{}");
  const HANDLE gehalten = CreateFileW(text::Breit(pfad_ + "\\agent.log").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(gehalten, INVALID_HANDLE_VALUE);

  const auto ohne = Plattform().Entferne(pfad_, false);
  ASSERT_FALSE(ohne);
  EXPECT_NE(ohne.error().Text().find("agent.log: "), std::string::npos) << ohne.error().Text();

  const auto vorher = LiesUmbenennungen();
  const auto mit = Plattform().Entferne(pfad_, true);
  const auto nachher = LiesUmbenennungen();
  SchreibeUmbenennungen(vorher);
  CloseHandle(gehalten);
  ASSERT_TRUE(mit) << mit.error().Text();
  ASSERT_EQ(mit->size(), 2u);
  EXPECT_EQ(KurzerPfad((*mit)[0]), pfad_ + "\\agent.log");
  EXPECT_EQ(KurzerPfad((*mit)[1]), pfad_);
  EXPECT_FALSE(Gibt(pfad_ + "\\konfig.json"));
  EXPECT_TRUE(Gibt(pfad_ + "\\agent.log"));
  // The session manager's list holds both, the file first, each to be
  // deleted (an empty new name).
  const std::wstring liste = nachher.value_or(L"");
  const std::wstring datei = L"\\??\\" + text::Breit(pfad_ + "\\agent.log") + std::wstring(2, L'\0');
  const std::wstring ordner = L"\\??\\" + text::Breit(pfad_) + std::wstring(2, L'\0');
  const std::size_t d = liste.find(datei);
  EXPECT_NE(d, std::wstring::npos) << text::Schmal(liste);
  EXPECT_NE(liste.find(ordner, d == std::wstring::npos ? 0 : d), std::wstring::npos)
      << text::Schmal(liste);
  // The entries were taken out again above; the rest goes now.
  EXPECT_TRUE(DeleteFileW(text::Breit(pfad_ + "\\agent.log").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(text::Breit(pfad_).c_str()));
}

TEST(IstAdmin, TheTestsRunElevated) {
  // Wine gives every process an elevated token, and the Windows tests are
  // meant to run as administrator.
  EXPECT_TRUE(IstAdmin());
}

}  // namespace
}  // namespace trovik::dienst
