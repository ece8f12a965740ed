// Crash consistency of the data folder: a running agent (haertung_lauf,
// which saves its counters and rewrites status.json every 2 ms while a
// capture delivers names without a pause) is killed at random moments, many
// times, in the same folder: by SIGKILL natively, by TerminateProcess under
// Wine. Some rounds begin with the configuration of a device that still has
// to enrol, so that konfig.json is being rewritten too.
//
// After every kill each of konfig.json, liste.json, zustand.json and
// status.json is absent or a complete document of its kind (konfig.json and
// liste.json byte for byte one of the two versions the agent may write), a
// restart restores exactly the counts of zustand.json, and the saved count of
// names never goes back from one round to the next: every round goes on
// from the last completed save.
//
// TROVIK_ABSTURZ_RUNDEN sets the number of rounds, TROVIK_ABSTURZ_SAAT the
// seed of the kill moments (printed at the start, to repeat a run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "agent/lauf/agent.h"
#include "agent/lauf/einblick.h"
#include "agent/lauf/status.h"
#include "agent/lauf/testerfassung.h"
#include "agent/lauf/testhilfe.h"
#include "stellenattrappe/klient.h"
#include "agent/haertung/prozess.h"
#include "gemeinsam/kern/json.h"

namespace trovik::agent {
namespace {

using namespace std::chrono_literals;
using trovik::test::Antwort;

// Kill moments: up to kFruehUs after the agent has logged its start, or up
// to kSpaeterUs after its capture has begun to deliver.
#ifdef _WIN32
constexpr int kRunden = 12;  // a process start under Wine takes about 0.1 s
constexpr int kFruehUs = 2000000;  // enrolling over WinHTTP takes about a second
constexpr int kSpaeterUs = 500000;
#else
constexpr int kRunden = 40;
constexpr int kFruehUs = 100000;
constexpr int kSpaeterUs = 300000;
#endif

std::uintmax_t DateiGroesse(const std::string& pfad) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(hilfe::Pfad(pfad), ec);
  return ec ? 0 : n;
}

int Zahl(const char* variable, int vorgabe) {
  const char* wert = std::getenv(variable);
  return wert != nullptr && *wert != '\0' ? std::atoi(wert) : vorgabe;
}

TEST(Absturz, DateienBleibenGanzUndDerNeustartSetztFort) {
  auto sitzung = trovik::test::Sitzung::Neu();
  ASSERT_TRUE(sitzung) << sitzung.error().Text();
  Antwort auftrag;
  auftrag.koerper = R"({"auftrag":"J1","liste":"F1"})";
  auftrag.bleibt = true;
  ASSERT_TRUE(sitzung->Antworte("/agent/auftrag", auftrag));
  Antwort liste;
  liste.koerper = std::string(hilfe::kListe);
  liste.bleibt = true;
  ASSERT_TRUE(sitzung->Antworte("/agent/liste", liste));

  hilfe::Ordner ordner;
  const konfig::Pfade pfade{ordner.Text()};
  const std::string bereit = ordner.Datei("bereit");
  const std::string ausgabe = ordner.Datei("ausgabe.txt");
  // The two versions of konfig.json: waiting for enrolment, and enrolled.
  const konfig::Konfig alt{.URL = sitzung->Basis(), .HTTPErlaubt = false, .Schluessel = "schluessel",
                           .Geraet = "", .Token = ""};
  const konfig::Konfig neu{.URL = sitzung->Basis(), .HTTPErlaubt = false, .Schluessel = "",
                           .Geraet = "geraet-1", .Token = "token-1"};
  const std::string konfigAlt = konfig::Kodiere(alt), konfigNeu = konfig::Kodiere(neu);
  const std::string listeText = liste::Kodiere(*liste::Dekodiere(hilfe::kListe));
  const std::string ca = sitzung->Einstellungen().zertifikate;

  const int runden = Zahl("TROVIK_ABSTURZ_RUNDEN", kRunden);
  const unsigned saat = static_cast<unsigned>(Zahl("TROVIK_ABSTURZ_SAAT", static_cast<int>(std::random_device{}() >> 1)));
  std::printf("%d rounds, seed %u (TROVIK_ABSTURZ_SAAT)\n", runden, saat);
  std::mt19937 zufall(saat);

  std::int64_t zuletzt = 0;
  int mittenImSchreiben = 0, konfigGeschrieben = 0, wiederhergestellt = 0;
  for (int runde = 0; runde < runden; ++runde) {
    SCOPED_TRACE("round " + std::to_string(runde));
    if (runde % 4 == 0) {
      ASSERT_TRUE(konfig::Speichere(pfade, alt));
    }
    std::filesystem::remove(hilfe::Pfad(bereit));
    for (const std::string& p : {pfade.Konfig(), pfade.Liste(), pfade.Zustand(), pfade.Status()}) {
      std::filesystem::remove(hilfe::Pfad(p + ".tmp"));
    }

    const std::uintmax_t logVorher = DateiGroesse(pfade.Log());
    std::vector<std::string> argumente{ordner.Text(), bereit, "60"};
    if (!ca.empty()) argumente.push_back(ca);
    auto prozess = trovik::test::Prozess::Starte(HAERTUNG_LAUF, argumente, ausgabe);
    ASSERT_TRUE(prozess) << prozess.error().Text();
    // Waits (at most a generous while) until the agent shows a sign of life.
    auto warte = [&](const std::function<bool()>& zeichen) {
      for (int i = 0; i < 60000 && !zeichen() && prozess->Laeuft(); ++i) std::this_thread::sleep_for(1ms);
    };
    if (runde % 2 == 0) {
      // A moment soon after the start: enrolling, the first steps.
      warte([&] { return DateiGroesse(pfade.Log()) > logVorher; });
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<int>(0, kFruehUs)(zufall)));
    } else {
      // A moment while the job runs: a save every step.
      warte([&] { return hilfe::Existiert(bereit); });
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<int>(0, kSpaeterUs)(zufall)));
    }
    ASSERT_TRUE(prozess->Laeuft()) << "the agent ended before it was killed: "
                                   << LiesDatei(ausgabe).value_or("");
    prozess->Toete();
    prozess->Warte();

    for (const std::string& p : {pfade.Konfig(), pfade.Liste(), pfade.Zustand(), pfade.Status()}) {
      mittenImSchreiben += hilfe::Existiert(p + ".tmp") ? 1 : 0;
    }
    const auto konfigText = LiesDatei(pfade.Konfig());
    ASSERT_TRUE(konfigText);
    EXPECT_TRUE(*konfigText == konfigAlt || *konfigText == konfigNeu) << *konfigText;
    konfigGeschrieben += runde % 4 == 0 && *konfigText == konfigNeu ? 1 : 0;

    const auto listeDatei = LiesDatei(pfade.Liste());
    if (listeDatei) {
      EXPECT_EQ(*listeDatei, listeText);
    }
    if (const auto status = LiesDatei(pfade.Status())) {
      EXPECT_TRUE(DekodiereStatus(*status)) << *status;
    }
    const auto zustandText = LiesDatei(pfade.Zustand());
    if (!zustandText) continue;
    EXPECT_TRUE(json::Parse(*zustandText)) << *zustandText;
    const auto gespeichert = zaehler::Lade(pfade.Zustand());
    ASSERT_TRUE(gespeichert) << *zustandText;
    EXPECT_EQ(gespeichert->Auftrag, "J1");
    EXPECT_GE(gespeichert->Gelesen, zuletzt) << "a round began without the counts of the last save";
    zuletzt = gespeichert->Gelesen;

    // A restart restores exactly what was last saved.
    if (listeDatei) {
      Agent neustart;
      neustart.Pfade = pfade;
      neustart.Verbindung = sitzung->Einstellungen();
      neustart.Erfassung = std::make_shared<TestErfassung>();
      hilfe::Aufzeichnung stumm;
      neustart.Log = stumm.Log();
      ASSERT_TRUE(Einblick::Starte(neustart, Kontext()));
      auto z = Einblick::Zaehler(neustart);
      ASSERT_TRUE(z) << "nothing restored";
      EXPECT_EQ(*z, *gespeichert);
      ++wiederhergestellt;
    }
  }
  std::printf("%d rounds: %d kills while a file was being written (a .tmp left), konfig.json rewritten "
              "in %d of %d rounds that began unenrolled, %d restarts restored, last saved count %lld\n",
              runden, mittenImSchreiben, konfigGeschrieben, (runden + 3) / 4, wiederhergestellt,
              static_cast<long long>(zuletzt));
  EXPECT_GT(zuletzt, 0) << "the agent never saved: the kills came too early to test anything";
}

}  // namespace
}  // namespace trovik::agent
