// The facade over the real SQLite engine: enrolment, the job answer,
// report intake, administration with its audit log, and the figures.
#include "stelle/fach/stelle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "hilfe/vektoren.h"
#include "stelle/speicher/speicher.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/export.h"
#include "stelle/fach/stoerung.h"

namespace trovik::stelle {
namespace {

namespace fs = std::filesystem;

constexpr Zeit kBeginn = 1'771'000'000;  // 2026-02-13

class StelleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    ordner_ = fs::path(TROVIK_TESTORDNER) / ("lauf-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
    auto s = speicher::Oeffne((ordner_ / "stelle.db").string());
    ASSERT_TRUE(s) << s.error().Text();
    speicher_ = std::move(*s);
    Einstellungen e;
    e.Schwelle = 3;
    stelle_ = std::make_unique<Stelle>(*speicher_, e, [this] { return jetzt_; });
  }
  void TearDown() override {
    stelle_.reset();
    speicher_.reset();
    fs::remove_all(ordner_);
  }

  std::string KeyFuer(const std::string& gruppe) {
    auto k = stelle_->SchluesselNeu(gruppe, std::nullopt, "anna");
    EXPECT_TRUE(k) << k.error().Text();
    return k ? k->Klartext : "";
  }

  stelle::Geraet Angemeldet(const std::string& schluessel) {
    auto a = stelle_->Anmelden(schluessel, R"({"plattform":"windows","version":"1.2.3"})");
    EXPECT_TRUE(a) << a.error().Text();
    auto g = stelle_->Pruefe(a->Token);
    EXPECT_TRUE(g) << g.error().Text();
    return *g;
  }

  static std::string Bericht(const std::string& auftrag, Zeit stand, std::int64_t anfragen, bool installiert,
                             const std::string& woche = "2026-W07", const std::string& name = "ChatGPT",
                             const std::string& dienst = "chatgpt") {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = auftrag;
    m.Plattform = "windows";
    m.Version = "1.2.3";
    m.Stand = stand;
    m.StatistikSeit = kBeginn;
    m.ZeitraumTage = 1;
    m.DNSErfassung = true;
    m.Dienste.push_back({.DienstID = dienst, .Name = name, .Anfragen = anfragen,
                         .Installiert = installiert, .Wochen = {{woche, anfragen}}});
    return zaehler::Kodiere(m);
  }

  std::vector<Protokolleintrag> Protokoll() {
    auto p = speicher_->Protokoll(1000);
    EXPECT_TRUE(p);
    return p ? *p : std::vector<Protokolleintrag>{};
  }

  fs::path ordner_;
  Zeit jetzt_ = kBeginn;
  std::unique_ptr<Speicher> speicher_;
  std::unique_ptr<Stelle> stelle_;
};

TEST_F(StelleTest, AnmeldungUndToken) {
  const std::string key = KeyFuer("it");
  EXPECT_EQ(key.size(), 43u);

  auto a = stelle_->Anmelden(key, R"({"plattform":"windows","version":"1.2.3"})");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->Geraet.starts_with("g-"));
  EXPECT_EQ(a->Token.size(), 43u);
  auto zweite = stelle_->Anmelden(key, R"({"plattform":"windows","version":"1.2.3"})");
  ASSERT_TRUE(zweite);
  EXPECT_NE(zweite->Token, a->Token);
  EXPECT_NE(zweite->Geraet, a->Geraet);

  jetzt_ += 600;
  auto g = stelle_->Pruefe(a->Token);
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(g->Kennung, a->Geraet);
  EXPECT_EQ(g->Gruppe, "it");
  EXPECT_EQ(g->Plattform, "windows");
  EXPECT_EQ(g->Zuletzt, jetzt_);
  EXPECT_NE(g->TokenHash, a->Token);  // only the hash is kept

  for (const std::string& falsch : std::vector<std::string>{"", "x", a->Token + "x", a->Token.substr(1), key}) {
    auto f = stelle_->Pruefe(falsch);
    ASSERT_FALSE(f) << falsch;
    EXPECT_TRUE(f.error().Ist(ErrNichtAngemeldet)) << falsch;
  }

  // The key is checked before the body: an unknown key never gets a 400.
  struct Fall {
    std::string schluessel;
    std::string koerper;
    const Fehler* fehler;
  };
  const Fall faelle[] = {
      {"", R"({"plattform":"windows","version":"1"})", &ErrNichtAngemeldet},
      {"unbekannt", R"({"plattform":"windows","version":"1"})", &ErrNichtAngemeldet},
      {"unbekannt", "kein json", &ErrNichtAngemeldet},
      {a->Token, R"({"plattform":"windows","version":"1"})", &ErrNichtAngemeldet},
      {key, "kein json", &ErrUngueltig},
      {key, "[]", &ErrUngueltig},
      {key, R"({"plattform":"windows"})", &ErrUngueltig},
      {key, R"({"plattform":"","version":"1"})", &ErrUngueltig},
      {key, R"({"plattform":3,"version":"1"})", &ErrUngueltig},
      {key, R"({"plattform":"win\ndows","version":"1"})", &ErrUngueltig},
      {key, R"({"plattform":"windows","version":")" + std::string(201, '1') + "\"}", &ErrUngueltig},
  };
  for (const Fall& f : faelle) {
    auto r = stelle_->Anmelden(f.schluessel, f.koerper);
    ASSERT_FALSE(r) << f.koerper;
    EXPECT_TRUE(r.error().Ist(*f.fehler)) << f.koerper << ": " << r.error().Text();
  }

  ASSERT_TRUE(stelle_->GeraetSperren(a->Geraet, "anna"));
  auto gesperrt = stelle_->Pruefe(a->Token);
  ASSERT_FALSE(gesperrt);
  EXPECT_TRUE(gesperrt.error().Ist(ErrNichtAngemeldet));
  EXPECT_TRUE(stelle_->Pruefe(zweite->Token));
  auto unbekannt = stelle_->GeraetSperren("g-gibtsnicht", "anna");
  ASSERT_FALSE(unbekannt);
  EXPECT_TRUE(unbekannt.error().Ist(ErrNichtGefunden));

  // Every change is in the log, no secret is.
  const auto log = Protokoll();
  ASSERT_EQ(log.size(), 4u);  // key, two enrolments, revocation
  EXPECT_EQ(log[0].Wer, "anna");
  EXPECT_EQ(log[0].Was, "Gerät " + a->Geraet + " gesperrt");
  EXPECT_EQ(log[3].Wer, "anna");
  EXPECT_TRUE(log[3].Was.starts_with("Schlüssel k-")) << log[3].Was;
  EXPECT_NE(log[3].Was.find("\"it\""), std::string::npos) << log[3].Was;
  for (const Protokolleintrag& e : log) {
    for (const std::string& geheim : {key, a->Token, zweite->Token}) {
      EXPECT_EQ(e.Was.find(geheim), std::string::npos) << e.Was;
    }
  }
}

