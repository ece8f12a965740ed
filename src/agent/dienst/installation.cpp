// The parts of the installation that need no Windows: the service's
// command line and the taking back of pending deletions.
#include "agent/dienst/installation.h"

#include <algorithm>
#include <optional>

#include "gemeinsam/kern/text.h"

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

// Our own paths in the form in which they are compared: backslashes, no
// trailing backslash, lower case.
std::string vergleichsform(std::string p) {
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  while (p.size() > 1 && p.back() == '\\') p.pop_back();
  return text::Klein(p);
}

// A source of the list in the form of vergleichsform, or nothing when it is
// not in a form we know. Known: "\??\" (what MoveFileExW writes), the same
// behind "*" and digits (what current Windows writes, undocumented), the
// long-path prefix "\\?\" and a plain path; then a drive letter, a colon
// and a backslash. A name "." or ".." inside could lead out of the folder
// it seems to lie in: not recognised either.
std::optional<std::string> quellform(std::u16string_view q) {
  if (!q.empty() && q.front() == u'*') {
    std::size_t i = 1;
    while (i < q.size() && q[i] >= u'0' && q[i] <= u'9') ++i;
    if (i == 1 || !q.substr(i).starts_with(u"\\??\\")) return std::nullopt;
    q.remove_prefix(i + 4);
  } else if (q.starts_with(u"\\??\\") || q.starts_with(u"\\\\?\\")) {
    q.remove_prefix(4);
  }
  const bool buchstabe = q.size() >= 3 && ((q[0] >= u'A' && q[0] <= u'Z') || (q[0] >= u'a' && q[0] <= u'z'));
  const bool laufwerk = buchstabe && q[1] == u':' && q[2] == u'\\';
  if (!laufwerk) return std::nullopt;
  std::string p = vergleichsform(schmal(q));
  for (std::size_t anfang = 0; anfang <= p.size();) {
    std::size_t ende = p.find('\\', anfang);
    if (ende == std::string::npos) ende = p.size();
    const std::string_view name(p.data() + anfang, ende - anfang);
    if (name == "." || name == "..") return std::nullopt;
    anfang = ende + 1;
  }
  return p;
}

// The folder itself or anything below it (both in vergleichsform).
bool liegtIn(const std::string& pfad, const std::string& ordner) {
  return pfad == ordner || (pfad.size() > ordner.size() && pfad.starts_with(ordner) &&
                            (pfad[ordner.size()] == '\\' || ordner.back() == '\\'));
}

}  // namespace

Umbenennungen NimmLoeschungenZurueck(std::u16string_view wert, const std::vector<std::string>& pfade,
                                     const std::vector<std::string>& ordner) {
  std::vector<std::string> gesucht, baeume;
  for (const std::string& p : pfade) gesucht.push_back(vergleichsform(p));
  for (const std::string& o : ordner) baeume.push_back(vergleichsform(o));
  const auto unser = [&](std::u16string_view quelle) {
    const auto p = quellform(quelle);
    if (!p) return false;
    if (std::find(gesucht.begin(), gesucht.end(), *p) != gesucht.end()) return true;
    return std::any_of(baeume.begin(), baeume.end(),
                       [&](const std::string& o) { return liegtIn(*p, o); });
  };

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
    const bool zuruecknehmen = ziel.empty() && unser(quelle);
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
