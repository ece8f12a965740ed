// The whole road of a DNS query on Linux: queries sent to loopback port 53
// are read off the wire by the capture of this build, counted by the agent
// against the demo list, and arrive at the test agent office in its report,
// per service and per week. And without CAP_NET_RAW the capture fails with
// its error while the agent goes on polling and reporting.
//
// Runs as root (as CI does) in a network namespace of its own, with an
// agent office of its own started there, so that the report counts the
// test's queries and nothing else. Without CAP_NET_RAW only the second case
// runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "agent/lauf/agent.h"
#include "agent/lauf/dateien.h"
#include "agent/lauf/status.h"
#include "stellenattrappe/klient.h"
#include "agent/erfassung/sitzung.h"
#include "hilfe/vektoren.h"
#include "gemeinsam/kern/json.h"
#include "agent/pcap/bau.h"
#include "agent/pcap/live.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::agent {

// Set by main when this process resolves names through the test's own DNS
// server at 127.0.0.1.
bool gEigenerResolver = false;

namespace {

using namespace std::chrono_literals;
using namespace trovik::test;
using bau::Anfrage;

constexpr std::string_view kFingerabdruck = "sha256:7ffb9e794edf71f9b4283f7554f41150";
constexpr std::string_view kOhneRecht =
    "DNS-Pakete mitlesen: keine Berechtigung (root oder CAP_NET_RAW nötig)";

std::string LiesGanz(const std::string& pfad) {
  auto inhalt = LiesDatei(pfad);
  return inhalt ? *inhalt : std::string();
}

// Polls a condition that other threads and processes make true; false after
// a generous while, so that a broken road fails the test instead of hanging.
bool WarteBis(const std::function<bool()>& erfuellt) {
  for (int i = 0; i < 400; ++i) {
    if (erfuellt()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return erfuellt();
}

std::int64_t Zahl(const json::Wert& w) { return w.art == json::Wert::Art::Zahl ? std::stoll(w.text) : -1; }

// A report as the office received it.
struct Bericht {
  std::string auftrag;
  std::string plattform;
  std::int64_t gelesen = -1;
  bool dnsErfassung = false;
  std::string pruefung;  // "erfassung_pruefung", "" when absent
  std::int64_t bestaetigt = 0;
  std::int64_t unbestaetigtSeit = 0;
  // service -> (total, week -> hits)
  std::map<std::string, std::pair<std::int64_t, std::map<std::string, std::int64_t>>> dienste;
};

Bericht Lies(const json::Wert& w) {
  Bericht b;
  b.auftrag = Member(w, "auftrag").text;
  b.plattform = Member(w, "plattform").text;
  b.gelesen = Zahl(Member(w, "anfragen_gelesen"));
  b.dnsErfassung = Member(w, "dns_erfassung").wahr;
  b.pruefung = Member(w, "erfassung_pruefung").text;
  b.bestaetigt = std::max<std::int64_t>(0, Zahl(Member(w, "erfassung_bestaetigt")));
  b.unbestaetigtSeit = std::max<std::int64_t>(0, Zahl(Member(w, "erfassung_unbestaetigt_seit")));
  for (const auto& d : Member(w, "dienste").elemente) {
    auto& eintrag = b.dienste[Member(d, "dienst_id").text];
    eintrag.first = Zahl(Member(d, "anfragen"));
    for (const auto& [woche, n] : Member(d, "wochen").member) eintrag.second[woche] = Zahl(n);
  }
  return b;
}

class Strecke : public ::testing::Test {
 protected:
  void SetUp() override {
    auto neu = Sitzung::Neu();
    ASSERT_TRUE(neu) << neu.error().Text();
    sitzung.emplace(std::move(*neu));
    ordner = std::filesystem::temp_directory_path() / ("trovik-strecke-" + live::Zufallslabel());
    std::filesystem::create_directories(ordner);

    const std::string liste = LiesTestdatei("ki-liste.json");
    Skript("/agent/auftrag", R"({"auftrag":"J1","liste":")" + std::string(kFingerabdruck) + R"("})");
    Skript("/agent/liste", liste);

    agent.Pfade.Ordner = ordner.string();
    agent.Plattform = "linux";
    agent.Version = "0.1.0";
    agent.Erfassung = erfassung::Neu();  // what the run command of this build uses
    agent.Log = &protokoll;
    agent.Verbindung = sitzung->Einstellungen();
    agent.Abstaende.Takt = 50ms;
    agent.Abstaende.Auftrag = 200ms;
    agent.Abstaende.ErsteMeldung = 200ms;
    agent.Abstaende.Melden = 200ms;
    agent.Abstaende.Speichern = 200ms;

    konfig::Konfig k;
    k.URL = sitzung->Basis();
    k.Token = "token-strecke";
    ASSERT_TRUE(konfig::Speichere(agent.Pfade, k));
  }

  void TearDown() override {
    Stoppe();
    std::error_code ec;
    std::filesystem::remove_all(ordner, ec);
  }

  void Skript(std::string_view pfad, std::string koerper) {
    Antwort a;
    a.koerper = std::move(koerper);
    a.bleibt = true;
    auto ok = sitzung->Antworte(pfad, a);
    ASSERT_TRUE(ok) << ok.error().Text();
  }

  void Starte() {
    auto [k, abbruch] = Kontext::MitAbbruch(Kontext());
    brichAb = abbruch;
    lauf = std::thread([this, k = k] { ergebnis = agent.Lauf(k); });
  }
  void Stoppe() {
    if (!lauf.joinable()) return;
    brichAb();
    lauf.join();
  }

  std::vector<Bericht> Berichte() {
    std::vector<Bericht> v;
    auto anfragen = sitzung->Anfragen();
    EXPECT_TRUE(anfragen) << anfragen.error().Text();
    if (!anfragen) return v;
    for (const auto& e : *anfragen) {
      if (e.methode != "PUT" || e.pfad != "/agent/ergebnis") continue;
      auto w = json::Parse(e.koerper);
      EXPECT_TRUE(w) << e.koerper;
      if (w) v.push_back(Lies(*w));
    }
    return v;
  }
  int Zahl(std::string_view methode, std::string_view pfad) {
    auto anfragen = sitzung->Anfragen();
    int n = 0;
    if (anfragen) {
      for (const auto& e : *anfragen) n += e.methode == methode && e.pfad == pfad ? 1 : 0;
    }
    return n;
  }
  // What the last report says, for a failure message.
  std::string Gemeldet() {
    auto b = Berichte();
    if (b.empty()) return "keine Meldung";
    std::string s = std::to_string(b.back().gelesen) + " gelesen;";
    for (const auto& [id, d] : b.back().dienste) s += " " + id + "=" + std::to_string(d.first);
    for (const auto& z : Zeilen()) s += "\n  " + z;
    return s;
  }
  std::string Verbindungen() {
    std::string v = "\nconnections:";
    auto anfragen = sitzung->Anfragen();
    if (anfragen) for (const auto& e : *anfragen) v += " " + e.pfad + "@" + std::to_string(e.verbindung);
    return v;
  }
  // Log lines without their time prefix.
  std::vector<std::string> Zeilen() {
    std::lock_guard lock(mu);
    return zeilen;
  }
  int ZeilenMit(std::string_view zeile) {
    int n = 0;
    for (const auto& z : Zeilen()) n += z == zeile ? 1 : 0;
    return n;
  }

  std::optional<Sitzung> sitzung;
  std::filesystem::path ordner;
  std::mutex mu;
  std::vector<std::string> zeilen;
  Protokoll protokoll{[this](std::string_view zeile) {
    std::string_view rest = zeile.substr(std::min<std::size_t>(20, zeile.size()));
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    std::lock_guard lock(mu);
    zeilen.emplace_back(rest);
  }};
  Agent agent;
  std::function<void()> brichAb;
  std::thread lauf;
  Ergebnis<void> ergebnis = Fehlschlag("nicht gelaufen");
};

enum class Weg { Udp4, Udp6, Tcp4, Tcp6, Udp5353 };

struct Gesendet {
  std::string name;
  std::uint16_t typ;
  Weg weg;
  const char* dienst;  // the service it counts for; "" for none; nullptr: not counted at all
  std::uint16_t flags = 0x0100;
};

TEST_F(Strecke, AnfragenVomDrahtBisInDieMeldung) {
  if (!live::HatNetRaw()) GTEST_SKIP() << "braucht root oder CAP_NET_RAW (wie in CI)";
  auto tcp4 = live::TcpZiel::Neu(false);
  auto tcp6 = live::TcpZiel::Neu(true);
  ASSERT_TRUE(tcp4 && tcp6) << "TCP port 53 on loopback";

  Starte();
  ASSERT_TRUE(WarteBis([&] { return ZeilenMit("DNS-Erfassung läuft") >= 1; }));

  const std::vector<Gesendet> faelle = {
      {"chatgpt.com", 1, Weg::Udp4, "chatgpt"},
      {"chatgpt.com", 28, Weg::Udp6, "chatgpt"},
      {"CHAT.OpenAI.com", 65, Weg::Udp4, "chatgpt"},
      {"files.oaiusercontent.com", 1, Weg::Tcp4, "chatgpt"},
      {"api.openai.com", 28, Weg::Udp4, "openai-api"},
      {"claude.ai", 65, Weg::Tcp6, "claude"},
      {"www.anthropic.com", 5, Weg::Udp6, "claude"},
      {"gemini.google.com", 64, Weg::Udp4, "gemini"},
      {"a.b.copilot.microsoft.com", 1, Weg::Tcp4, "copilot"},
      {"example.org", 1, Weg::Udp4, ""},
      {"debian.org", 28, Weg::Tcp6, ""},
      {"google.com", 65, Weg::Udp6, ""},
      {"openai.com.example", 1, Weg::Udp4, ""},
      // Not counted at all.
      {"chatgpt.com", 16, Weg::Udp4, nullptr},                 // TXT
      {"1.0.0.127.in-addr.arpa", 12, Weg::Udp4, nullptr},      // PTR
      {"claude.ai", 15, Weg::Tcp4, nullptr},                   // MX
      {"claude.ai", 33, Weg::Udp6, nullptr},                   // SRV
      {"chatgpt.com", 1, Weg::Udp4, nullptr, 0x8180},          // an answer
      {"chatgpt.com", 1, Weg::Udp5353, nullptr},               // multicast DNS port
  };
  const auto vorher = std::chrono::system_clock::now();
  std::int64_t gezaehlt = 0;
  std::map<std::string, std::int64_t> erwartet;
  for (int runde = 0; runde < 2; ++runde) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(f.name);
      const bau::Bytes n = Anfrage(f.name, f.typ, 1, {.flags = f.flags});
      bool ok = false;
      switch (f.weg) {
        case Weg::Udp4: ok = live::SendeUdp(n); break;
        case Weg::Udp6: ok = live::SendeUdp(n, true); break;
        case Weg::Tcp4: ok = tcp4->Sende(bau::Strom({n})); break;
        case Weg::Tcp6: ok = tcp6->Sende(bau::Strom({n})); break;
        case Weg::Udp5353: ok = live::SendeUdp(n, false, 5353); break;
      }
      ASSERT_TRUE(ok);
      if (f.dienst == nullptr) continue;
      ++gezaehlt;
      if (*f.dienst != '\0') ++erwartet[f.dienst];
    }
  }

  // Reports follow every 200 ms; wait for one that has read them all.
  ASSERT_TRUE(WarteBis([&] {
    auto b = Berichte();
    return !b.empty() && b.back().gelesen >= gezaehlt;
  })) << "counted so far: " << Gemeldet() << " of " << gezaehlt;
  const auto nachher = std::chrono::system_clock::now();
  Stoppe();
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();

  const Bericht b = Berichte().back();
  EXPECT_EQ(b.auftrag, "J1");
  EXPECT_EQ(b.plattform, "linux");
  EXPECT_EQ(b.gelesen, gezaehlt) << "every counted query once, nothing else";
  std::map<std::string, std::int64_t> gemeldet;
  for (const auto& [id, d] : b.dienste) {
    gemeldet[id] = d.first;
    SCOPED_TRACE(id);
    ASSERT_EQ(d.second.size(), 1U) << "one week";
    const std::string woche = d.second.begin()->first;
    EXPECT_TRUE(woche == zaehler::Woche(vorher) || woche == zaehler::Woche(nachher)) << woche;
    EXPECT_EQ(d.second.begin()->second, d.first);
  }
  EXPECT_EQ(gemeldet, erwartet);

  // The saved counters say the same, and the status file names the capture.
  auto z = zaehler::Lade(agent.Pfade.Zustand());
  ASSERT_TRUE(z) << "zustand.json";
  EXPECT_EQ(z->Gelesen, gezaehlt);
  auto s = DekodiereStatus(LiesGanz(agent.Pfade.Status()));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->ErfassungArt, "DNS-Pakete (libpcap)");
  EXPECT_EQ(s->Gelesen, gezaehlt);
  EXPECT_EQ(s->ErfassungFehl, "");
  // The office is addressed by its IP address: no lookup the capture could
  // see, so the capture cannot prove itself, and says so.
  EXPECT_EQ(s->ErfassungPruefung, "nicht prüfbar");
  EXPECT_EQ(s->ErfassungBestaetigt, "");
  EXPECT_EQ(b.pruefung, "nicht_pruefbar");
  EXPECT_EQ(b.bestaetigt, 0);
  const auto log = Zeilen();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "trovik 0.1.0 (linux) gestartet, Erfassung: DNS-Pakete (libpcap)");
}

