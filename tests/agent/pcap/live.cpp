#include "agent/pcap/live.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace trovik::test::live {
namespace {

constexpr const char* kKindVariable = "TROVIK_TEST_OHNE_NET_RAW";
constexpr int kCapNetRaw = 13;

// The loopback address of the family, with the port.
sockaddr_storage Adresse(bool v6, std::uint16_t port, socklen_t& laenge) {
  sockaddr_storage a{};
  if (v6) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&a);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    s->sin6_addr = in6addr_loopback;
    laenge = sizeof(sockaddr_in6);
  } else {
    auto* s = reinterpret_cast<sockaddr_in*>(&a);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    laenge = sizeof(sockaddr_in);
  }
  return a;
}

}  // namespace

bool HatNetRaw() {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long maske = std::strtoull(zeile.c_str() + 7, nullptr, 16);
    return ((maske >> kCapNetRaw) & 1U) != 0;
  }
  return false;
}

bool EigenesNetz() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(s);
  return ok;
}

bool IstKindOhneRecht() {
  const char* v = std::getenv(kKindVariable);
  return v != nullptr && *v != '\0';
}

int LaufeOhneNetRaw(std::string_view filter, std::string& fehler) {
  char selbst[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", selbst, sizeof selbst - 1);
  if (n <= 0) {
    fehler = "readlink /proc/self/exe: " + std::string(std::strerror(errno));
    return -1;
  }
  const std::string filterArg = "--gtest_filter=" + std::string(filter);
  const pid_t kind = ::fork();
  if (kind < 0) {
    fehler = "fork: " + std::string(std::strerror(errno));
    return -1;
  }
  if (kind == 0) {
    ::setenv(kKindVariable, "1", 1);
    if (geteuid() == 0) {
      const char* argv[] = {"setpriv", "--bounding-set=-net_raw", "--inh-caps=-net_raw", "--",
                            selbst, filterArg.c_str(), nullptr};
      ::execvp("setpriv", const_cast<char* const*>(argv));
    } else {
      const char* argv[] = {selbst, filterArg.c_str(), nullptr};
      ::execv(selbst, const_cast<char* const*>(argv));
    }
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(kind, &status, 0) < 0) {
    if (errno != EINTR) {
      fehler = "waitpid: " + std::string(std::strerror(errno));
      return -1;
    }
  }
  if (!WIFEXITED(status)) {
    fehler = "Kind endete mit Signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  if (WEXITSTATUS(status) == 127) fehler = "setpriv nicht ausführbar";
  return WEXITSTATUS(status);
}

bool SendeUdp(const bau::Bytes& daten, bool v6, std::uint16_t port) {
  const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  socklen_t laenge = 0;
  const sockaddr_storage ziel = Adresse(v6, port, laenge);
  const ssize_t n = ::sendto(s, daten.data(), daten.size(), 0, reinterpret_cast<const sockaddr*>(&ziel), laenge);
  ::close(s);
  return n == static_cast<ssize_t>(daten.size());
}

std::optional<TcpZiel> TcpZiel::Neu(bool v6) {
  const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  const int ja = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  socklen_t laenge = 0;
  const sockaddr_storage a = Adresse(v6, 53, laenge);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&a), laenge) != 0 || ::listen(s, 64) != 0) {
    ::close(s);
    return std::nullopt;
  }
  return TcpZiel(s, v6);
}

TcpZiel::~TcpZiel() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpZiel::Sende(const bau::Bytes& strom) const {
  const int s = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int ja = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &ja, sizeof ja);
  socklen_t laenge = 0;
  const sockaddr_storage a = Adresse(v6_, 53, laenge);
  bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), laenge) == 0;
  if (ok) ok = ::send(s, strom.data(), strom.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strom.size());
  ::close(s);
  return ok;
}

std::string Zufallslabel() {
  std::random_device zufall;
  std::ostringstream s;
  s << "t" << std::hex << zufall() << zufall();
  return s.str();
}

bool EigenerResolver(std::string& fehler) {
  if (::unshare(CLONE_NEWNS) != 0) {
    fehler = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fehler = std::string("mount --make-rprivate /: ") + std::strerror(errno);
    return false;
  }
  const std::string datei = "/tmp/trovik-resolv-" + Zufallslabel() + ".conf";
  {
    std::ofstream f(datei);
    f << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
    if (!f) {
      fehler = "resolv.conf schreiben";
      return false;
    }
  }
  const bool ok = ::mount(datei.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  if (!ok) fehler = std::string("mount --bind resolv.conf: ") + std::strerror(errno);
  // The mount holds the file; the name can go.
  ::unlink(datei.c_str());
  return ok;
}

std::unique_ptr<Namensdienst> Namensdienst::Neu(std::string name) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  socklen_t laenge = 0;
  const sockaddr_storage a = Adresse(false, 53, laenge);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), laenge) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<Namensdienst> d(new Namensdienst(fd, std::move(name)));
  d->faden_ = std::thread([p = d.get()] { p->bediene(); });
  return d;
}

Namensdienst::~Namensdienst() {
  ende_.store(true);
  if (faden_.joinable()) faden_.join();
  ::close(fd_);
}

void Namensdienst::bediene() {
  std::uint8_t puffer[1500];
  while (!ende_.load()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_storage von{};
    socklen_t vonLaenge = sizeof von;
    const ssize_t n = ::recvfrom(fd_, puffer, sizeof puffer, 0, reinterpret_cast<sockaddr*>(&von), &vonLaenge);
    if (n < 12 || (puffer[2] & 0x80) != 0) continue;  // no query
    // The question: labels up to the zero label, then type and class.
    std::string frage;
    std::size_t i = 12;
    bool gut = true;
    while (gut && i < static_cast<std::size_t>(n) && puffer[i] != 0) {
      const std::size_t l = puffer[i];
      if (l > 63 || i + 1 + l >= static_cast<std::size_t>(n)) gut = false;
      else {
        if (!frage.empty()) frage += '.';
        for (std::size_t k = 0; k < l; ++k) {
          char c = static_cast<char>(puffer[i + 1 + k]);
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          frage += c;
        }
        i += 1 + l;
      }
    }
    if (!gut || i + 5 > static_cast<std::size_t>(n)) continue;
    const std::size_t frageEnde = i + 5;
    const std::uint16_t typ = static_cast<std::uint16_t>(puffer[i + 1] << 8 | puffer[i + 2]);
    const bool unserer = frage == name_;
    if (unserer) anfragen_.fetch_add(1);
    puffer[2] = 0x81;                          // answer, recursion desired
    puffer[3] = unserer ? 0x80 : 0x83;         // recursion available; NXDOMAIN otherwise
    puffer[6] = 0;
    puffer[7] = unserer && typ == 1 ? 1 : 0;   // one answer for A
    for (int k = 8; k < 12; ++k) puffer[k] = 0;
    std::vector<std::uint8_t> antwort(puffer, puffer + frageEnde);
    if (unserer && typ == 1) {
      const std::uint8_t satz[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 5, 0, 4, 127, 0, 0, 1};
      antwort.insert(antwort.end(), std::begin(satz), std::end(satz));
    }
    ::sendto(fd_, antwort.data(), antwort.size(), 0, reinterpret_cast<const sockaddr*>(&von), vonLaenge);
  }
}

}  // namespace trovik::test::live