TEST_F(StelleTest, SchluesselSperrenAblaufUndRotation) {
  const std::string gesperrt = KeyFuer("it");
  auto alle = speicher_->AlleSchluessel();
  ASSERT_TRUE(alle);
  ASSERT_TRUE(stelle_->SchluesselSperren(alle->front().Kennung, "anna"));
  EXPECT_TRUE(stelle_->Anmelden(gesperrt, R"({"plattform":"windows","version":"1"})").error().Ist(ErrNichtAngemeldet));
  EXPECT_TRUE(stelle_->SchluesselSperren("k-gibtsnicht", "anna").error().Ist(ErrNichtGefunden));

  auto befristet = stelle_->SchluesselNeu("hr", jetzt_ + 3600, "anna");
  ASSERT_TRUE(befristet);
  EXPECT_TRUE(stelle_->Anmelden(befristet->Klartext, R"({"plattform":"windows","version":"1"})"));
  jetzt_ += 3601;
  EXPECT_TRUE(stelle_->Anmelden(befristet->Klartext, R"({"plattform":"windows","version":"1"})")
                  .error()
                  .Ist(ErrNichtAngemeldet));
  EXPECT_TRUE(stelle_->SchluesselNeu("hr", jetzt_ - 1, "anna").error().Ist(ErrUngueltig));
  EXPECT_TRUE(stelle_->SchluesselNeu("", std::nullopt, "anna").error().Ist(ErrUngueltig));

  // Rotation: both keys enrol during the grace period, the old one no
  // longer after it; devices of the old key keep their tokens.
  auto alt = stelle_->SchluesselNeu("vertrieb", std::nullopt, "anna");
  ASSERT_TRUE(alt);
  auto frueh = stelle_->Anmelden(alt->Klartext, R"({"plattform":"windows","version":"1"})");
  ASSERT_TRUE(frueh);
  auto neu = stelle_->SchluesselRotieren(alt->Daten.Kennung, 3600, "berta");
  ASSERT_TRUE(neu) << neu.error().Text();
  EXPECT_EQ(neu->Daten.Gruppe, "vertrieb");
  EXPECT_NE(neu->Klartext, alt->Klartext);
  EXPECT_TRUE(stelle_->Anmelden(alt->Klartext, R"({"plattform":"windows","version":"1"})"));
  EXPECT_TRUE(stelle_->Anmelden(neu->Klartext, R"({"plattform":"windows","version":"1"})"));
  jetzt_ += 3600;
  EXPECT_TRUE(stelle_->Anmelden(alt->Klartext, R"({"plattform":"windows","version":"1"})")
                  .error()
                  .Ist(ErrNichtAngemeldet));
  auto g = stelle_->Anmelden(neu->Klartext, R"({"plattform":"windows","version":"1"})");
  ASSERT_TRUE(g);
  EXPECT_TRUE(stelle_->Pruefe(frueh->Token));
  auto k = speicher_->SchluesselNachKennung(alt->Daten.Kennung);
  ASSERT_TRUE(k && *k);
  EXPECT_EQ((*k)->Nachfolger, neu->Daten.Kennung);
  EXPECT_TRUE(stelle_->SchluesselRotieren(alt->Daten.Kennung, 0, "berta").error().Ist(ErrKonflikt));
  EXPECT_TRUE(stelle_->SchluesselRotieren("k-gibtsnicht", 0, "berta").error().Ist(ErrNichtGefunden));

  const auto log = Protokoll();
  EXPECT_EQ(std::ranges::count_if(log, [](const Protokolleintrag& e) { return e.Wer == "berta"; }), 1);
  for (const Protokolleintrag& e : log) {
    for (const std::string& geheim : {gesperrt, befristet->Klartext, alt->Klartext, neu->Klartext}) {
      EXPECT_EQ(e.Was.find(geheim), std::string::npos) << e.Was;
    }
  }
}

