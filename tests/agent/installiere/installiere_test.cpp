// The install and uninstall commands in the test's own process, against the
// test agent office over HTTPS on loopback, with a data folder of the test.
// Only the service work is played here (the test executable must not
// install itself as the service; the real installation is tested in
// tests/agent/installation), and on Windows the data-folder protection, whose
// owner check cannot pass under Wine (see the last tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "stellenattrappe/klient.h"
#include "agent/dienst/dienst.h"
#include "hilfe/dateien.h"
#include "gemeinsam/kern/json.h"
#include "agent/konfig/konfig.h"
#include "agent/main/installiere.h"

namespace trovik::befehle {
namespace {

namespace fs = std::filesystem;
using test::Lies;
using test::Schreibe;
using test::Antwort;

// Every file below a folder with its content.
std::map<std::string, std::string> Bestand(const fs::path& ordner) {
  std::map<std::string, std::string> b;
  std::error_code e;
  if (!fs::exists(ordner, e)) return b;
  for (const auto& d : fs::recursive_directory_iterator(ordner)) {
    if (d.is_regular_file()) b[fs::relative(d.path(), ordner).string()] = Lies(d.path());
  }
  return b;
}

// The bytes of a text whose characters are all below U+0100.
std::string Latin1(std::string_view utf8) {
  std::string b;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      b.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      b.push_back(static_cast<char>(c));
    }
  }
  return b;
}

class Installieren : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::Sitzung::Neu();
    ASSERT_TRUE(s) << s.error().Text();
    sitzung.emplace(std::move(*s));
    std::random_device zufall;
    wurzel = fs::temp_directory_path() / ("trovik-install-" + std::to_string(zufall()));
    fs::create_directories(wurzel);
#ifndef _WIN32
    fs::permissions(wurzel, fs::perms::owner_all);
#endif
    daten = (wurzel / "trovik").string();
  }
  void TearDown() override {
    std::error_code e;
    fs::remove_all(wurzel, e);
  }

  Einrichtung Einrichten() {
    Einrichtung e = Maschine();
    e.daten = daten;
#ifdef _WIN32
    // Under Wine a folder's owner is never SYSTEM or the Administrators,
    // so the protection's check refuses every folder. Here a plain folder
    // stands in for the protected one.
    e.bereiteDaten = [](const std::string& p) -> Ergebnis<void> {
      if (fs::is_directory(p)) return {};
      std::error_code f;
      fs::create_directory(p, f);
      if (f) return Fehlschlag(f.message());
      return {};
    };
    e.pruefeDaten = [](const std::string& p) -> Ergebnis<void> {
      if (!fs::is_directory(p)) return Fehlschlag("Datenordner " + p + ": fehlt");
      return {};
    };
#endif
    // The real step would change the test machine's pending deletions.
    e.nimmLoeschungenZurueck = [this]() -> Ergebnis<void> {
      ++zurueckgenommen;
      datenDaBeimZuruecknehmen = fs::exists(daten);
      return zuruecknahmeErgebnis;
    };
    e.istAdmin = [this] { return admin; };
    e.installiere = [this]() -> Ergebnis<void> {
      ++installiert;
      installiertMitKonfig = Lies(fs::path(daten) / "konfig.json");
      return dienstErgebnis;
    };
    e.deinstalliere = [this]() -> Ergebnis<std::vector<std::string>> {
      ++deinstalliert;
      if (!dienstErgebnis) return Fehlschlag(dienstErgebnis.error());
      return beimNeustart;
    };
    e.umgebung = [this](const char* name) {
      auto it = umgebung.find(name);
      return it == umgebung.end() ? std::string() : it->second;
    };
    e.frage = [this] {
      ++gefragt;
      return Eingabe{eingabe, false};
    };
    e.verbindung = sitzung->Einstellungen();
    return e;
  }

  Ergebnis<void> Installiere(Argumente argumente) {
    aus.clear();
    fehl.clear();
    Konsole k{[this](std::string_view t) { aus += t; }, [this](std::string_view t) { fehl += t; }};
    return installiere(argumente, k, Einrichten());
  }

  std::vector<test::Empfangen> Anfragen() {
    auto a = sitzung->Anfragen();
    EXPECT_TRUE(a) << a.error().Text();
    return a ? *a : std::vector<test::Empfangen>{};
  }

  // The key the agent office saw at enrolment, or none. The office reads
  // header bytes as Latin-1; they are turned back into the bytes sent.
  std::optional<std::string> AngemeldetMit() {
    for (const auto& e : Anfragen()) {
      if (e.methode == "POST" && e.pfad == "/agent/anmelden") {
        auto kopf = e.Kopf("Authorization");
        if (kopf && kopf->starts_with("Bearer ")) return Latin1(kopf->substr(7));
        return "";
      }
    }
    return std::nullopt;
  }

  std::string Datei(std::string_view name, const std::string& inhalt) {
    const fs::path p = wurzel / name;
    Schreibe(p, inhalt);
    return p.string();
  }

  std::optional<test::Sitzung> sitzung;
  fs::path wurzel;
  std::string daten;
  bool admin = true;
  int installiert = 0, deinstalliert = 0, gefragt = 0, zurueckgenommen = 0;
  bool datenDaBeimZuruecknehmen = false;
  Ergebnis<void> zuruecknahmeErgebnis;
  std::string installiertMitKonfig;
  Ergebnis<void> dienstErgebnis;
  std::vector<std::string> beimNeustart;
  std::map<std::string, std::string> umgebung;
  std::string eingabe;
  std::string aus, fehl;
};

