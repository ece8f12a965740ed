// The parts of the installation that need no Windows: the service's
// command line and the taking back of pending deletions.
#include "dienst/installation.h"

#include <algorithm>

#include "kern/text.h"

namespace trovik::dienst {

std::string ZitiereArgument(std::string_view pfad) {
  if (pfad.empty()) return "\"\"";
  const bool inQuotes = pfad.find_first_of(" \t") != std::string_view::npos;
  if (!inQuotes && pfad.find('"') == std::string_view::npos) return std::string(pfad);
  std::string aus;
  aus.reserve(pfad.size() + 8);
  if (inQuotes) aus.push_back('"');
  std::size_t schraege = 0;  // backslashes right before the current character
  for (const char c : pfad) {
    if (c == '\\') {
      ++schraege;
    } else {
      if (c == '"') aus.append(schraege + 1, '\\');  // double them, then escape the quote
      schraege = 0;
    }
    aus.push_back(c);
  }
  if (inQuotes) {
    aus.append(schraege, '\\');  // backslashes before the closing quote
    aus.push_back('"');
  }
  return aus;
}

std::string Befehlszeile(std::string_view programmpfad) {
  return ZitiereArgument(programmpfad) + " run";
}

namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string schmal(std::u16string_view w) {
  std::string aus;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = text::kErsatz;
    }
    text::Schreibe(aus, c);
  }
  return aus;
}

// The form in which two names of one file compare: no NT or long-path
// prefix, backslashes, no trailing backslash, lower case.
std::string vergleichsform(std::string p) {
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  for (std::string_view vorn : {"\\??\\", "\\\\?\\"}) {
    if (p.starts_with(vorn)) {
      p.erase(0, vorn.size());
      break;
    }
  }
  while (p.size() > 1 && p.back() == '\\') p.pop_back();
  return text::Klein(p);
}

}  // namespace

Umbenennungen NimmLoeschungenZurueck(std::u16string_view wert, const std::vector<std::string>& pfade) {
  std::vector<std::string> gesucht;
  for (const std::string& p : pfade) gesucht.push_back(vergleichsform(p));

  Umbenennungen aus;
  std::size_t pos = 0;
  // One text from `pos` to its zero; false when no zero ends it.
  auto text = [&](std::size_t& von, std::u16string_view& t) {
    const std::size_t ende = wert.find(u'\0', von);
    if (ende == std::u16string_view::npos) return false;
    t = wert.substr(von, ende - von);
    von = ende + 1;
    return true;
  };
  while (pos < wert.size()) {
    std::size_t weiter = pos;
    std::u16string_view quelle, ziel;
    // An empty source is the zero that ends the list (or something that is
    // no pair): from there on everything stays as it is.
    if (!text(weiter, quelle) || quelle.empty() || !text(weiter, ziel)) break;
    const bool zuruecknehmen =
        ziel.empty() && std::find(gesucht.begin(), gesucht.end(), vergleichsform(schmal(quelle))) !=
                            gesucht.end();
    if (zuruecknehmen) {
      ++aus.zurueck;
    } else {
      aus.wert.append(wert.substr(pos, weiter - pos));
    }
    pos = weiter;
  }
  aus.wert.append(wert.substr(pos));
  return aus;
}

}  // namespace trovik::dienst
