// The commands in the test's own process, beyond the reference cases: the
// help text's layout, the dispatch's edge cases, the RFC 3339 reader, and
// the status command on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/lauf/status.h"
#include "gemeinsam/kern/text.h"
#include "agent/main/befehle.h"

namespace trovik::befehle {
namespace {

namespace fs = std::filesystem;

struct Mitschrift {
  std::string aus;
  std::string fehl;
  Konsole konsole{[this](std::string_view t) { aus += t; }, [this](std::string_view t) { fehl += t; }};
};

std::vector<std::string> Zeilen(const std::string& text) {
  std::vector<std::string> zeilen;
  std::size_t anfang = 0;
  for (std::size_t i; (i = text.find('\n', anfang)) != std::string::npos; anfang = i + 1) {
    zeilen.push_back(text.substr(anfang, i - anfang));
  }
  return zeilen;
}

std::size_t Zeichen(std::string_view s) {
  std::size_t n = 0;
  for (; !s.empty(); ++n) s.remove_prefix(text::Lies(s).laenge);
  return n;
}

// The character column (from 1) where the text after the padding begins.
std::size_t Spalte(const std::string& zeile, std::size_t nachByte) {
  const std::size_t text = zeile.find_first_not_of(' ', nachByte);
  return Zeichen(std::string_view(zeile).substr(0, text)) + 1;
}

TEST(Hilfetext, TwentyLinesWithTheDescriptionsInColumnFifty) {
  const auto zeilen = Zeilen(Hilfetext());
  ASSERT_EQ(zeilen.size(), 20u);
  EXPECT_EQ(zeilen[0], "trovik 0.1.0 \u2013 KI-Inventur von Korvan");
  EXPECT_EQ(zeilen[4], std::string(49, ' ') + "einrichten und starten");
  for (std::size_t n : {4u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
    const std::string& z = zeilen[n - 1];
    // The description follows the first run of two or more blanks after
    // the command column.
    const std::size_t luecke = z.find("  ", z.find_first_not_of(' '));
    ASSERT_NE(luecke, std::string::npos) << n;
    EXPECT_EQ(Spalte(z, luecke), 50u) << "line " << n;
  }
  for (std::size_t n : {6u, 7u, 8u}) EXPECT_EQ(zeilen[n - 1].find_first_not_of(' '), 10u) << n;
  for (std::size_t n : {4u, 9u, 10u, 11u, 12u, 13u}) {
    EXPECT_EQ(zeilen[n - 1].find_first_not_of(' '), 2u) << n;
  }
  EXPECT_EQ(zeilen[12], "  version");
  EXPECT_TRUE(Hilfetext().ends_with("keine Benutzer und keinen Gerätenamen fest.\n"));
}

TEST(Hauptprogramm, CommandWordsAreComparedWithCase) {
  struct Fall {
    Argumente argumente;
    int code;
    std::string aus;
  };
  const Fall faelle[] = {
      {{"--Version"}, 2, Hilfetext()},
      {{"VERSION"}, 2, Hilfetext()},
      {{"Run"}, 2, Hilfetext()},
      {{"-help"}, 2, Hilfetext()},
      {{""}, 2, Hilfetext()},
      {{"-h", "run"}, 0, Hilfetext()},
      {{"version", "--daten", "x"}, 0, "0.1.0\n"},
      {{"--version"}, 0, "0.1.0\n"},
  };
  for (const Fall& f : faelle) {
    Mitschrift m;
    EXPECT_EQ(Hauptprogramm(f.argumente, m.konsole), f.code) << f.argumente[0];
    EXPECT_EQ(m.aus, f.aus) << f.argumente[0];
    EXPECT_EQ(m.fehl, "") << f.argumente[0];
  }
}

TEST(Hauptprogramm, AnOptionErrorIsSeenTwice) {
  Mitschrift m;
  EXPECT_EQ(Hauptprogramm({"status", "-h"}, m.konsole), 1);
  EXPECT_EQ(m.aus, "");
  EXPECT_TRUE(m.fehl.starts_with("Usage of status:\n  -daten string\n    \tDatenordner (default "));
  EXPECT_TRUE(m.fehl.ends_with(")\nFehler: flag: help requested\n"));
}

TEST(Optionen, SwitchValues) {
  struct Fall {
    std::string arg;
    bool ok;
    bool an;
  };
  const Fall faelle[] = {
      {"-s", true, true},        {"--s=1", true, true},     {"-s=t", true, true},
      {"-s=TRUE", true, true},   {"-s=true", true, true},   {"-s=True", true, true},
      {"-s=0", true, false},     {"-s=f", true, false},     {"-s=F", true, false},
      {"-s=FALSE", true, false}, {"-s=false", true, false}, {"-s=False", true, false},
      {"-s=yes", false, false},  {"-s=tRUE", false, false}, {"-s= 1", false, false},
  };
  for (const Fall& f : faelle) {
    Optionen o("x");
    o.Schalter("s", "ein Schalter");
    std::string fehl;
    const auto e = o.Lies({f.arg}, [&](std::string_view t) { fehl += t; });
    EXPECT_EQ(e.has_value(), f.ok) << f.arg;
    if (f.ok) {
      EXPECT_EQ(o.SchalterWert("s"), f.an) << f.arg;
      EXPECT_TRUE(o.Gegeben("s")) << f.arg;
    }
  }
}

TEST(Optionen, GivenTellsACommandLineValueFromTheDefault) {
  Optionen o = InstallOptionen();
  ASSERT_TRUE(o.Lies({"--schluessel="}, [](std::string_view) {}));
  EXPECT_TRUE(o.Gegeben("schluessel"));
  EXPECT_EQ(o.TextWert("schluessel"), "");
  EXPECT_FALSE(o.Gegeben("url"));
}

TEST(Optionen, DefaultsAreQuotedWithEscapes) {
  Optionen o("run");
  o.Text("daten", "C:\\Daten \"neu\"\tx", "Datenordner");
  EXPECT_EQ(o.Nutzung(),
            "Usage of run:\n  -daten string\n    \tDatenordner (default \"C:\\\\Daten \\\"neu\\\"\\tx\")\n");
}

TEST(Rfc3339, ReadsOnlyTheStrictForm) {
  struct Fall {
    std::string text;
    std::optional<std::int64_t> sekunden;
    std::int64_t nanos = 0;
  };
  const Fall faelle[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-12T09:15:40Z", 1707729340},
      {"2024-02-12T10:15:40+01:00", 1707729340},
      {"2024-02-12T10:15:40.25+01:00", 1707729340, 250000000},
      {"2024-02-12T10:15:40.123456789123Z", 1707732940, 123456789},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2000-02-29T00:00:00Z", 951782400},
      {"1969-12-31T23:59:59Z", -1},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59-23:59", 253402387139},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-02-12T24:00:00Z", std::nullopt},
      {"2024-02-12T09:60:00Z", std::nullopt},
      {"2024-02-12T09:15:60Z", std::nullopt},
      {"2024-02-12t09:15:40Z", std::nullopt},
      {"2024-02-12T09:15:40z", std::nullopt},
      {"2024-02-12T09:15:40.Z", std::nullopt},
      {"2024-02-12T09:15:40", std::nullopt},
      {"2024-02-12T09:15:40+01", std::nullopt},
      {"2024-02-12T09:15:40+01:60", std::nullopt},
      {"+2024-02-12T09:15:40Z", std::nullopt},
      {"2024-2-12T09:15:40Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Fall& f : faelle) {
    const auto z = LiesRfc3339(f.text);
    ASSERT_EQ(z.has_value(), f.sekunden.has_value()) << f.text;
    if (!z) continue;
    EXPECT_EQ(z->sekunden, *f.sekunden) << f.text;
    EXPECT_EQ(z->nanos, f.nanos) << f.text;
  }
}

TEST(Alter, FarAwayTimeStampsDoNotOverflow) {
  const std::int64_t jetzt = 1707729300000000000;
  EXPECT_EQ(Alter("0000-01-01T00:00:00Z", jetzt),
            " (vor " + std::to_string(1707729300 + 62167219200) + " s, wird alle 30 s geschrieben)");
  EXPECT_EQ(Alter("9999-12-31T23:59:59.5Z", jetzt),
            " (vor " + std::to_string(1707729300 - 253402300799) + " s, wird alle 30 s geschrieben)");
}

agent::Status Voll() {
  agent::Status s;
  s.Zeit = "2024-02-12T10:15:00+01:00";
  s.Version = "0.1.0";
  s.Angemeldet = true;
  s.AuftragAktiv = true;
  s.DNSErfassung = true;
  s.ErfassungArt = "ETW";
  s.Gelesen = 1234;
  s.DiensteGenutzt = 3;
  s.Installiert = 2;
  s.LetzteMeldung = "2024-02-12T10:00:00+01:00";
  s.LetzterFehler = "Meldung: HTTP 500";
  s.ErfassungFehl = "Sitzung starten: Zugriff verweigert";
  s.Browser = std::map<std::string, std::string>{
      {"chrome", "eigen"}, {"edge", "windows"}, {"firefox", "eigen"}};
  return s;
}

TEST(Statusbericht, AllLinesInOrderWithTheValuesInColumn26) {
  const auto bericht = Statusbericht(agent::Kodiere(Voll()), 1707729342900000000);
  ASSERT_TRUE(bericht);
  EXPECT_EQ(*bericht,
            "trovik 0.1.0, Stand 2024-02-12T10:15:00+01:00 (vor 42 s, wird alle 30 s geschrieben)\n"
            "  Angemeldet:            ja\n"
            "  Auftrag aktiv:         ja\n"
            "  DNS-Erfassung läuft:   ja (ETW)\n"
            "  DNS-Anfragen gelesen:  1234\n"
            "  KI-Dienste mit Anfragen: 3, installierte KI-Programme: 2\n"
            "  Letzte Meldung:        2024-02-12T10:00:00+01:00\n"
            "  Edge:                  löst über Windows-DNS auf, wird mitgezählt\n"
            "  Chrome:                löst selbst auf, Aufrufe werden NICHT gezählt (Richtlinie "
            "BuiltInDnsClientEnabled=0 fehlt oder DoH ist erlaubt)\n"
            "  DNS-Erfassung:         Sitzung starten: Zugriff verweigert\n"
            "  Letzter Fehler:        Meldung: HTTP 500\n");
  const auto zeilen = Zeilen(*bericht);
  for (std::size_t i : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u}) {
    EXPECT_EQ(Spalte(zeilen[i], zeilen[i].find(':') + 1), 26u) << zeilen[i];
  }
}

TEST(Statusbericht, BrowserLinesOnlyForKnownValues) {
  struct Fall {
    std::optional<std::map<std::string, std::string>> browser;
    std::vector<std::string> zeilen;  // the browser lines' labels
  };
  const Fall faelle[] = {
      {std::nullopt, {}},
      {std::map<std::string, std::string>{}, {}},
      {std::map<std::string, std::string>{{"chrome", "eigen"}}, {"Chrome:"}},
      {std::map<std::string, std::string>{{"edge", "eigen"}, {"chrome", "windows"}},
       {"Edge:", "Chrome:"}},
      {std::map<std::string, std::string>{{"edge", ""}, {"chrome", "Windows"}}, {}},
      {std::map<std::string, std::string>{{"Edge", "eigen"}, {"opera", "eigen"}}, {}},
  };
  for (const Fall& f : faelle) {
    agent::Status s;
    s.Browser = f.browser;
    const auto bericht = Statusbericht(agent::Kodiere(s), 0);
    ASSERT_TRUE(bericht);
    std::vector<std::string> gefunden;
    for (const auto& z : Zeilen(*bericht)) {
      for (const char* etikett : {"Edge:", "Chrome:"}) {
        if (z.starts_with(std::string("  ") + etikett + " ")) gefunden.push_back(etikett);
      }
    }
    EXPECT_EQ(gefunden, f.zeilen);
  }
}

TEST(Statusbericht, UndecodableContent) {
  for (std::string inhalt : {"", "null", "[]", "{\"zeit\":5}", "{\"angemeldet\":\"ja\"}",
                             "{\"anfragen_gelesen\":1.5}", "{} {}"}) {
    const auto bericht = Statusbericht(inhalt, 0);
    ASSERT_FALSE(bericht) << inhalt;
    EXPECT_EQ(bericht.error().Text(), "status.json nicht lesbar") << inhalt;
  }
}

class StatusBefehl : public ::testing::Test {
 protected:
  void SetUp() override {
    ordner_ = fs::temp_directory_path() /
              ("trovik-status-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
  }
  void TearDown() override { fs::remove_all(ordner_); }
  fs::path ordner_;
};

TEST_F(StatusBefehl, ReadsTheFolderGivenAndIgnoresWhatFollows) {
  std::ofstream(ordner_ / "status.json", std::ios::binary) << agent::Kodiere(Voll());
  Mitschrift m;
  EXPECT_EQ(Hauptprogramm({"status", "--daten", ordner_.string(), "mehr"}, m.konsole), 0);
  EXPECT_TRUE(m.aus.starts_with("trovik 0.1.0, Stand 2024-02-12T10:15:00+01:00 (vor ")) << m.aus;
  EXPECT_NE(m.aus.find("  Letzter Fehler:        Meldung: HTTP 500\n"), std::string::npos);
  EXPECT_EQ(m.fehl, "");
}

// The page for employees is named after the report, from konfig.json;
// without a readable configuration there is no such line.
TEST_F(StatusBefehl, NamesTheTransparencyPageLast) {
  std::ofstream(ordner_ / "status.json", std::ios::binary) << agent::Kodiere(Voll());
  Mitschrift ohne;
  EXPECT_EQ(Hauptprogramm({"status", "--daten", ordner_.string()}, ohne.konsole), 0);
  EXPECT_EQ(ohne.aus.find("Was erfasst wird"), std::string::npos) << ohne.aus;

  std::ofstream(ordner_ / "konfig.json", std::ios::binary)
      << R"({"url":"https://stelle.example:8443/","token":"t"})";
  Mitschrift m;
  EXPECT_EQ(Hauptprogramm({"status", "--daten", ordner_.string()}, m.konsole), 0);
  EXPECT_EQ(m.aus, ohne.aus + "  Was erfasst wird:      https://stelle.example:8443/transparenz\n");

  EXPECT_EQ(Transparenzzeile("http://127.0.0.1:8080"), "  Was erfasst wird:      http://127.0.0.1:8080/transparenz\n");
  EXPECT_EQ(Transparenzzeile(""), "");
  EXPECT_EQ(Transparenzzeile("//"), "");
}

TEST_F(StatusBefehl, MissingOrUnreadableFile) {
  Mitschrift m;
  EXPECT_EQ(Hauptprogramm({"status", "--daten", ordner_.string()}, m.konsole), 1);
  EXPECT_EQ(m.aus, "");
  EXPECT_EQ(m.fehl, "Fehler: kein Stand vorhanden \u2013 ist der Agent installiert und gestartet?\n");

  Mitschrift m2;
  EXPECT_EQ(Hauptprogramm({"status", "--daten", (ordner_ / "fehlt").string()}, m2.konsole), 1);
  EXPECT_EQ(m2.fehl, m.fehl);

  std::ofstream(ordner_ / "status.json", std::ios::binary) << "zeit=1";
  Mitschrift m3;
  EXPECT_EQ(Hauptprogramm({"status", "--daten", ordner_.string()}, m3.konsole), 1);
  EXPECT_EQ(m3.aus, "");
  EXPECT_EQ(m3.fehl, "Fehler: status.json nicht lesbar\n");
}

TEST(ErrAlsAdministrator, TextWithGermanQuotes) {
  EXPECT_EQ(errAlsAdministrator().Text(),
            "als Administrator ausführen (Eingabeaufforderung \xe2\x80\x9e"
            "Als Administrator ausführen\xe2\x80\x9c)");
}

}  // namespace
}  // namespace trovik::befehle