constexpr const char* kAngemeldet = "trovik ist angemeldet und läuft als Dienst.\n"
                                    "Stand: trovik status (die erste Meldung geht nach etwa einer "
                                    "Minute raus)\n";
constexpr const char* kNichtAngemeldet =
    "dieses Gerät ist noch nicht angemeldet: --url und Anmeldeschlüssel angeben";

// ------------------------------------------------------------- key sources

TEST_F(Installieren, Schluesselquellen) {
  const std::string url = sitzung->Basis();
  struct Fall {
    const char* name;
    std::vector<std::string> argumente;  // "$datei" stands for the key file
    std::optional<std::string> umgebung;
    std::optional<std::string> datei;
    std::string eingabe;
    // Expected: the key the office saw (none: no enrolment), whether the
    // prompt came, and the error.
    std::optional<std::string> schluessel;
    bool gefragt;
    std::string fehler;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Fall faelle[] = {
      {"nur die Umgebung", {"--url", url}, "env-1", {}, "", "env-1", false, ""},
      {"Umgebung getrimmt", {"--url", url}, " \tenv-2\r\n", {}, "", "env-2", false, ""},
      {"Option statt Umgebung", {"--url", url, "--schluessel", "opt-1"}, "env-1", {}, "",
       "opt-1", false, ""},
      {"leere Option: Umgebung nicht gelesen", {"--url", url, "--schluessel="}, "env-1", {},
       "frage-1\n", "frage-1", true, ""},
      {"Datei gewinnt", {"--url", url, "--schluessel", "opt-1", "--schluessel-datei", "$datei"},
       "env-1", "datei-1\n", "", "datei-1", false, ""},
      {"Datei mit Zeilenende", {"--url", url, "--schluessel-datei", "$datei"}, {},
       "datei-2\r\n", "", "datei-2", false, ""},
      {"Datei nur mit Leerraum fragt", {"--url", url, "--schluessel-datei", "$datei"}, {},
       " \t\r\n", " frage-2 \n", "frage-2", true, ""},
      {"Byte-Order-Mark bleibt", {"--url", url, "--schluessel-datei", "$datei"}, {},
       bom + "datei-3\n", "", bom + "datei-3", false, ""},
      {"Abfrage getrimmt", {"--url", url}, {}, {}, "  frage-3\r\n", "frage-3", true, ""},
      {"leere Zeile", {"--url", url}, {}, {}, "\n", {}, true, "Anmeldeschlüssel fehlt"},
      {"Ende der Eingabe", {"--url", url}, {}, {}, "", {}, true, "Anmeldeschlüssel fehlt"},
      {"Umgebung ohne Adresse", {}, "env-1", {}, "", {}, false,
       "Adresse der Agentenstelle ungültig: \"\""},
      {"Option ohne Adresse", {"--schluessel", "opt-1"}, {}, {}, "", {}, false,
       "Adresse der Agentenstelle ungültig: \"\""},
      {"leere Datei ersetzt die Option", {"--schluessel", "opt-1", "--schluessel-datei", "$datei"},
       {}, "", "", {}, false, kNichtAngemeldet},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    auto neu = test::Sitzung::Neu();
    ASSERT_TRUE(neu);
    sitzung.emplace(std::move(*neu));
    std::vector<std::string> argumente;
    const std::string datei = Datei("schluessel.txt", f.datei.value_or(""));
    for (std::string a : f.argumente) {
      if (a == "$datei") a = datei;
      if (a == url) a = sitzung->Basis();
      argumente.push_back(a);
    }
    umgebung.clear();
    if (f.umgebung) umgebung["TROVIK_SCHLUESSEL"] = *f.umgebung;
    eingabe = f.eingabe;
    gefragt = 0;
    fs::remove_all(daten);

    const Ergebnis<void> e = Installiere(argumente);
    if (f.fehler.empty()) {
      EXPECT_TRUE(e) << e.error().Text();
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().Text(), f.fehler);
    }
    EXPECT_EQ(AngemeldetMit(), f.schluessel);
    EXPECT_EQ(gefragt, f.gefragt ? 1 : 0);
    EXPECT_EQ(aus.starts_with("Anmeldeschlüssel: "), f.gefragt) << aus;
    // The key is never kept.
    if (f.schluessel) {
      const std::string konfig = Lies(fs::path(daten) / "konfig.json");
      EXPECT_NE(konfig.find("token-1"), std::string::npos);
      EXPECT_EQ(konfig.find(*f.schluessel), std::string::npos) << konfig;
    }
  }
}

