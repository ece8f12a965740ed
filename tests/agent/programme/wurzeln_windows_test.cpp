// Under Wine: the roots from this process's environment variables, and the
// search over them in the test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "agent/programme/breit.h"
#include "agent/programme/programme.h"
#include "agent/programme/testbaum.h"
#include "agent/programme/testumgebung.h"

namespace trovik::programme {
namespace {

// The four locating variables set for one case, missing ones unset.
class Orte : public test::Umgebung {
 public:
  explicit Orte(const std::map<std::string, std::string>& werte)
      : test::Umgebung(test::kOrtsvariablen, werte) {}
};

TEST(WurzelnWindows, AusDenUmgebungsvariablen) {
  struct {
    std::map<std::string, std::string> env;
    std::vector<std::pair<std::string, int>> erwartet;
  } const faelle[] = {
      {{{"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"ProgramW6432", "C:\\Program Files"},
        {"SystemDrive", "C:"}},
       {{"C:\\Program Files", 3},
        {"C:\\Program Files (x86)", 3},
        {"C:\\Users\\*\\AppData\\Local\\Programs", 2},
        {"C:\\Users\\*\\AppData\\Local\\Microsoft\\WindowsApps", 0},
        {"C:\\Users\\*\\AppData\\Local", 2}}},
      // One folder in two spellings, no 32-bit folder, another system drive.
      {{{"ProgramFiles", "D:\\Programme"}, {"ProgramW6432", "d:\\PROGRAMME"}, {"SystemDrive", "D:"}},
       {{"D:\\Programme", 3},
        {"D:\\Users\\*\\AppData\\Local\\Programs", 2},
        {"D:\\Users\\*\\AppData\\Local\\Microsoft\\WindowsApps", 0},
        {"D:\\Users\\*\\AppData\\Local", 2}}},
      // Nothing set: the user roots start at "C:\".
      {{},
       {{"C:\\Users\\*\\AppData\\Local\\Programs", 2},
        {"C:\\Users\\*\\AppData\\Local\\Microsoft\\WindowsApps", 0},
        {"C:\\Users\\*\\AppData\\Local", 2}}},
  };
  for (const auto& f : faelle) {
    const Orte u(f.env);
    std::vector<std::pair<std::string, int>> wurzeln;
    for (const Wurzel& w : Wurzeln()) wurzeln.emplace_back(w.Pfad, w.Tiefe);
    EXPECT_EQ(wurzeln, f.erwartet);
  }
}

TEST(WurzelnWindows, UmgebungswertMitLangemUndNichtAsciiWert) {
  const std::string lang = "C:\\" + std::string(300, 'x') + "\\Prögramme";
  const Orte u({{"ProgramFiles", lang}});
  EXPECT_EQ(Umgebungswert("ProgramFiles"), lang);
  EXPECT_EQ(Umgebungswert("SystemDrive"), "");
}

TEST(WurzelnWindows, PraefixHatFuenfWurzelnUndWineProgrammeWerdenGefunden) {
  // Wine's own environment, untouched: a usual 64-bit machine.
  const std::vector<Wurzel> w = Wurzeln();
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].Pfad, Umgebungswert("ProgramFiles"));
  // Wine puts its stand-in programs into both program folders.
  const std::set<std::string> gefunden = Suche(w, {"iexplore.exe", "wordpad.exe", "notepad.exe"}, Passt);
  EXPECT_TRUE(gefunden.contains("iexplore.exe"));
  EXPECT_TRUE(gefunden.contains("wordpad.exe"));
  EXPECT_FALSE(gefunden.contains("notepad.exe"));  // it sits in C:\windows, which is no root
}

TEST(WurzelnWindows, SucheUeberDieWurzelnDesPraefixes) {
  test::Baum pf, pf86;
  pf.Datei("Hersteller/Produkt/bin/tief.exe");
  pf.Datei("Hersteller/Produkt/bin/zu/tief.exe.nicht");
  pf.Datei("Hersteller/Produkt/bin/zu/ZU-TIEF.EXE");
  pf86.Datei("Alt/ALT.EXE");
  // A program installed for one user only, in the prefix's real profile.
  const std::string lokal = Umgebungswert("LOCALAPPDATA");
  ASSERT_FALSE(lokal.empty());
  const std::string eigen = lokal + "\\Programs\\trovik-test-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(Breit(lokal + "\\Programs").c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CreateDirectoryW(Breit(eigen).c_str(), nullptr));
  const std::wstring probe = Breit(eigen + "\\Nur-Fuer-Mich.exe");
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  std::set<std::string> gefunden;
  {
    const Orte u({{"ProgramFiles", pf.Wurzel()},
                      {"ProgramW6432", pf.Wurzel()},
                      {"ProgramFiles(x86)", pf86.Wurzel()},
                      {"SystemDrive", "C:"}});
    gefunden = Suche(Wurzeln(), {"tief.exe", "zu-tief.exe", "alt.exe", "nur-fuer-mich.exe"}, Passt);
  }
  DeleteFileW(probe.c_str());
  RemoveDirectoryW(Breit(eigen).c_str());
  EXPECT_EQ(gefunden, (std::set<std::string>{"alt.exe", "nur-fuer-mich.exe", "tief.exe"}));
}

}  // namespace
}  // namespace trovik::programme

namespace trovik::programme {
namespace {

TEST(BreitUndSchmal, UmkehrbarAuchMitEinzelnemSurrogat) {
  const std::wstring faelle[] = {L"", L"Programme", L"Pr\u00f6gramme \u20ac", L"\U0001F600.exe",
                                 std::wstring(L"a\xD800" L"b"), std::wstring(L"\xDC00"),
                                 std::wstring(L"x\xDBFF")};
  for (const std::wstring& w : faelle) EXPECT_EQ(Breit(Schmal(w)), w);
  EXPECT_EQ(Schmal(L"\u00c4.exe"), "Ä.exe");
  EXPECT_EQ(Breit("\xff"), L"\xFFFD");  // not UTF-8: the replacement character
}

TEST(WurzelnWindows, OrdnerMitEinzelnemSurrogatWirdBetreten) {
  test::Baum b;
  const std::wstring ordner = Breit(b.Wurzel()) + L"\\a\xD800" L"b";
  if (!CreateDirectoryW(ordner.c_str(), nullptr)) GTEST_SKIP() << "this file system takes no such name";
  const std::wstring datei = ordner + L"\\drinnen.exe";
  HANDLE h = CreateFileW(datei.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const std::set<std::string> gefunden = Suche({{b.Wurzel(), 1}}, {"drinnen.exe"}, Passt);
  DeleteFileW(datei.c_str());
  RemoveDirectoryW(ordner.c_str());
  EXPECT_EQ(gefunden, std::set<std::string>{"drinnen.exe"});
}

}  // namespace
}  // namespace trovik::programme
