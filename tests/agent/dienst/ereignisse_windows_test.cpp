// The event source in the registry and the entry call, against Wine's
// registry and event-log functions. Wine writes no entries anywhere (its
// ReportEventW only traces), so what an entry looks like in Event Viewer is
// shown through trovik.exe's message table (main_test, AlsRessourcen) and
// that the service makes the call through the service manager
// (dienst_scm_test).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "agent/dienst/ereignisse.h"

namespace trovik::dienst {
namespace {

TEST(Ereignisquelle, RegisteredReplacedAndRemoved) {
  ASSERT_TRUE(EntferneEreignisquelle());
  EXPECT_EQ(LiesEreignisquelle(), std::nullopt);

  struct Fall {
    const char* name;
    std::string programm;
  };
  const Fall faelle[] = {
      {"the default program path", "C:\\Program Files\\trovik\\trovik.exe"},
      {"replaced by another path", "D:\\Programme mit Ümlaut\\trovik\\trovik.exe"},
      {"a per cent sign is stored as it is", "C:\\100%ig\\%ProgramFiles%\\trovik.exe"},
  };
  for (const Fall& f : faelle) {
    ASSERT_TRUE(RegistriereEreignisquelle(f.programm)) << f.name;
    EXPECT_EQ(LiesEreignisquelle(), (Ereignisquelle{f.programm, 7u})) << f.name;
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\trovik", 0,
                          KEY_QUERY_VALUE, &k),
            ERROR_SUCCESS);
  DWORD typ = 0;
  EXPECT_EQ(RegQueryValueExW(k, L"EventMessageFile", nullptr, &typ, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(typ, static_cast<DWORD>(REG_EXPAND_SZ));
  RegCloseKey(k);

  ASSERT_TRUE(EntferneEreignisquelle());
  EXPECT_EQ(LiesEreignisquelle(), std::nullopt);
  EXPECT_TRUE(EntferneEreignisquelle()) << "nothing to remove is no error";
}

TEST(Ereignis, EntriesAreWrittenWithAndWithoutRegistration) {
  const std::string texte[] = {
      FehlstartText(Fehler("Datenordner C:\\ProgramData\\trovik: gehört weder SYSTEM noch den Administratoren")),
      FehlerendeText(Fehler("konfig.json fehlt")),
      std::string(kEreignisHoechstlaenge + 100, 'x') + "\u00fc",  // cut to what an entry holds
  };
  ASSERT_TRUE(EntferneEreignisquelle());
  for (const std::string& t : texte) EXPECT_TRUE(MeldeEreignis(t)) << t.substr(0, 60);
  ASSERT_TRUE(RegistriereEreignisquelle("C:\\Program Files\\trovik\\trovik.exe"));
  for (const std::string& t : texte) EXPECT_TRUE(MeldeEreignis(t)) << t.substr(0, 60);
  EXPECT_TRUE(EntferneEreignisquelle());
}

TEST(Ereignis, TextsNameWhatHappened) {
  EXPECT_EQ(FehlstartText(Fehler("x")), "Dienst trovik nicht gestartet: x");
  EXPECT_EQ(FehlerendeText(Fehler("x")), "Dienst trovik nach einem Fehler beendet: x");
}

}  // namespace
}  // namespace trovik::dienst