TEST_F(Installieren, UnlesbareSchluesseldateiAufBeidenWegen) {
  const std::string fehlt = (wurzel / "fehlt.txt").string();
  for (const std::vector<std::string>& argumente :
       {std::vector<std::string>{"--url", sitzung->Basis(), "--schluessel-datei", fehlt},
        std::vector<std::string>{"--schluessel-datei", fehlt}}) {
    const Ergebnis<void> e = Installiere(argumente);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().Text().starts_with("Schlüsseldatei: " + fehlt)) << e.error().Text();
    EXPECT_EQ(gefragt, 0);
  }
  EXPECT_FALSE(AngemeldetMit());
  EXPECT_FALSE(fs::exists(daten));
}

// ------------------------------------------------------------- enrolment

TEST_F(Installieren, AnmeldungSchreibtKonfigUndRichtetDenDienstEin) {
  const Ergebnis<void> e =
      Installiere({"--url", sitzung->Basis() + "/", "--schluessel", " schluessel-1 "});
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(aus, kAngemeldet);
  EXPECT_EQ(fehl, "");
  EXPECT_EQ(installiert, 1);

  // The file as the configuration's writer lays it out: address in normal
  // form, device and token, no key, no http flag.
  const std::string erwartet = "{\n  \"url\": \"" + sitzung->Basis() +
                               "\",\n  \"geraet\": \"geraet-1\",\n  \"token\": \"token-1\"\n}";
  EXPECT_EQ(Lies(fs::path(daten) / "konfig.json"), erwartet);
  EXPECT_EQ(installiertMitKonfig, erwartet) << "written before the service is set up";

  const auto anfragen = Anfragen();
  ASSERT_EQ(anfragen.size(), 1u);
  EXPECT_EQ(anfragen[0].methode, "POST");
  EXPECT_EQ(anfragen[0].pfad, "/agent/anmelden");
  EXPECT_EQ(anfragen[0].Kopf("Authorization"), "Bearer schluessel-1");
  EXPECT_EQ(anfragen[0].koerper,
            "{\"plattform\":\"" + std::string(Plattform()) + "\",\"version\":\"0.1.0\"}");
}