TEST_F(StelleTest, AuftragListeUndMeldung) {
  const Geraet ohne = Angemeldet(KeyFuer("hr"));
  const std::string it = KeyFuer("it");
  const Geraet g = Angemeldet(it);

  EXPECT_EQ(*stelle_->AuftragFuer(g), R"({"auftrag":"","liste":""})");
  EXPECT_TRUE(stelle_->ListeFuer(g).error().Ist(ErrKeinAuftrag));
  EXPECT_TRUE(stelle_->AuftragStarten("", {}, "anna").error().Ist(ErrNichtGefunden));  // no list yet

  auto kaputt = stelle_->ListeLaden(R"({"dienste":[{"id":"x","name":"X","domains":["a b"]}]})", "anna");
  ASSERT_FALSE(kaputt);
  EXPECT_TRUE(kaputt.error().Ist(ErrUngueltig));

  auto l = stelle_->ListeLaden(test::LiesTestdatei("ki-liste.json"), "anna");
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_TRUE(l->Fingerabdruck.starts_with("sha256:"));
  auto nochmal = stelle_->ListeLaden(test::LiesTestdatei("ki-liste.json"), "anna");
  ASSERT_TRUE(nochmal);
  EXPECT_EQ(nochmal->Fingerabdruck, l->Fingerabdruck);

  auto a = stelle_->AuftragStarten("", {"it", "it"}, "anna");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->Kennung.starts_with("a-"));
  EXPECT_EQ(a->Liste, l->Fingerabdruck);
  EXPECT_EQ(a->Gruppen, std::vector<std::string>{"it"});
  EXPECT_TRUE(stelle_->AuftragStarten("", {}, "anna").error().Ist(ErrKonflikt));

  EXPECT_EQ(*stelle_->AuftragFuer(g), R"({"auftrag":")" + a->Kennung + R"(","liste":")" + l->Fingerabdruck + "\"}");
  EXPECT_EQ(*stelle_->AuftragFuer(ohne), R"({"auftrag":"","liste":""})");
  EXPECT_TRUE(stelle_->ListeFuer(ohne).error().Ist(ErrKeinAuftrag));
  auto json = stelle_->ListeFuer(g);
  ASSERT_TRUE(json);
  auto gelesen = liste::Dekodiere(*json);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->Fingerabdruck, l->Fingerabdruck);
  EXPECT_FALSE(gelesen->Dienste->empty());

  // Reports: refused, for the wrong job, taken, older.
  jetzt_ = kBeginn + 100;  // a report's "stand" never counts as later than the office's clock
  EXPECT_TRUE(stelle_->NimmErgebnis(g, "{}").error().Ist(ErrUngueltig));
  EXPECT_TRUE(stelle_->NimmErgebnis(g, Bericht("a-anderer", kBeginn + 10, 1, false)).error().Ist(ErrFalscherAuftrag));
  EXPECT_TRUE(stelle_->NimmErgebnis(ohne, Bericht(a->Kennung, kBeginn + 10, 1, false)).error().Ist(ErrFalscherAuftrag));
  std::vector<Geraet> geraete{g, Angemeldet(it), Angemeldet(it)};
  for (std::size_t i = 0; i < geraete.size(); ++i) {
    ASSERT_TRUE(stelle_->NimmErgebnis(geraete[i], Bericht(a->Kennung, kBeginn + 10, 4, i < 2)));
  }
  EXPECT_TRUE(stelle_->NimmErgebnis(g, Bericht(a->Kennung, kBeginn + 5, 100, false)));  // older: nothing changes
  ASSERT_TRUE(stelle_->NimmErgebnis(g, Bericht(a->Kennung, kBeginn + 20, 6, true)));     // cumulative: replaces

  // Until its week is released, only the reporting devices are handed out.
  auto zahlen = stelle_->Zahlen({});
  ASSERT_TRUE(zahlen) << zahlen.error().Text();
  ASSERT_FALSE(zahlen->empty());
  for (const Zeile& z : *zahlen) {
    EXPECT_EQ(z.Woche, "2026-W07");
    EXPECT_FALSE(z.Geraete || z.Anfragen || z.Installiert) << z.Gruppe << " " << z.DienstID;
    EXPECT_EQ(z.AnfragenGrund, Grund::NichtFreigegeben);
    EXPECT_EQ(z.Gemeldet, 3);
    EXPECT_FALSE(z.FreigegebenUm);
  }
  EXPECT_TRUE(stelle_->Zahlen({.Auftrag = "", .VonWoche = "2026-W54", .BisWoche = "", .Gruppe = {}})
                  .error()
                  .Ist(ErrUngueltig));

  // Closed by command, released once. 3 of 3 devices with queries is "all
  // of the group" and withheld; the sum rests on 3 and is not dominated.
  auto woche = stelle_->WocheAbschliessen(std::nullopt, "anna");
  ASSERT_TRUE(woche) << woche.error().Text();
  EXPECT_EQ(*woche, "2026-W07");
  EXPECT_TRUE(stelle_->WocheAbschliessen(std::nullopt, "anna").error().Ist(ErrUngueltig));
  auto zeile = [&](std::string gruppe) {
    return Zeile{.Auftrag = a->Kennung, .Woche = "2026-W07", .Gruppe = gruppe, .DienstID = "chatgpt",
                 .Name = "ChatGPT", .Geraete = std::nullopt, .Anfragen = 14, .Installiert = std::nullopt,
                 .Gemeldet = 3, .GeraeteGrund = Grund::ZuWenigeGeraete, .AnfragenGrund = Grund::Gezeigt,
                 .InstalliertGrund = Grund::ZuWenigeGeraete, .FreigegebenUm = jetzt_};
  };
  auto chatgpt = [&] {
    std::vector<Zeile> aus;
    auto alle = stelle_->Zahlen({});
    EXPECT_TRUE(alle) << alle.error().Text();
    for (const Zeile& z : alle.value_or(std::vector<Zeile>{})) {
      if (z.DienstID == "chatgpt" && z.Woche == "2026-W07") aus.push_back(z);
    }
    return aus;
  };
  std::vector<Zeile> erwartet{zeile(""), zeile("it")};
  EXPECT_EQ(chatgpt(), erwartet);
  EXPECT_EQ(*stelle_->Zahlen({.Auftrag = a->Kennung, .VonWoche = "2026-W08", .BisWoche = "", .Gruppe = "it"}),
            std::vector<Zeile>{});
  EXPECT_NE(AlsCsv(*stelle_->Zahlen({})).find("\r\n" + a->Kennung +
                                              ",2026-W07,,chatgpt,ChatGPT,,14,,3,zu_wenige_geraete,,zu_wenige_geraete," +
                                              std::to_string(jetzt_) + ",ungeprüft\r\n"),
            std::string::npos);
  // The rows carry the approval as set now, for released weeks too.
  ASSERT_TRUE(stelle_->SetzeZulassung("chatgpt", Zulassung::Geduldet, "anna"));
  for (const Zeile& z : chatgpt()) EXPECT_EQ(z.Status, Zulassung::Geduldet) << z.Gruppe;
  ASSERT_TRUE(stelle_->SetzeZulassung("chatgpt", Zulassung::Ungeprueft, "anna"));
  // A later report for the released week changes nothing handed out.
  jetzt_ += 60;
  ASSERT_TRUE(stelle_->NimmErgebnis(geraete[2], Bericht(a->Kennung, kBeginn + 30, 500, true)));
  EXPECT_EQ(chatgpt(), erwartet);

  // Another list for the running job; agents see its fingerprint.
  auto zweite = stelle_->ListeLaden(R"({"version":"2","dienste":[{"id":"x","name":"X","domains":["x.example"]}]})", "anna");
  ASSERT_TRUE(zweite);
  ASSERT_TRUE(stelle_->ListeErsetzen(zweite->Fingerabdruck, "anna"));
  EXPECT_EQ(*stelle_->AuftragFuer(g), R"({"auftrag":")" + a->Kennung + R"(","liste":")" + zweite->Fingerabdruck + "\"}");
  EXPECT_TRUE(stelle_->ListeErsetzen("sha256:gibtsnicht", "anna").error().Ist(ErrNichtGefunden));

  // Ending the job: agents get "", reports for it are refused, the figures stay.
  auto ende = stelle_->AuftragBeenden("anna");
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Kennung, a->Kennung);
  EXPECT_EQ(*stelle_->AuftragFuer(g), R"({"auftrag":"","liste":""})");
  EXPECT_TRUE(stelle_->NimmErgebnis(g, Bericht(a->Kennung, kBeginn + 30, 7, true)).error().Ist(ErrFalscherAuftrag));
  EXPECT_TRUE(stelle_->AuftragBeenden("anna").error().Ist(ErrNichtGefunden));
  EXPECT_TRUE(stelle_->ListeErsetzen(zweite->Fingerabdruck, "anna").error().Ist(ErrNichtGefunden));
  // Names come from the job's list: the second one lacks the service.
  for (Zeile& z : erwartet) z.Name = "chatgpt";
  EXPECT_EQ(chatgpt(), erwartet);

  const auto log = Protokoll();
  std::vector<std::string> texte;
  for (const auto& e : log) texte.push_back(e.Was);
  auto zaehle = [&](std::string_view anfang) {
    return std::ranges::count_if(texte, [&](const std::string& t) { return t.starts_with(anfang); });
  };
  EXPECT_EQ(zaehle("KI-Liste sha256:"), 2);  // loading the same content twice is one change
  EXPECT_EQ(zaehle("Auftrag " + a->Kennung + " gestartet mit KI-Liste " + l->Fingerabdruck + " für Gruppe \"it\""), 1);
  EXPECT_EQ(zaehle("KI-Liste des aktiven Auftrags ersetzt"), 1);
  EXPECT_EQ(zaehle("Auftrag " + a->Kennung + " beendet"), 1);
}

// Each start writes the values in force, so a changed setting shows in the
// log as a line of its own.
TEST_F(StelleTest, EinstellungenBeimStart) {
  ASSERT_TRUE(stelle_->VermerkeEinstellungen());
  Einstellungen e;
  e.Schwelle = 7;
  e.DominanzP = 0;
  e.Verzoegerung = 5 * 86400;
  e.Fristen.AufbewahrungWochen = 26;
  e.Fristen.VeraltetNach = 14 * 86400;
  Stelle andere(*speicher_, e, [this] { return jetzt_; });
  ASSERT_TRUE(andere.VermerkeEinstellungen());
  std::vector<std::pair<std::string, std::string>> zeilen;
  for (const auto& p : Protokoll()) zeilen.emplace_back(p.Wer, p.Was);
  std::ranges::sort(zeilen);
  EXPECT_EQ(zeilen, (std::vector<std::pair<std::string, std::string>>{
                        {"stelle", "Gestartet mit: Schwelle 3 Geräte, p-%-Regel p = 10, Freigabe 3 Tage nach "
                                   "Wochenende, Aufbewahrung 52 Wochen, veraltet nach 30 Tagen"},
                        {"stelle", "Gestartet mit: Schwelle 7 Geräte, p-%-Regel p = 0 (aus), Freigabe 5 Tage nach "
                                   "Wochenende, Aufbewahrung 26 Wochen, veraltet nach 14 Tagen"}}));
}

TEST_F(StelleTest, LageUndAufraeumen) {
  const std::string k = KeyFuer("it");
  Angemeldet(k);
  Angemeldet(k);
  auto lage = stelle_->Flottenlage();
  ASSERT_TRUE(lage) << lage.error().Text();
  EXPECT_EQ(lage->Geraete, 2);
  EXPECT_EQ(lage->ProGruppe.at("it"), 2);

  jetzt_ += 400 * 86400;  // past staleness and retention
  auto r = stelle_->RaeumeAuf();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Geraete, 2);
  EXPECT_EQ(stelle_->Flottenlage()->Geraete, 0);
  EXPECT_TRUE(Protokoll().front().Was.starts_with("Aufbewahrung: ")) << Protokoll().front().Was;
}

