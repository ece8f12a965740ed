// What the agent office takes in from outside: a report an agent sends and
// a list an administrator loads.
//
// Input: a document, checked as both. A refusal is ErrUngueltig with a
// reason. An accepted report, written again, is accepted again as the same
// record; its contribution differs from itself in nothing, and the change
// from nothing to it is undone exactly by the change back. An accepted
// list, written again, is accepted again as the same list with the same
// fingerprint.
#include <cstdint>
#include <string>

#include "hilfe/pruefe.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/pruefung.h"
#include "stelle/fach/stelle.h"
#include "gemeinsam/zaehler/zaehler.h"

using namespace trovik;

namespace {

void Meldung(std::string_view eingabe) {
  auto m = stelle::PruefeMeldung(eingabe);
  if (!m) {
    TROVIK_PRUEFE(m.error().Ist(stelle::ErrUngueltig));
    TROVIK_PRUEFE(!m.error().Text().empty());
    return;
  }
  // An empty browser map is left out when written.
  if (m->Browser && m->Browser->empty()) m->Browser.reset();
  const std::string geschrieben = zaehler::Kodiere(*m);
  auto wieder = stelle::PruefeMeldung(geschrieben);
  TROVIK_PRUEFE(wieder.has_value(), geschrieben);
  TROVIK_PRUEFE(*wieder == *m, geschrieben);
  TROVIK_PRUEFE(zaehler::Kodiere(*wieder) == geschrieben, geschrieben);
}

void Liste(std::string_view eingabe) {
  auto l = stelle::PruefeListe(eingabe);
  if (!l) {
    TROVIK_PRUEFE(l.error().Ist(stelle::ErrUngueltig));
    TROVIK_PRUEFE(!l.error().Text().empty());
    return;
  }
  TROVIK_PRUEFE(l->Fingerabdruck == stelle::Fingerabdruck(*l));
  TROVIK_PRUEFE(l->Dienste && !l->Dienste->empty());
  const std::string geschrieben = liste::Kodiere(*l);
  auto wieder = stelle::PruefeListe(geschrieben);
  TROVIK_PRUEFE(wieder.has_value(), geschrieben);
  TROVIK_PRUEFE(*wieder == *l, geschrieben);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const fuzz::Genau eingabe({daten, n});
  Meldung(eingabe.Text());
  Liste(eingabe.Text());
  return 0;
}
