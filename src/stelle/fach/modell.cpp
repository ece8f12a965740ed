#include "stelle/fach/modell.h"

#include <algorithm>

namespace trovik::stelle {

bool Auftrag::Umfasst(const std::string& gruppe) const {
  return Gruppen.empty() || std::ranges::find(Gruppen, gruppe) != Gruppen.end();
}

}  // namespace trovik::stelle
