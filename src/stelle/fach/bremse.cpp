#include "stelle/fach/bremse.h"

#include <algorithm>

namespace trovik::stelle {

namespace {

std::string Benutzerschluessel(std::string_view benutzer) { return "b:" + std::string(benutzer); }
std::string Adressschluessel(std::string_view adresse) { return "a:" + std::string(adresse); }
// A user name holds no control characters, so '\n' cannot be forged into it.
std::string Paarschluessel(std::string_view benutzer, std::string_view adresse) {
  return "k:" + std::string(benutzer) + "\n" + std::string(adresse);
}

}  // namespace

Zeit Bremse::Sperrzeit(std::int64_t fehlversuche, Zeit hoechstens) {
  if (fehlversuche < 3) return 0;
  const std::int64_t stufe = std::min<std::int64_t>(fehlversuche - 3, 20);
  return std::min<Zeit>(Zeit{1} << stufe, hoechstens);
}

void Bremse::Raeume(Zeit jetzt) {
  std::erase_if(eintraege_, [&](const auto& e) {
    return jetzt - e.second.zuletzt > (e.second.bekannt ? 30 * 86400 : 86400);
  });
  // Still full: an address sweeping through names. Dropping the oldest
  // lets it guess a little faster again, but the table stays bounded.
  while (eintraege_.size() >= hoechstens_) {
    auto aeltester = std::min_element(eintraege_.begin(), eintraege_.end(), [](const auto& a, const auto& b) {
      return a.second.zuletzt < b.second.zuletzt;
    });
    eintraege_.erase(aeltester);
  }
}

Bremse::Eintrag& Bremse::Hole(const std::string& schluessel, Zeit jetzt) {
  auto it = eintraege_.find(schluessel);
  if (it == eintraege_.end()) {
    if (eintraege_.size() >= hoechstens_) Raeume(jetzt);
    it = eintraege_.emplace(schluessel, Eintrag{}).first;
  }
  return it->second;
}

Zeit Bremse::Warten(std::string_view benutzer, std::string_view adresse, Zeit jetzt) {
  std::lock_guard lock(mu_);
  Zeit warten = 0;
  auto frei = [&](const std::string& s) {
    auto it = eintraege_.find(s);
    if (it != eintraege_.end()) warten = std::max(warten, it->second.frei - jetzt);
    return it;
  };
  auto paar = frei(Paarschluessel(benutzer, adresse));
  if (paar == eintraege_.end() || !paar->second.bekannt) {
    frei(Adressschluessel(adresse));
    frei(Benutzerschluessel(benutzer));
  }
  return std::max<Zeit>(warten, 0);
}

void Bremse::Zaehle(const std::string& schluessel, Zeit jetzt, Zeit hoechstens) {
  Eintrag& e = Hole(schluessel, jetzt);
  ++e.fehlversuche;
  e.zuletzt = jetzt;
  e.frei = jetzt + Sperrzeit(e.fehlversuche, hoechstens);
}

void Bremse::Fehlschlag(std::string_view benutzer, std::string_view adresse, Zeit jetzt) {
  std::lock_guard lock(mu_);
  Zaehle(Benutzerschluessel(benutzer), jetzt, kBenutzerHoechstens);
  Zaehle(Adressschluessel(adresse), jetzt, kAdresseHoechstens);
  // Only a known pair keeps a count of its own: an unknown one waits for
  // the name and the address anyway, and would only fill the table.
  const std::string paar = Paarschluessel(benutzer, adresse);
  if (auto it = eintraege_.find(paar); it != eintraege_.end() && it->second.bekannt) {
    Zaehle(paar, jetzt, kBenutzerHoechstens);
  }
}

void Bremse::Erfolg(std::string_view benutzer, std::string_view adresse, Zeit jetzt) {
  std::lock_guard lock(mu_);
  Eintrag& e = Hole(Paarschluessel(benutzer, adresse), jetzt);
  e = Eintrag{.fehlversuche = 0, .zuletzt = jetzt, .frei = 0, .bekannt = true};
}

}  // namespace trovik::stelle
