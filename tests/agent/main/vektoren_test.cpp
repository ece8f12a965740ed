// The reference cases of the commands, in the test's own process: option
// parsing and usage listings, dispatch, the age suffix and the status
// report, byte for byte.
#include <gtest/gtest.h>

#include "hilfe/vektoren.h"
#include "agent/main/befehle.h"

namespace trovik::befehle {
namespace {

using test::Member;

// A console that keeps what was written.
struct Mitschrift {
  std::string aus;
  std::string fehl;
  Konsole konsole{[this](std::string_view t) { aus += t; }, [this](std::string_view t) { fehl += t; }};
};

Argumente Liste(const json::Wert& w) {
  Argumente a;
  for (const auto& e : w.elemente) a.push_back(e.text);
  return a;
}

// The entry point's line for a command's error.
std::string FehlerZeile(const Fehler& f) { return "Fehler: " + f.Text() + "\n"; }

void PruefeFehler(const test::Fall& f, const Ergebnis<Argumente>& e, const Mitschrift& m) {
  ASSERT_FALSE(e) << f.name;
  EXPECT_EQ(e.error().Text(), Member(f.erwartet, "fehler").text) << f.name;
  EXPECT_EQ(m.fehl, Member(f.erwartet, "stderr").text) << f.name;
  EXPECT_EQ(m.aus, "") << f.name;
  EXPECT_EQ(FehlerZeile(e.error()), Member(f.erwartet, "fehler_zeile").text) << f.name;
}

TEST(Vektoren, DataFolderOption) {
  for (const auto& f : test::LadeFaelle("flags.json", "daten")) {
    const auto& ein = f.eingabe;
    // The parser itself, to see the rest; then datenFlag as the commands
    // use it.
    Mitschrift m;
    Optionen o(Member(ein, "befehl").text);
    o.Text("daten", Member(ein, "vorgabe_daten").text, "Datenordner");
    const auto rest = o.Lies(Liste(Member(ein, "args")), m.konsole.Fehl);

    Mitschrift m2;
    const auto daten = datenFlag(Member(ein, "befehl").text, Liste(Member(ein, "args")), m2.konsole,
                                 Member(ein, "vorgabe_daten").text);
    if (Member(f.erwartet, "ok").wahr) {
      ASSERT_TRUE(rest) << f.name << ": " << rest.error().Text();
      EXPECT_EQ(*rest, Liste(Member(f.erwartet, "rest"))) << f.name;
      EXPECT_EQ(o.TextWert("daten"), Member(Member(f.erwartet, "werte"), "daten").text) << f.name;
      ASSERT_TRUE(daten) << f.name;
      EXPECT_EQ(*daten, Member(Member(f.erwartet, "werte"), "daten").text) << f.name;
      EXPECT_EQ(m.fehl + m2.fehl, "") << f.name;
    } else {
      PruefeFehler(f, rest, m);
      ASSERT_FALSE(daten) << f.name;
      EXPECT_EQ(daten.error().Text(), rest.error().Text()) << f.name;
      EXPECT_EQ(m2.fehl, m.fehl) << f.name;
    }
  }
}

TEST(Vektoren, InstallOptions) {
  for (const auto& f : test::LadeFaelle("flags.json", "install")) {
    Mitschrift m;
    Optionen o = InstallOptionen();
    const auto rest = o.Lies(Liste(Member(f.eingabe, "args")), m.konsole.Fehl);
    if (Member(f.erwartet, "ok").wahr) {
      ASSERT_TRUE(rest) << f.name << ": " << rest.error().Text();
      EXPECT_EQ(*rest, Liste(Member(f.erwartet, "rest"))) << f.name;
      const auto& werte = Member(f.erwartet, "werte");
      for (const char* name : {"url", "schluessel", "schluessel-datei"}) {
        EXPECT_EQ(o.TextWert(name), Member(werte, name).text) << f.name << " " << name;
      }
      EXPECT_EQ(o.SchalterWert("http-erlauben"), Member(werte, "http-erlauben").wahr) << f.name;
      EXPECT_EQ(m.fehl, "") << f.name;
    } else {
      PruefeFehler(f, rest, m);
    }
  }
}

TEST(Vektoren, Dispatch) {
  for (const auto& f : test::LadeFaelle("flags.json", "dispatch")) {
    Mitschrift m;
    const int code = Hauptprogramm(Liste(Member(f.eingabe, "args")), m.konsole);
    EXPECT_EQ(code, std::stoi(Member(f.erwartet, "exit").text)) << f.name;
    EXPECT_EQ(m.aus, Member(f.erwartet, "stdout").text) << f.name;
    EXPECT_EQ(m.fehl, "") << f.name;
  }
}

TEST(Vektoren, AgeSuffix) {
  for (const auto& f : test::LadeFaelle("week.json", "alter")) {
    const std::int64_t jetzt = std::stoll(Member(f.eingabe, "jetzt_unix_nanos").text);
    EXPECT_EQ(Alter(Member(f.eingabe, "zeit").text, jetzt), f.erwartet.text) << f.name;
  }
}

TEST(Vektoren, StatusReport) {
  for (const auto& f : test::LadeFaelle("status-text.json")) {
    const std::int64_t jetzt = std::stoll(Member(f.eingabe, "jetzt_unix_nanos").text);
    const auto bericht = Statusbericht(test::Bytes(Member(f.eingabe, "status_json")), jetzt);
    if (Member(f.erwartet, "stdout").art == json::Wert::Art::Text) {
      ASSERT_TRUE(bericht) << f.name << ": " << bericht.error().Text();
      EXPECT_EQ(*bericht, Member(f.erwartet, "stdout").text) << f.name;
    } else {
      ASSERT_FALSE(bericht) << f.name;
      EXPECT_EQ(bericht.error().Text(), Member(f.erwartet, "fehler").text) << f.name;
    }
  }
}

}  // namespace
}  // namespace trovik::befehle
