// The brake on failed logins of the pages, as a table of attempts.
#include "stelle/fach/bremse.h"

#include <gtest/gtest.h>

namespace trovik::stelle {
namespace {

TEST(Bremse, SlowsDownPerUserAndPerAddress) {
  Bremse b;
  Zeit t = 1000;
  // Two failures are free, the third makes the next attempt wait 1 s, then 2, 4 …
  b.Fehlschlag("anna", "10.0.0.1", t);
  b.Fehlschlag("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 0);
  b.Fehlschlag("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 1);
  b.Fehlschlag("anna", "10.0.0.1", t);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t), 2);
  // The same user from another address waits too, another user from that address too.
  EXPECT_EQ(b.Warten("anna", "10.0.0.2", t), 2);
  EXPECT_EQ(b.Warten("bernd", "10.0.0.1", t), 2);
  EXPECT_EQ(b.Warten("bernd", "10.0.0.2", t), 0);
  EXPECT_EQ(b.Warten("anna", "10.0.0.1", t + 2), 0);
  EXPECT_EQ(Bremse::Sperrzeit(2), 0);
  EXPECT_EQ(Bremse::Sperrzeit(3), 1);
  EXPECT_EQ(Bremse::Sperrzeit(10), 128);
  EXPECT_EQ(Bremse::Sperrzeit(13), 900);
  EXPECT_EQ(Bremse::Sperrzeit(1000000), 900);
  EXPECT_EQ(Bremse::Sperrzeit(1000000, Bremse::kBenutzerHoechstens), 5);
}

// Who waits after a history of attempts: anna and lars have logged in from
// 127.0.0.1 before (an SSH tunnel makes every administrator that address),
// then someone there or elsewhere fails many times.
TEST(Bremse, KnownPairsAreNotLockedOutBySharedAddresses) {
  struct Fall {
    const char* was;
    int fehlNamen;           // failures with made-up names from `von`
    int fehlAnna;            // failures with anna's name from `von`
    const char* von;
    bool larsMeldetAn;       // then lars logs in successfully from `von`
    const char* name;        // who tries next …
    const char* adresse;     // … from where
    Zeit warten;
  };
  const Fall faelle[] = {
      {"guesses from the tunnel do not hold back anna there", 20, 0, "127.0.0.1", false, "anna", "127.0.0.1", 0},
      {"nor a user new to that address wait less than the address", 20, 0, "127.0.0.1", false, "bernd", "127.0.0.1", 900},
      {"anna's own failures there slow her down, at most 5 s", 0, 20, "127.0.0.1", false, "anna", "127.0.0.1", 5},
      {"… and lars there not at all", 0, 20, "127.0.0.1", false, "lars", "127.0.0.1", 0},
      {"a guesser elsewhere waits for its address", 0, 12, "10.6.6.6", false, "anna", "10.6.6.6", 512},
      {"anna from a new address waits for her name only", 0, 12, "10.6.6.6", false, "anna", "10.0.0.2", 5},
      {"anna from her known address does not wait", 0, 12, "10.6.6.6", false, "anna", "127.0.0.1", 0},
      {"a success with one account keeps the brake on the address", 6, 0, "10.6.6.6", true, "anna", "10.6.6.6", 8},
      {"… for other names as well", 6, 0, "10.6.6.6", true, "x7", "10.6.6.6", 8},
      {"… and the account itself is free", 6, 0, "10.6.6.6", true, "lars", "10.6.6.6", 0},
  };
  for (const Fall& f : faelle) {
    Bremse b;
    const Zeit t = 1000;
    b.Erfolg("anna", "127.0.0.1", t - 100);
    b.Erfolg("lars", "127.0.0.1", t - 100);
    for (int i = 0; i < f.fehlNamen; ++i) b.Fehlschlag("name" + std::to_string(i), f.von, t);
    for (int i = 0; i < f.fehlAnna; ++i) b.Fehlschlag("anna", f.von, t);
    if (f.larsMeldetAn) b.Erfolg("lars", f.von, t);
    EXPECT_EQ(b.Warten(f.name, f.adresse, t), f.warten) << f.was;
  }
}

TEST(Bremse, StaysBounded) {
  Bremse b(100);
  for (int i = 0; i < 1000; ++i) b.Fehlschlag("u" + std::to_string(i), "10.0.0." + std::to_string(i % 7), i);
  // The oldest names are gone, the newest still counted.
  for (int i = 0; i < 3; ++i) b.Fehlschlag("u999", "x", 1000);
  EXPECT_GT(b.Warten("u999", "y", 1000), 0);
  // A day of quiet forgets everything.
  for (int i = 0; i < 200; ++i) b.Fehlschlag("neu" + std::to_string(i), "z", 200000);
  EXPECT_EQ(b.Warten("u999", "y", 200000), 0);
}

}  // namespace
}  // namespace trovik::stelle
