#include "stelle/netz/drossel.h"

namespace trovik::netz {

Drossel::Drossel(Ausgabe aus, Uhr::duration abstand) : aus_(std::move(aus)), abstand_(abstand) {}

Drossel::~Drossel() {
  std::lock_guard l(mu_);
  for (const auto& [art, s] : stoesse_) Schliesse(art, s);
}

void Drossel::Melde(const std::string& art, std::string_view zeile) {
  if (!aus_) return;
  const auto jetzt = Uhr::now();
  std::lock_guard l(mu_);
  auto [it, neu] = stoesse_.try_emplace(art);
  Stoss& s = it->second;
  s.letzte = jetzt;
  if (neu) {
    s.ausgabe = jetzt;
    aus_(zeile);
    return;
  }
  if (jetzt - s.ausgabe < abstand_) {
    ++s.zurueck;
    return;
  }
  const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(jetzt - s.ausgabe).count();
  aus_(std::string(zeile) + " (dazu " + std::to_string(s.zurueck) + " gleiche in " + std::to_string(sekunden) +
       " s, nicht einzeln protokolliert)");
  s.ausgabe = jetzt;
  s.zurueck = 0;
}

void Drossel::Takt() {
  const auto jetzt = Uhr::now();
  std::lock_guard l(mu_);
  for (auto it = stoesse_.begin(); it != stoesse_.end();) {
    if (jetzt - it->second.letzte < abstand_) {
      ++it;
      continue;
    }
    Schliesse(it->first, it->second);
    it = stoesse_.erase(it);
  }
}

void Drossel::Schliesse(const std::string& art, const Stoss& s) {
  if (s.zurueck == 0 || !aus_) return;
  aus_(art + ": " + std::to_string(s.zurueck) + " weitere gleiche Fehler, nicht einzeln protokolliert; seither keiner mehr");
}

}  // namespace trovik::netz
