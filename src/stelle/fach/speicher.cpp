#include "stelle/fach/speicher.h"

#include <limits>

namespace trovik::stelle {

Ergebnis<std::vector<Protokolleintrag>> Speicher::ProtokollBereich(std::int64_t seit, std::int64_t vor,
                                                                   std::int64_t hoechstens) {
  auto alle = Protokoll(std::numeric_limits<std::int64_t>::max());
  if (!alle) return Fehlschlag(alle.error());
  std::vector<Protokolleintrag> aus;
  for (Protokolleintrag& e : *alle) {
    if (static_cast<std::int64_t>(aus.size()) >= hoechstens) break;
    if (e.Nummer < seit || (vor > 0 && e.Nummer >= vor)) continue;
    aus.push_back(std::move(e));
  }
  return aus;
}

}  // namespace trovik::stelle
