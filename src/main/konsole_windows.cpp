#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "main/befehle.h"

namespace trovik::befehle {

void RichteStandardStroemeEin() {
  // The texts are UTF-8 and end lines with "\n" alone; the C library must
  // not turn that into "\r\n", and a console shows UTF-8 only with its code
  // page set so.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace trovik::befehle