TEST_F(Installieren, HttpNurMitErlaubnis) {
  const std::string http = sitzung->Basis(sitzung->Ports().http, "127.0.0.1", "http");
  Ergebnis<void> e = Installiere({"--url", http, "--schluessel", "k"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "Adresse der Agentenstelle muss mit https:// beginnen");
  EXPECT_FALSE(AngemeldetMit());

  // Without a key the address is refused before the prompt.
  e = Installiere({"--url", http});
  ASSERT_FALSE(e);
  EXPECT_EQ(gefragt, 0);

  e = Installiere({"--url", http, "--schluessel", "k", "--http-erlauben"});
  ASSERT_TRUE(e) << e.error().Text();
  auto k = konfig::Lade(konfig::Pfade{daten});
  ASSERT_TRUE(k) << k.error().Text();
  EXPECT_TRUE(k->HTTPErlaubt);
  EXPECT_EQ(k->URL, http);
  EXPECT_NE(Lies(fs::path(daten) / "konfig.json").find("\"http_erlaubt\": true"),
            std::string::npos);
}

TEST_F(Installieren, AbgelehnteAnmeldungAendertNichts) {
  Antwort a;
  a.status = 401;
  ASSERT_TRUE(sitzung->Antworte("/agent/anmelden", a));
  const Ergebnis<void> e = Installiere({"--url", sitzung->Basis(), "--schluessel", "falsch"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "Anmeldung an " + sitzung->Basis() + ": " +
                                  melder::ErrAbgelehnt.Text());
  EXPECT_TRUE(e.error().Ist(melder::ErrAbgelehnt));
  EXPECT_FALSE(fs::exists(daten));
  EXPECT_EQ(installiert, 0);
  EXPECT_EQ(aus, "");
}

TEST_F(Installieren, AnmeldungMitFrist) {
  Antwort a;
  a.verzoegerungMs = 20000;
  ASSERT_TRUE(sitzung->Antworte("/agent/anmelden", a));
  Einrichtung e = Einrichten();
  e.anmeldefrist = std::chrono::milliseconds(300);
  Konsole k{[](std::string_view) {}, [](std::string_view) {}};
  const Ergebnis<void> r =
      installiere({"--url", sitzung->Basis(), "--schluessel", "k"}, k, e);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("Anmeldung an " + sitzung->Basis() + ": "))
      << r.error().Text();
  EXPECT_FALSE(fs::exists(daten));
}

TEST_F(Installieren, ErneuteAnmeldungBehaeltDieZaehler) {
  ASSERT_TRUE(Installiere({"--url", sitzung->Basis(), "--schluessel", "k"}));
  Schreibe(fs::path(daten) / "zustand.json", R"({"auftrag":"J1"})");
  Schreibe(fs::path(daten) / "liste.json", "{}");
  Antwort neu;
  neu.koerper = R"({"geraet":"geraet-2","token":"token-2"})";
  ASSERT_TRUE(sitzung->Antworte("/agent/anmelden", neu));

  ASSERT_TRUE(Installiere({"--url", sitzung->Basis(), "--schluessel", "k"}));
  auto k = konfig::Lade(konfig::Pfade{daten});
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Geraet, "geraet-2");
  EXPECT_EQ(k->Token, "token-2");
  EXPECT_EQ(Lies(fs::path(daten) / "zustand.json"), R"({"auftrag":"J1"})");
  EXPECT_EQ(Lies(fs::path(daten) / "liste.json"), "{}");
  EXPECT_EQ(installiert, 2);
}