// Without CAP_NET_RAW (as root, in a child whose bounding set lacks it) the
// capture fails with its error at every try, and the agent goes on polling
// and reporting all the while.
TEST_F(Strecke, OhneRechtMeldetDerAgentWeiter) {
  if (live::HatNetRaw()) {
    Stoppe();
    std::string fehler;
    ASSERT_EQ(live::LaufeOhneNetRaw("Strecke.OhneRechtMeldetDerAgentWeiter", fehler), 0) << fehler;
    return;
  }
  agent.Abstaende.Erfassung = 200ms;  // a failed capture is tried again this often
  Starte();
  const std::string zeile = "DNS-Erfassung: " + std::string(kOhneRecht);
  ASSERT_TRUE(WarteBis([&] {
    return ZeilenMit(zeile) >= 3 && Berichte().size() >= 3 && Zahl("GET", "/agent/auftrag") >= 3;
  })) << "log lines: " << ZeilenMit(zeile) << ", reports: " << Berichte().size();
  Stoppe();
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();

  EXPECT_EQ(ZeilenMit("DNS-Erfassung läuft"), 0);
  for (const auto& b : Berichte()) {
    EXPECT_EQ(b.auftrag, "J1");
    EXPECT_FALSE(b.dnsErfassung);
    EXPECT_EQ(b.gelesen, 0);
  }
  auto s = DekodiereStatus(LiesGanz(agent.Pfade.Status()));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_FALSE(s->DNSErfassung);
  EXPECT_TRUE(s->AuftragAktiv);
  EXPECT_EQ(s->ErfassungFehl, kOhneRecht);
  EXPECT_EQ(s->LetzterFehler, "") << "capture errors never reach the last error";
  EXPECT_NE(s->LetzteMeldung, "");
}

