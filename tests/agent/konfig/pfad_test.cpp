// The path rules: the reference cases of the Windows rule on every build,
// the Linux rule, and the defaults of the data folder and program path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hilfe/dateien.h"
#include "hilfe/vektoren.h"
#include "agent/konfig/konfig.h"

namespace trovik::konfig {
namespace {

using test::Member;
using test::Variable;

struct Datei {
  const char* operation;
  std::string (Pfade::*pfad)() const;
  const char* name;
};
constexpr Datei kDateien[] = {
    {"Konfig", &Pfade::Konfig, "konfig.json"},   {"Liste", &Pfade::Liste, "liste.json"},
    {"Log", &Pfade::Log, "agent.log"},           {"Status", &Pfade::Status, "status.json"},
    {"Zustand", &Pfade::Zustand, "zustand.json"},
};

TEST(Pfade, ReferenzfaelleDerWindowsRegel) {
  for (const auto& fall : test::LadeFaelle("paths.json", "pfade")) {
    const std::string ordner = Member(fall.eingabe, "ordner").text;
    for (const Datei& d : kDateien) {
      const std::string erwartet = Member(fall.erwartet, d.operation).text;
      EXPECT_EQ(VerbindeWindows({ordner, d.name}), erwartet) << fall.name << ", " << d.operation;
#ifdef _WIN32
      EXPECT_EQ((Pfade{ordner}.*d.pfad)(), erwartet) << fall.name << ", " << d.operation;
#endif
    }
  }
}

std::string umgebung(const json::Wert& fall, std::string_view name) {
  return Member(Member(fall, "env"), name).text;
}

TEST(Pfade, ReferenzfaelleDerVorgaben) {
  for (const auto& fall : test::LadeFaelle("paths.json", "datenordner")) {
    EXPECT_EQ(WindowsDatenordner(umgebung(fall.eingabe, "ProgramData")), fall.erwartet.text)
        << fall.name;
  }
  for (const auto& fall : test::LadeFaelle("paths.json", "programmpfad")) {
    EXPECT_EQ(WindowsProgrammpfad(umgebung(fall.eingabe, "ProgramW6432"),
                                  umgebung(fall.eingabe, "ProgramFiles")),
              fall.erwartet.text)
        << fall.name;
  }
}

TEST(Pfade, ProgrammpfadFolgtDem64BitOrdner) {
  EXPECT_EQ(WindowsProgrammpfad("C:\\Program Files", "C:\\Program Files (x86)"),
            "C:\\Program Files\\trovik\\trovik.exe");
  EXPECT_EQ(WindowsProgrammpfad("E:\\P64\\", ""), "E:\\P64\\trovik\\trovik.exe");
}

TEST(Pfade, WindowsRegelJenseitsDerReferenz) {
  struct Fall {
    std::string_view a, b, erwartet;
  };
  const Fall faelle[] = {
      // ".." that cannot be undone stays in a relative path.
      {"..\\daten", "x", "..\\daten\\x"},
      {"a\\..\\..", "x", "..\\x"},
      // Never above a drive root or a share.
      {"C:\\a\\..\\..\\..", "x", "C:\\x"},
      {"\\\\srv\\share\\..\\..", "x", "\\\\srv\\share\\x"},
      {"//srv/share/a", "x", "\\\\srv\\share\\a\\x"},
      // A later part with leading separators does not start a UNC path.
      {"C:\\", "\\\\x", "C:\\x"},
      // The drive letter is kept in its case; a colon later in a relative
      // first element is protected from reading as a drive.
      {"d:", "x", "d:x"},
      {"x\\..\\c:d", "y", ".\\c:d\\y"},
      // Non-ASCII names go through unchanged.
      {"C:\\Daten-\xC3\xA4\\", "\xE6\x97\xA5.json", "C:\\Daten-\xC3\xA4\\\xE6\x97\xA5.json"},
      {"", "", ""},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(VerbindeWindows({f.a, f.b}), f.erwartet) << f.a << " + " << f.b;
  }
}

TEST(Pfade, PosixRegel) {
  struct Fall {
    std::string_view ordner, erwartet;
  };
  const Fall faelle[] = {
      {"/var/lib/trovik", "/var/lib/trovik/konfig.json"},
      {"/var/lib/trovik/", "/var/lib/trovik/konfig.json"},
      {"//var///lib/./trovik/.", "/var/lib/trovik/konfig.json"},
      {"/../trovik", "/trovik/konfig.json"},
      {"", "konfig.json"},
      {".", "konfig.json"},
      {"a/..", "konfig.json"},
      {"../a", "../a/konfig.json"},
      {"daten", "daten/konfig.json"},
      // A backslash is an ordinary character on Linux.
      {"a\\b", "a\\b/konfig.json"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(VerbindePosix({f.ordner, "konfig.json"}), f.erwartet) << f.ordner;
  }
}

#ifdef _WIN32

TEST(Pfade, VorgabenLesenDieUmgebung) {
  {
    Variable pd("ProgramData", "");
    EXPECT_EQ(Datenordner(), "C:\\ProgramData\\trovik");
  }
  {
    Variable pd("ProgramData", "D:\\PD\\");
    EXPECT_EQ(Datenordner(), "D:\\PD\\trovik");
  }
  {
    Variable w64("ProgramW6432", "C:\\Programme64");
    Variable pf("ProgramFiles", "C:\\Programme32");
    EXPECT_EQ(Programmpfad(), "C:\\Programme64\\trovik\\trovik.exe");
  }
  {
    Variable w64("ProgramW6432", "");
    Variable pf("ProgramFiles", "");
    EXPECT_EQ(Programmpfad(), "C:\\Program Files\\trovik\\trovik.exe");
  }
}

#else

TEST(Pfade, LinuxOrte) {
  EXPECT_EQ(Datenordner(), "/var/lib/trovik");
  EXPECT_EQ(Programmpfad(), "/usr/local/bin/trovik");
  EXPECT_EQ(Pfade{"/tmp/t/"}.Zustand(), "/tmp/t/zustand.json");
  EXPECT_EQ(Pfade{""}.Log(), "agent.log");
}

#endif

}  // namespace
}  // namespace trovik::konfig
