#include "stelle/fach/abschluss.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::stelle {

namespace {

bool Ziffern(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The job touches a week when they overlap at all.
bool ImAuftrag(std::int64_t beginn, const AbschlussLage& l) {
  const std::int64_t ende = beginn + kWocheSekunden;
  if (ende <= l.AuftragBeginn) return false;
  if (l.AuftragEnde && beginn >= *l.AuftragEnde) return false;
  return true;
}

}  // namespace

std::optional<std::int64_t> WochenBeginn(std::string_view woche) {
  const auto strich = woche.find("-W");
  if (strich == std::string_view::npos || strich == 0 || strich > 4) return std::nullopt;
  const std::string_view jahrText = woche.substr(0, strich);
  const std::string_view nummerText = woche.substr(strich + 2);
  if (!Ziffern(jahrText) || nummerText.size() != 2 || !Ziffern(nummerText)) return std::nullopt;
  int jahr = 0;
  int nummer = 0;
  std::from_chars(jahrText.data(), jahrText.data() + jahrText.size(), jahr);
  std::from_chars(nummerText.data(), nummerText.data() + nummerText.size(), nummer);
  if (nummer < 1 || nummer > 53) return std::nullopt;
  using namespace std::chrono;
  // Week 1 is the week with the year's 4 January in it.
  const sys_days vierter{year(jahr) / January / 4};
  const sys_days montag = vierter - days(weekday(vierter).iso_encoding() - 1);
  const std::int64_t beginn =
      static_cast<std::int64_t>(montag.time_since_epoch().count()) * 86400 + (nummer - 1) * kWocheSekunden;
  if (WocheVon(beginn) != woche) return std::nullopt;  // W53 of a year without one; "02027"
  return beginn;
}

std::string WocheVon(std::int64_t zeit) {
  return zaehler::Woche(zaehler::Zeitpunkt(std::chrono::seconds(zeit)));
}

std::string NaechsteWoche(std::string_view woche) {
  return WocheVon(*WochenBeginn(woche) + kWocheSekunden);
}

Abschluss WocheAbgeschlossen(std::string_view woche, const AbschlussLage& l) {
  const auto beginn = WochenBeginn(woche);
  if (!beginn || !ImAuftrag(*beginn, l) || *beginn > l.Jetzt) return Abschluss::Offen;
  if (l.Jetzt >= *beginn + kWocheSekunden + l.Verzoegerung) return Abschluss::Frist;
  if (l.AuftragEnde && l.Jetzt >= *l.AuftragEnde) return Abschluss::AuftragEnde;
  if (l.Befohlen.contains(std::string(woche))) return Abschluss::Befehl;
  return Abschluss::Offen;
}

std::vector<std::string> Freigebbar(const AbschlussLage& l, const std::set<std::string>& freigegeben) {
  std::vector<std::string> aus;
  std::int64_t ende = l.Jetzt;
  if (l.AuftragEnde && *l.AuftragEnde < ende) ende = *l.AuftragEnde;
  if (ende < l.AuftragBeginn) return aus;
  for (std::string w = WocheVon(l.AuftragBeginn);; w = NaechsteWoche(w)) {
    const std::int64_t beginn = *WochenBeginn(w);
    if (beginn > ende || (l.AuftragEnde && beginn >= *l.AuftragEnde)) break;
    if (!freigegeben.contains(w) && WocheAbgeschlossen(w, l) != Abschluss::Offen) aus.push_back(w);
  }
  return aus;
}

Ergebnis<std::string> BefehlsWoche(const std::optional<std::string>& angegeben, const AbschlussLage& l,
                                   const std::set<std::string>& freigegeben) {
  const std::string w = angegeben ? *angegeben : WocheVon(l.Jetzt);
  const auto beginn = WochenBeginn(w);
  if (!beginn) return Fehlschlag("keine Kalenderwoche (erwartet wie 2027-W01): " + w);
  if (*beginn > l.Jetzt) return Fehlschlag("die Woche " + w + " hat noch nicht begonnen");
  if (!ImAuftrag(*beginn, l)) return Fehlschlag("die Woche " + w + " gehört nicht zum Auftrag");
  if (freigegeben.contains(w)) return Fehlschlag("die Woche " + w + " ist schon freigegeben");
  return w;
}

std::optional<std::vector<std::string>> QuartalsWochen(std::string_view quartal) {
  const auto strich = quartal.find("-Q");
  if (strich == std::string_view::npos || quartal.size() != strich + 3) return std::nullopt;
  const char q = quartal[strich + 2];
  if (q < '1' || q > '4') return std::nullopt;
  const std::string jahr(quartal.substr(0, strich));
  const int erste = (q - '1') * 13 + 1;
  std::vector<std::string> aus;
  for (int n = erste; n < erste + 13 || (q == '4' && n == 53); ++n) {
    const std::string w = jahr + (n < 10 ? "-W0" : "-W") + std::to_string(n);
    if (!WochenBeginn(w)) {
      if (n == 53) break;  // a year of 52 weeks
      return std::nullopt;
    }
    aus.push_back(w);
  }
  return aus;
}

bool ZeitraumAbgeschlossen(const std::vector<std::string>& wochen, const std::set<std::string>& freigegeben) {
  return !wochen.empty() &&
         std::ranges::all_of(wochen, [&](const std::string& w) { return freigegeben.contains(w); });
}

}  // namespace trovik::stelle
