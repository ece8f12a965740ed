// trovik-stelle: the agent office's one program, server and command line.
#include <cstdio>
#include <cstdlib>

#include "stelle_main/befehle.h"

int main(int argc, char** argv) {
  const int code = trovik::stelle_main::Hauptprogramm(trovik::stelle_main::Argumente(argv + 1, argv + argc),
                                                       trovik::stelle_main::Konsole::Standard());
  std::fflush(nullptr);
  return code;
}