// A running job for group "it" with three enrolled devices.
class MitAuftrag : public StelleTest {
 protected:
  void SetUp() override {
    StelleTest::SetUp();
    const std::string k = KeyFuer("it");
    for (int i = 0; i < 3; ++i) geraete_.push_back(Angemeldet(k));
    ASSERT_TRUE(stelle_->ListeLaden(test::LiesTestdatei("ki-liste.json"), "anna"));
    auto a = stelle_->AuftragStarten("", {"it"}, "anna");
    ASSERT_TRUE(a) << a.error().Text();
    auftrag_ = a->Kennung;
  }

  // The queries of an open week, summed over its devices' rows.
  std::int64_t Anfragen(const std::string& woche, const std::string& dienst = "chatgpt") {
    auto o = speicher_->OffeneBeitraege(auftrag_);
    EXPECT_TRUE(o);
    std::int64_t n = 0;
    if (!o || !o->contains(woche)) return n;
    for (const auto& [geraet, b] : o->at(woche)) {
      if (auto d = b.Dienste.find(dienst); d != b.Dienste.end()) n += d->second.Anfragen;
    }
    return n;
  }

  // Everything the open weeks' rows hold, to see that a refused report
  // changed nothing.
  std::string Offen() {
    auto o = speicher_->OffeneBeitraege(auftrag_);
    EXPECT_TRUE(o);
    std::string aus;
    for (const auto& [woche, beitraege] : o.value_or(std::map<std::string, Beitraege>{})) {
      for (const auto& [geraet, b] : beitraege) {
        for (const auto& [id, d] : b.Dienste) {
          aus += woche + " " + geraet + " " + id + " " + std::to_string(d.Anfragen) + (d.Installiert ? " i" : "") + "\n";
        }
      }
    }
    return aus;
  }

  std::vector<Geraet> geraete_;
  std::string auftrag_;
};

