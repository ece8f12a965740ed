// The libpcap capture on real packets: queries sent to loopback port 53
// over UDP and TCP, IPv4 and IPv6, reach the query callback by name and
// type exactly as the agent counts them; the capture without CAP_NET_RAW;
// cancellation; a failing callback.
//
// Runs as root (as CI does) in a network namespace of its own, so that only
// the test's own queries are on the wire; the cases that need CAP_NET_RAW
// say so and are skipped without it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/erfassung/pcap.h"
#include "agent/erfassung/sitzung.h"
#include "agent/pcap/bau.h"
#include "agent/pcap/live.h"

namespace trovik::erfassung {
namespace {

using namespace std::chrono_literals;
using namespace trovik::test;
using bau::Anfrage;
using bau::Bytes;

constexpr std::string_view kOhneRecht = "DNS-Pakete mitlesen: keine Berechtigung (root oder CAP_NET_RAW nötig)";

// Runs Lauf of a capture on a thread of its own, as the agent does, and
// keeps every name it delivers.
class Mitschnitt {
 public:
  explicit Mitschnitt(std::shared_ptr<Erfassung> quelle, AnfrageRueckruf extra = {})
      : quelle_(std::move(quelle)), extra_(std::move(extra)) {
    auto [k, abbruch] = Kontext::MitAbbruch(Kontext());
    kontext_ = k;
    abbruch_ = abbruch;
  }
  ~Mitschnitt() { Stoppe(); }

  // Starts Lauf and waits until it runs or has ended; true when it runs.
  bool Starte() {
    faden_ = std::thread([this] {
      auto r = quelle_->Lauf(
          kontext_,
          [this] {
            std::lock_guard lock(mu_);
            bereit_ = true;
            cv_.notify_all();
          },
          [this](std::string_view name) {
            if (extra_) extra_(name);
            std::lock_guard lock(mu_);
            namen_.emplace_back(name);
            cv_.notify_all();
          });
      std::lock_guard lock(mu_);
      ergebnis_ = std::move(r);
      fertig_ = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return bereit_ || fertig_; });
    return bereit_ && !fertig_;
  }

  // Waits until `name` has come (false after a generous while).
  bool WarteAuf(std::string_view name) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] {
      return std::find(namen_.begin(), namen_.end(), name) != namen_.end();
    });
  }
  // Waits until Lauf has returned on its own.
  void WarteAufEnde() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fertig_; });
  }

  // Cancels, waits for Lauf and gives its result.
  Ergebnis<void> Stoppe() {
    abbruch_();
    if (faden_.joinable()) faden_.join();
    std::lock_guard lock(mu_);
    return ergebnis_;
  }

  // The names delivered that contain `teil`, in order.
  std::vector<std::string> Namen(std::string_view teil) {
    std::lock_guard lock(mu_);
    std::vector<std::string> v;
    for (const auto& n : namen_) {
      if (n.find(teil) != std::string::npos) v.push_back(n);
    }
    return v;
  }
  bool Bereit() {
    std::lock_guard lock(mu_);
    return bereit_;
  }

 private:
  std::shared_ptr<Erfassung> quelle_;
  AnfrageRueckruf extra_;
  Kontext kontext_;
  std::function<void()> abbruch_;
  std::thread faden_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool bereit_ = false;
  bool fertig_ = false;
  std::vector<std::string> namen_;
  Ergebnis<void> ergebnis_ = Fehlschlag("nicht gelaufen");
};

#define BRAUCHT_NET_RAW()                                                          \
  if (!live::HatNetRaw()) GTEST_SKIP() << "braucht root oder CAP_NET_RAW (wie in CI)"

TEST(Pcap, Art) {
  EXPECT_EQ(Pcap().Art(), "DNS-Pakete (libpcap)");
  EXPECT_EQ(Neu()->Art(), "DNS-Pakete (libpcap)") << "the capture of the Linux build";
}

// Without the capability Lauf fails at once with its error and never
// reports ready. As root the case runs in a child whose bounding set lacks
// CAP_NET_RAW.
TEST(Pcap, OhneRechtScheitertSofort) {
  if (live::HatNetRaw()) {
    std::string fehler;
    const int status = live::LaufeOhneNetRaw("Pcap.OhneRechtScheitertSofort", fehler);
    ASSERT_EQ(status, 0) << fehler;
    return;
  }
  Mitschnitt m(std::make_shared<Pcap>());
  EXPECT_FALSE(m.Starte());
  m.WarteAufEnde();
  const auto r = m.Stoppe();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), kOhneRecht);
  EXPECT_FALSE(m.Bereit());
}

