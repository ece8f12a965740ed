// Under Wine, the whole road of the posture: the test agent office hands out
// a list naming two machine policies and a service with an extension; the
// policies are planted with regedit in the prefix, the extension as a
// folder in a profile; the agent's report carries exactly them.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "agent/browser/haltung.h"
#include "agent/konfig/konfig.h"
#include "agent/lauf/agent.h"
#include "agent/programme/programme.h"
#include "agent/programme/testbaum.h"
#include "agent/programme/testumgebung.h"
#include "gemeinsam/kern/json.h"
#include "regedit_windows.h"
#include "stellenattrappe/klient.h"

namespace trovik::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A capture that runs and delivers nothing (Wine has no DNS-Client events).
class Stille : public erfassung::Erfassung {
 public:
  std::string Art() const override { return "Stille"; }
  Ergebnis<void> Lauf(const Kontext& k, const erfassung::Bereit& bereit,
                      const erfassung::AnfrageRueckruf&) override {
    bereit();
    while (!k.WarteBis(Uhr::now() + 20ms)) {
    }
    return {};
  }
};

const json::Wert& Member(const json::Wert& w, std::string_view name) {
  static const json::Wert kLeer{};
  for (const auto& [n, wert] : w.member) {
    if (n == name) return wert;
  }
  return kLeer;
}

TEST(HaltungImAgenten, MeldungTraegtGenauDieGepflanztenWerte) {
  const std::string erw(32, 'k');
  ASSERT_FALSE(Gibt(L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI"));
  ASSERT_FALSE(Gibt(L"SOFTWARE\\Policies\\Google"));
  Regedit(L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI]\r\n"
          L"\"DisableAIDataAnalysis\"=dword:00000001\r\n\r\n"
          L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google\\Chrome]\r\n"
          L"\"GeminiSettings\"=dword:00000000\r\n\"Unbeachtet\"=dword:00000005\r\n\r\n");
  test::Baum profile;
  profile.Ordner("Users/Bea/AppData/Local/Microsoft/Edge/User Data/Default/Extensions/" + erw + "/1.2_0");
  const test::Umgebung orte(test::kOrtsvariablen, {{"SystemDrive", profile.Wurzel()}});

  auto sitzung = test::Sitzung::Neu();
  ASSERT_TRUE(sitzung) << sitzung.error().Text();
  test::Antwort auftrag;
  auftrag.koerper = R"({"auftrag":"J1","liste":"F7"})";
  auftrag.bleibt = true;
  ASSERT_TRUE(sitzung->Antworte("/agent/auftrag", auftrag));
  test::Antwort liste;
  liste.koerper =
      R"({"version":"7","fingerabdruck":"F7","dienste":[)"
      R"({"id":"helfer","name":"Helfer","domains":["helfer.example"],"erweiterungen":[")" + erw + R"("]},)"
      R"({"id":"ohne","name":"Ohne","domains":["ohne.example"],"erweiterungen":[")" + std::string(32, 'l') + R"("]}],)"
      R"("richtlinien":[)"
      R"({"id":"schnappschuesse","name":"S","schluessel":"HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI","wert":"DisableAIDataAnalysis","an":["0"],"aus":["1"]},)"
      R"({"id":"gemini","name":"G","schluessel":"HKLM\\SOFTWARE\\Policies\\Google\\Chrome","wert":"GeminiSettings","an":["0"],"aus":["1"]},)"
      R"({"id":"seite","name":"C","schluessel":"HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge","wert":"CopilotPageContext","an":["1"],"aus":["0"]}]})";
  liste.bleibt = true;
  ASSERT_TRUE(sitzung->Antworte("/agent/liste", liste));

  std::random_device zufall;
  const fs::path ordner = fs::temp_directory_path() / ("trovik-haltung-" + std::to_string(zufall()));
  fs::create_directories(ordner);
  agent::Agent a;
  a.Pfade.Ordner = ordner.string();
  a.Plattform = "windows";
  a.Version = "0.1.0";
  a.Erfassung = std::make_shared<Stille>();
  a.Passt = programme::Passt;
  a.Richtlinien = [](const std::vector<liste::Richtlinie>& r) { return LiesRichtlinien(r); };
  a.Erweiterungen = [](const std::set<std::string>& k) { return FindeErweiterungen(k); };
  a.Verbindung = sitzung->Einstellungen();
  a.Abstaende.Takt = 50ms;
  a.Abstaende.ErsteMeldung = 100ms;
  konfig::Konfig k;
  k.URL = sitzung->Basis();
  k.Token = "tok";
  ASSERT_TRUE(konfig::Speichere(a.Pfade, k));

  auto [kontext, brichAb] = Kontext::MitAbbruch(Kontext());
  Ergebnis<void> ergebnis;
  std::thread lauf([&, kontext = kontext] { ergebnis = a.Lauf(kontext); });
  std::string koerper;
  for (int i = 0; i < 1000 && koerper.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    auto empfangen = sitzung->Anfragen();
    if (!empfangen) continue;
    for (const auto& e : *empfangen) {
      if (e.methode == "PUT" && e.pfad == "/agent/ergebnis") koerper = e.koerper;
    }
  }
  brichAb();
  lauf.join();
  Regedit(L"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI]\r\n\r\n"
          L"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Google]\r\n\r\n");
  std::error_code fehler;
  fs::remove_all(ordner, fehler);
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();
  ASSERT_FALSE(koerper.empty()) << "no report";

  auto w = json::Parse(koerper);
  ASSERT_TRUE(w) << koerper;
  const json::Wert& r = Member(*w, "richtlinien");
  ASSERT_EQ(r.art, json::Wert::Art::Objekt) << koerper;
  ASSERT_EQ(r.member.size(), 3u) << koerper;
  EXPECT_EQ(Member(r, "schnappschuesse").text, "1");
  EXPECT_EQ(Member(r, "gemini").text, "0");
  EXPECT_EQ(Member(r, "seite").art, json::Wert::Art::Null) << "not planted: not set";
  EXPECT_EQ(koerper.find("Unbeachtet"), std::string::npos) << "only what the list names";
  const json::Wert& dienste = Member(*w, "dienste");
  ASSERT_EQ(dienste.elemente.size(), 1u) << koerper;
  EXPECT_EQ(Member(dienste.elemente[0], "dienst_id").text, "helfer");
  EXPECT_TRUE(Member(dienste.elemente[0], "erweiterung").wahr);
  EXPECT_FALSE(Member(dienste.elemente[0], "installiert").wahr);
  EXPECT_EQ(koerper.find("Bea"), std::string::npos) << "no profile or user is named";
}

}  // namespace
}  // namespace trovik::browser
