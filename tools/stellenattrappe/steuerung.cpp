#include <cstdlib>

#include "stellenattrappe/klient.h"
#include "stellenattrappe/netz.h"

namespace trovik::test {

Ergebnis<std::pair<int, std::string>> Steuere(int port, std::string_view methode,
                                              std::string_view pfad, std::string_view koerper) {
  std::string anfrage = std::string(methode) + " " + std::string(pfad) + " HTTP/1.0\r\n" +
                        "Host: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(koerper.size()) + "\r\n\r\n";
  anfrage.append(koerper);
  auto roh = Austausch(port, anfrage);
  if (!roh) return Fehlschlag(Fehler::Wickle("Stellenattrappe", roh.error()));
  const std::size_t ende = roh->find("\r\n\r\n");
  const std::size_t leer = roh->find(' ');
  if (ende == std::string::npos || leer == std::string::npos) {
    return Fehlschlag("Stellenattrappe: unvollständige Antwort");
  }
  return std::pair<int, std::string>{std::atoi(roh->c_str() + leer + 1), roh->substr(ende + 4)};
}

}  // namespace trovik::test
