// A stand-in for trovik.exe in the installation tests: the service manager
// starts it with "run" and it goes straight to the service dispatcher (under
// Wine every process is in session 1, so the rule that tells a service from
// a console start would always answer "console"); "install" and "uninstall"
// call the installation as the commands do. The outcome goes to the
// standard output, the exit code is 0 or 1.
//
//   installations_probe (run|install|uninstall)
#include <cstdio>
#include <string>
#include <string_view>

#include "agent/dienst/dienstlauf.h"
#include "agent/dienst/installation.h"

using namespace trovik;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view befehl = argv[1];
  Ergebnis<void> e;
  if (befehl == "run") {
    e = dienst::StarteDienst([](const Kontext& k) -> Ergebnis<void> {
      k.Warte();
      return {};
    });
  } else if (befehl == "install") {
    e = dienst::Installiere();
  } else if (befehl == "uninstall") {
    auto d = dienst::Deinstalliere();
    if (d) {
      for (const std::string& p : *d) std::printf("Wird beim Neustart gelöscht: %s\n", p.c_str());
    } else {
      e = Fehlschlag(d.error());
    }
  } else {
    return 2;
  }
  if (!e) {
    std::printf("Fehler: %s\n", e.error().Text().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
