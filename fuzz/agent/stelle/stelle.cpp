// Every answer body of the agent office, read as the client reads it: the
// job (GET /agent/auftrag), the enrolment answer (POST /agent/anmelden) and
// the list (GET /agent/liste).
//
// Input: a body; it is read as each of the three. A job is active exactly
// when its identifier is present and not empty. A list that the client
// accepts (services and a fingerprint) stays acceptable after the agent has
// written it to liste.json and read it back.
#include <cstdint>
#include <string>

#include "hilfe/pruefe.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/liste/liste.h"
#include "agent/melder/melder.h"

using namespace trovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const fuzz::Genau koerper({daten, n});

  melder::Auftrag auftrag;
  if (json::Dekodiere(koerper.Text(), auftrag)) {
    TROVIK_PRUEFE(auftrag.Aktiv() == (auftrag.Kennung.has_value() && !auftrag.Kennung->empty()));
  }

  melder::Anmeldung anmeldung;
  if (json::Dekodiere(koerper.Text(), anmeldung)) {
    // Nothing beyond reading: the client checks both members for emptiness.
    (void)anmeldung;
  }

  liste::Liste l;
  if (json::Dekodiere(koerper.Text(), l) && l.Dienste && !l.Dienste->empty() && !l.Fingerabdruck.empty()) {
    auto gespeichert = liste::Dekodiere(liste::Kodiere(l));
    TROVIK_PRUEFE(gespeichert.has_value());
    TROVIK_PRUEFE(gespeichert->Dienste && gespeichert->Dienste->size() == l.Dienste->size());
    TROVIK_PRUEFE(gespeichert->Fingerabdruck == l.Fingerabdruck);
  }
  return 0;
}
