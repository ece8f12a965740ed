// The service handler and the service-or-console rule, without the service
// manager: control requests and status changes go through the same queues
// the Windows runner uses, with real threads.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/dienst/dienstlauf.h"

namespace trovik::dienst {
namespace {

using namespace std::chrono_literals;

// A run-function whose behaviour the test steers. Everything it touches is
// shared, since a run that is left behind outlives the test's scope.
struct Steuerbarer {
  enum class Art { WartetAufStopp, EndetSofort, ScheitertSofort, ScheitertNachStopp, Haengt };
  Art art = Art::WartetAufStopp;
  Signal gestartet;
  Signal abgebrochen;
  Signal freigabe;  // lets a hanging run end at last

  static LaufFunktion Als(const std::shared_ptr<Steuerbarer>& s) {
    return [s](const Kontext& k) -> Ergebnis<void> {
      s->gestartet.Feuere();
      switch (s->art) {
        case Art::EndetSofort:
          return {};
        case Art::ScheitertSofort:
          return Fehlschlag("konfig.json fehlt");
        case Art::WartetAufStopp:
          k.Warte();
          s->abgebrochen.Feuere();
          return {};
        case Art::ScheitertNachStopp:
          k.Warte();
          s->abgebrochen.Feuere();
          return Fehlschlag("beim Beenden gescheitert");
        case Art::Haengt:
          k.Warte();
          s->abgebrochen.Feuere();
          s->freigabe.Warte();
          return {};
      }
      return {};
    };
  }
};

behandler Mit(LaufFunktion lauf) {
  behandler b;
  b.lauf = std::move(lauf);
  return b;
}

// Execute on a thread of its own, as the service manager runs it.
struct Dienst {
  Kanal<Anfrage> anfragen;
  Kanal<Stand> staende;
  std::future<std::pair<bool, std::uint32_t>> ende;

