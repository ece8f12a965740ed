// The real executable as a child process: its output bytes and exit codes
// for the reference cases, and the commands run and status on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/lauf/status.h"
#include "hilfe/vektoren.h"
#include "gemeinsam/kern/text.h"
#include "agent/konfig/konfig.h"
#include "prozess.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace trovik::befehle {
namespace {

namespace fs = std::filesystem;
using test::Member;

test::Ausgang Trovik(std::vector<std::string> argumente,
                     std::map<std::string, std::string> umgebung = {}) {
  test::Aufruf a;
  a.programm = TROVIK_PROGRAMM;
  a.argumente = std::move(argumente);
  a.umgebung = std::move(umgebung);
  return test::Fuehre(a);
}

std::vector<std::string> Liste(const json::Wert& w) {
  std::vector<std::string> a;
  for (const auto& e : w.elemente) a.push_back(e.text);
  return a;
}

// The default data folder of the child: on Windows the reference cases'
// C:\ProgramData\trovik (ProgramData is set for the child); on Linux the
// fixed /var/lib/trovik.
#ifdef _WIN32
const std::map<std::string, std::string> kUmgebung = {{"ProgramData", "C:\\ProgramData"}};
#else
const std::map<std::string, std::string> kUmgebung = {};
#endif

TEST(Programm, DispatchCases) {
  for (const auto& f : test::LadeFaelle("flags.json", "dispatch")) {
    const auto r = Trovik(Liste(Member(f.eingabe, "args")));
    EXPECT_EQ(r.code, std::stoi(Member(f.erwartet, "exit").text)) << f.name;
    EXPECT_EQ(r.aus, Member(f.erwartet, "stdout").text) << f.name;
    EXPECT_EQ(r.fehl, "") << f.name;
  }
}

TEST(Programm, OptionErrorsOfRunAndStatus) {
  // Only the failing cases: a valid "run" would start the agent.
  for (const auto& f : test::LadeFaelle("flags.json", "daten")) {
    if (Member(f.erwartet, "ok").wahr) continue;
    std::string erwartet = Member(f.erwartet, "stderr").text;
    const std::string vorgabe = Member(f.eingabe, "vorgabe_daten").text;
    if (vorgabe.empty()) continue;  // the executable always has its default
    // The listing shows this system's default data folder.
    const std::string zitiert = text::Zitiere(vorgabe);
    erwartet.replace(erwartet.find(zitiert), zitiert.size(), text::Zitiere(konfig::Datenordner()));
#ifdef _WIN32
    ASSERT_EQ(konfig::Datenordner(), vorgabe) << "the test runs with ProgramData=C:\\ProgramData";
#endif
    std::vector<std::string> argumente = {Member(f.eingabe, "befehl").text};
    for (auto& a : Liste(Member(f.eingabe, "args"))) argumente.push_back(a);
    const auto r = Trovik(argumente, kUmgebung);
    EXPECT_EQ(r.code, 1) << f.name;
    EXPECT_EQ(r.aus, "") << f.name;
    EXPECT_EQ(r.fehl, erwartet + Member(f.erwartet, "fehler_zeile").text) << f.name;
  }
}

TEST(Programm, RunWithDatenAsLastArgument) {
  const auto r = Trovik({"run", "--daten"}, kUmgebung);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.fehl.starts_with("flag needs an argument: -daten\nUsage of run:\n"));
  EXPECT_TRUE(r.fehl.ends_with("Fehler: flag needs an argument: -daten\n"));
}

class ProgrammOrdner : public ::testing::Test {
 protected:
  void SetUp() override {
    ordner_ = fs::temp_directory_path() /
              ("trovik-programm-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
  }
  void TearDown() override { fs::remove_all(ordner_); }
  fs::path ordner_;
};

TEST_F(ProgrammOrdner, StatusPrintsTheReportOfAStatusFileTheAgentWrote) {
  agent::Status s;
  s.Zeit = agent::LokaleZeit(std::chrono::system_clock::now());
  s.Version = "0.1.0";
  s.Angemeldet = true;
  s.ErfassungArt = "ETW";
  s.Gelesen = 17;
  s.Browser = std::map<std::string, std::string>{{"edge", "windows"}};
  std::ofstream(ordner_ / "status.json", std::ios::binary) << agent::Kodiere(s);

  const auto r = Trovik({"status", "--daten", ordner_.string()});
  EXPECT_EQ(r.code, 0) << r.fehl;
  EXPECT_EQ(r.fehl, "");
  EXPECT_TRUE(r.aus.starts_with("trovik 0.1.0, Stand " + s.Zeit + " (vor ")) << r.aus;
  EXPECT_NE(r.aus.find("\n  DNS-Anfragen gelesen:  17\n"), std::string::npos) << r.aus;
  EXPECT_NE(r.aus.find("\n  Edge:                  löst über Windows-DNS auf, wird mitgezählt\n"),
            std::string::npos)
      << r.aus;
}

TEST_F(ProgrammOrdner, StatusWithoutAFile) {
  const auto r = Trovik({"status", "--daten", ordner_.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(r.fehl, "Fehler: kein Stand vorhanden \u2013 ist der Agent installiert und gestartet?\n");
}

#ifdef _WIN32
TEST_F(ProgrammOrdner, RunRefusesADefaultFolderOfAnUntrustedOwner) {
  // Under Wine every folder is owned by the Wine user, so the default data
  // folder below a ProgramData of our choosing never passes the owner test.
  fs::create_directories(ordner_ / "trovik");
  const std::string daten = (ordner_ / "trovik").string();
  const auto r = Trovik({"run"}, {{"ProgramData", ordner_.string()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(r.fehl, "Fehler: Datenordner " + daten +
                        ": gehört weder SYSTEM noch den Administratoren\n");
  EXPECT_FALSE(fs::exists(ordner_ / "trovik" / "agent.log"));
}

TEST_F(ProgrammOrdner, RunOnAnotherFolderIsNotCheckedAndFailsOnTheMissingConfiguration) {
  const auto r = Trovik({"run", "--daten", ordner_.string()}, {{"ProgramData", ordner_.string()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.fehl.starts_with("Fehler: ")) << r.fehl;
  EXPECT_EQ(r.fehl.find("Datenordner"), std::string::npos) << r.fehl;
  EXPECT_TRUE(fs::exists(ordner_ / "agent.log"));
}
#else
TEST_F(ProgrammOrdner, StatusWithoutTheRightsToReadTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  // The protected data folder: root's, mode 0700; the command runs as nobody.
  fs::permissions(ordner_, fs::perms::owner_all);
  std::ofstream(ordner_ / "status.json", std::ios::binary) << agent::Kodiere(agent::Status{});
  test::Aufruf a;
  a.programm = TROVIK_PROGRAMM;
  a.argumente = {"status", "--daten", ordner_.string()};
  a.alsNiemand = true;
  const auto r = test::Fuehre(a);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.aus, "");
  EXPECT_EQ(r.fehl,
            "Fehler: als Administrator ausführen (Eingabeaufforderung \u201eAls Administrator "
            "ausführen\u201c)\n");
}
#endif

}  // namespace
}  // namespace trovik::befehle
