#include "stelle/seiten/formular.h"

#include <algorithm>
#include <optional>

#include "gemeinsam/kern/text.h"

namespace trovik::seiten {

void Felder::Setze(std::string name, std::string wert) {
  felder_.emplace_back(std::move(name), std::move(wert));
}

std::string Felder::Wert(std::string_view name) const {
  for (const auto& [n, w] : felder_) {
    if (n == name) return w;
  }
  return {};
}

bool Felder::Hat(std::string_view name) const {
  return std::any_of(felder_.begin(), felder_.end(), [&](const auto& f) { return f.first == name; });
}

std::vector<std::string> Felder::Alle(std::string_view name) const {
  std::vector<std::string> aus;
  for (const auto& [n, w] : felder_) {
    if (n == name) aus.push_back(w);
  }
  return aus;
}

namespace {

int Hexwert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Entschluessele(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      aus += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int h = Hexwert(s[i + 1]);
      const int l = Hexwert(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      aus += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      aus += s[i];
    }
  }
  return aus;
}

}  // namespace

Ergebnis<Felder> LiesFormular(std::string_view text) {
  Felder f;
  std::size_t anzahl = 0;
  while (!text.empty()) {
    const std::size_t ende = std::min(text.find('&'), text.size());
    const std::string_view paar = text.substr(0, ende);
    text.remove_prefix(std::min(ende + 1, text.size()));
    if (paar.empty()) continue;
    if (++anzahl > kHoechstFelder) return Fehlschlag("zu viele Formularfelder");
    const std::size_t gleich = paar.find('=');
    auto name = Entschluessele(paar.substr(0, gleich));
    auto wert = Entschluessele(gleich == std::string_view::npos ? std::string_view{} : paar.substr(gleich + 1));
    if (!name || !wert) return Fehlschlag("Formular mit ungültiger Prozent-Kodierung");
    f.Setze(std::move(*name), std::move(*wert));
  }
  return f;
}

namespace {

std::string Klein(std::string_view s) {
  std::string aus(s);
  for (char& c : aus) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aus;
}

std::string_view OhneRand(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters of a header value after its first ";": name=token or
// name="quoted \"string\"". Names in lower case.
std::optional<std::vector<std::pair<std::string, std::string>>> Parameter(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> aus;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ';')) ++i;
    if (i >= s.size()) break;
    const std::size_t gleich = s.find('=', i);
    if (gleich == std::string_view::npos) return std::nullopt;
    std::string name = Klein(OhneRand(s.substr(i, gleich - i)));
    if (name.empty()) return std::nullopt;
    i = gleich + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string wert;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool zu = false;
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          wert += s[i + 1];
          i += 2;
        } else if (s[i] == '"') {
          zu = true;
          ++i;
          break;
        } else {
          wert += s[i++];
        }
      }
      if (!zu) return std::nullopt;
    } else {
      const std::size_t ende = std::min(s.find(';', i), s.size());
      wert = std::string(OhneRand(s.substr(i, ende - i)));
      i = ende;
    }
    aus.emplace_back(std::move(name), std::move(wert));
  }
  return aus;
}

}  // namespace

Ergebnis<std::string> Grenze(std::string_view inhaltstyp) {
  const std::size_t semi = inhaltstyp.find(';');
  if (Klein(OhneRand(inhaltstyp.substr(0, semi))) != "multipart/form-data" ||
      semi == std::string_view::npos) {
    return Fehlschlag("Formular ist nicht multipart/form-data");
  }
  auto p = Parameter(inhaltstyp.substr(semi + 1));
  if (!p) return Fehlschlag("Content-Type mit ungültigen Parametern");
  for (const auto& [n, w] : *p) {
    if (n != "boundary") continue;
    if (w.empty() || w.size() > 70) return Fehlschlag("ungültige multipart-Grenze");
    for (const char c : w) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
        return Fehlschlag("ungültige multipart-Grenze");
      }
    }
    return w;
  }
  return Fehlschlag("multipart-Grenze fehlt");
}

Ergebnis<std::vector<Teil>> LiesMultipart(std::string_view koerper, std::string_view grenze,
                                          const MultipartGrenzen& g) {
  const std::string anfang = "--" + std::string(grenze);
  const std::string trenner = "\r\n" + anfang;
  if (!koerper.starts_with(anfang)) return Fehlschlag("multipart-Körper beginnt nicht mit der Grenze");
  std::size_t pos = anfang.size();
  std::vector<Teil> teile;
  for (;;) {
    // After a delimiter: "--" closes, CRLF opens the next part.
    if (koerper.substr(pos).starts_with("--")) {
      const std::string_view rest = koerper.substr(pos + 2);
      if (!rest.empty() && rest != "\r\n") return Fehlschlag("Daten nach dem Ende des multipart-Körpers");
      break;
    }
    if (!koerper.substr(pos).starts_with("\r\n")) return Fehlschlag("multipart-Grenze ohne Zeilenende");
    pos += 2;
    if (teile.size() >= g.Teile) return Fehlschlag("zu viele Teile im Formular");

    const std::size_t kopfEnde = koerper.find("\r\n\r\n", pos);
    if (kopfEnde == std::string_view::npos || kopfEnde - pos > g.KopfBytes) {
      return Fehlschlag("Kopf eines Formularteils fehlt oder ist zu lang");
    }
    Teil t;
    bool formdata = false;
    {
      std::string_view kopf = koerper.substr(pos, kopfEnde - pos);
      pos = kopfEnde + 4;
      while (!kopf.empty()) {
        const std::size_t zeilenEnde = std::min(kopf.find("\r\n"), kopf.size());
        const std::string_view zeile = kopf.substr(0, zeilenEnde);
        kopf.remove_prefix(std::min(zeilenEnde + 2, kopf.size()));
        const std::size_t doppel = zeile.find(':');
        if (doppel == std::string_view::npos || doppel == 0) return Fehlschlag("ungültige Kopfzeile in einem Formularteil");
        const std::string name = Klein(zeile.substr(0, doppel));
        const std::string_view wert = OhneRand(zeile.substr(doppel + 1));
        if (name == "content-disposition") {
          const std::size_t semi = wert.find(';');
          if (Klein(OhneRand(wert.substr(0, semi))) != "form-data") return Fehlschlag("Formularteil ohne form-data");
          auto p = Parameter(semi == std::string_view::npos ? std::string_view{} : wert.substr(semi + 1));
          if (!p) return Fehlschlag("ungültige Content-Disposition");
          for (auto& [n, w] : *p) {
            if (n == "name") {
              t.Name = std::move(w);
              formdata = true;
            } else if (n == "filename") {
              t.Dateiname = std::move(w);
            }
          }
        } else if (name == "content-type") {
          t.Inhaltstyp = std::string(wert);
        }
      }
    }
    if (!formdata || t.Name.empty()) return Fehlschlag("Formularteil ohne Namen");

    const std::size_t ende = koerper.find(trenner, pos);
    if (ende == std::string_view::npos) return Fehlschlag("multipart-Körper ohne schließende Grenze");
    if (ende - pos > g.InhaltBytes) return Fehlschlag("Formularteil zu groß");
    t.Inhalt = std::string(koerper.substr(pos, ende - pos));
    teile.push_back(std::move(t));
    pos = ende + trenner.size();
  }
  return teile;
}

}  // namespace trovik::seiten