  explicit Dienst(behandler b) {
    ende = std::async(std::launch::async, [this, b] {
      return b.Execute({"trovik", "egal"}, anfragen, staende);
    });
  }
  Stand Naechster() { return *staende.Empfange(); }
  void Steuere(std::uint32_t code, Stand aktuell = kLaufStand) { anfragen.Sende({code, aktuell}); }
};

TEST(Execute, SendsStartThenRunningAndEndsWithTheRun) {
  struct Fall {
    const char* name;
    Steuerbarer::Art art;
    std::uint32_t code;
    std::vector<std::string> gemeldet;  // what reached beiFehler
  };
  const Fall faelle[] = {
      {"run ends by itself without error", Steuerbarer::Art::EndetSofort, 0, {}},
      {"run fails by itself", Steuerbarer::Art::ScheitertSofort, 1, {"konfig.json fehlt"}},
  };
  for (const Fall& f : faelle) {
    auto s = std::make_shared<Steuerbarer>();
    s->art = f.art;
    auto gemeldet = std::make_shared<std::vector<std::string>>();
    behandler b = Mit(Steuerbarer::Als(s));
    b.beiFehler = [gemeldet](const Fehler& e) { gemeldet->push_back(e.Text()); };
    Dienst d(b);
    EXPECT_EQ(d.Naechster(), kStartStand) << f.name;
    EXPECT_EQ(d.Naechster(), kLaufStand) << f.name;
    EXPECT_EQ(d.ende.get(), std::make_pair(false, f.code)) << f.name;
    EXPECT_EQ(*gemeldet, f.gemeldet) << f.name;
  }
}

TEST(Execute, TheRunningStatusAcceptsStopAndShutdownOnly) {
  EXPECT_EQ(kStartStand.annahmen, 0u);
  EXPECT_EQ(kLaufStand.annahmen, kNimmtStopp | kNimmtHerunterfahren);
  EXPECT_EQ(kStoppStand.annahmen, 0u);
  for (const Stand& s : {kStartStand, kLaufStand, kStoppStand}) {
    EXPECT_EQ(s.pruefpunkt, 0u);
    EXPECT_EQ(s.wartehinweis, 0u);
  }
}

TEST(Execute, StopAndShutdownCancelTheRunAndEndWithZero) {
  struct Fall {
    const char* name;
    std::uint32_t code;
    Steuerbarer::Art art;
  };
  const Fall faelle[] = {
      {"stop", kStopp, Steuerbarer::Art::WartetAufStopp},
      {"shutdown", kHerunterfahren, Steuerbarer::Art::WartetAufStopp},
      {"stop, and the run fails while winding down", kStopp, Steuerbarer::Art::ScheitertNachStopp},
  };
  for (const Fall& f : faelle) {
    auto s = std::make_shared<Steuerbarer>();
    s->art = f.art;
    auto gemeldet = std::make_shared<int>(0);
    behandler b = Mit(Steuerbarer::Als(s));
    b.beiFehler = [gemeldet](const Fehler&) { ++*gemeldet; };
    Dienst d(b);
    EXPECT_EQ(d.Naechster(), kStartStand);
    EXPECT_EQ(d.Naechster(), kLaufStand);
    s->gestartet.Warte();
    d.Steuere(f.code);
    EXPECT_EQ(d.Naechster(), kStoppStand) << f.name;
    EXPECT_EQ(d.ende.get(), std::make_pair(false, 0u)) << f.name;
    EXPECT_TRUE(s->abgebrochen.Gefeuert()) << f.name;
    // A run that fails while it winds down after a stop is no failed service.
    EXPECT_EQ(*gemeldet, 0) << f.name;
  }
}

TEST(Execute, GivesUpOnARunThatDoesNotEndAfterAStop) {
  auto s = std::make_shared<Steuerbarer>();
  s->art = Steuerbarer::Art::Haengt;
  behandler b = Mit(Steuerbarer::Als(s));
  b.frist = 10ms;  // instead of 20 s
  Dienst d(b);
  EXPECT_EQ(d.Naechster(), kStartStand);
  EXPECT_EQ(d.Naechster(), kLaufStand);
  d.Steuere(kStopp);
  EXPECT_EQ(d.Naechster(), kStoppStand);
  EXPECT_EQ(d.ende.get(), std::make_pair(false, 0u));
  EXPECT_FALSE(s->freigabe.Gefeuert()) << "Execute returned while the run was still busy";
  // The run is left behind; it still delivers its result without anyone
  // waiting for it.
  s->freigabe.Feuere();
}

TEST(Execute, AnswersInterrogateWithTheStatusCarriedAndIgnoresOtherRequests) {
  auto s = std::make_shared<Steuerbarer>();
  Dienst d(Mit(Steuerbarer::Als(s)));
  EXPECT_EQ(d.Naechster(), kStartStand);
  EXPECT_EQ(d.Naechster(), kLaufStand);
  // Pause (2), continue (3), a parameter change (6) and a user-defined
  // code (128) are not offered to the service manager and change nothing.
  for (std::uint32_t code : {2u, 3u, 6u, 128u}) d.Steuere(code);
  Stand eigen = kLaufStand;
  eigen.pruefpunkt = 7;
  d.Steuere(kAbfrage, eigen);
  EXPECT_EQ(d.Naechster(), eigen);
  d.Steuere(kStopp);
  EXPECT_EQ(d.Naechster(), kStoppStand);
  EXPECT_EQ(d.ende.get(), std::make_pair(false, 0u));
}

TEST(Execute, IgnoresTheStartArguments) {
  auto s = std::make_shared<Steuerbarer>();
  s->art = Steuerbarer::Art::EndetSofort;
  behandler b = Mit(Steuerbarer::Als(s));
  Kanal<Anfrage> anfragen;
  Kanal<Stand> staende;
  EXPECT_EQ(b.Execute({}, anfragen, staende), std::make_pair(false, 0u));
  EXPECT_EQ(b.Execute({"trovik", "--daten", "x"}, anfragen, staende), std::make_pair(false, 0u));
}

TEST(Behandler, WaitsTwentySecondsForTheRunAfterAStop) {
  EXPECT_EQ(behandler{}.frist, std::chrono::seconds(20));
}

TEST(IstDienstStart, OnlyServicesExeInSessionZeroIsTheServiceManager) {
  struct Fall {
    const char* name;
    std::uint64_t eltern;
    std::vector<Prozess> liste;
    bool erwartet;
  };
  const std::vector<Prozess> ueblich = {
      {0, "", 0}, {4, "System", 0}, {612, "services.exe", 0}, {700, "explorer.exe", 1},
      {900, "cmd.exe", 1}, {901, "services.exe", 1}};
  const Fall faelle[] = {
      {"started by services.exe in session 0", 612, ueblich, true},
      {"name in other letter case", 612, {{612, "SERVICES.EXE", 0}}, true},
      {"started from a console", 900, ueblich, false},
      {"services.exe in session 1 (as under Wine)", 901, ueblich, false},
      {"another program named like it", 700, {{700, "services.exe.bak", 0}}, false},
      {"another program in session 0", 4, ueblich, false},
      {"parent has ended and is not listed", 4242, ueblich, false},
      {"parent id 0, as for a process started by the shell under Wine", 0,
       {{4, "System", 0}, {612, "services.exe", 0}}, false},
      {"empty list", 612, {}, false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(IstDienstStart(f.eltern, f.liste), f.erwartet) << f.name;
}

TEST(Kanal, DeliversInOrderAndEndsWhenClosed) {
  Kanal<int> k;
  std::thread sender([k]() mutable {
    for (int i = 0; i < 100; ++i) k.Sende(i);
    k.Schliesse();
  });
  std::vector<int> empfangen;
  while (auto i = k.Empfange()) empfangen.push_back(*i);
  sender.join();
  ASSERT_EQ(empfangen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(empfangen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(k.EmpfangeBis(Uhr::now()), std::nullopt);
}

TEST(Starte, RunsInTheConsoleWhenNotStartedByTheServiceManager) {
  // A test is never started by the service manager (under Wine not even in
  // theory: every process is in session 1), so the run-function is called
  // right here and its error comes back.
  int aufrufe = 0;
  auto e = Starte([&](const Kontext& k) -> Ergebnis<void> {
    ++aufrufe;
    EXPECT_FALSE(k.Abgebrochen());
    return Fehlschlag("konfig.json fehlt");
  });
  EXPECT_EQ(aufrufe, 1);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "konfig.json fehlt");
  EXPECT_TRUE(Starte([](const Kontext&) -> Ergebnis<void> { return {}; }));
}

}  // namespace
}  // namespace trovik::dienst
