// The environment and the key prompt's input on Linux.
#include <cerrno>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "agent/main/installiere.h"

namespace trovik::befehle {

std::string Umgebungswert(const char* name) {
  const char* wert = std::getenv(name);
  return wert == nullptr ? std::string() : std::string(wert);
}

Eingabe LiesZeile() {
  Eingabe e;
  termios alt{};
  e.konsole = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &alt) == 0;
  if (e.konsole) {
    termios ohneEcho = alt;
    ohneEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &ohneEcho);
  }
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;  // the end of the input, or a read error: the line ends here
    e.zeile.push_back(c);
    if (c == '\n') break;
  }
  if (e.konsole) ::tcsetattr(STDIN_FILENO, TCSANOW, &alt);
  return e;
}

}  // namespace trovik::befehle