// Deletions at the next restart left by an earlier uninstall are taken back
// after the enrolment and before the data folder is made, so that nothing
// that fails afterwards leaves them armed; a failure there stops the install.
TEST_F(Installieren, LoeschungenBeimNeustartVorDemDatenordnerZurueck) {
  ASSERT_TRUE(Installiere({"--url", sitzung->Basis(), "--schluessel", "k"}));
  EXPECT_EQ(zurueckgenommen, 1);
  EXPECT_FALSE(datenDaBeimZuruecknehmen);

  fs::remove_all(daten);
  zuruecknahmeErgebnis = Fehlschlag("Löschung beim Neustart zurücknehmen: Zugriff verweigert");
  const Ergebnis<void> e = Installiere({"--url", sitzung->Basis(), "--schluessel", "k"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "Löschung beim Neustart zurücknehmen: Zugriff verweigert");
  EXPECT_EQ(zurueckgenommen, 2);
  EXPECT_FALSE(fs::exists(daten));
  EXPECT_EQ(installiert, 1);

  // A refused enrolment changes nothing on the machine, not even this.
  Antwort a;
  a.status = 401;
  ASSERT_TRUE(sitzung->Antworte("/agent/anmelden", a));
  ASSERT_FALSE(Installiere({"--url", sitzung->Basis(), "--schluessel", "k"}));
  EXPECT_EQ(zurueckgenommen, 2);
}

TEST_F(Installieren, FehlerDerSpaeterenSchritte) {
  // The data folder cannot be prepared: its parent is missing.
  const std::string ordner = daten;
  daten = (wurzel / "fehlt" / "trovik").string();
  Ergebnis<void> e = Installiere({"--url", sitzung->Basis(), "--schluessel", "k"});
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Text().starts_with("Datenordner: ")) << e.error().Text();
  EXPECT_EQ(installiert, 0);
  EXPECT_FALSE(fs::exists(wurzel / "fehlt"));
  daten = ordner;

  // The service work fails: its error as it is, the configuration is
  // written already.
  dienstErgebnis = Fehlschlag("Dienst starten: kaputt");
  e = Installiere({"--url", sitzung->Basis(), "--schluessel", "k"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "Dienst starten: kaputt");
  EXPECT_TRUE(fs::exists(fs::path(daten) / "konfig.json"));
  EXPECT_EQ(aus, "");
}

// ------------------------------------------------------------- update

TEST_F(Installieren, AktualisierungEinesAngemeldetenGeraets) {
  ASSERT_TRUE(Installiere({"--url", sitzung->Basis(), "--schluessel", "k"}));
  Schreibe(fs::path(daten) / "zustand.json", R"({"auftrag":"J1"})");
  const auto vorher = Bestand(daten);
  umgebung.clear();

  const Ergebnis<void> e = Installiere({"--http-erlauben"});
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(aus, "trovik ist aktualisiert und läuft; Anmeldung und Zählerstand sind geblieben.\n");
  EXPECT_EQ(installiert, 2);
  EXPECT_EQ(Bestand(daten), vorher) << "the update writes nothing";
  EXPECT_EQ(Anfragen().size(), 1u) << "no second enrolment";
}

TEST_F(Installieren, AktualisierungOhneAnmeldung) {
  struct Fall {
    const char* name;
    std::optional<std::string> konfig;  // none: no data folder at all
  };
  const Fall faelle[] = {
      {"kein Datenordner", {}},
      {"keine konfig.json", ""},
      {"nur ein Schlüssel", R"({"url":"https://a.example","schluessel":"k"})"},
      {"kaputte konfig.json", "{"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::remove_all(daten);
    if (f.konfig) {
      ASSERT_TRUE(Einrichten().bereiteDaten(daten));
      if (!f.konfig->empty()) Schreibe(fs::path(daten) / "konfig.json", *f.konfig);
    }
    const Ergebnis<void> e = Installiere({});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), kNichtAngemeldet);
    EXPECT_EQ(installiert, 0);
    EXPECT_EQ(gefragt, 0);
  }
}

#ifndef _WIN32
// The real check of the data folder refuses a link in its place; then the
// device counts as not enrolled.
TEST_F(Installieren, AktualisierungVerlangtEinenGeschuetztenOrdner) {
  ASSERT_TRUE(Installiere({"--url", sitzung->Basis(), "--schluessel", "k"}));
  // The same folder, reached through a link: no plain folder any more.
  fs::rename(daten, daten + "-echt");
  fs::create_directory_symlink(daten + "-echt", daten);
  const Ergebnis<void> e = Installiere({});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), kNichtAngemeldet);
  EXPECT_EQ(installiert, 1);
}
#endif

// ------------------------------------------------------------- rights

