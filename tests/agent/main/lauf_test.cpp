// The run command in the test's own process: the check of the default data
// folder, the size rule and the line format of agent.log, and (on Linux,
// where a signal stands in for Ctrl+C) a whole run against the test agent
// office.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "hilfe/dateien.h"
#include "agent/konfig/konfig.h"
#include "agent/main/befehle.h"
#include "agent/main/datei.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif
#ifdef TROVIK_MIT_STELLE
#include "stellenattrappe/klient.h"
#endif

namespace trovik::befehle {
namespace {

namespace fs = std::filesystem;
using test::Lies;

struct Mitschrift {
  std::mutex mu;
  std::string aus;
  std::string fehl;
  Konsole konsole{[this](std::string_view t) {
                    std::lock_guard l(mu);
                    aus += t;
                  },
                  [this](std::string_view t) {
                    std::lock_guard l(mu);
                    fehl += t;
                  }};
};

class Lauf : public ::testing::Test {
 protected:
  void SetUp() override {
    ordner_ = fs::temp_directory_path() /
              ("trovik-lauf-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
    log_ = ordner_ / "agent.log";
  }
  void TearDown() override { fs::remove_all(ordner_); }

  // run on the folder, with a default folder elsewhere, so no check.
  Ergebnis<void> Laufe(Mitschrift& m) {
    return lauf({"--daten", ordner_.string()}, m.konsole, (ordner_ / "anderswo").string());
  }

  fs::path ordner_;
  fs::path log_;
};

TEST_F(Lauf, TheDefaultFolderIsCheckedFirstAndNoLogIsMade) {
#ifdef _WIN32
  // Wine keeps no owners: every folder belongs to the Wine user.
  const std::string grund = "gehört weder SYSTEM noch den Administratoren";
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  ASSERT_EQ(chown(ordner_.c_str(), 65534, 65534), 0);
  const std::string grund = "gehört nicht root";
#endif
  for (const Argumente& argumente : {Argumente{}, Argumente{"--daten", ordner_.string()}}) {
    Mitschrift m;
    const auto e = lauf(argumente, m.konsole, ordner_.string());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), "Datenordner " + ordner_.string() + ": " + grund);
    EXPECT_FALSE(fs::exists(log_));
    EXPECT_EQ(m.aus + m.fehl, "");
  }
}

TEST_F(Lauf, AnotherFolderIsNotChecked) {
  // No konfig.json: the agent's start fails, after the log was opened.
  Mitschrift m;
  const auto e = Laufe(m);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text().find("Datenordner"), std::string::npos) << e.error().Text();
  EXPECT_TRUE(fs::exists(log_));
}

TEST_F(Lauf, AFolderWhoseLockIsHeldIsLeftAlone) {
  // The first agent's log, large enough for the size rule to delete it.
  {
    std::ofstream datei(log_, std::ios::binary);
    datei << std::string(kLogGrenze + 1, 'x');
  }
  {
    const Sperrversuch erster = SperreOrdner(Sperrdatei(ordner_.string()));
    ASSERT_NE(erster.sperre, nullptr);
    EXPECT_FALSE(erster.belegt);
    // Any other attempt while it is held, also from another open file.
    EXPECT_TRUE(SperreOrdner(Sperrdatei(ordner_.string())).belegt);

    Mitschrift m;
    const auto e = Laufe(m);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), ErrAndererAgent(ordner_.string()).Text());
    EXPECT_EQ(fs::file_size(log_), kLogGrenze + 1) << "the first agent's log stays";
    EXPECT_EQ(m.aus + m.fehl, "");
  }
  // Released: the next run gets as far as the agent's start.
  Mitschrift m;
  const auto e = Laufe(m);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().Text().find("konfig.json"), std::string::npos) << e.error().Text();
  EXPECT_EQ(fs::file_size(log_), 0u);
  // The lock was the run's own and went with it.
  EXPECT_NE(SperreOrdner(Sperrdatei(ordner_.string())).sperre, nullptr);
}

TEST_F(Lauf, ALockFileThatCannotBeMadeDoesNotStopTheRun) {
  fs::create_directory(ordner_ / std::string(kSperrdatei));  // a folder where the file should be
  const Sperrversuch v = SperreOrdner(Sperrdatei(ordner_.string()));
  EXPECT_EQ(v.sperre, nullptr);
  EXPECT_FALSE(v.belegt);
  Mitschrift m;
  const auto e = Laufe(m);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().Text().find("konfig.json"), std::string::npos) << e.error().Text();
}

