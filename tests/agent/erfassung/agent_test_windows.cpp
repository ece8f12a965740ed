// The agent with the real trace session, against the test agent office.
// Under Wine the session cannot be opened as a consumer, so each capture
// start fails: the agent shows the error in status.json and logs it at
// every start, and tries again after the capture interval, then after
// twice, four times ... as long.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "agent/lauf/agent.h"
#include "agent/lauf/status.h"
#include "stellenattrappe/klient.h"
#include "agent/erfassung/etw.h"
#include "agent/erfassung/sitzung.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/konfig/konfig.h"

namespace trovik::erfassung {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool UnterWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Zeile {
  Uhr::time_point wann;
  std::string text;
};

TEST(AgentMitSitzung, ErfassungsfehlerImStatusUndImProtokoll) {
  if (!UnterWine()) GTEST_SKIP() << "written for Wine's refusing OpenTraceW";
  auto sitzung = test::Sitzung::Neu();
  ASSERT_TRUE(sitzung) << sitzung.error().Text();
  test::Antwort auftrag;
  auftrag.koerper = R"({"auftrag":"J1","liste":"fp-test-1"})";
  auftrag.bleibt = true;
  ASSERT_TRUE(sitzung->Antworte("/agent/auftrag", auftrag));

  std::random_device zufall;
  const fs::path ordner = fs::temp_directory_path() / ("trovik-etw-" + std::to_string(zufall()));
  fs::create_directories(ordner);

  std::mutex mu;
  std::vector<Zeile> zeilen;
  Protokoll log([&](std::string_view zeile) {
    std::lock_guard lock(mu);
    // Without the date and time in front and the line break behind.
    std::string text(zeile.substr(20));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    zeilen.push_back({Uhr::now(), std::move(text)});
  });

  agent::Agent a;
  a.Pfade.Ordner = ordner.string();
  a.Plattform = "windows";
  a.Version = "0.1.0";
  a.Erfassung = Neu();
  a.Log = &log;
  a.Verbindung = sitzung->Einstellungen();
  a.Abstaende.Takt = 50ms;
  a.Abstaende.Erfassung = 400ms;
  a.Abstaende.ErsteMeldung = 2h;
  a.Abstaende.Speichern = 1h;
  konfig::Konfig k;
  k.URL = sitzung->Basis();
  k.Token = "tok";
  ASSERT_TRUE(konfig::Speichere(a.Pfade, k));

  const std::string fehler = "ETW-Sitzung öffnen: " + Systemtext(ERROR_ACCESS_DENIED);
  auto fehlerzeilen = [&] {
    std::vector<Uhr::time_point> t;
    std::lock_guard lock(mu);
    for (const Zeile& z : zeilen) {
      if (z.text == "DNS-Erfassung: " + fehler) t.push_back(z.wann);
    }
    return t;
  };

  auto [kontext, brichAb] = Kontext::MitAbbruch(Kontext());
  const Uhr::time_point beginn = Uhr::now();
  Ergebnis<void> ergebnis;
  std::thread lauf([&, kontext = kontext] { ergebnis = a.Lauf(kontext); });
  for (int i = 0; i < 3000 && fehlerzeilen().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  // status.json is written at the end of every step; wait for one after
  // the first failure.
  std::optional<agent::Status> status;
  for (int i = 0; i < 3000; ++i) {
    std::ifstream f(fs::path(a.Pfade.Status()), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    auto st = agent::DekodiereStatus(s.str());
    if (st && !st->ErfassungFehl.empty()) {
      status = *st;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  brichAb();
  lauf.join();
  const Uhr::time_point ende = Uhr::now();
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();

  const auto t = fehlerzeilen();
  ASSERT_GE(t.size(), 3u);
  // Each start sets the next one to the start of its step plus at least the
  // interval (doubled after every failure in a row), so over the whole run
  // there can be no more starts than fit in.
  const auto dauer = ende - beginn;
  EXPECT_LE(static_cast<std::int64_t>(t.size()), dauer / 400ms + 1);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ErfassungFehl, fehler);
  EXPECT_FALSE(status->DNSErfassung);
  EXPECT_TRUE(status->AuftragAktiv);
  EXPECT_EQ(status->ErfassungArt, "Ereignisse des DNS-Clients (ETW)");
  {
    std::lock_guard lock(mu);
    for (const Zeile& z : zeilen) EXPECT_NE(z.text, "DNS-Erfassung läuft");
  }
  EXPECT_EQ(AnfrageRueckrufJetzt(), nullptr);
  std::error_code e;
  fs::remove_all(ordner, e);
}

}  // namespace
}  // namespace trovik::erfassung
