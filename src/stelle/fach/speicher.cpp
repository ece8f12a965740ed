#include "stelle/fach/speicher.h"

#include <algorithm>
#include <limits>

namespace trovik::stelle {

Ergebnis<std::vector<Protokolleintrag>> Speicher::ProtokollBereich(std::int64_t seit, std::int64_t vor,
                                                                   std::int64_t hoechstens) {
  constexpr std::int64_t kGrenze = std::numeric_limits<std::int64_t>::max() / 4;
  hoechstens = std::clamp<std::int64_t>(hoechstens, 0, kGrenze);
  // Numbers ascend (with gaps at most), so at most newest - vor + 1 entries
  // lie at or above `vor`: reading that many more than asked reaches the
  // page, and a page near the newest end costs no more than itself.
  std::int64_t lesen = hoechstens;
  if (vor > 0) {
    auto neuester = Protokoll(1);
    if (!neuester) return Fehlschlag(neuester.error());
    if (neuester->empty()) return std::vector<Protokolleintrag>{};
    lesen += std::clamp<std::int64_t>(neuester->front().Nummer - vor + 1, 0, kGrenze);
  }
  auto alle = Protokoll(lesen);
  if (!alle) return Fehlschlag(alle.error());
  std::vector<Protokolleintrag> aus;
  for (Protokolleintrag& e : *alle) {
    if (static_cast<std::int64_t>(aus.size()) >= hoechstens || e.Nummer < seit) break;
    if (vor > 0 && e.Nummer >= vor) continue;
    aus.push_back(std::move(e));
  }
  return aus;
}

}  // namespace trovik::stelle
