#include "paket/aktionsdaten.h"

#include <charconv>

#include "dienst/installation.h"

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

}  // namespace trovik::paket
