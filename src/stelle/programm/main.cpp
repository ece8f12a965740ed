// trovik-stelle: the agent office's one program, server and command line.
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "stelle/programm/befehle.h"

int main(int argc, char** argv) {
  // Everything the office makes (database and its journal files,
  // configuration, certificate key, exports redirected by a shell aside)
  // is for its own user alone, whatever umask it was started with.
  ::umask(077);
  const int code = trovik::stelle_main::Hauptprogramm(trovik::stelle_main::Argumente(argv + 1, argv + argc),
                                                       trovik::stelle_main::Konsole::Standard());
  std::fflush(nullptr);
  return code;
}