// A device whose clock ran ahead: its report counts as of now, so the next
// correct one still replaces it; weeks from the future are refused.
TEST_F(MitAuftrag, UhrImVorlauf) {
  const Geraet& g = geraete_[0];
  constexpr Zeit k2100 = 4'102'444'800;
  ASSERT_TRUE(stelle_->NimmErgebnis(g, Bericht(auftrag_, k2100, 5, false)));
  EXPECT_EQ(Anfragen("2026-W07"), 5);
  jetzt_ += 60;
  ASSERT_TRUE(stelle_->NimmErgebnis(g, Bericht(auftrag_, jetzt_, 8, false)));
  jetzt_ += 60;
  EXPECT_EQ(Anfragen("2026-W07"), 8);

  // kBeginn lies in 2026-W07: the next week is taken (clocks differ a
  // little across midnight), the one after is not.
  ASSERT_TRUE(stelle_->NimmErgebnis(g, Bericht(auftrag_, jetzt_, 9, false, "2026-W08")));
  jetzt_ += 60;
  EXPECT_EQ(Anfragen("2026-W08"), 9);
  for (const char* woche : {"2026-W09", "2027-W01", "2100-W01"}) {
    auto r = stelle_->NimmErgebnis(g, Bericht(auftrag_, jetzt_, 10, false, woche));
    ASSERT_FALSE(r) << woche;
    EXPECT_TRUE(r.error().Ist(ErrUngueltig)) << woche;
    EXPECT_NE(r.error().Text().find("Zukunft"), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(Anfragen("2026-W08"), 9);
}

// Names come from the job's list, never from a report; a service no list
// knows is refused, so no device invents rows.
TEST_F(MitAuftrag, NamenAusDerListe) {
  jetzt_ = kBeginn + 100;
  auto namen = [&](Zeit stand, const std::string& name, const std::string& dienst) {
    for (const Geraet& g : geraete_) {
      EXPECT_TRUE(stelle_->NimmErgebnis(g, Bericht(auftrag_, stand, 2, false, "2026-W07", name, dienst)));
    }
    auto zahlen = stelle_->Zahlen({});
    EXPECT_TRUE(zahlen) << zahlen.error().Text();
    EXPECT_FALSE(zahlen->empty());
    std::set<std::string> aus;
    for (const Zeile& z : *zahlen) aus.insert(z.DienstID + "=" + z.Name);
    EXPECT_EQ(AlsCsv(*zahlen).find("boese"), std::string::npos);
    return aus;
  };
  // Every service of the job's list has its rows, under the list's name.
  EXPECT_TRUE(namen(kBeginn + 10, "Hier klicken: boese.example", "chatgpt").contains("chatgpt=ChatGPT"));
  const std::string offen = Offen();
  EXPECT_FALSE(offen.empty());
  const std::pair<const char*, const char*> fremde[] = {
      {"unbekannt", "steht in keiner KI-Liste"}, {"CHATGPT", "steht in keiner KI-Liste"},
      {"chat\x1bgpt", "enthält Steuerzeichen"}};
  for (const auto& [fremd, grund] : fremde) {
    auto r = stelle_->NimmErgebnis(geraete_[0], Bericht(auftrag_, kBeginn + 30, 2, false, "2026-W07", "X", fremd));
    ASSERT_FALSE(r) << fremd;
    EXPECT_TRUE(r.error().Ist(ErrUngueltig)) << fremd;
    EXPECT_NE(r.error().Text().find(grund), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(Offen(), offen);
  // Another loaded list's services pass: an agent keeps its counters when
  // the job's list is replaced, and reports them until the job ends.
  ASSERT_TRUE(stelle_->ListeLaden(R"({"version":"2","dienste":[{"id":"neu","name":"Neu","domains":["neu.example"]}]})",
                                  "anna"));
  EXPECT_TRUE(stelle_->NimmErgebnis(geraete_[0], Bericht(auftrag_, kBeginn + 40, 2, false, "2026-W07", "X", "neu")));
}

TEST_F(MitAuftrag, ProtokollVorDerAenderung) {
  Stoerung stoerung(*speicher_);
  Stelle stelle(stoerung, stelle_->Vorgaben(), [this] { return jetzt_; });
  const std::string key = KeyFuer("hr");
  const std::string geraet = geraete_[0].Kennung;
  const std::string schluessel = speicher_->AlleSchluessel()->front().Kennung;
  auto zweite = stelle_->ListeLaden(R"({"version":"2","dienste":[{"id":"x","name":"X","domains":["x.example"]}]})",
                                    "anna");
  ASSERT_TRUE(zweite);
  ASSERT_TRUE(stelle.BenutzerNeu("bea", Rolle::Leser, "lang-genug-1", "anna"));
  const Benutzer bea = **speicher_->BenutzerNach("bea");
  stoerung.kaputt = true;

  struct Fall {
    const char* name;
    std::function<Ergebnis<void>()> tu;
    std::string anfang;        // the line written before the change
    std::string gescheitert;   // the one after it failed
  };
  auto leer = [](auto r) -> Ergebnis<void> {
    if (!r) return Fehlschlag(r.error());
    return {};
  };
  const Fall faelle[] = {
      {"Schlüssel anlegen", [&] { return leer(stelle.SchluesselNeu("vertrieb", std::nullopt, "anna")); },
       "Schlüssel k-", "Anlegen von Schlüssel k-"},
      {"Schlüssel sperren", [&] { return stelle.SchluesselSperren(schluessel, "anna"); },
       "Schlüssel " + schluessel + " gesperrt", "Sperren von Schlüssel " + schluessel + " fehlgeschlagen"},
      {"Schlüssel ersetzen", [&] { return leer(stelle.SchluesselRotieren(schluessel, 0, "anna")); },
       "Schlüssel " + schluessel + " durch k-", "Ersetzen von Schlüssel " + schluessel + " fehlgeschlagen"},
      {"Gerät anmelden", [&] { return leer(stelle.Anmelden(key, R"({"plattform":"windows","version":"1"})")); },
       "Gerät g-", "Anmeldung von Gerät g-"},
      {"Gerät sperren", [&] { return stelle.GeraetSperren(geraet, "anna"); }, "Gerät " + geraet + " gesperrt",
       "Sperren von Gerät " + geraet + " fehlgeschlagen"},
      {"Liste laden",
       [&] { return leer(stelle.ListeLaden(R"({"version":"3","dienste":[{"id":"y","name":"Y","domains":["y.example"]}]})", "anna")); },
       "KI-Liste sha256:", "Laden der KI-Liste sha256:"},
      {"Liste ersetzen", [&] { return stelle.ListeErsetzen(zweite->Fingerabdruck, "anna"); },
       "KI-Liste des aktiven Auftrags ersetzt", "Ersetzen der KI-Liste des Auftrags " + auftrag_ + " fehlgeschlagen"},
      {"Auftrag beenden", [&] { return leer(stelle.AuftragBeenden("anna")); }, "Auftrag " + auftrag_ + " beendet",
       "Beenden von Auftrag " + auftrag_ + " fehlgeschlagen"},
      {"Benutzer anlegen", [&] { return stelle.BenutzerNeu("cem", Rolle::Verwalter, "lang-genug-2", "anna"); },
       "Benutzer „cem“ als Verwalter angelegt", "Anlegen von Benutzer „cem“ fehlgeschlagen"},
      {"Benutzer sperren", [&] { return stelle.BenutzerSperren("bea", "anna"); }, "Benutzer „bea“ gesperrt",
       "Sperren von Benutzer „bea“ fehlgeschlagen"},
      {"Sitzung", [&] { return leer(stelle.NeueSitzung(bea, "von 10.0.0.1")); }, "Angemeldet (von 10.0.0.1)",
       "Anlegen der Sitzung fehlgeschlagen"},
  };
  for (const Fall& f : faelle) {
    auto r = f.tu();
    ASSERT_FALSE(r) << f.name;
    EXPECT_TRUE(r.error().Ist(ErrSpeicher)) << f.name << ": " << r.error().Text();
    const auto log = Protokoll();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[1].Was.starts_with(f.anfang)) << f.name << ": " << log[1].Was;
    EXPECT_TRUE(log[0].Was.starts_with(f.gescheitert)) << f.name << ": " << log[0].Was;
    EXPECT_NE(log[0].Was.find("fehlgeschlagen"), std::string::npos) << log[0].Was;
  }

  // Nothing changed.
  stoerung.kaputt = false;
  EXPECT_EQ(speicher_->AlleSchluessel()->size(), 2u);
  EXPECT_EQ(speicher_->AlleGeraete()->size(), 3u);
  EXPECT_TRUE((*speicher_->AktiverAuftrag())->Kennung == auftrag_);
  EXPECT_FALSE((*speicher_->GeraetNachKennung(geraet))->Gesperrt);
  EXPECT_FALSE(*speicher_->BenutzerNach("cem"));
  EXPECT_FALSE((*speicher_->BenutzerNach("bea"))->Gesperrt);

  // Starting a job, once the running one has ended.
  ASSERT_TRUE(stelle_->AuftragBeenden("anna"));
  stoerung.kaputt = true;
  auto start = stelle.AuftragStarten("", {}, "anna");
  ASSERT_FALSE(start);
  EXPECT_TRUE(start.error().Ist(ErrSpeicher));
  const auto log = Protokoll();
  EXPECT_TRUE(log[1].Was.starts_with("Auftrag a-") && log[1].Was.find(" gestartet ") != std::string::npos)
      << log[1].Was;
  EXPECT_TRUE(log[0].Was.starts_with("Start von Auftrag a-")) << log[0].Was;
  EXPECT_FALSE(*speicher_->AktiverAuftrag());
}

// The audit log read by kind and page by page: a flood of failed logins
// does not hide what an administrator did before it.
TEST_F(StelleTest, ProtokollNachArtUndSeite) {
  ASSERT_TRUE(stelle_->SchluesselNeu("it", std::nullopt, "anna"));
  ASSERT_TRUE(stelle_->Anmelden(KeyFuer("hr"), R"({"plattform":"windows","version":"1"})"));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(speicher_->Protokolliere(jetzt_, "-", "Anmeldung fehlgeschlagen (von 127.0.0.1)"));
  }
  ASSERT_TRUE(speicher_->Protokolliere(jetzt_, "stelle", "Aufbewahrung: 1 Wochenzellen und 0 Geräte gelöscht"));
  struct Fall {
    Protokollart art;
    std::int64_t seit;
    std::size_t anzahl;
    bool weitere;
    std::string neuester;
  };
  const Fall faelle[] = {
      {Protokollart::Alle, 0, 10, true, "Aufbewahrung"},
      {Protokollart::Verwaltung, 0, 2, false, "Schlüssel k-"},
      {Protokollart::Anmeldung, 0, 10, true, "Anmeldung fehlgeschlagen"},
      {Protokollart::Geraete, 0, 1, false, "Gerät g-"},
      {Protokollart::Stelle, 0, 1, false, "Aufbewahrung"},
      {Protokollart::Verwaltung, 2, 1, false, "Schlüssel k-"},
      {Protokollart::Verwaltung, 3, 0, false, ""},
  };
  for (const Fall& f : faelle) {
    auto p = stelle_->Protokoll({.Art = f.art, .Seit = f.seit, .Vor = 0, .Hoechstens = 10});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Eintraege.size(), f.anzahl) << ArtName(f.art) << " seit " << f.seit;
    EXPECT_EQ(p->Weitere, f.weitere) << ArtName(f.art);
    if (!p->Eintraege.empty()) {
      EXPECT_TRUE(p->Eintraege[0].Was.starts_with(f.neuester)) << p->Eintraege[0].Was;
    }
    for (const auto& e : p->Eintraege) {
      EXPECT_TRUE(f.art == Protokollart::Alle || ArtVon(e) == f.art) << e.Was;
      EXPECT_GE(e.Nummer, f.seit);
    }
  }
  // Page by page, the pages join without a gap and end with the first entry.
  std::vector<std::int64_t> nummern;
  std::int64_t vor = 0;
  while (true) {
    auto p = stelle_->Protokoll({.Art = Protokollart::Alle, .Seit = 0, .Vor = vor, .Hoechstens = 7});
    ASSERT_TRUE(p);
    for (const auto& e : p->Eintraege) nummern.push_back(e.Nummer);
    if (!p->Weitere) break;
    vor = p->Eintraege.back().Nummer;
  }
  ASSERT_EQ(nummern.size(), 44u);
  for (std::size_t i = 1; i < nummern.size(); ++i) EXPECT_EQ(nummern[i], nummern[i - 1] - 1);
  EXPECT_EQ(nummern.back(), 1);
  for (const char* name : {"verwaltung", "anmeldung", "geraete", "stelle", ""}) {
    EXPECT_EQ(ArtName(*ArtNach(name)), name);
  }
  EXPECT_FALSE(ArtNach("alles"));
}

// A list with policies and extensions goes to agents as loaded; reports may
// name only its policies and flag extensions only of its services that have
// some; the capture's state lands on the device and in the fleet state.
// From the agents' values to the released and exported posture: the
// intake reads each value as the list says and keeps only the state.
TEST_F(StelleTest, HaltungVonDerMeldungBisZumExport) {
  const std::string json =
      R"({"version":"h2","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"],"erweiterungen":[")" +
      std::string(32, 'c') +
      R"("]}],"richtlinien":[{"id":"recall","name":"Recall","schluessel":"HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI",)"
      R"("wert":"AllowRecallEnablement","an":["1"],"aus":["0"],"bedeutung":"","quelle":""}]})";
  auto l = stelle_->ListeLaden(json, "anna");
  ASSERT_TRUE(l) << l.error().Text();
  const std::string k = KeyFuer("it");
  std::vector<Geraet> geraete;
  for (int i = 0; i < 9; ++i) geraete.push_back(Angemeldet(k));
  auto a = stelle_->AuftragStarten(l->Fingerabdruck, {}, "anna");
  ASSERT_TRUE(a) << a.error().Text();
  jetzt_ = kBeginn + 1000;
  // Three on (one of them as a text), three off, one with a value the list
  // does not name and two not set: those read as not set. Only the first
  // has the extension.
  const std::vector<std::optional<zaehler::Richtlinienwert>> werte{
      zaehler::Richtlinienwert{1, {}}, zaehler::Richtlinienwert{1, {}}, zaehler::Richtlinienwert{{}, "1"},
      zaehler::Richtlinienwert{0, {}}, zaehler::Richtlinienwert{0, {}}, zaehler::Richtlinienwert{0, {}},
      zaehler::Richtlinienwert{7, {}}, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < geraete.size(); ++i) {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = a->Kennung;
    m.Stand = kBeginn + 10;
    m.DNSErfassung = true;
    m.Richtlinien = {{"recall", werte[i]}};
    m.Dienste.push_back({.DienstID = "chatgpt", .Name = "ChatGPT", .Anfragen = 0, .Installiert = false, .Wochen = {},
                         .Erweiterung = i < 1});
    ASSERT_TRUE(stelle_->NimmErgebnis(geraete[i], zaehler::Kodiere(m)));
  }
  EXPECT_TRUE(stelle_->Haltungszahlen({a->Kennung, "", "", std::nullopt})->empty()) << "vor der Freigabe nichts";
  auto w = stelle_->WocheAbschliessen(std::nullopt, "anna");
  ASSERT_TRUE(w) << w.error().Text();

  auto zeilen = stelle_->Haltungszahlen({a->Kennung, "", "", std::nullopt});
  ASSERT_TRUE(zeilen) << zeilen.error().Text();
  // Threshold 3: every state passes (3 devices each); one device with the
  // extension is too few. A shown count carries its cell key's deviation,
  // held within [3, 9 - 3]; the fleet and its one group are the same
  // devices, so the same cells and the same released values.
  const std::string csv = HaltungAlsCsv(*zeilen);
  const std::string zeit = std::to_string(jetzt_);
  std::map<std::string, std::int64_t> gezeigt;
  for (const Haltungszeile& z : *zeilen) {
    if (z.Art != "richtlinie" || !z.Geraete) continue;
    EXPECT_GE(*z.Geraete, 3) << z.Zustand;
    EXPECT_LE(*z.Geraete, 5) << z.Zustand;
    auto [it, neu] = gezeigt.emplace(z.Zustand, *z.Geraete);
    if (!neu) {
      EXPECT_EQ(it->second, *z.Geraete) << "Flotte und Gruppe, " << z.Zustand;
    }
  }
  ASSERT_EQ(gezeigt.size(), 3u);
  std::string erwartet = "auftrag,woche,gruppe,art,kennung,name,zustand,geraete,gemeldet,geraete_grund,freigegeben_um\r\n";
  for (const char* gruppe : {"", "it"}) {
    for (const char* zustand : {"an", "aus", "nicht_gesetzt"}) {
      erwartet += a->Kennung + ",2026-W07," + gruppe + ",richtlinie,recall,Recall," + zustand + "," +
                  std::to_string(gezeigt.at(zustand)) + ",9,," + zeit + "\r\n";
    }
  }
  for (const char* gruppe : {"", "it"}) {
    erwartet += a->Kennung + ",2026-W07," + gruppe + ",erweiterung,chatgpt,ChatGPT,,,9,zu_wenige_geraete," + zeit + "\r\n";
  }
  EXPECT_EQ(csv, erwartet);
  const std::string j = HaltungAlsJson(*zeilen);
  EXPECT_NE(j.find(R"({"auftrag":")" + a->Kennung +
                   R"(","woche":"2026-W07","gruppe":"","art":"richtlinie","kennung":"recall","name":"Recall",)"
                   R"("zustand":"an","geraete":)" + std::to_string(gezeigt.at("an")) +
                   R"(,"gemeldet":9,"geraete_grund":"","freigegeben_um":)" +
                   zeit + "}"),
            std::string::npos)
      << j;
  // A range without the week, and a bad week.
  EXPECT_TRUE(stelle_->Haltungszahlen({a->Kennung, "2026-W08", "", std::nullopt})->empty());
  EXPECT_TRUE(stelle_->Haltungszahlen({a->Kennung, "2026-W8", "", std::nullopt}).error().Ist(ErrUngueltig));
}