// A capture source that the test can stop from outside, as an
// administrator's tool stops a trace session: the real capture of this
// build underneath, its run ended and reported as an error.
class Stoppbar : public erfassung::Erfassung {
 public:
  explicit Stoppbar(std::shared_ptr<erfassung::Erfassung> innen) : innen_(std::move(innen)) {}
  std::string Art() const override { return innen_->Art(); }
  Ergebnis<void> Lauf(const Kontext& k, const erfassung::Bereit& bereit,
                      const erfassung::AnfrageRueckruf& anfrage) override {
    auto [kind, abbruch] = Kontext::MitAbbruch(k);
    {
      std::lock_guard lock(mu_);
      abbruch_ = abbruch;
    }
    Ergebnis<void> e = innen_->Lauf(kind, bereit, anfrage);
    std::lock_guard lock(mu_);
    abbruch_ = nullptr;
    if (gestoppt_) {
      gestoppt_ = false;
      return Fehlschlag("DNS-Pakete mitlesen: von außen beendet");
    }
    return e;
  }
  erfassung::Verlust Verloren() override { return innen_->Verloren(); }
  void StoppeVonAussen() {
    std::lock_guard lock(mu_);
    gestoppt_ = true;
    if (abbruch_) abbruch_();
  }

 private:
  std::shared_ptr<erfassung::Erfassung> innen_;
  std::mutex mu_;
  std::function<void()> abbruch_;
  bool gestoppt_ = false;
};

