// trovik.exe writing to a real console: its texts appear whole (umlauts,
// en dash) while the console's code page stays what it was, on success, on
// an error and on a wrong command. Run on a console that a pseudo terminal
// gives Wine (see CMakeLists.txt); a pipe or a file gets UTF-8 bytes, which
// the tests of the executable in programm_test.cpp read.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gemeinsam/kern/breit.h"
#include "prozess.h"

namespace {

using trovik::text::Schmal;

struct Konsole {
  HANDLE aus = INVALID_HANDLE_VALUE;
  HANDLE ein = INVALID_HANDLE_VALUE;
  Konsole() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    aus = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &sa, OPEN_EXISTING, 0, nullptr);
    ein = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &sa, OPEN_EXISTING, 0, nullptr);
  }
  ~Konsole() {
    if (aus != INVALID_HANDLE_VALUE) CloseHandle(aus);
    if (ein != INVALID_HANDLE_VALUE) CloseHandle(ein);
  }

  void Leere() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(aus, &info);
    const DWORD zellen = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD n = 0;
    FillConsoleOutputCharacterW(aus, L' ', zellen, COORD{0, 0}, &n);
    SetConsoleCursorPosition(aus, COORD{0, 0});
  }

  // The whole screen buffer, row after row.
  std::string Bildschirm() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(aus, &info);
    std::wstring zeichen(static_cast<std::size_t>(info.dwSize.X) * static_cast<std::size_t>(info.dwSize.Y), L' ');
    DWORD n = 0;
    ReadConsoleOutputCharacterW(aus, zeichen.data(), static_cast<DWORD>(zeichen.size()), COORD{0, 0}, &n);
    zeichen.resize(n);
    return Schmal(zeichen);
  }
};

TEST(Konsole, TextsAppearWholeAndTheCodePageStays) {
  Konsole k;
  DWORD modus = 0;
  ASSERT_TRUE(GetConsoleMode(k.aus, &modus)) << "no console: the test runs under a pseudo terminal";
  const std::string leer = (std::filesystem::temp_directory_path() / "trovik-konsole-leer").string();
  std::filesystem::create_directories(leer);

  struct Fall {
    const char* name;
    std::vector<std::string> argumente;
    int code;
    std::string text;  // on the screen afterwards
  };
  const Fall faelle[] = {
      {"help, on the standard output", {"help"}, 0,
       "keine Benutzer und keinen Ger\u00e4tenamen fest."},
      {"version", {"version"}, 0, "0.1.0"},
      {"an error, on the standard error output", {"status", "--daten", leer}, 1,
       "Fehler: kein Stand vorhanden \u2013 ist der Agent installiert und gestartet?"},
      {"a run that fails, log lines and error", {"run", "--daten", leer}, 1, "Fehler: "},
      {"an unknown command", {"gibt-es-nicht"}, 2, "KI-Programme installiert sind."},
  };
  // Code pages an administrator's window may have; none of them is UTF-8.
  for (const UINT seite : {850u, 1252u}) {
    for (const Fall& f : faelle) {
      ASSERT_TRUE(SetConsoleOutputCP(seite)) << GetLastError();
      k.Leere();
      trovik::test::Aufruf a;
      a.programm = TROVIK_PROGRAMM;
      a.argumente = f.argumente;
      a.aufDieKonsole = true;
      EXPECT_EQ(trovik::test::Fuehre(a).code, f.code) << f.name;
      EXPECT_EQ(GetConsoleOutputCP(), seite) << f.name;
      const std::string bildschirm = k.Bildschirm();
      EXPECT_NE(bildschirm.find(f.text), std::string::npos) << f.name << ":\n" << bildschirm;
    }
  }
  std::filesystem::remove_all(leer);
}

}  // namespace
