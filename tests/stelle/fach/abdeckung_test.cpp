// Coverage of a released week, and the query figures resting on the
// devices whose capture ran.
#include "stelle/fach/abdeckung.h"
#include "stelle/fach/exakt.h"
#include "stelle/fach/zellschluessel.h"

#include <gtest/gtest.h>

namespace trovik::stelle {
namespace {

const Zellgeheimnis kGeheimnis("abdeckung");

const Regeln kRegeln{};  // threshold 5, p = 10

// A week's devices: per group a number of devices with queries (10 each),
// of seeing devices without, and of blind ones (capture never ran, no
// queries); `installiert` of the blind ones have the program.
struct Woche {
  Beitraege b;
  Erfassungen e;
  int n = 0;
  Woche& Dazu(const std::string& gruppe, int nutzer, int ohne, int blind, int installiert = 0) {
    for (int i = 0; i < nutzer + ohne + blind; ++i) {
      const std::string k = "g" + std::to_string(++n);
      GeraeteBeitrag& g = b[k];
      g.Gruppe = gruppe;
      g.Gemeldet = true;
      const bool istBlind = i >= nutzer + ohne;
      g.Dienste["x"] = {.Anfragen = i < nutzer ? 10 : 0,
                        .Installiert = istBlind && i - nutzer - ohne < installiert};
      e[k] = {.Lief = !istBlind, .Bestaetigt = false, .BrowserEigen = false, .Ereignisse = 0, .Puffer = 0};
    }
    return *this;
  }
};

// "devices-with-queries queries installed" of a party, a withheld field as
// z (too few devices) or s (protects another).
std::string Bild(const Partei& p) {
  auto feld = [](const Feld& f) -> std::string {
    if (f.Wert) return std::to_string(*f.Wert);
    return f.Warum == Grund::SchuetztAndere ? "s" : f.Warum == Grund::ZuWenigeGeraete ? "z" : "?";
  };
  const DienstFelder& d = p.Dienste.at("x");
  return feld(d.MitAnfragen) + " " + feld(d.Anfragen) + " " + feld(d.Installiert);
}

TEST(WocheMitAbdeckung, QueryFiguresRestOnTheDevicesWhoseCaptureRan) {
  struct Fall {
    const char* was;
    Woche woche;
    std::string flotte;
    std::map<std::string, std::string> gruppen;
  };
  const Fall faelle[] = {
      // 5 of 10 with queries passes the rule over all reporting devices,
      // but says that each of the 5 that could be seen used the service.
      {"blind devices leave the complement", Woche{}.Dazu("a", 5, 0, 5, 5), "z 50 5", {{"a", "z 50 5"}}},
      {"enough seeing devices without queries", Woche{}.Dazu("a", 5, 5, 3), "5 50 z", {{"a", "5 50 z"}}},
      // The fleet minus b would give a's withheld count: b has exactly
      // twice the threshold and cannot cover, so the fleet is withheld.
      {"secondary suppression over the seeing devices", Woche{}.Dazu("a", 5, 0, 5).Dazu("b", 5, 5, 0), "s 100 z",
       {{"a", "z 50 z"}, {"b", "5 50 z"}}},
      // Their programs still count, over all reporting devices.
      {"a group only of blind devices", Woche{}.Dazu("a", 5, 5, 0).Dazu("b", 0, 0, 6, 6), "5 50 6",
       {{"a", "5 50 z"}, {"b", "z z z"}}},
  };
  for (const Fall& f : faelle) {
    const Tabelle t = Exakt(WocheMitAbdeckung("2027-W01", f.woche.b, f.woche.e, {"x"}, kRegeln, kGeheimnis), f.woche.b, kRegeln);
    EXPECT_EQ(Bild(t.Flotte), f.flotte) << f.was;
    for (const auto& [g, bild] : f.gruppen) EXPECT_EQ(Bild(t.Gruppen.at(g)), bild) << f.was << ", " << g;
    // Reporting devices stay all of them; the running ones are released.
    std::int64_t blind = 0;
    for (const auto& [k, e] : f.woche.e) blind += e.Lief ? 0 : 1;
    EXPECT_EQ(t.Flotte.Gemeldet, static_cast<std::int64_t>(f.woche.b.size())) << f.was;
    ASSERT_TRUE(t.Flotte.Erfassung) << f.was;
    EXPECT_EQ(t.Flotte.Erfassung->Laufend, t.Flotte.Gemeldet - blind) << f.was;
  }
}

// Without what the captures did (rows of before), or with every capture
// running, the table is the one the release rules give, plus coverage.
TEST(WocheMitAbdeckung, WithoutBlindDevicesTheTableIsTheRulesOwn) {
  Woche w;
  w.Dazu("a", 6, 7, 0).Dazu("b", 5, 9, 0).Dazu("c", 2, 2, 0);
  for (const Erfassungen& e : {Erfassungen{}, w.e}) {
    Tabelle t = WocheMitAbdeckung("2027-W01", w.b, e, {"x", "y"}, kRegeln, kGeheimnis);
    ASSERT_TRUE(t.Flotte.Erfassung);
    EXPECT_EQ(t.Flotte.Erfassung->Laufend, 31);
    EXPECT_EQ(t.Gruppen.at("c").Erfassung->Laufend, 4);
    t.Flotte.Erfassung.reset();
    for (auto& [g, p] : t.Gruppen) p.Erfassung.reset();
    EXPECT_EQ(t, WocheFreigeben("2027-W01", w.b, {"x", "y"}, kRegeln, kGeheimnis));
  }
}

// A period of two weeks: 5 devices made queries, 5 (with the program) were
// blind in both weeks. Over all 10 "5 of 10" would pass; over the devices
// whose capture ran it is "all of them". Devices blind in the first week
// only, without queries, count as running in the period: 1 is too few to
// cover; with 5 the period's seeing devices are exactly twice the
// threshold, where "protects another figure" would tell the count (it would
// have to be the threshold), so it reads "too few devices" as well.
TEST(ZeitraumMitAbdeckung, QueryFiguresRestOnDevicesThatRanInOneWeek) {
  auto woche = [](int blindeNurHier) {
    Woche w;
    w.Dazu("a", 5, 0, 5, 5);
    for (int i = 0; i < blindeNurHier; ++i) {
      w.Dazu("a", 0, 1, 0);
      w.e.at("g" + std::to_string(w.n)).Lief = false;
    }
    return w;
  };
  for (const auto& [einmalBlind, bild] : {std::pair{0, "z 100 5"}, {1, "z 100 5"}, {5, "z 100 5"}}) {
    Woche w1 = woche(einmalBlind);
    Woche w2;
    w2.Dazu("a", 5, 0, 5, 5).Dazu("a", 0, einmalBlind, 0);  // the same devices, all running now
    const std::vector<Tabelle> wochen{WocheMitAbdeckung("2027-W01", w1.b, w1.e, {"x"}, kRegeln, kGeheimnis),
                                      WocheMitAbdeckung("2027-W02", w2.b, w2.e, {"x"}, kRegeln, kGeheimnis)};
    Beitraege gesammelt;
    Sammle(gesammelt, w1.b);
    Sammle(gesammelt, w2.b);
    Erfassungen lief;
    for (const auto& [k, b] : gesammelt) {
      const bool irgendwann = (w1.e.contains(k) && w1.e.at(k).Lief) || (w2.e.contains(k) && w2.e.at(k).Lief) ||
                              b.Dienste.at("x").Anfragen > 0;
      lief[k] = Wochenerfassung{.Lief = irgendwann};
    }
    const Tabelle t = Exakt(ZeitraumMitAbdeckung(wochen, gesammelt, lief, {"x"}, kRegeln, kGeheimnis), gesammelt, kRegeln);
    EXPECT_EQ(Bild(t.Flotte), bild) << einmalBlind;
    EXPECT_EQ(Bild(t.Flotte), Bild(t.Gruppen.at("a"))) << einmalBlind;
  }
}

TEST(AbdeckungVon, CountsEachCoverageFigureOfTheParty) {
  Beitraege b;
  Erfassungen e;
  auto geraet = [&](const std::string& k, const std::string& gruppe, bool gemeldet, std::int64_t anfragen,
                    std::optional<Wochenerfassung> x) {
    b[k] = {.Gruppe = gruppe, .Gemeldet = gemeldet, .Dienste = {{"x", {.Anfragen = anfragen}}}};
    if (x) e[k] = *x;
  };
  geraet("bestaetigt", "a", true, 0, Wochenerfassung{.Lief = true, .Bestaetigt = true});
  // Stopped before its reports, but it saw queries: it ran.
  geraet("gestoppt", "a", true, 3, Wochenerfassung{.Lief = false, .BrowserEigen = true, .Ereignisse = 7});
  geraet("blind", "a", true, 0, Wochenerfassung{.Lief = false, .Puffer = 2});
  geraet("alt", "b", true, 0, std::nullopt);  // no coverage row: counts as running, nothing else
  geraet("still", "b", false, 0, Wochenerfassung{.Lief = true, .Bestaetigt = true, .Ereignisse = 5});
  geraet("riesig", "b", true, 0, Wochenerfassung{.Lief = true, .Ereignisse = std::numeric_limits<std::int64_t>::max()});

  EXPECT_EQ(AbdeckungVon(b, e, "a", false),
            (Abdeckung{.Laufend = 2, .Bestaetigt = 1, .BrowserEigen = 1, .MitVerlust = 2, .Verloren = 7}));
  EXPECT_EQ(AbdeckungVon(b, e, "b", false),
            (Abdeckung{.Laufend = 2, .Bestaetigt = 0, .BrowserEigen = 0, .MitVerlust = 1,
                       .Verloren = std::numeric_limits<std::int64_t>::max()}));
  // The fleet's sum stops at the largest value instead of wrapping.
  EXPECT_EQ(AbdeckungVon(b, e, "", true),
            (Abdeckung{.Laufend = 4, .Bestaetigt = 1, .BrowserEigen = 1, .MitVerlust = 3,
                       .Verloren = std::numeric_limits<std::int64_t>::max()}));
}

TEST(GrundlageVon, SumsThePartysWeeksWithCoverage) {
  auto tabelle = [](std::int64_t gemeldet, std::optional<Abdeckung> a, bool mitGruppe) {
    Tabelle t;
    t.Flotte.Gemeldet = gemeldet;
    t.Flotte.Erfassung = a;
    if (mitGruppe) t.Gruppen["it"] = t.Flotte;
    return t;
  };
  const std::vector<Tabelle> wochen{
      tabelle(10, Abdeckung{.Laufend = 9, .Bestaetigt = 8}, true),
      tabelle(12, std::nullopt, true),  // released before coverage was kept
      tabelle(11, Abdeckung{.Laufend = 11, .Bestaetigt = 7}, false),
  };
  EXPECT_EQ(GrundlageVon(wochen, "").Gemeldet, 21);
  EXPECT_EQ(GrundlageVon(wochen, "").Laufend, 20);
  EXPECT_EQ(GrundlageVon(wochen, "").Bestaetigt, 15);
  EXPECT_EQ(GrundlageVon(wochen, "").Wochen, 2);
  EXPECT_EQ(GrundlageVon(wochen, "").Ohne, 1);
  const Grundlage it = GrundlageVon(wochen, "it");  // a week without the group is left out
  EXPECT_EQ(it.Gemeldet, 10);
  EXPECT_EQ(it.Wochen, 1);
  EXPECT_EQ(it.Ohne, 1);
  EXPECT_EQ(GrundlageVon({}, "").Wochen, 0);
}

}  // namespace
}  // namespace trovik::stelle