Bytes Erste(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

struct Gesendet {
  const char* was;
  std::function<bool()> sende;
  std::vector<std::string> erwartet;  // names delivered for it
};

TEST(Pcap, LiefertDieGezaehltenAnfragenVomDraht) {
  BRAUCHT_NET_RAW();
  auto tcp4 = live::TcpZiel::Neu(false);
  auto tcp6 = live::TcpZiel::Neu(true);
  ASSERT_TRUE(tcp4 && tcp6) << "TCP port 53 on loopback";
  Mitschnitt m(std::make_shared<Pcap>());
  ASSERT_TRUE(m.Starte()) << m.Stoppe().error().Text();

  const std::string z = live::Zufallslabel();
  auto n = [&](std::string_view vorne) { return std::string(vorne) + "." + z + ".example"; };
  auto udp = [](Bytes b, bool v6 = false, std::uint16_t port = 53) {
    return [b = std::move(b), v6, port] { return live::SendeUdp(b, v6, port); };
  };
  auto tcp = [](const live::TcpZiel& ziel, std::vector<Bytes> nachrichten) {
    return [&ziel, strom = bau::Strom(nachrichten)] { return ziel.Sende(strom); };
  };
  const std::vector<Gesendet> faelle = {
      {"UDP, IPv4, A", udp(Anfrage(n("a"), 1)), {n("a")}},
      {"UDP, IPv6, AAAA", udp(Anfrage(n("aaaa"), 28), true), {n("aaaa")}},
      {"UDP, HTTPS with EDNS", udp(bau::MitEdns(Anfrage(n("https"), 65))), {n("https")}},
      {"UDP, SVCB", udp(Anfrage(n("svcb"), 64)), {n("svcb")}},
      {"case stays", udp(Anfrage(n("GroSS"), 1)), {n("GroSS")}},
      {"TCP, IPv4, two messages in one segment",
       tcp(*tcp4, {Anfrage(n("tcp1"), 1), Anfrage(n("tcp2"), 5)}), {n("tcp1"), n("tcp2")}},
      {"TCP, IPv6", tcp(*tcp6, {Anfrage(n("tcp6"), 28)}), {n("tcp6")}},
      {"TXT", udp(Anfrage(n("txt"), 16)), {}},
      {"PTR", udp(Anfrage(n("ptr"), 12)), {}},
      {"MX over TCP", tcp(*tcp4, {Anfrage(n("mx"), 15)}), {}},
      {"an answer sent to port 53", udp(Anfrage(n("antwort"), 1, 1, {.flags = 0x8180})), {}},
      {"a query to port 5353", udp(Anfrage(n("mdns"), 1), false, 5353), {}},
      {"two questions", udp(Anfrage(n("zwei"), 1, 1, {.fragen = 2})), {}},
      {"class CH", udp(Anfrage(n("chaos"), 1, 3)), {}},
      {"cut inside the name", udp(Erste(Anfrage(n("kurz"), 1), 16)), {}},
  };
  std::vector<std::string> erwartet;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    ASSERT_TRUE(f.sende());
    erwartet.insert(erwartet.end(), f.erwartet.begin(), f.erwartet.end());
  }
  // Frames are delivered in the order they were sent: once the last query
  // is there, every one before it has been read.
  ASSERT_TRUE(live::SendeUdp(Anfrage(n("ende"), 1)));
  ASSERT_TRUE(m.WarteAuf(n("ende")));
  erwartet.push_back(n("ende"));
  EXPECT_EQ(m.Namen(z), erwartet);
  EXPECT_TRUE(m.Stoppe());
}

// A burst of queries, as a browser sends when a page opens, is read whole:
// the kernel's ring has room for thousands of frames, not a few dozen.
TEST(Pcap, EinSchwallGehtNichtVerloren) {
  BRAUCHT_NET_RAW();
  Mitschnitt m(std::make_shared<Pcap>());
  ASSERT_TRUE(m.Starte());
  const std::string z = live::Zufallslabel();
  constexpr int kAnzahl = 2000;
  for (int i = 0; i < kAnzahl; ++i) {
    ASSERT_TRUE(live::SendeUdp(bau::MitEdns(Anfrage("s" + std::to_string(i) + "." + z + ".example", 28)), i % 2 == 1));
  }
  const std::string ende = "ende." + z + ".example";
  ASSERT_TRUE(live::SendeUdp(Anfrage(ende, 1)));
  ASSERT_TRUE(m.WarteAuf(ende));
  EXPECT_EQ(m.Namen(z).size(), static_cast<std::size_t>(kAnzahl + 1));
  EXPECT_TRUE(m.Stoppe());
}

TEST(Pcap, AbbruchBeendetLaufOhneFehler) {
  BRAUCHT_NET_RAW();
  {
    Mitschnitt m(std::make_shared<Pcap>());
    ASSERT_TRUE(m.Starte());
    EXPECT_TRUE(m.Stoppe()) << "cancelled while it waits for packets";
  }
  // Cancelled before it starts: returns at once, never ready.
  auto [k, abbruch] = Kontext::MitAbbruch(Kontext());
  abbruch();
  bool bereit = false;
  EXPECT_TRUE(Pcap().Lauf(k, [&] { bereit = true; }, [](std::string_view) {}));
  EXPECT_FALSE(bereit);
}

// A query callback that throws ends the capture with its text; nothing
// crosses libpcap's frames.
TEST(Pcap, WerfenderRueckrufBeendetLauf) {
  BRAUCHT_NET_RAW();
  Mitschnitt m(std::make_shared<Pcap>(), [](std::string_view) { throw std::runtime_error("kein Speicher"); });
  ASSERT_TRUE(m.Starte());
  ASSERT_TRUE(live::SendeUdp(Anfrage("wirf." + live::Zufallslabel() + ".example", 1)));
  m.WarteAufEnde();
  const auto r = m.Stoppe();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "DNS-Anfrage weitergeben: kein Speicher");
}

}  // namespace
}  // namespace trovik::erfassung

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Only the test's own queries on the wire. A child without CAP_NET_RAW
  // stays where its parent put it.
  if (!trovik::test::live::IstKindOhneRecht() && trovik::test::live::HatNetRaw() &&
      !trovik::test::live::EigenesNetz()) {
    std::fprintf(stderr, "Hinweis: kein eigener Netz-Namensraum; Anfragen anderer Programme werden mitgelesen\n");
  }
  return RUN_ALL_TESTS();
}
