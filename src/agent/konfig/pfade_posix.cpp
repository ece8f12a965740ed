// The Linux build keeps its data in the conventional places: the data folder
// /var/lib/trovik and the program /usr/local/bin/trovik.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "agent/konfig/intern.h"
#include "agent/konfig/konfig.h"

namespace trovik::konfig {

std::string Verbinde(std::initializer_list<std::string_view> teile) { return VerbindePosix(teile); }

std::string Datenordner() { return "/var/lib/trovik"; }
std::string Programmpfad() { return "/usr/local/bin/trovik"; }

Ergebnis<std::string> LiesDatei(const std::string& pfad) {
  auto fehler = [&](int nummer) {
    return Fehlschlag(pfad + " lesen: " + std::strerror(nummer));
  };
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fehler(errno);
  std::string inhalt;
  char puffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int nummer = errno;
      ::close(fd);
      return fehler(nummer);
    }
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return inhalt;
}

}  // namespace trovik::konfig
