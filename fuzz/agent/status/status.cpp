// Reading status.json (as the status command reads it).
//
// A status that reads is written again in the file form and reads back to
// the same record (an empty "browser" map is left out, so it reads back as
// absent); writing that gives the same bytes, valid UTF-8 without a line
// break at the end.
#include <cstdint>
#include <string>

#include "agent/lauf/status.h"
#include "hilfe/pruefe.h"
#include "gemeinsam/kern/text.h"

using namespace trovik;

namespace {

bool Gleich(const agent::Status& a, const agent::Status& b) {
  const bool ohneBrowserA = !a.Browser || a.Browser->empty();
  const bool ohneBrowserB = !b.Browser || b.Browser->empty();
  return a.Zeit == b.Zeit && a.Version == b.Version && a.Angemeldet == b.Angemeldet &&
         a.AuftragAktiv == b.AuftragAktiv && a.DNSErfassung == b.DNSErfassung &&
         a.ErfassungArt == b.ErfassungArt && a.Gelesen == b.Gelesen && a.DiensteGenutzt == b.DiensteGenutzt &&
         a.Installiert == b.Installiert && a.LetzteMeldung == b.LetzteMeldung &&
         a.LetzterFehler == b.LetzterFehler && a.ErfassungFehl == b.ErfassungFehl &&
         ohneBrowserA == ohneBrowserB && (ohneBrowserA || *a.Browser == *b.Browser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const fuzz::Genau eingabe({daten, n});
  auto s = agent::DekodiereStatus(eingabe.Text());
  if (!s) return 0;
  const std::string geschrieben = agent::Kodiere(*s);
  TROVIK_PRUEFE(text::Saeubere(geschrieben) == geschrieben, geschrieben);
  TROVIK_PRUEFE(geschrieben.starts_with("{\n") && geschrieben.ends_with("\n}"), geschrieben);
  auto wieder = agent::DekodiereStatus(geschrieben);
  TROVIK_PRUEFE(wieder.has_value(), geschrieben);
  TROVIK_PRUEFE(Gleich(*wieder, *s), geschrieben);
  TROVIK_PRUEFE(agent::Kodiere(*wieder) == geschrieben, geschrieben);
  return 0;
}
