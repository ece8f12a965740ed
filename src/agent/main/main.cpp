// trovik.exe: one console program that is the service and installs,
// updates, inspects and removes it.
#include <cstdio>
#include <cstdlib>

#include "gemeinsam/kern/breit.h"
#include "agent/main/befehle.h"
#include "agent/main/dll_suche.h"

namespace {

int Haupt(trovik::befehle::Argumente argumente) {
  trovik::befehle::RichteStandardStroemeEin();
  const int code = trovik::befehle::Hauptprogramm(argumente, trovik::befehle::Konsole::Standard());
  std::fflush(nullptr);
  // A service run that did not wind down within its limit may still be busy
  // on another thread; the process ends without running the destructors of
  // objects that thread might still use.
  std::_Exit(code);
}

}  // namespace

#ifdef _WIN32
// The arguments as Windows passes them, in UTF-16, kept as UTF-8.
int wmain(int argc, wchar_t** argv) {
  // Before anything else: no DLL from the program's own folder.
  trovik::befehle::BeschraenkeDllSuche();
  trovik::befehle::Argumente argumente;
  for (int i = 1; i < argc; ++i) argumente.push_back(trovik::text::Schmal(argv[i]));
  return Haupt(std::move(argumente));
}
#else
int main(int argc, char** argv) {
  trovik::befehle::BeschraenkeDllSuche();
  return Haupt(trovik::befehle::Argumente(argv + 1, argv + argc));
}
#endif
