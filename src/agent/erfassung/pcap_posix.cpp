// The capture of the Linux build with libpcap on the "any" device.
#include "agent/erfassung/pcap.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "agent/erfassung/rahmen.h"

namespace trovik::erfassung {
namespace {

constexpr const char* kFilter = "udp dst port 53 or tcp dst port 53";
// How much of each frame is kept. A query is small (a name of at most 255
// bytes, an EDNS record, headers of about 120 bytes); a frame cut by this
// limit fails the length checks and is dropped. The kernel's ring holds
// frames of this size, so a limit as large as an IP packet (64 KiB on
// loopback) would leave room for only a few dozen and lose queries in a
// burst; 2 KiB frames in 8 MiB hold several thousand.
constexpr int kSchnappLaenge = 2048;
constexpr int kPuffer = 8 * 1024 * 1024;
// A frame is read as soon as it is there; the wait has no time limit
// because a cancellation wakes it. The limit only bounds how long a missed
// wake-up could go unnoticed.
constexpr int kWarteMs = 1000;

std::string SystemText(int nummer) { return std::strerror(nummer); }

Fehler Mitlesen(std::string_view ursache) {
  return Fehler("DNS-Pakete mitlesen: " + std::string(ursache));
}

// The capture handle, closed on every way out.
class Griff {
 public:
  explicit Griff(pcap_t* p) : p_(p) {}
  ~Griff() {
    if (p_ != nullptr) pcap_close(p_);
  }
  Griff(const Griff&) = delete;
  Griff& operator=(const Griff&) = delete;
  pcap_t* get() const { return p_; }
  std::string Text() const { return pcap_geterr(p_); }