class Bestaetigung : public Strecke {
 protected:
  // The office addressed by `host`, steps with requests far enough apart
  // that each opens a new connection and resolves the name anew.
  void Adressiere(std::string_view host) {
    konfig::Konfig k;
    k.URL = sitzung->Basis(sitzung->Ports().https, host);
    k.Token = "token-strecke";
    ASSERT_TRUE(konfig::Speichere(agent.Pfade, k));
    agent.Verbindung.leerlauf = 100ms;
    agent.Abstaende.Auftrag = 2500ms;
    agent.Abstaende.Melden = 2500ms;
    // Reports in the same steps as the polls, so that each step opens one
    // new connection and every other request reuses it.
    agent.Abstaende.ErsteMeldung = 0ms;
    agent.Abstaende.Erfassung = 200ms;
    agent.Pruefzeit = 700ms;
  }
  Status LiesStatus() {
    auto s = DekodiereStatus(LiesGanz(agent.Pfade.Status()));
    return s ? *s : Status{};
  }
};

// The office by name, resolved by the test's DNS server on loopback: the
// agent's own query crosses the wire, the capture sees it and the agent
// says so. Stopped from outside, the capture is started again by the
// supervision and confirms itself once more.
TEST_F(Bestaetigung, EigeneAnfrageBestaetigtDieErfassungAuchNachNeustart) {
  if (!live::HatNetRaw()) GTEST_SKIP() << "braucht root oder CAP_NET_RAW (wie in CI)";
  ASSERT_TRUE(gEigenerResolver);
  auto dns = live::Namensdienst::Neu("stellenattrappe.test");
  ASSERT_TRUE(dns) << "UDP port 53 on 127.0.0.1";
  Adressiere("stellenattrappe.test");
  auto quelle = std::make_shared<Stoppbar>(erfassung::Neu());
  agent.Erfassung = quelle;

  Starte();
  ASSERT_TRUE(WarteBis([&] {
    auto b = Berichte();
    return !b.empty() && b.back().pruefung == "bestaetigt";
  })) << Gemeldet() << "\nDNS queries for the office: " << dns->Anfragen() << Verbindungen();
  EXPECT_GT(dns->Anfragen(), 0) << "the agent's lookup went over the wire";
  Bericht b = Berichte().back();
  EXPECT_GT(b.bestaetigt, 0);
  EXPECT_EQ(b.unbestaetigtSeit, 0);
  Status s = LiesStatus();
  EXPECT_EQ(s.ErfassungPruefung, "bestätigt");
  EXPECT_NE(s.ErfassungBestaetigt, "");
  EXPECT_EQ(s.ErfassungUnbestaetigtSeit, "");

  // Stopped from outside: an error, and a new capture that proves itself
  // after the stop.
  const std::int64_t gestoppt =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  quelle->StoppeVonAussen();
  ASSERT_TRUE(WarteBis([&] { return ZeilenMit("DNS-Erfassung läuft") >= 2; })) << Gemeldet();
  EXPECT_EQ(ZeilenMit("DNS-Erfassung: DNS-Pakete mitlesen: von außen beendet"), 1);
  ASSERT_TRUE(WarteBis([&] {
    auto v = Berichte();
    return !v.empty() && v.back().pruefung == "bestaetigt" && v.back().bestaetigt > gestoppt;
  })) << Gemeldet();
  Stoppe();
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();
  EXPECT_EQ(ZeilenMit("DNS-Erfassung: Erfassung sieht die eigene Anfrage nicht"), 0);
  // The office's name is no service: it is read, never counted for one.
  const Bericht letzter = Berichte().back();
  for (const auto& [id, d] : letzter.dienste) EXPECT_EQ(d.first, 0) << id;
}

