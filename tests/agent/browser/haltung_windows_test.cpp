// Under Wine: machine policies planted with regedit in the test prefix's
// registry and extension folders planted in a profile of a tree of our own;
// the platform's readers find exactly them. What regedit planted it removes
// again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "agent/browser/haltung.h"
#include "agent/programme/breit.h"
#include "agent/programme/testbaum.h"
#include "agent/programme/testumgebung.h"
#include "regedit_windows.h"

namespace trovik::browser {
namespace {

using zaehler::Richtlinienwert;

const std::string kErzwungen(32, 'f');   // ExtensionSettings of Chrome
const std::string kListe(32, 'g');       // Edge's ExtensionInstallForcelist
const std::string kProfil(32, 'h');      // a folder in a Chrome profile
const std::string kGesperrt(32, 'i');    // blocked by ExtensionSettings
const std::string kNirgends(32, 'j');

constexpr const wchar_t* kWindowsAI = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI";
constexpr const wchar_t* kGeraet = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI";
constexpr const wchar_t* kChrome = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome";
constexpr const wchar_t* kEdge = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Edge";

class HaltungUnterWine : public testing::Test {
 protected:
  // The keys planted below, outermost first as far as they were not there
  // before; TearDown removes exactly those, so the other tests of the
  // prefix find it as it was.
  std::vector<std::wstring> neu_;

  void SetUp() override {
    for (const wchar_t* k : {L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI",
                             L"SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI",
                             L"SOFTWARE\\Policies\\Google", L"SOFTWARE\\Policies\\Microsoft\\Edge"}) {
      if (!Gibt(k)) neu_.push_back(std::wstring(L"HKEY_LOCAL_MACHINE\\") + k);
    }
    // One already there would not be put back as it was.
    ASSERT_EQ(neu_.size(), 4u) << "the prefix holds policy keys of its own";
    const std::wstring erzwungen = programme::Breit(kErzwungen), gesperrt = programme::Breit(kGesperrt);
    Regedit(std::wstring(L"[") + kWindowsAI + L"]\r\n\"AllowRecallEnablement\"=dword:00000000\r\n"
            L"\"DisableAIDataAnalysis\"=hex(b):01,00,00,00,00,00,00,00\r\n"
            // A REG_SZ "1" with a line break after it.
            L"\"DisableSettingsAgent\"=hex(1):31,00,0a,00,00,00\r\n\r\n"
            L"[" + kGeraet + L"]\r\n\"DisableClickToDo\"=dword:00000001\r\n\r\n"
            L"[" + kChrome + L"]\r\n\"GeminiSettings\"=dword:00000002\r\n"
            L"\"HelpMeWriteSettings\"=\"1\"\r\n"
            L"\"ExtensionSettings\"=\"{\\\"" + erzwungen + L"\\\":{\\\"installation_mode\\\":\\\"force_installed\\\"},"
            L"\\\"" + gesperrt + L"\\\":{\\\"installation_mode\\\":\\\"blocked\\\"}}\"\r\n\r\n"
            L"[" + kEdge + L"\\ExtensionInstallForcelist]\r\n\"1\"=\"" + programme::Breit(kListe) +
            L";https://edge.microsoft.com/extensionwebstorebase/v1/crx\"\r\n\r\n");
  }
  void TearDown() override {
    std::wstring weg;
    for (const std::wstring& k : neu_) weg += L"[-" + k + L"]\r\n\r\n";
    if (!weg.empty()) Regedit(weg);
    for (const std::wstring& k : neu_) EXPECT_FALSE(Gibt(k.c_str() + 19)) << programme::Schmal(k);
  }
};

TEST_F(HaltungUnterWine, RichtlinienAusDerRegistrierung) {
  const std::vector<liste::Richtlinie> r = {
      {"recall", "", "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI", "AllowRecallEnablement", {}, {}, "", ""},
      // A QWORD is neither of the two types read.
      {"analyse", "", "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI", "DisableAIDataAnalysis", {}, {}, "", ""},
      // A text with a control character is not reported.
      {"agent", "", "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI", "DisableSettingsAgent", {}, {}, "", ""},
      {"clicktodo", "", "HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI", "DisableClickToDo", {}, {}, "", ""},
      {"gemini", "", "HKLM\\SOFTWARE\\Policies\\Google\\Chrome", "GeminiSettings", {}, {}, "", ""},
      {"schreiben", "", "HKLM\\SOFTWARE\\Policies\\Google\\Chrome", "HelpMeWriteSettings", {}, {}, "", ""},
      {"seite", "", "HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge", "CopilotPageContext", {}, {}, "", ""},
  };
  const Richtlinienwerte erwartet = {
      {"agent", std::nullopt},
      {"analyse", std::nullopt},
      {"clicktodo", Richtlinienwert{1, std::nullopt}},
      {"gemini", Richtlinienwert{2, std::nullopt}},
      {"recall", Richtlinienwert{0, std::nullopt}},
      {"schreiben", Richtlinienwert{std::nullopt, "1"}},
      {"seite", std::nullopt},
  };
  EXPECT_EQ(LiesRichtlinien(r), erwartet);
}

TEST_F(HaltungUnterWine, ErweiterungenAusRichtlinieUndProfil) {
  test::Baum profile;
  profile.Ordner("Users/Anna/AppData/Local/Google/Chrome/User Data/Profile 1/Extensions/" + kProfil + "/2.1_0");
  const test::Umgebung orte(test::kOrtsvariablen, {{"SystemDrive", profile.Wurzel()}});
  EXPECT_EQ(FindeErweiterungen({kErzwungen, kListe, kProfil, kGesperrt, kNirgends}),
            (std::set<std::string>{kErzwungen, kListe, kProfil}));
}

}  // namespace
}  // namespace trovik::browser
