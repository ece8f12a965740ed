// The status file's form, its reader, the time text in it, and the grid of
// the main loop's timer.
#include "agent/lauf/status.h"

#include <gtest/gtest.h>

#include "agent/lauf/agent.h"
#include "hilfe/vektoren.h"
#include "agent/main/befehle.h"

namespace trovik::agent {
namespace {

using json::Wert;
using namespace std::chrono_literals;

std::int64_t Zahl(const Wert& w) {
  std::int64_t z = 0;
  EXPECT_TRUE(json::LiesWert(w, z));
  return z;
}

// The reference cases name the fields of the record, not the file's members.
Status AusFeldern(const Wert& w) {
  Status s;
  s.Zeit = test::Member(w, "Zeit").text;
  s.Version = test::Member(w, "Version").text;
  s.Angemeldet = test::Member(w, "Angemeldet").wahr;
  s.AuftragAktiv = test::Member(w, "AuftragAktiv").wahr;
  s.DNSErfassung = test::Member(w, "DNSErfassung").wahr;
  s.ErfassungArt = test::Member(w, "ErfassungArt").text;
  s.Gelesen = Zahl(test::Member(w, "Gelesen"));
  s.DiensteGenutzt = Zahl(test::Member(w, "DiensteGenutzt"));
  s.Installiert = Zahl(test::Member(w, "Installiert"));
  s.LetzteMeldung = test::Member(w, "LetzteMeldung").text;
  s.LetzterFehler = test::Member(w, "LetzterFehler").text;
  s.ErfassungFehl = test::Member(w, "ErfassungFehl").text;
  const Wert& b = test::Member(w, "Browser");
  if (b.art == Wert::Art::Objekt) {
    s.Browser.emplace();
    for (const auto& [k, v] : b.member) (*s.Browser)[k] = v.text;
  }
  return s;
}

void ErwarteGleich(const Status& a, const Status& b, const std::string& name) {
  EXPECT_EQ(a.Zeit, b.Zeit) << name;
  EXPECT_EQ(a.Version, b.Version) << name;
  EXPECT_EQ(a.Angemeldet, b.Angemeldet) << name;
  EXPECT_EQ(a.AuftragAktiv, b.AuftragAktiv) << name;
  EXPECT_EQ(a.DNSErfassung, b.DNSErfassung) << name;
  EXPECT_EQ(a.ErfassungArt, b.ErfassungArt) << name;
  EXPECT_EQ(a.Gelesen, b.Gelesen) << name;
  EXPECT_EQ(a.DiensteGenutzt, b.DiensteGenutzt) << name;
  EXPECT_EQ(a.Installiert, b.Installiert) << name;
  EXPECT_EQ(a.LetzteMeldung, b.LetzteMeldung) << name;
  EXPECT_EQ(a.LetzterFehler, b.LetzterFehler) << name;
  EXPECT_EQ(a.ErfassungFehl, b.ErfassungFehl) << name;
  EXPECT_EQ(a.Browser, b.Browser) << name;
}

TEST(Status, SchreibenNachVektoren) {
  int faelle = 0;
  for (const auto& f : test::LadeFaelle("json-encode.json", "record")) {
    if (test::Member(f.eingabe, "record").text != "Status") continue;
    ++faelle;
    EXPECT_EQ(Kodiere(AusFeldern(test::Member(f.eingabe, "value"))), f.erwartet.text) << f.name;
  }
  EXPECT_GT(faelle, 0);
}

TEST(Status, LesenNachVektoren) {
  for (const auto& f : test::LadeFaelle("json-decode.json", "Status")) {
    auto s = DekodiereStatus(test::Bytes(f.eingabe));
    if (f.erwartet.art == Wert::Art::Text) {
      ASSERT_FALSE(s) << f.name;
      EXPECT_EQ(s.error().Text(), "status.json nicht lesbar") << f.name;
      continue;
    }
    ASSERT_TRUE(s) << f.name;
    ErwarteGleich(*s, AusFeldern(f.erwartet), f.name);
  }
}

TEST(Status, LeereBrowserkarteFehltImText) {
  Status s;
  s.Browser.emplace();
  EXPECT_EQ(Kodiere(s).find("browser"), std::string::npos);
}

TEST(Status, WasKeinStatusIst) {
  struct Fall {
    std::string_view name, text;
  } faelle[] = {
      {"leer", ""},
      {"kein JSON", "zeit"},
      {"null", "null"},
      {"Feld", "[]"},
      {"Zahl statt Text", "{\"version\":1}"},
  };
  for (const auto& f : faelle) {
    EXPECT_FALSE(DekodiereStatus(f.text)) << f.name;
  }
  // Unknown members and any letter case are fine; the writer's own output
  // reads back unchanged.
  auto s = DekodiereStatus("{\"ZEIT\":\"z\",\"Anfragen_Gelesen\":7,\"neu\":[1]}");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Zeit, "z");
  EXPECT_EQ(s->Gelesen, 7);
}

TEST(Status, RundreiseDurchDenText) {
  Status s;
  s.Zeit = "2024-06-01T00:00:00Z";
  s.Version = "0.1.0";
  s.Angemeldet = true;
  s.DNSErfassung = true;
  s.ErfassungArt = "Test <&>";
  s.Gelesen = -1;
  s.DiensteGenutzt = 9223372036854775807;
  s.LetzterFehler = "Melden: \u2028";
  s.Browser = std::map<std::string, std::string>{{"edge", "windows"}, {"chrome", "eigen"}};
  auto zurueck = DekodiereStatus(Kodiere(s));
  ASSERT_TRUE(zurueck);
  ErwarteGleich(*zurueck, s, "Rundreise");
}

TEST(Status, VerloreneEreignisseNurWennEsWelcheGibt) {
  // A loss-free agent's file, byte for byte as it always was; with losses
  // one member more, and the status command shows it on a line of its own.
  const std::string ohne =
      "{\n"
      "  \"zeit\": \"2024-02-12T10:15:00+01:00\",\n"
      "  \"version\": \"0.1.0\",\n"
      "  \"angemeldet\": true,\n"
      "  \"auftrag_aktiv\": true,\n"
      "  \"dns_erfassung\": true,\n"
      "  \"erfassung_art\": \"Ereignisse des DNS-Clients (ETW)\",\n"
      "  \"anfragen_gelesen\": 42,\n"
      "  \"dienste_mit_anfragen\": 1,\n"
      "  \"dienste_installiert\": 0,\n"
      "  \"letzte_meldung\": \"\",\n"
      "  \"letzter_fehler\": \"\",\n"
      "  \"erfassung_fehler\": \"\"\n"
      "}";
  const auto mitVerlusten = [&](std::string_view zeilen) {
    std::string t = ohne;
    const std::string gelesen = "  \"anfragen_gelesen\": 42,\n";
    t.insert(t.find(gelesen) + gelesen.size(), zeilen);
    return t;
  };
  const std::string mit = mitVerlusten("  \"ereignisse_verloren\": 17,\n");
  const std::string mitPuffern = mitVerlusten("  \"puffer_verloren\": 3,\n");
  const std::string mitBeiden =
      mitVerlusten("  \"ereignisse_verloren\": 17,\n  \"puffer_verloren\": 3,\n");
  const std::string berichtOhne =
      "trovik 0.1.0, Stand 2024-02-12T10:15:00+01:00 (vor 42 s, wird alle 30 s geschrieben)\n"
      "  Angemeldet:            ja\n"
      "  Auftrag aktiv:         ja\n"
      "  DNS-Erfassung läuft:   ja (Ereignisse des DNS-Clients (ETW))\n"
      "  DNS-Anfragen gelesen:  42\n"
      "  KI-Dienste mit Anfragen: 1, installierte KI-Programme: 0\n"
      "  Letzte Meldung:        noch keine\n";
  const auto berichtMitVerlusten = [&](std::string_view zeilen) {
    std::string t = berichtOhne;
    const std::string gelesen = "  DNS-Anfragen gelesen:  42\n";
    t.insert(t.find(gelesen) + gelesen.size(), zeilen);
    return t;
  };
  const std::string berichtMit = berichtMitVerlusten("  Ereignisse verloren:   17\n");
  const std::string berichtMitPuffern = berichtMitVerlusten("  Puffer verloren:       3\n");
  const std::string berichtMitBeiden =
      berichtMitVerlusten("  Ereignisse verloren:   17\n  Puffer verloren:       3\n");
  // 2024-02-12T09:15:42Z
  const std::int64_t jetzt = 1707729342LL * 1000000000LL;

  struct Fall {
    const char* name;
    std::int64_t verloren, puffer;
    const std::string& datei;
    const std::string& bericht;
  } faelle[] = {
      {"nothing lost", 0, 0, ohne, berichtOhne},
      {"17 events lost", 17, 0, mit, berichtMit},
      {"3 buffers lost", 0, 3, mitPuffern, berichtMitPuffern},
      {"both", 17, 3, mitBeiden, berichtMitBeiden},
  };
  for (const Fall& f : faelle) {
    Status s;
    s.Zeit = "2024-02-12T10:15:00+01:00";
    s.Version = "0.1.0";
    s.Angemeldet = s.AuftragAktiv = s.DNSErfassung = true;
    s.ErfassungArt = "Ereignisse des DNS-Clients (ETW)";
    s.Gelesen = 42;
    s.DiensteGenutzt = 1;
    s.Verloren = f.verloren;
    s.PufferVerloren = f.puffer;
    EXPECT_EQ(Kodiere(s), f.datei) << f.name;
    auto gelesen = DekodiereStatus(f.datei);
    ASSERT_TRUE(gelesen) << f.name;
    EXPECT_EQ(gelesen->Verloren, f.verloren) << f.name;
    EXPECT_EQ(gelesen->PufferVerloren, f.puffer) << f.name;
    auto bericht = befehle::Statusbericht(f.datei, jetzt);
    ASSERT_TRUE(bericht) << f.name;
    EXPECT_EQ(*bericht, f.bericht) << f.name;
  }
  // The value begins in the 26th column, as the other lines' do.
  EXPECT_EQ(std::string("  Ereignisse verloren:   ").size(), std::string("  DNS-Anfragen gelesen:  ").size());
  EXPECT_EQ(std::string("  Puffer verloren:       ").size(), std::string("  DNS-Anfragen gelesen:  ").size());
}

// The capture's proof of itself: in the file only when there is a verdict,
// and one line of the status command that says it.
TEST(Status, BestaetigungInDateiUndBericht) {
  struct Fall {
    const char* name;
    std::string pruefung, bestaetigt, seit;
    std::string dateiZeilen;  // after "erfassung_fehler"
    std::string zeile;        // of the status command; "" for none
  } faelle[] = {
      {"no verdict yet", "", "", "", "", ""},
      {"confirmed", "bestätigt", "2024-02-12T10:14:30+01:00", "",
       "  \"erfassung_pruefung\": \"bestätigt\",\n  \"erfassung_bestaetigt\": \"2024-02-12T10:14:30+01:00\",\n",
       "  Erfassung bestätigt:   ja, zuletzt 2024-02-12T10:14:30+01:00\n"},
      {"blind since, confirmed before", "Erfassung sieht die eigene Anfrage nicht",
       "2024-02-11T08:00:00+01:00", "2024-02-11T08:05:00+01:00",
       "  \"erfassung_pruefung\": \"Erfassung sieht die eigene Anfrage nicht\",\n"
       "  \"erfassung_bestaetigt\": \"2024-02-11T08:00:00+01:00\",\n"
       "  \"erfassung_unbestaetigt_seit\": \"2024-02-11T08:05:00+01:00\",\n",
       "  Erfassung bestätigt:   nein, Erfassung sieht die eigene Anfrage nicht (seit "
       "2024-02-11T08:05:00+01:00), zuletzt bestätigt 2024-02-11T08:00:00+01:00\n"},
      {"not checkable", "nicht prüfbar", "", "", "  \"erfassung_pruefung\": \"nicht prüfbar\",\n",
       "  Erfassung bestätigt:   nicht prüfbar (kein Name der Agentenstelle, den die Erfassung sehen "
       "könnte)\n"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Status s;
    s.Zeit = "2024-02-12T10:15:00+01:00";
    s.ErfassungPruefung = f.pruefung;
    s.ErfassungBestaetigt = f.bestaetigt;
    s.ErfassungUnbestaetigtSeit = f.seit;
    const std::string datei = Kodiere(s);
    const std::string nachFehler = "  \"erfassung_fehler\": \"\"";
    const std::size_t ab = datei.find(nachFehler);
    ASSERT_NE(ab, std::string::npos);
    std::string rest = datei.substr(ab + nachFehler.size());
    // The members that follow, each line ended by ",\n" as they stand in
    // the file; the last member carries no comma.
    std::string erwartet = f.dateiZeilen.empty() ? "" : ",\n" + f.dateiZeilen.substr(0, f.dateiZeilen.size() - 2);
    EXPECT_EQ(rest, erwartet + "\n}");
    auto gelesen = DekodiereStatus(datei);
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(gelesen->ErfassungPruefung, f.pruefung);
    EXPECT_EQ(gelesen->ErfassungBestaetigt, f.bestaetigt);
    EXPECT_EQ(gelesen->ErfassungUnbestaetigtSeit, f.seit);
    auto bericht = befehle::Statusbericht(datei, 1707729342LL * 1000000000LL);
    ASSERT_TRUE(bericht);
    const std::size_t zeile = bericht->find("  Erfassung bestätigt:");
    if (f.zeile.empty()) {
      EXPECT_EQ(zeile, std::string::npos);
    } else {
      ASSERT_NE(zeile, std::string::npos) << *bericht;
      EXPECT_EQ(bericht->substr(zeile, f.zeile.size()), f.zeile);
      // After the last report's line, before the errors.
      EXPECT_LT(bericht->find("  Letzte Meldung:"), zeile);
    }
  }
}

TEST(Status, HinweisDerErfassung) {
  Status s;
  s.Zeit = "2024-02-12T10:15:00+01:00";
  EXPECT_EQ(Kodiere(s).find("erfassung_hinweis"), std::string::npos) << "left out when empty";
  s.ErfassungHinweis = "Verlustzähler der ETW-Sitzung nicht lesbar: x; neuer Versuch folgt";
  const std::string datei = Kodiere(s);
  EXPECT_NE(datei.find("  \"erfassung_hinweis\": \"Verlustzähler der ETW-Sitzung nicht lesbar: x; neuer Versuch "
                       "folgt\""),
            std::string::npos)
      << datei;
  auto bericht = befehle::Statusbericht(datei, 1707729342LL * 1000000000LL);
  ASSERT_TRUE(bericht);
  EXPECT_NE(bericht->find("  DNS-Erfassung:         Verlustzähler der ETW-Sitzung nicht lesbar: x; neuer "
                          "Versuch folgt\n"),
            std::string::npos)
      << *bericht;
}

TEST(Zeit, TextNachVektoren) {
  for (const auto& f : test::LadeFaelle("week.json", "zeit")) {
    const std::int64_t unix = Zahl(test::Member(f.eingabe, "unix"));
    const std::int64_t versatz = Zahl(test::Member(f.eingabe, "offset_seconds"));
    EXPECT_EQ(ZeitText(unix, versatz), f.erwartet.text) << f.name;
  }
}

TEST(Zeit, RaenderDesKalenders) {
  struct Fall {
    std::int64_t unix, versatz;
    std::string_view text;
  } faelle[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {4107542400, 0, "2100-03-01T00:00:00Z"},
      {0, -60, "1969-12-31T23:59:00-00:01"},
      {0, 59, "1970-01-01T00:00:00Z"},  // whole minutes only, and still the same moment
      {0, -3599, "1969-12-31T23:01:00-00:59"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ZeitText(f.unix, f.versatz), f.text) << f.unix << " " << f.versatz;
  }
}

TEST(Zeit, LokaleZeitHatDieFormUndDenRichtigenAugenblick) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1707729300));
  const std::string text = LokaleZeit(t);
  // Whatever this machine's zone is, the text names the same moment as one
  // of the possible offsets written by ZeitText.
  bool gefunden = false;
  for (std::int64_t versatz = -14 * 3600; versatz <= 14 * 3600 && !gefunden; versatz += 15 * 60) {
    gefunden = ZeitText(1707729300, versatz) == text;
  }
  EXPECT_TRUE(gefunden) << text;
}