TEST_F(Installieren, OhneAdministratorrechte) {
  admin = false;
  umgebung["TROVIK_SCHLUESSEL"] = "env-1";
  // Option errors come first.
  Ergebnis<void> e = Installiere({"--nope"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "flag provided but not defined: -nope");
  EXPECT_TRUE(fehl.starts_with("flag provided but not defined: -nope\nUsage of install:\n"))
      << fehl;

  for (const std::vector<std::string>& argumente :
       {std::vector<std::string>{"--url", sitzung->Basis(), "--schluessel", "k"},
        std::vector<std::string>{}}) {
    e = Installiere(argumente);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().Ist(errAlsAdministrator()));
  }
  EXPECT_FALSE(AngemeldetMit());
  EXPECT_FALSE(fs::exists(daten));
  EXPECT_EQ(gefragt, 0);

  Konsole k{[this](std::string_view t) { aus += t; }, [](std::string_view) {}};
  aus.clear();
  e = deinstalliere(k, Einrichten());
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Ist(errAlsAdministrator()));
  EXPECT_EQ(deinstalliert, 0);
  EXPECT_EQ(aus, "");
}

TEST_F(Installieren, NutzungslisteZeigtKeinenSchluessel) {
  umgebung["TROVIK_SCHLUESSEL"] = "geheim-env";
  const Ergebnis<void> e = Installiere({"--schluessel", "geheim-opt", "-h"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "flag: help requested");
  EXPECT_EQ(fehl,
            "Usage of install:\n"
            "  -http-erlauben\n"
            "    \thttp:// zulassen (nur Test im eigenen Netz)\n"
            "  -schluessel string\n"
            "    \tAnmeldeschlüssel des Projekts\n"
            "  -schluessel-datei string\n"
            "    \tDatei mit dem Anmeldeschlüssel (steht dann nicht in der Prozessliste)\n"
            "  -url string\n"
            "    \tAdresse der Agentenstelle (https://…)\n");
}

TEST_F(Installieren, Deinstallation) {
  Konsole k{[this](std::string_view t) { aus += t; }, [](std::string_view) {}};
  ASSERT_TRUE(deinstalliere(k, Einrichten()));
  EXPECT_EQ(aus, "trovik ist entfernt (Dienst, Programm, Zählerstand und Zugangsdaten).\n");
  EXPECT_EQ(deinstalliert, 1);

  // What waits for the restart is named, and the removal still succeeds.
  aus.clear();
  beimNeustart = {"C:\\ProgramData\\trovik\\agent.log", "C:\\ProgramData\\trovik"};
  ASSERT_TRUE(deinstalliere(k, Einrichten()));
  EXPECT_EQ(aus,
            "Wird beim Neustart gelöscht: C:\\ProgramData\\trovik\\agent.log\n"
            "Wird beim Neustart gelöscht: C:\\ProgramData\\trovik\n"
            "trovik ist entfernt (Dienst, Programm, Zählerstand und Zugangsdaten).\n");
  beimNeustart.clear();

  aus.clear();
  dienstErgebnis = Fehlschlag("Dienst entfernen: kaputt");
  const Ergebnis<void> e = deinstalliere(k, Einrichten());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "Dienst entfernen: kaputt");
  EXPECT_EQ(aus, "");
}

// ------------------------------------------------------------- the machine's protection

// The real preparation of the data folder. On Linux it works for root. Under
// Wine the new folder's owner reads back as the Wine user, so the check
// that ends the preparation refuses it: the command stops there, after
// the enrolment, with nothing written into the folder.
TEST_F(Installieren, EchteVorbereitungDesDatenordners) {
  Einrichtung e = Einrichten();
  const Einrichtung maschine = Maschine();
  e.bereiteDaten = maschine.bereiteDaten;
  e.pruefeDaten = maschine.pruefeDaten;
  Konsole k{[](std::string_view) {}, [](std::string_view) {}};
  const Ergebnis<void> r = installiere({"--url", sitzung->Basis(), "--schluessel", "k"}, k, e);
  EXPECT_EQ(AngemeldetMit(), "k");
#ifdef _WIN32
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("Datenordner: Datenordner " + daten + ": "))
      << r.error().Text();
  EXPECT_FALSE(fs::exists(fs::path(daten) / "konfig.json"));
  EXPECT_EQ(installiert, 0);
#else
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(dienst::PruefeDaten(daten));
  EXPECT_EQ(installiert, 1);
#endif
}

}  // namespace
}  // namespace trovik::befehle