TEST_F(Lauf, ALogOfMoreThanOneMebibyteIsBegunAnew) {
  struct Fall {
    std::uintmax_t groesse;
    std::uintmax_t danach;
  };
  const Fall faelle[] = {
      {0, 0},
      {kLogGrenze - 1, kLogGrenze - 1},
      {kLogGrenze, kLogGrenze},  // exactly 1 MiB stays
      {kLogGrenze + 1, 0},
      {3 * kLogGrenze, 0},
  };
  for (const Fall& f : faelle) {
    {
      std::ofstream datei(log_, std::ios::binary | std::ios::trunc);
      datei << std::string(f.groesse, 'x');
    }
    Mitschrift m;
    // The start fails on the missing configuration before anything is
    // logged, so the file keeps the size the rule left.
    EXPECT_FALSE(Laufe(m));
    ASSERT_TRUE(fs::exists(log_)) << f.groesse;
    EXPECT_EQ(fs::file_size(log_), f.danach) << f.groesse;
  }
}

TEST_F(Lauf, ALogThatCannotBeOpenedDoesNotStopTheRun) {
  fs::create_directory(log_);  // a folder where the file should be
  Mitschrift m;
  const auto e = Laufe(m);
  ASSERT_FALSE(e);
  // The run got as far as the agent's start: its error is the missing
  // configuration, not the log.
  EXPECT_NE(e.error().Text().find("konfig.json"), std::string::npos) << e.error().Text();
  EXPECT_TRUE(fs::is_directory(log_));
}

#ifndef _WIN32
#ifdef TROVIK_MIT_STELLE
bool WarteBis(const std::function<bool()>& erfuellt) {
  for (int i = 0; i < 6000; ++i) {
    if (erfuellt()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return erfuellt();
}

TEST_F(Lauf, RunsTheAgentUntilSigintAndLogsWholeLines) {
  auto sitzung = test::Sitzung::Neu();
  ASSERT_TRUE(sitzung) << sitzung.error().Text();
  test::Antwort auftrag;
  auftrag.koerper = R"({"auftrag":"A1","liste":"fp-test-1"})";
  auftrag.bleibt = true;
  ASSERT_TRUE(sitzung->Antworte("/agent/auftrag", auftrag));
  konfig::Konfig k;
  k.URL = sitzung->Basis(sitzung->Ports().http, "127.0.0.1", "http");
  k.HTTPErlaubt = true;
  k.Token = "tok";
  ASSERT_TRUE(konfig::Speichere(konfig::Pfade{ordner_.string()}, k));
  std::ofstream(log_, std::ios::binary) << "2024/01/01 00:00:00 ein früherer Lauf\n";

  Mitschrift m;
  Ergebnis<void> ergebnis = Fehlschlag("läuft noch");
  std::thread t([&] { ergebnis = Laufe(m); });
  // The job's list arrives: the agent counts.
  const bool zaehlt = WarteBis([&] { return fs::exists(ordner_ / "liste.json"); });
  kill(getpid(), SIGINT);
  t.join();
  ASSERT_TRUE(zaehlt) << Lies(log_);
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();

  EXPECT_TRUE(fs::exists(ordner_ / "zustand.json")) << "the counters are saved at the stop";
  EXPECT_TRUE(fs::exists(ordner_ / "status.json"));
  const std::string log = Lies(log_);
  EXPECT_TRUE(log.starts_with("2024/01/01 00:00:00 ein früherer Lauf\n")) << "appended";
  EXPECT_NE(log.find(" trovik 0.1.0 (linux) gestartet, Erfassung: "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" beendet\n")) << log;
  const std::regex zeile(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]*\n)");
  std::size_t n = 0;
  for (std::size_t anfang = 0; anfang < log.size(); ++n) {
    const std::size_t ende = log.find('\n', anfang) + 1;
    EXPECT_TRUE(std::regex_match(log.substr(anfang, ende - anfang), zeile)) << log.substr(anfang, ende - anfang);
    anfang = ende;
  }
  EXPECT_GE(n, 3u);
  // Every line went to the error output as well.
  EXPECT_EQ(m.fehl, log.substr(log.find('\n') + 1));
}
#endif
#endif

}  // namespace
}  // namespace trovik::befehle
