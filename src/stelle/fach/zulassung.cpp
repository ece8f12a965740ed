#include "stelle/fach/zulassung.h"

#include <array>

namespace trovik::stelle {

namespace {
constexpr std::array<Zulassung, 4> kAlle = {Zulassung::Ungeprueft, Zulassung::Freigegeben, Zulassung::Geduldet,
                                            Zulassung::NichtFreigegeben};
}

std::string_view ZulassungText(Zulassung z) {
  switch (z) {
    case Zulassung::Ungeprueft: return "ungeprüft";
    case Zulassung::Freigegeben: return "freigegeben";
    case Zulassung::Geduldet: return "geduldet";
    case Zulassung::NichtFreigegeben: return "nicht freigegeben";
  }
  return "ungeprüft";
}

std::string_view ZulassungSchluessel(Zulassung z) {
  switch (z) {
    case Zulassung::Ungeprueft: return "ungeprueft";
    case Zulassung::Freigegeben: return "freigegeben";
    case Zulassung::Geduldet: return "geduldet";
    case Zulassung::NichtFreigegeben: return "nicht-freigegeben";
  }
  return "ungeprueft";
}

std::optional<Zulassung> ZulassungNach(std::string_view schluessel) {
  for (const Zulassung z : kAlle) {
    if (ZulassungSchluessel(z) == schluessel) return z;
  }
  return std::nullopt;
}

}  // namespace trovik::stelle