// The office by a name the hosts file answers (localhost): the capture runs,
// but the agent's own lookup never reaches the wire, so the capture cannot
// show that it sees it, and the agent reports it blind since the first
// failed check instead of confirmed.
TEST_F(Bestaetigung, OhneSichtbareAnfrageNichtBestaetigt) {
  if (!live::HatNetRaw()) GTEST_SKIP() << "braucht root oder CAP_NET_RAW (wie in CI)";
  Adressiere("localhost");
  const std::int64_t vorher =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Starte();
  ASSERT_TRUE(WarteBis([&] {
    auto b = Berichte();
    return !b.empty() && b.back().pruefung == "unbestaetigt";
  })) << Gemeldet();
  ASSERT_TRUE(WarteBis([&] { return LiesStatus().ErfassungPruefung != ""; }));
  Stoppe();
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();
  const Bericht b = Berichte().back();
  EXPECT_TRUE(b.dnsErfassung) << "the capture runs all the same";
  EXPECT_EQ(b.bestaetigt, 0);
  EXPECT_GE(b.unbestaetigtSeit, vorher);
  const Status s = LiesStatus();
  EXPECT_EQ(s.ErfassungPruefung, "Erfassung sieht die eigene Anfrage nicht");
  EXPECT_NE(s.ErfassungUnbestaetigtSeit, "");
  EXPECT_EQ(s.ErfassungBestaetigt, "");
  EXPECT_EQ(ZeilenMit("DNS-Erfassung: Erfassung sieht die eigene Anfrage nicht"), 1)
      << "logged once, not at every failed check";
}

