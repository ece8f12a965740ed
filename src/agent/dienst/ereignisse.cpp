#include "agent/dienst/ereignisse.h"

namespace trovik::dienst {

std::string FehlstartText(const Fehler& f) {
  return Fehler::Wickle("Dienst trovik nicht gestartet", f).Text();
}

std::string FehlerendeText(const Fehler& f) {
  return Fehler::Wickle("Dienst trovik nach einem Fehler beendet", f).Text();
}

}  // namespace trovik::dienst