TEST(Takt, RasterLaesstVerpassteSchlaegeAus) {
  const Uhr::time_point s{};
  struct Fall {
    Uhr::time_point jetzt, erwartet;
    std::string_view name;
  } faelle[] = {
      {s, s + 30s, "at the start"},
      {s + 29s, s + 30s, "before the first point"},
      {s + 30s, s + 60s, "on a point: it has fired"},
      {s + 31s, s + 60s, "a tick taken late"},
      {s + 100s, s + 120s, "a step of 70 seconds: the points in between are dropped"},
      {s - 5s, s + 30s, "a reading before the start"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(NaechsterTakt(s, 30s, f.jetzt), f.erwartet) << f.name;
  }
  EXPECT_EQ(NaechsterTakt(s, Dauer::zero(), s + 5ns), s + 6ns) << "a zero period does not stall";
}

TEST(Vorgabe, AchtAbstaende) {
  const Abstaende a = Vorgabe();
  EXPECT_EQ(a.Takt, 30s);
  EXPECT_EQ(a.Auftrag, 5min);
  EXPECT_EQ(a.Speichern, 5min);
  EXPECT_EQ(a.Melden, 15min);
  EXPECT_EQ(a.ErsteMeldung, 60s);
  EXPECT_EQ(a.Programme, 6h);
  EXPECT_EQ(a.Erfassung, 5min);
  EXPECT_EQ(a.Abgelehnt, 24h);
}

}  // namespace
}  // namespace trovik::agent
