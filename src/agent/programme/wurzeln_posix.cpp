// The search roots of the Linux build.
//
// Linux has no "Program Files". The Linux build searches the places that
// play the same parts: /opt for add-on programs installed for the whole
// machine (the program folder, depth 3), /usr/local/bin for programs an
// administrator put in by hand (depth 0), and in every home folder
// ~/.local/bin (a user's own commands, like WindowsApps, depth 0) and
// ~/.local/share (a user's own installations, like Local\Programs, depth 2).
// The walk and the test are the same as on Windows.
#include <cstdlib>

#include "agent/programme/programme.h"

namespace trovik::programme {

std::string Umgebungswert(std::string_view name) {
  const char* wert = std::getenv(std::string(name).c_str());
  return wert != nullptr ? std::string(wert) : std::string();
}

std::vector<Wurzel> Wurzeln() {
  return {
      {"/opt", 3},
      {"/usr/local/bin", 0},
      {"/home/*/.local/bin", 0},
      {"/home/*/.local/share", 2},
  };
}

}  // namespace trovik::programme
