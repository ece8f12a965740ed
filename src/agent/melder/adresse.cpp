#include "agent/melder/adresse.h"

#include <algorithm>

#include "gemeinsam/kern/text.h"
#include "agent/melder/melder.h"

namespace trovik::melder {

namespace {

enum class Teil { Pfad, Host, Zone, Fragment };

bool istHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool istAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether byte c must be written as %XX in the given part.
bool mussMaskieren(unsigned char c, Teil teil) {
  if (istAlnum(c)) return false;
  if (teil == Teil::Host || teil == Teil::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=':
    case '?': case '@':
      if (teil == Teil::Pfad) return c == '?';
      if (teil == Teil::Fragment) return false;
      break;
    default:
      break;
  }
  if (teil == Teil::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Decodes the percent-escapes of s; false when an escape is malformed or a
// byte is not allowed in that part.
bool entmaskiere(std::string_view s, Teil teil, std::string* aus = nullptr) {
  std::string ergebnis;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !istHex(s[i + 1]) || !istHex(s[i + 2])) return false;
      const int wert = hexWert(s[i + 1]) * 16 + hexWert(s[i + 2]);
      const bool ist25 = s.substr(i, 3) == "%25";
      // In a host, escapes stand only for bytes outside ASCII (and %25 for
      // the percent sign of an IPv6 zone).
      if (teil == Teil::Host && hexWert(s[i + 1]) < 8 && !ist25) return false;
      if (teil == Teil::Zone && !ist25 && wert != ' ' &&
          mussMaskieren(static_cast<unsigned char>(wert), Teil::Host)) {
        return false;
      }
      ergebnis.push_back(static_cast<char>(wert));
      i += 2;
      continue;
    }
    if ((teil == Teil::Host || teil == Teil::Zone) && c < 0x80 && mussMaskieren(c, teil)) {
      return false;
    }
    ergebnis.push_back(static_cast<char>(c));
  }
  if (aus != nullptr) *aus = std::move(ergebnis);
  return true;
}

std::string maskiere(std::string_view s, Teil teil) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string aus;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (mussMaskieren(c, teil)) {
      aus.push_back('%');
      aus.push_back(kHex[c >> 4]);
      aus.push_back(kHex[c & 15]);
    } else {
      aus.push_back(ch);
    }
  }
  return aus;
}

// A path may stay as written when every byte is allowed there.
bool gueltigMaskiert(std::string_view s) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (mussMaskieren(static_cast<unsigned char>(ch), Teil::Pfad)) return false;
    }
  }
  return true;
}

bool gueltigerPort(std::string_view p) {
  if (p.empty()) return true;
  if (p.front() != ':') return false;
  return std::all_of(p.begin() + 1, p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Ergebnis<void> pruefeHost(std::string_view host) {
  const auto ungueltig = [&] { return Fehlschlag("ungültiger Host " + text::Zitiere(host)); };
  if (!host.empty() && host.front() == '[') {
    const std::size_t zu = host.rfind(']');
    if (zu == std::string_view::npos) return ungueltig();
    if (!gueltigerPort(host.substr(zu + 1))) return ungueltig();
    const std::size_t zone = host.substr(0, zu).find("%25");
    if (zone != std::string_view::npos) {
      if (!entmaskiere(host.substr(0, zone), Teil::Host) ||
          !entmaskiere(host.substr(zone, zu - zone), Teil::Zone) ||
          !entmaskiere(host.substr(zu), Teil::Host)) {
        return ungueltig();
      }
      return {};
    }
  } else if (const std::size_t i = host.rfind(':'); i != std::string_view::npos) {
    if (!gueltigerPort(host.substr(i))) return ungueltig();
  }
  if (!entmaskiere(host, Teil::Host)) return ungueltig();
  return {};
}

}  // namespace

Ergebnis<Adresse> Zerlege(std::string_view url) {
  const auto ungueltig = [&](std::string_view warum) {
    return Fehlschlag(std::string(warum) + " in " + text::Zitiere(url));
  };
  for (char ch : url) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return ungueltig("Steuerzeichen");
  }
  Adresse a;
  std::string_view rest = url;
  if (const std::size_t raute = rest.find('#'); raute != std::string_view::npos) {
    a.fragment = std::string(rest.substr(raute + 1));
    if (!entmaskiere(a.fragment, Teil::Fragment)) return ungueltig("ungültige Maskierung");
    rest = rest.substr(0, raute);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or "."; anything else
  // before the first ":" means there is no scheme.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return ungueltig("Schema fehlt");
      a.schema = text::Klein(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (const std::size_t frage = rest.find('?'); frage != std::string_view::npos) {
    a.abfrage = std::string(rest.substr(frage + 1));
    rest = rest.substr(0, frage);
  }

  if (rest.empty() || rest.front() != '/') {
    if (!a.schema.empty()) {
      a.undurchsichtig = true;
      return a;
    }
    const std::string_view erstes = rest.substr(0, rest.find('/'));
    if (erstes.find(':') != std::string_view::npos) return ungueltig("Doppelpunkt im Pfad");
  }

  if ((!a.schema.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view autoritaet = rest.substr(2);
    const std::size_t schraeg = autoritaet.find('/');
    rest = schraeg == std::string_view::npos ? std::string_view{} : autoritaet.substr(schraeg);
    autoritaet = autoritaet.substr(0, std::min(schraeg, autoritaet.size()));
    if (const std::size_t at = autoritaet.rfind('@'); at != std::string_view::npos) {
      a.benutzer = true;
      a.benutzerinfo = std::string(autoritaet.substr(0, at));
      autoritaet = autoritaet.substr(at + 1);
    }
    if (auto h = pruefeHost(autoritaet); !h) return ungueltig("ungültiger Host");
    a.host = std::string(autoritaet);
    std::string_view name = autoritaet;
    if (const std::size_t d = name.rfind(':');
        d != std::string_view::npos && gueltigerPort(name.substr(d))) {
      a.port = std::string(name.substr(d + 1));
      name = name.substr(0, d);
    }
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    a.hostname = std::string(name);
  }

  std::string roh;
  if (!entmaskiere(rest, Teil::Pfad, &roh)) return ungueltig("ungültige Maskierung");
  a.pfad = gueltigMaskiert(rest) ? std::string(rest) : maskiere(roh, Teil::Pfad);
  return a;
}

bool Entmaskiere(std::string_view s, std::string& aus) {
  return entmaskiere(s, Teil::Fragment, &aus);
}

Ergebnis<std::string> PruefeURL(std::string_view adresse, bool httpErlaubt) {
  std::string_view t = text::Trimme(adresse);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  auto a = Zerlege(t);
  if (!a || a->hostname.empty() || a->benutzer || !a->abfrage.empty() || !a->fragment.empty()) {
    return Fehlschlag("Adresse der Agentenstelle ungültig: " + text::Zitiere(adresse));
  }
  if (a->schema != "https" && !(a->schema == "http" && httpErlaubt)) {
    return Fehlschlag("Adresse der Agentenstelle muss mit https:// beginnen");
  }
  std::string basis = a->schema + "://" + a->host + a->pfad;
  while (basis.back() == '/') basis.pop_back();
  return basis;
}

}  // namespace trovik::melder
