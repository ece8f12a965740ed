// The trace session's decisions over the platform's status codes, and the
// test of the agent's own name: tables on every build, since Wine's ETW
// calls never return most of these codes.
#include <gtest/gtest.h>

#include "agent/erfassung/eigenname.h"
#include "agent/erfassung/sitzungsregeln.h"

namespace trovik::erfassung {
namespace {

using namespace regeln;

TEST(Sitzungsregeln, Start) {
  struct Fall {
    std::uint32_t status;
    int versuch;
    Start erwartet;
  };
  const Fall faelle[] = {
      {kErfolg, 1, Start::Laeuft},
      {kErfolg, 2, Start::Laeuft},
      {kGibtEsSchon, 1, Start::AlteStoppenUndNochmal},
      {kGibtEsSchon, 2, Start::Fehler},  // another copy started one in between
      {kKeineSitzungFrei, 1, Start::Fehler},
      {kZugriffVerweigert, 1, Start::Fehler},
      {kMehrDaten, 1, Start::Fehler},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::to_string(f.status) + "/" + std::to_string(f.versuch));
    EXPECT_EQ(NachStart(f.status, f.versuch), f.erwartet);
  }
  ASSERT_TRUE(StartText(kKeineSitzungFrei));
  EXPECT_EQ(*StartText(kKeineSitzungFrei),
            "keine freie Trace-Sitzung (alle Sitzungen des Systems sind belegt); neuer Versuch folgt");
  EXPECT_FALSE(StartText(kZugriffVerweigert)) << "the system's own text says it";
  EXPECT_FALSE(StartText(kGibtEsSchon));
}

TEST(Sitzungsregeln, SteuerungMitMehrDaten) {
  struct Fall {
    const char* name;
    std::uint32_t status;
    bool stoppen;
    int versuch;
    std::uint32_t gegeben, verlangt;
    Steuerung erwartet;
  };
  const Fall faelle[] = {
      {"Abfrage gelingt", kErfolg, false, 1, 4000, 0, Steuerung::Gelesen},
      {"Stopp gelingt", kErfolg, true, 1, 4000, 0, Steuerung::Gelesen},
      {"Stopp mit 234 hat gestoppt", kMehrDaten, true, 1, 4000, 9000, Steuerung::OhneZahlen},
      {"Abfrage mit 234: größer fragen", kMehrDaten, false, 1, 4000, 9000, Steuerung::Groesser},
      {"nur einmal größer", kMehrDaten, false, 2, 9000, 12000, Steuerung::Fehler},
      {"verlangt nicht mehr", kMehrDaten, false, 1, 4000, 4000, Steuerung::Fehler},
      {"verlangt Unmaß", kMehrDaten, false, 1, 4000, kHoechstEigenschaften + 1, Steuerung::Fehler},
      {"keine Sitzung", kNichtGefunden, false, 1, 4000, 0, Steuerung::Fehler},
      {"kein Recht zu stoppen", kZugriffVerweigert, true, 1, 4000, 0, Steuerung::Fehler},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(NachSteuerung(f.status, f.stoppen, f.versuch, f.gegeben, f.verlangt), f.erwartet);
  }
}

TEST(Sitzungsregeln, EndeOhneAbbruchIstNieNormal) {
  EXPECT_EQ(NachVerarbeitung(true, kErfolg), Ende::Abgebrochen);
  EXPECT_EQ(NachVerarbeitung(true, kNichtGefunden), Ende::Abgebrochen);
  EXPECT_EQ(NachVerarbeitung(false, kErfolg), Ende::VonAussen);
  EXPECT_EQ(NachVerarbeitung(false, kNichtGefunden), Ende::Lesefehler);
}

TEST(Eigenname, NurDieserNameOhneRuecksichtAufGrossschreibung) {
  const Eigenname e("stelle.example.org");
  EXPECT_TRUE(e.Pruefbar());
  for (const char* ja : {"stelle.example.org", "STELLE.Example.ORG", "stelle.example.org."}) {
    EXPECT_TRUE(e.Ist(ja)) << ja;
  }
  for (const char* nein : {"stelle.example.or", "xstelle.example.org", "stelle.example.org..",
                           "stelle.example.orgx", "", "tstelle.example.org", "stelle.example.org "}) {
    EXPECT_FALSE(e.Ist(nein)) << nein;
  }
  const Eigenname leer;
  EXPECT_FALSE(leer.Pruefbar());
  EXPECT_FALSE(leer.Ist(""));
  EXPECT_FALSE(leer.Ist("."));
}

}  // namespace
}  // namespace trovik::erfassung
