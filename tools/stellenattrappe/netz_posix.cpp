#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stellenattrappe/netz.h"

namespace trovik::test {

Ergebnis<std::string> Austausch(int port, std::string_view anfrage) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fehlschlag(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto fehler = [&](const char* was) {
    const int nummer = errno;
    ::close(s);
    return Fehlschlag(std::string(was) + ": " + std::strerror(nummer));
  };
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fehler("connect");
  std::size_t gesendet = 0;
  while (gesendet < anfrage.size()) {
    const ssize_t n = ::send(s, anfrage.data() + gesendet, anfrage.size() - gesendet, MSG_NOSIGNAL);
    if (n < 0) return fehler("send");
    gesendet += static_cast<std::size_t>(n);
  }
  std::string antwort;
  char puffer[65536];
  for (;;) {
    const ssize_t n = ::recv(s, puffer, sizeof puffer, 0);
    if (n < 0) return fehler("recv");
    if (n == 0) break;
    antwort.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(s);
  return antwort;
}

}  // namespace trovik::test
