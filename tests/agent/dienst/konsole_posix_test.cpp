// The Linux console runner: SIGINT and SIGTERM cancel the run's context, as
// Ctrl+C and Ctrl+Break do on Windows.
#include <gtest/gtest.h>
#include <signal.h>

#include "agent/dienst/dienstlauf.h"

namespace trovik::dienst {
namespace {

extern "C" void Eigener(int) {}

TEST(StarteKonsole, EachSignalCancelsTheRunAndNoneEndsTheProcess) {
  for (int signal : {SIGINT, SIGTERM}) {
    int gesehen = 0;
    auto e = StarteKonsole([&](const Kontext& k) -> Ergebnis<void> {
      raise(signal);
      k.Warte();
      ++gesehen;
      // A second interrupt only repeats the cancellation.
      raise(signal);
      raise(signal == SIGINT ? SIGTERM : SIGINT);
      return {};
    });
    EXPECT_TRUE(e) << signal;
    EXPECT_EQ(gesehen, 1) << signal;
  }
}

TEST(StarteKonsole, ReturnsTheRunsErrorAndRestoresTheHandlersBefore) {
  struct sigaction eigen {};
  eigen.sa_handler = Eigener;
  sigemptyset(&eigen.sa_mask);
  struct sigaction altInt {};
  struct sigaction altTerm {};
  sigaction(SIGINT, &eigen, &altInt);
  sigaction(SIGTERM, &eigen, &altTerm);

  auto e = StarteKonsole([](const Kontext& k) -> Ergebnis<void> {
    EXPECT_FALSE(k.Abgebrochen());
    return Fehlschlag("konfig.json fehlt");
  });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "konfig.json fehlt");

  struct sigaction jetzt {};
  sigaction(SIGINT, nullptr, &jetzt);
  EXPECT_EQ(jetzt.sa_handler, Eigener);
  sigaction(SIGTERM, nullptr, &jetzt);
  EXPECT_EQ(jetzt.sa_handler, Eigener);

  sigaction(SIGINT, &altInt, nullptr);
  sigaction(SIGTERM, &altTerm, nullptr);
}

TEST(StarteDienst, IsNotAvailableHere) {
  auto e = StarteDienst([](const Kontext&) -> Ergebnis<void> { return {}; });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "als Dienst laufen gibt es auf diesem System nicht");
}

}  // namespace
}  // namespace trovik::dienst
