// The resources of the built trovik.exe, read back the way Windows reads
// them: the version information (as Explorer's properties and software
// inventories show it), the application manifest, and the message table
// through which Event Viewer shows the service's entries.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/dienst/ereignisse.h"
#include "gemeinsam/kern/breit.h"
#include "agent/main/befehle.h"

namespace trovik::befehle {
namespace {

std::wstring Programm() { return text::Breit(TROVIK_PROGRAMM); }

class Versionsdaten {
 public:
  Versionsdaten() {
    DWORD egal = 0;
    const DWORD groesse = GetFileVersionInfoSizeW(Programm().c_str(), &egal);
    if (groesse == 0) return;
    daten_.resize(groesse);
    if (!GetFileVersionInfoW(Programm().c_str(), 0, groesse, daten_.data())) daten_.clear();
  }
  bool Da() const { return !daten_.empty(); }

  const VS_FIXEDFILEINFO* Fest() {
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueW(daten_.data(), L"\\", &p, &n) || n < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }

  // A text of the German (Germany), UTF-16 block; "<fehlt>" when absent.
  std::string Text(const wchar_t* name) {
    void* p = nullptr;
    UINT n = 0;
    const std::wstring pfad = std::wstring(L"\\StringFileInfo\\040704B0\\") + name;
    if (!VerQueryValueW(daten_.data(), pfad.c_str(), &p, &n) || n == 0) return "<fehlt>";
    return text::Schmal(static_cast<const wchar_t*>(p));
  }

  std::vector<WORD> Uebersetzung() {
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueW(daten_.data(), L"\\VarFileInfo\\Translation", &p, &n)) return {};
    const auto* w = static_cast<const WORD*>(p);
    return std::vector<WORD>(w, w + n / sizeof(WORD));
  }

 private:
  std::vector<unsigned char> daten_;
};

TEST(Ressourcen, VersionInformationCarriesTheProgramsVersion) {
  Versionsdaten v;
  ASSERT_TRUE(v.Da()) << GetLastError();
  const VS_FIXEDFILEINFO* f = v.Fest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->dwSignature, 0xFEEF04BDu);
  // 0.1.0.0, from the same version the program prints.
  ASSERT_EQ(kVersion, "0.1.0");
  EXPECT_EQ(f->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(f->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(f->dwProductVersionMS, f->dwFileVersionMS);
  EXPECT_EQ(f->dwProductVersionLS, f->dwFileVersionLS);
  EXPECT_EQ(f->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(f->dwFileFlags & f->dwFileFlagsMask, 0u) << "neither debug nor pre-release";

  const struct {
    const wchar_t* name;
    std::string wert;
  } texte[] = {
      {L"FileVersion", std::string(kVersion)},
      {L"ProductVersion", std::string(kVersion)},
      {L"ProductName", "Trovik"},
      {L"CompanyName", "Korvan"},
      {L"FileDescription", "Trovik \u2013 KI-Inventur (Agent und Dienst)"},
      {L"OriginalFilename", "trovik.exe"},
      {L"InternalName", "trovik"},
  };
  for (const auto& t : texte) EXPECT_EQ(v.Text(t.name), t.wert) << text::Schmal(t.name);
  EXPECT_EQ(v.Uebersetzung(), (std::vector<WORD>{0x0407, 1200}));
}

// The program loaded as resources only, as Event Viewer loads a message file.
class AlsRessourcen : public ::testing::Test {
 protected:
  void SetUp() override {
    modul_ = LoadLibraryExW(Programm().c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(modul_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (modul_ != nullptr) FreeLibrary(modul_);
  }
  HMODULE modul_ = nullptr;
};

TEST_F(AlsRessourcen, ManifestRunsAsInvokerOnWindows10And11WithLongPaths) {
  HRSRC r = FindResourceW(modul_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(r, nullptr) << GetLastError();
  HGLOBAL g = LoadResource(modul_, r);
  ASSERT_NE(g, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(g)), SizeofResource(modul_, r));
  for (const char* muss : {
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
           R"(version="0.1.0.0")",
           R"(processorArchitecture="amd64")",
       }) {
    EXPECT_NE(manifest.find(muss), std::string::npos) << muss << "\n" << manifest;
  }
  // The process keeps the system's ANSI code page.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
  // Only this one manifest (no second one from the tool chain).
  EXPECT_EQ(FindResourceW(modul_, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)), nullptr);
}

TEST_F(AlsRessourcen, MessageTableShowsTheEntryTextAsItStands) {
  const std::string texte[] = {
      dienst::FehlstartText(Fehler("Datenordner C:\\ProgramData\\trovik: gehört weder SYSTEM noch den Administratoren")),
      dienst::FehlerendeText(Fehler("konfig.json: Zugriff verweigert")),
      "100 % sicher, %1 und %%2 bleiben stehen",
  };
  for (const std::string& t : texte) {
    const std::wstring einfuegung = text::Breit(t);
    const DWORD_PTR argumente[] = {reinterpret_cast<DWORD_PTR>(einfuegung.c_str())};
    wchar_t* puffer = nullptr;
    // What Event Viewer does with the entry's id and insertion string; the
    // language is the one the system falls back to last.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        modul_, dienst::kEreignisText, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<LPWSTR>(&puffer), 0, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(argumente)));
    ASSERT_GT(n, 0u) << GetLastError();
    EXPECT_EQ(text::Schmal(std::wstring_view(puffer, n)), t);
    LocalFree(puffer);
  }
}

}  // namespace
}  // namespace trovik::befehle