TEST_F(StelleTest, HaltungUndAbdeckung) {
  const std::string erw(32, 'b');
  const std::string json =
      R"({"version":"h1","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"],"erweiterungen":[")" +
      erw + R"("]},{"id":"claude","name":"Claude","domains":["claude.ai"]}],"richtlinien":[{"id":"recall","name":"Recall",)"
      R"("schluessel":"HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\WindowsAI","wert":"AllowRecallEnablement",)"
      R"("an":["1"],"aus":["0"],"bedeutung":"1: erlaubt","quelle":"Policy CSP - WindowsAI"}]})";
  auto l = stelle_->ListeLaden(json, "anna");
  ASSERT_TRUE(l) << l.error().Text();
  const std::string k = KeyFuer("it");
  std::vector<Geraet> geraete{Angemeldet(k), Angemeldet(k), Angemeldet(k), Angemeldet(KeyFuer("hr"))};
  auto a = stelle_->AuftragStarten(l->Fingerabdruck, {}, "anna");
  ASSERT_TRUE(a) << a.error().Text();

  auto serviert = stelle_->ListeFuer(geraete[0]);
  ASSERT_TRUE(serviert);
  auto gelesen = liste::Dekodiere(*serviert);
  ASSERT_TRUE(gelesen);
  auto hochgeladen = liste::Dekodiere(json);
  ASSERT_TRUE(hochgeladen);
  EXPECT_EQ(gelesen->Richtlinien, hochgeladen->Richtlinien);
  ASSERT_EQ(gelesen->Dienste->size(), 2u);
  EXPECT_EQ(gelesen->Dienste->at(0).Erweiterungen, std::vector<std::string>{erw});
  EXPECT_FALSE(gelesen->Dienste->at(1).Erweiterungen);
  EXPECT_TRUE(liste::PruefeErweitert(*gelesen));

  auto bericht = [&](Zeit stand, std::function<void(zaehler::Meldung&)> aendere) {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = a->Kennung;
    m.Stand = stand;
    m.DNSErfassung = true;
    m.Dienste.push_back({.DienstID = "chatgpt", .Name = "ChatGPT", .Anfragen = 1, .Installiert = false,
                         .Wochen = {{"2026-W07", 1}}, .Erweiterung = false});
    aendere(m);
    return zaehler::Kodiere(m);
  };
  jetzt_ = kBeginn + 1000;
  auto nimm = [&](const Geraet& g, Zeit stand, std::function<void(zaehler::Meldung&)> aendere) {
    return stelle_->NimmErgebnis(g, bericht(stand, std::move(aendere)));
  };
  struct Fall {
    std::function<void(zaehler::Meldung&)> aendere;
    std::string grund;
  };
  const Fall faelle[] = {
      {[](zaehler::Meldung& m) { m.Richtlinien = {{"recall", std::nullopt}, {"fremd", zaehler::Richtlinienwert{1, {}}}}; },
       "Meldung: Richtlinie \"fremd\" steht nicht in der KI-Liste des Auftrags"},
      {[](zaehler::Meldung& m) {
         m.Dienste.push_back({.DienstID = "claude", .Name = "Claude", .Anfragen = 0, .Installiert = false, .Wochen = {},
                              .Erweiterung = true});
       },
       "Meldung, Dienst \"claude\": \"erweiterung\", doch die KI-Liste des Auftrags nennt für ihn keine Erweiterungen"},
  };
  for (const Fall& f : faelle) {
    auto r = nimm(geraete[0], kBeginn + 10, f.aendere);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Ist(ErrUngueltig));
    EXPECT_EQ(r.error().Text(), f.grund);
  }
  EXPECT_FALSE(stelle_->GeraetNach(geraete[0].Kennung).value()->LetzteMeldung);  // nothing stored

  // it-0 confirmed (at 2026-02-13 16:26 UTC, kept as that day), it-1 not and
  // losing events, it-2 not checkable; hr-0 from an older agent says nothing.
  const Zeit bestaetigt = kBeginn + 500;
  ASSERT_TRUE(nimm(geraete[0], kBeginn + 10, [&](zaehler::Meldung& m) {
    m.Richtlinien = {{"recall", zaehler::Richtlinienwert{1, {}}}};
    m.Dienste[0].Erweiterung = true;
    m.ErfassungPruefung = "bestaetigt";
    m.ErfassungBestaetigt = bestaetigt;
  }));
  ASSERT_TRUE(nimm(geraete[1], kBeginn + 10, [&](zaehler::Meldung& m) {
    m.ErfassungPruefung = "unbestaetigt";
    m.ErfassungUnbestaetigtSeit = kBeginn;
    m.EreignisseVerloren = 40;
    m.PufferVerloren = 2;
  }));
  ASSERT_TRUE(nimm(geraete[2], kBeginn + 10, [&](zaehler::Meldung& m) { m.ErfassungPruefung = "nicht_pruefbar"; }));
  ASSERT_TRUE(nimm(geraete[3], kBeginn + 10, [](zaehler::Meldung&) {}));

  const Zeit tag = kBeginn - kBeginn % 86400;
  auto g0 = *stelle_->GeraetNach(geraete[0].Kennung).value();
  EXPECT_EQ(g0.ErfassungPruefung, "bestaetigt");
  EXPECT_EQ(g0.ErfassungBestaetigt, tag);
  auto g1 = *stelle_->GeraetNach(geraete[1].Kennung).value();
  EXPECT_EQ(g1.ErfassungPruefung, "unbestaetigt");
  EXPECT_FALSE(g1.ErfassungBestaetigt);
  EXPECT_EQ(g1.EreignisseVerloren, 40);
  EXPECT_EQ(g1.PufferVerloren, 2);

  auto lage = stelle_->Flottenlage();
  ASSERT_TRUE(lage);
  EXPECT_EQ(lage->Abdeckung, (Lage::Erfassung{.Bestaetigt = 1, .Unbestaetigt = 1, .NichtPruefbar = 1, .MitVerlusten = 1}));
  EXPECT_EQ(lage->AbdeckungProGruppe,
            (std::map<std::string, Lage::Erfassung>{{"it", {.Bestaetigt = 1, .Unbestaetigt = 1, .NichtPruefbar = 1, .MitVerlusten = 1}}}));

  // Its next report fails the check and lost nothing: the day of the last
  // confirmation stays (the agent may no longer know it after a restart).
  ASSERT_TRUE(nimm(geraete[0], kBeginn + 20, [](zaehler::Meldung& m) { m.ErfassungPruefung = "unbestaetigt"; }));
  g0 = *stelle_->GeraetNach(geraete[0].Kennung).value();
  EXPECT_EQ(g0.ErfassungPruefung, "unbestaetigt");
  EXPECT_EQ(g0.ErfassungBestaetigt, tag);
  EXPECT_EQ(stelle_->Flottenlage()->Abdeckung,
            (Lage::Erfassung{.Bestaetigt = 0, .Unbestaetigt = 2, .NichtPruefbar = 1, .MitVerlusten = 1}));
}

