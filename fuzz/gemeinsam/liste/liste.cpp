// Reading liste.json and the list answer of the agent office.
//
// Input: a document. A list that reads is written again (the compact form
// of liste.json) and must read back to the same record, and writing that
// gives the same bytes. The matcher built from it must find every plain
// domain entry (except addresses and one-label entries) under the last
// service that lists it, and every program entry without a folder part
// under the last service that lists it.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "hilfe/pruefe.h"
#include "hilfe/vergleich.h"
#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"

using namespace trovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const fuzz::Genau eingabe({daten, n});
  auto l = liste::Dekodiere(eingabe.Text());
  if (!l) {
    TROVIK_PRUEFE(!l.error().Text().empty());
    return 0;
  }
  const std::string geschrieben = liste::Kodiere(*l);
  TROVIK_PRUEFE(text::Saeubere(geschrieben) == geschrieben, geschrieben);
  TROVIK_PRUEFE(geschrieben.find('\n') == std::string::npos, geschrieben);
  auto wieder = liste::Dekodiere(geschrieben);
  TROVIK_PRUEFE(wieder.has_value(), geschrieben);
  TROVIK_PRUEFE(*wieder == *l, geschrieben);
  TROVIK_PRUEFE(liste::Kodiere(*wieder) == geschrieben, geschrieben);

  auto liste = std::make_shared<const liste::Liste>(std::move(*l));
  const auto abgleich = liste::Abgleich::Neu(liste);
  if (!liste->Dienste) return 0;
  // The last service that lists each normalised entry.
  std::map<std::string, const liste::Dienst*> domains, programme;
  for (const liste::Dienst& d : *liste->Dienste) {
    if (d.Domains) {
      for (const std::string& e : *d.Domains) domains[fuzz::Normal(e)] = &d;
    }
    if (d.Programme) {
      for (const std::string& p : *d.Programme) programme[text::Klein(text::Trimme(p))] = &d;
    }
  }
  for (const liste::Dienst& d : *liste->Dienste) {
    if (d.Domains) {
      for (const std::string& e : *d.Domains) {
        const std::string normal = fuzz::Normal(e);
        if (normal.empty() || normal.find('*') != std::string::npos ||
            normal.find('.') == std::string::npos || fuzz::IstAdresse(normal)) {
          continue;
        }
        TROVIK_PRUEFE(abgleich->Host(e) == domains.at(normal), e);
      }
    }
    if (d.Programme) {
      const std::set<std::string> namen = abgleich->Programmnamen();
      for (const std::string& p : *d.Programme) {
        const std::string schluessel = text::Klein(text::Trimme(p));
        if (schluessel.empty() || schluessel.find_first_of("/\\") != std::string::npos) continue;
        TROVIK_PRUEFE(abgleich->Programm(p) == programme.at(schluessel), p);
        TROVIK_PRUEFE(namen.contains(schluessel), p);
      }
    }
  }
  return 0;
}
