#include <cstdio>

#include "agent/main/befehle.h"

namespace trovik::befehle {

Konsole Konsole::Standard() {
  auto auf = [](std::FILE* strom) {
    return [strom](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), strom);
      std::fflush(strom);
    };
  };
  return Konsole{auf(stdout), auf(stderr)};
}

void RichteStandardStroemeEin() {}

}  // namespace trovik::befehle
