#include "agent/pcap/live.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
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

}  // namespace trovik::test::live
