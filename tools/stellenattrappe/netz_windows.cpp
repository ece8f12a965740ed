#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "stellenattrappe/netz.h"

namespace trovik::test {

Ergebnis<std::string> Austausch(int port, std::string_view anfrage) {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fehlschlag("socket: " + std::to_string(WSAGetLastError()));
  auto fehler = [&](const char* was) {
    const int nummer = WSAGetLastError();
    closesocket(s);
    return Fehlschlag(std::string(was) + ": WSA " + std::to_string(nummer));
  };
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fehler("connect");
  std::size_t gesendet = 0;
  while (gesendet < anfrage.size()) {
    const int n = ::send(s, anfrage.data() + gesendet, static_cast<int>(anfrage.size() - gesendet), 0);
    if (n == SOCKET_ERROR) return fehler("send");
    gesendet += static_cast<std::size_t>(n);
  }
  std::string antwort;
  char puffer[65536];
  for (;;) {
    const int n = ::recv(s, puffer, sizeof puffer, 0);
    if (n == SOCKET_ERROR) return fehler("recv");
    if (n == 0) break;
    antwort.append(puffer, static_cast<std::size_t>(n));
  }
  closesocket(s);
  return antwort;
}

}  // namespace trovik::test