// The coverage rows come from what was released, per week and party: a
// week released before coverage was kept has none, a week not yet
// released none either, and a later report changes no released row.
TEST_F(StelleTest, AbdeckungDerFreigegebenenWochen) {
  auto l = stelle_->ListeLaden(test::LiesTestdatei("ki-liste.json"), "anna");
  ASSERT_TRUE(l) << l.error().Text();
  const std::string it = KeyFuer("it");
  const std::vector<Geraet> geraete{Angemeldet(it), Angemeldet(it), Angemeldet(it), Angemeldet(KeyFuer("hr"))};
  auto a = stelle_->AuftragStarten(l->Fingerabdruck, {}, "anna");
  ASSERT_TRUE(a) << a.error().Text();
  auto bericht = [&](Zeit stand, const std::string& woche, std::function<void(zaehler::Meldung&)> aendere) {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = a->Kennung;
    m.Stand = stand;
    m.DNSErfassung = true;
    m.Dienste.push_back({.DienstID = "chatgpt", .Name = "ChatGPT", .Anfragen = 0, .Installiert = false,
                         .Wochen = {}, .Erweiterung = false});
    m.Dienste[0].Wochen = {{woche, 0}};
    aendere(m);
    return zaehler::Kodiere(m);
  };

  // 2026-W07 as an office released it before it kept coverage.
  jetzt_ = kBeginn + 100;
  for (const Geraet& g : geraete) ASSERT_TRUE(stelle_->NimmErgebnis(g, bericht(jetzt_, "2026-W07", [](auto&) {})));
  Freigabeschritt vorher{.Auftrag = a->Kennung, .Zeitraum = "2026-W07", .Wochen = {}, .Sammeln = "",
                         .Art = Abschluss::Befehl, .Jetzt = jetzt_, .Wer = "anna", .Protokoll = "Woche 2026-W07 freigegeben",
                         .Regel = {}, .Haltung = [](const Beitraege&, const Haltungsbeitraege&) { return Haltungstabelle{}; }};
  ASSERT_TRUE(speicher_->GibFrei(vorher, [](const Beitraege& b, const Erfassungen&, const std::vector<Tabelle>&) {
    Tabelle t{.Von = "2026-W07", .Bis = "2026-W07", .Flotte = {}, .Gruppen = {}};
    t.Flotte.Gemeldet = static_cast<std::int64_t>(b.size());
    return t;
  }));

  // 2026-W08: it-0 confirmed, it-1 blind with a browser of its own and lost
  // events, it-2 running unconfirmed; hr-0, alone in its group, lost buffers.
  jetzt_ = kBeginn + 7 * 86400;
  const std::function<void(zaehler::Meldung&)> aenderungen[] = {
      [&](zaehler::Meldung& m) {
        m.ErfassungPruefung = "bestaetigt";
        m.ErfassungBestaetigt = jetzt_ - 60;
      },
      [](zaehler::Meldung& m) {
        m.DNSErfassung = false;
        m.Browser = zaehler::Karte<std::string>{{"chrome", "eigen"}};
        m.EreignisseVerloren = 40;
      },
      [](zaehler::Meldung& m) { m.ErfassungPruefung = "unbestaetigt"; },
      [](zaehler::Meldung& m) { m.PufferVerloren = 2; },
  };
  for (std::size_t i = 0; i < geraete.size(); ++i) {
    ASSERT_TRUE(stelle_->NimmErgebnis(geraete[i], bericht(jetzt_, "2026-W08", aenderungen[i])));
  }
  EXPECT_TRUE(stelle_->Abdeckungszahlen({a->Kennung, "", "", std::nullopt})->empty()) << "nur Freigegebenes";
  ASSERT_TRUE(stelle_->WocheAbschliessen(std::nullopt, "anna"));
  const std::string zeit = std::to_string(jetzt_);
  // A late report of the released week changes nothing handed out.
  jetzt_ += 600;
  ASSERT_TRUE(stelle_->NimmErgebnis(geraete[1], bericht(jetzt_, "2026-W08", [](auto& m) { m.EreignisseVerloren = 900; })));

  auto zeilen = stelle_->Abdeckungszahlen({a->Kennung, "", "", std::nullopt});
  ASSERT_TRUE(zeilen) << zeilen.error().Text();
  const std::string kopf =
      "auftrag,woche,gruppe,gemeldet,erfassung_lief,erfassung_bestaetigt,browser_eigen,mit_verlust,"
      "verlorene_ereignisse,freigegeben_um\r\n";
  EXPECT_EQ(AbdeckungAlsCsv(*zeilen), kopf + a->Kennung + ",2026-W08,,4,3,1,1,2,40," + zeit + "\r\n" + a->Kennung +
                                           ",2026-W08,hr,1,1,0,0,1,0," + zeit + "\r\n" + a->Kennung +
                                           ",2026-W08,it,3,2,1,1,1,40," + zeit + "\r\n");

  // The selection: one group (with the fleet, as the figures have it), a
  // range without a released week, a bad week, an unknown job.
  struct Fall {
    Auswahl auswahl;
    std::vector<std::string> gruppen;
  };
  const Fall faelle[] = {
      {{a->Kennung, "", "", "hr"}, {"", "hr"}},
      {{a->Kennung, "2026-W08", "2026-W08", std::nullopt}, {"", "hr", "it"}},
      {{a->Kennung, "2026-W07", "2026-W07", std::nullopt}, {}},
      {{a->Kennung, "2026-W09", "", std::nullopt}, {}},
      {{"a-unbekannt", "", "", std::nullopt}, {}},
  };
  for (const Fall& f : faelle) {
    auto z = stelle_->Abdeckungszahlen(f.auswahl);
    ASSERT_TRUE(z) << z.error().Text();
    std::vector<std::string> gruppen;
    for (const Abdeckungszeile& r : *z) gruppen.push_back(r.Gruppe);
    EXPECT_EQ(gruppen, f.gruppen) << f.auswahl.VonWoche << " " << f.auswahl.Gruppe.value_or("*");
  }
  EXPECT_TRUE(stelle_->Abdeckungszahlen({a->Kennung, "2026-W8", "", std::nullopt}).error().Ist(ErrUngueltig));
}

