#include "agent/paket/aktionsdaten.h"

#include <algorithm>
#include <charconv>

#include "agent/dienst/installation.h"

namespace trovik::paket {

std::string Packe(const std::vector<std::string>& felder) {
  std::string aus;
  for (const std::string& f : felder) {
    aus += std::to_string(f.size());
    aus += ':';
    aus += f;
  }
  return aus;
}

std::optional<std::vector<std::string>> Entpacke(std::string_view daten) {
  std::vector<std::string> felder;
  while (!daten.empty()) {
    const std::size_t doppelpunkt = daten.find(':');
    if (doppelpunkt == 0 || doppelpunkt == std::string_view::npos) return std::nullopt;
    std::size_t laenge = 0;
    const char* ende = daten.data() + doppelpunkt;
    const auto [p, fehler] = std::from_chars(daten.data(), ende, laenge);
    if (fehler != std::errc() || p != ende) return std::nullopt;
    daten.remove_prefix(doppelpunkt + 1);
    if (laenge > daten.size()) return std::nullopt;
    felder.emplace_back(daten.substr(0, laenge));
    daten.remove_prefix(laenge);
  }
  return felder;
}

std::string PackeAngaben(const Angaben& a) {
  return Packe({a.programm, a.url, a.schluesselDatei, a.schluessel, a.httpErlauben,
                a.vorherLeer ? "1" : ""});
}

std::optional<Angaben> EntpackeAngaben(std::string_view daten) {
  auto felder = Entpacke(daten);
  if (!felder || felder->size() != 6 || (*felder)[0].empty()) return std::nullopt;
  auto& f = *felder;
  if (!f[5].empty() && f[5] != "1") return std::nullopt;
  return Angaben{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]),
                 std::move(f[4]), f[5] == "1"};
}

std::string Installationsaufruf(const Angaben& a) {
  std::string aufruf = dienst::ZitiereArgument(a.programm) + " install";
  const auto option = [&aufruf](std::string_view name, const std::string& wert) {
    if (wert.empty()) return;
    aufruf += ' ';
    aufruf += dienst::ZitiereArgument(std::string(name) + "=" + wert);
  };
  option("--url", a.url);
  option("--schluessel-datei", a.schluesselDatei);
  option("--http-erlauben", a.httpErlauben);
  return aufruf;
}

std::string Entfernungsaufruf(std::string_view programm) {
  return dienst::ZitiereArgument(programm) + " uninstall";
}

namespace {

char16_t gross(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  return c;
}

std::u16string_view name(std::u16string_view eintrag) {
  const std::size_t gleich = eintrag.find(u'=', 1);
  return gleich == std::u16string_view::npos ? eintrag : eintrag.substr(0, gleich);
}

}  // namespace

int VergleicheOhneFall(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = gross(a[i]), y = gross(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string Umgebungsblock(std::u16string_view alt, std::u16string_view ohne,
                              std::u16string_view zusatz, VergleicheNamen vergleiche) {
  std::vector<std::u16string_view> eintraege;
  while (!alt.empty() && alt.front() != u'\0') {
    const std::size_t ende = alt.find(u'\0');
    const std::u16string_view eintrag = alt.substr(0, ende);
    if (vergleiche(name(eintrag), ohne) != 0) eintraege.push_back(eintrag);
    if (ende == std::u16string_view::npos) break;
    alt.remove_prefix(ende + 1);
  }
  if (!zusatz.empty()) eintraege.push_back(zusatz);
  std::stable_sort(eintraege.begin(), eintraege.end(),
                   [vergleiche](std::u16string_view a, std::u16string_view b) {
                     return vergleiche(name(a), name(b)) < 0;
                   });
  std::size_t groesse = 2;
  for (const std::u16string_view e : eintraege) groesse += e.size() + 1;
  std::u16string block;
  block.reserve(groesse);
  for (const std::u16string_view e : eintraege) {
    block.append(e);
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  if (block.size() == 1) block.push_back(u'\0');
  return block;
}

}  // namespace trovik::paket