 private:
  pcap_t* p_;
};

// A descriptor, closed on every way out.
class Deskriptor {
 public:
  explicit Deskriptor(int fd) : fd_(fd) {}
  ~Deskriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What the frame handler of pcap_dispatch works with.
struct Leser {
  int art = 0;
  pcap_t* p = nullptr;
  const std::function<void(std::string_view)>* weiter = nullptr;
  std::optional<std::string> fehler;
};

// Called by libpcap for each frame. No exception may cross libpcap's C
// frames: a failure of the query callback ends the capture with its text.
void Rahmen(u_char* nutzer, const pcap_pkthdr* kopf, const u_char* daten) {
  auto* l = reinterpret_cast<Leser*>(nutzer);
  if (l->fehler) return;
  try {
    LiesAnfragen(l->art, std::span<const std::uint8_t>(daten, kopf->caplen), *l->weiter);
  } catch (const std::exception& e) {
    l->fehler = std::string("DNS-Anfrage weitergeben: ") + e.what();
    pcap_breakloop(l->p);
  } catch (...) {
    l->fehler = "DNS-Anfrage weitergeben: unbekannter Fehler";
    pcap_breakloop(l->p);
  }
}

// How often the reading thread asks for the drop counters.
constexpr auto kStatistikAbstand = std::chrono::seconds(1);

// The capture's drop counters as one number of events, into the run's
// reading (libpcap knows no buffers); a handle that gives none leaves the
// last reading.
void LiesStatistik(pcap_t* p, Verluste& verluste, std::uint64_t lauf) {
  pcap_stat s{};
  if (pcap_stats(p, &s) != 0) return;
  verluste.Lies(lauf, Verlust{std::uint64_t{s.ps_drop} + std::uint64_t{s.ps_ifdrop}, 0});
}

// Reads the counters once more on every way out of a run, before the handle
// closes.
struct LetzteStatistik {
  pcap_t* p;
  Verluste& verluste;
  std::uint64_t lauf;
  ~LetzteStatistik() { LiesStatistik(p, verluste, lauf); }
};

// Opens and sets up the capture; ready to read when it returns.
Ergebnis<void> Oeffne(const Griff& g) {
  pcap_t* p = g.get();
  if (pcap_set_snaplen(p, kSchnappLaenge) != 0 || pcap_set_buffer_size(p, kPuffer) != 0 ||
      pcap_set_immediate_mode(p, 1) != 0) {
    return Fehlschlag(Mitlesen(g.Text()));
  }
  const int r = pcap_activate(p);
  if (r == PCAP_ERROR_PERM_DENIED) {
    return Fehlschlag(Mitlesen("keine Berechtigung (root oder CAP_NET_RAW nötig)"));
  }
  if (r < 0) {
    std::string text = g.Text();
    if (text.empty()) text = pcap_statustostr(r);
    return Fehlschlag(Mitlesen(text));
  }
  const int art = pcap_datalink(p);
  if (art != kLinuxSll && art != kLinuxSll2) {
    return Fehlschlag(Mitlesen("unbekannte Verbindungsschicht " + std::to_string(art)));
  }
  bpf_program programm{};
  if (pcap_compile(p, &programm, kFilter, 1, PCAP_NETMASK_UNKNOWN) != 0) {
    return Fehlschlag(Fehler("DNS-Paketfilter: " + g.Text()));
  }
  const int gesetzt = pcap_setfilter(p, &programm);
  pcap_freecode(&programm);
  if (gesetzt != 0) return Fehlschlag(Fehler("DNS-Paketfilter: " + g.Text()));
  char puffer[PCAP_ERRBUF_SIZE] = {};
  if (pcap_setnonblock(p, 1, puffer) != 0) return Fehlschlag(Mitlesen(puffer));
  return {};
}

}  // namespace

std::string Pcap::Art() const { return "DNS-Pakete (libpcap)"; }

Ergebnis<void> Pcap::Lauf(const Kontext& kontext, const Bereit& bereit,
                          const AnfrageRueckruf& anfrage) {
  if (kontext.Abgebrochen()) return {};
  char puffer[PCAP_ERRBUF_SIZE] = {};
  Griff g(pcap_create("any", puffer));
  if (g.get() == nullptr) return Fehlschlag(Mitlesen(puffer));
  if (auto ok = Oeffne(g); !ok) return ok;

  const int paketFd = pcap_get_selectable_fd(g.get());
  if (paketFd < 0) return Fehlschlag(Mitlesen("kein wählbarer Deskriptor"));
  Deskriptor wecker(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wecker.get() < 0) return Fehlschlag(Mitlesen(SystemText(errno)));
  // Wakes the wait below; runs at once when the context is cancelled
  // already. Unregistered (and waited for) before the eventfd closes.
  const int weckFd = wecker.get();
  auto beobachter = kontext.BeiAbbruch([weckFd] {
    const std::uint64_t eins = 1;
    [[maybe_unused]] const auto n = ::write(weckFd, &eins, sizeof eins);
  });

  const std::function<void(std::string_view)> weiter = [&anfrage](std::string_view name) {
    anfrage(name);
  };
  Leser leser;
  leser.art = pcap_datalink(g.get());
  leser.p = g.get();
  leser.weiter = &weiter;

  const std::uint64_t lauf = verluste_.Beginne();
  const LetzteStatistik letzte{g.get(), verluste_, lauf};
  auto naechsteStatistik = std::chrono::steady_clock::now() + kStatistikAbstand;

  bereit();
  for (;;) {
    if (kontext.Abgebrochen()) return {};
    if (const auto jetzt = std::chrono::steady_clock::now(); jetzt >= naechsteStatistik) {
      LiesStatistik(g.get(), verluste_, lauf);
      naechsteStatistik = jetzt + kStatistikAbstand;
    }
    pollfd fds[2] = {{paketFd, POLLIN, 0}, {weckFd, POLLIN, 0}};
    const int r = ::poll(fds, 2, kWarteMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(Fehler("DNS-Pakete lesen: " + SystemText(errno)));
    }
    if (kontext.Abgebrochen()) return {};
    const int n = pcap_dispatch(g.get(), -1, Rahmen, reinterpret_cast<u_char*>(&leser));
    if (leser.fehler) return Fehlschlag(Fehler(*leser.fehler));
    if (n == PCAP_ERROR) return Fehlschlag(Fehler("DNS-Pakete lesen: " + g.Text()));
    // A descriptor in error that yields nothing would wake the wait forever.
    if (n == 0 && (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      return Fehlschlag(Fehler("DNS-Pakete lesen: Fehler am Paketdeskriptor"));
    }
  }
}

}  // namespace trovik::erfassung