// Right after the job's list is replaced, agents still report what they
// read for the list they hold: the previous list's policies and extensions
// are taken for a day, then refused again; only the one list before counts.
TEST_F(StelleTest, ListenwechselNimmtDieVorigeListe) {
  const std::string erw(32, 'c');
  auto liste = [&](const std::string& version, const std::string& richtlinie, bool mitErweiterung) {
    return R"({"version":")" + version + R"(","dienste":[{"id":"chatgpt","name":"ChatGPT","domains":["chatgpt.com"])" +
           (mitErweiterung ? R"(,"erweiterungen":[")" + erw + "\"]" : std::string()) +
           R"(}],"richtlinien":[{"id":")" + richtlinie + R"(","name":"R","schluessel":"HKLM\\SOFTWARE\\Policies\\T",)"
           R"("wert":"V","an":["1"],"aus":["0"]}]})";
  };
  auto alt = stelle_->ListeLaden(liste("1", "recall", true), "anna");
  auto neu = stelle_->ListeLaden(liste("2", "gemini", false), "anna");
  auto dritte = stelle_->ListeLaden(liste("3", "copilot", false), "anna");
  ASSERT_TRUE(alt && neu && dritte);
  const Geraet g = Angemeldet(KeyFuer("it"));
  auto a = stelle_->AuftragStarten(alt->Fingerabdruck, {}, "anna");
  ASSERT_TRUE(a) << a.error().Text();

  // What an agent holding the first list reports: its policy, its extension.
  Zeit stand = kBeginn;
  auto alterBericht = [&](const std::string& richtlinie) {
    zaehler::Meldung m;
    m.Quelle = "agent";
    m.Auftrag = a->Kennung;
    m.Stand = ++stand;
    m.DNSErfassung = true;
    m.Richtlinien = {{richtlinie, zaehler::Richtlinienwert{1, {}}}};
    m.Dienste.push_back({.DienstID = "chatgpt", .Name = "ChatGPT", .Anfragen = stand - kBeginn, .Installiert = false,
                         .Wochen = {{"2026-W07", stand - kBeginn}}, .Erweiterung = true});
    return zaehler::Kodiere(m);
  };
  const std::string fremd = "Meldung: Richtlinie \"fremd\" steht nicht in der KI-Liste des Auftrags";
  const std::string alteRichtlinie = "Meldung: Richtlinie \"recall\" steht nicht in der KI-Liste des Auftrags";
  ASSERT_TRUE(stelle_->NimmErgebnis(g, alterBericht("recall")));

  jetzt_ = kBeginn + 600;
  ASSERT_TRUE(stelle_->ListeErsetzen(neu->Fingerabdruck, "anna"));
  struct Fall {
    Zeit nach;                       // seconds after the replacement
    std::string richtlinie;
    std::string grund;               // "" = taken
  };
  const Fall faelle[] = {
      {60, "recall", ""},                                // the agent has not polled yet
      {kListenwechselFrist, "recall", ""},               // the window's last second
      {60, "fremd", fremd},                              // in neither list
      {kListenwechselFrist + 1, "recall", alteRichtlinie},
  };
  for (const Fall& f : faelle) {
    jetzt_ = kBeginn + 600 + f.nach;
    auto r = stelle_->NimmErgebnis(g, alterBericht(f.richtlinie));
    if (f.grund.empty()) {
      EXPECT_TRUE(r) << f.nach << " " << f.richtlinie << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << f.nach << " " << f.richtlinie;
      EXPECT_TRUE(r.error().Ist(ErrUngueltig));
      EXPECT_EQ(r.error().Text(), f.grund);
    }
  }
  // The counts the taken reports carried are the week's.
  auto offen = speicher_->OffeneBeitraege(a->Kennung);
  ASSERT_TRUE(offen);
  EXPECT_EQ(offen->at("2026-W07").at(g.Kennung).Dienste.at("chatgpt").Anfragen, 3);

  // Loading the current list again is no replacement (the window stays
  // closed); a third list makes the second the one before, and the first
  // counts no more.
  ASSERT_TRUE(stelle_->ListeErsetzen(neu->Fingerabdruck, "anna"));
  auto r = stelle_->NimmErgebnis(g, alterBericht("recall"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), alteRichtlinie);
  ASSERT_TRUE(stelle_->ListeErsetzen(dritte->Fingerabdruck, "anna"));
  r = stelle_->NimmErgebnis(g, alterBericht("gemini"));
  ASSERT_FALSE(r) << "the extension was the first list's";
  EXPECT_NE(r.error().Text().find("\"erweiterung\""), std::string::npos) << r.error().Text();
  r = stelle_->NimmErgebnis(g, alterBericht("recall"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), alteRichtlinie);
}

}  // namespace
}  // namespace trovik::stelle