// The test agent office of this run, in the test's network namespace: a
// child that gets SIGTERM when this process ends, however it ends.
class EigeneStelle {
 public:
  bool Starte(std::string& fehler) {
    ordner_ = std::filesystem::temp_directory_path() / ("trovik-strecke-stelle-" + live::Zufallslabel());
    std::filesystem::create_directories(ordner_);
    const std::string ordner = ordner_.string();
    const std::string liste = std::string(TROVIK_TESTDATEN) + "/ki-liste.json";
    pid_ = ::fork();
    if (pid_ < 0) {
      fehler = "fork";
      return false;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const char* argv[] = {TROVIK_PYTHON, TROVIK_STELLENATTRAPPE_PY, "dienst", "--ordner", ordner.c_str(),
                            "--liste", liste.c_str(), nullptr};
      ::execv(TROVIK_PYTHON, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    const auto info = ordner_ / "info.json";
    if (!WarteBis([&] { return std::filesystem::exists(info) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }) ||
        !std::filesystem::exists(info)) {
      fehler = "Stellenattrappe meldet sich nicht (" + ordner + "/stellenattrappe.log)";
      return false;
    }
    ::setenv("TROVIK_STELLENATTRAPPE", info.c_str(), 1);
    return true;
  }
  ~EigeneStelle() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!ordner_.empty()) std::filesystem::remove_all(ordner_, ec);
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path ordner_;
};

}  // namespace
}  // namespace trovik::agent

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace live = trovik::test::live;
  // A child without CAP_NET_RAW uses its parent's network and office.
  if (live::IstKindOhneRecht()) return RUN_ALL_TESTS();
  if (live::HatNetRaw() && !live::EigenesNetz()) {
    std::fprintf(stderr, "kein eigener Netz-Namensraum: die Zählung wäre nicht genau\n");
    return 1;
  }
  std::string fehler;
  if (live::HatNetRaw()) {
    trovik::agent::gEigenerResolver = live::EigenerResolver(fehler);
    if (!trovik::agent::gEigenerResolver) std::fprintf(stderr, "eigener Resolver: %s\n", fehler.c_str());
  }
  trovik::agent::EigeneStelle stelle;
  if (!stelle.Starte(fehler)) {
    std::fprintf(stderr, "%s\n", fehler.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
