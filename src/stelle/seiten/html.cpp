#include "stelle/seiten/html.h"

#include "gemeinsam/kern/text.h"
#include "stelle/fach/texte.h"

namespace trovik::seiten {

void HtmlAn(std::string& aus, std::string_view s) {
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      switch (c) {
        case '&': aus += "&amp;"; break;
        case '<': aus += "&lt;"; break;
        case '>': aus += "&gt;"; break;
        case '"': aus += "&quot;"; break;
        case '\'': aus += "&#39;"; break;
        case '\t':
        case '\n':
        case '\r': aus += static_cast<char>(c); break;
        default:
          if (c >= 0x20 && c != 0x7f) aus += static_cast<char>(c);
          break;
      }
      s.remove_prefix(1);
      continue;
    }
    const text::Zeichen z = text::Lies(s);
    // C1 controls and noncharacters have no place in a page either.
    if (z.wert >= 0x80 && z.wert < 0xA0) {
    } else if (!z.gueltig) {
      text::Schreibe(aus, text::kErsatz);
    } else {
      aus.append(s.substr(0, z.laenge));
    }
    s.remove_prefix(z.laenge);
  }
}

std::string Html(std::string_view s) {
  std::string aus;
  aus.reserve(s.size() + 8);
  HtmlAn(aus, s);
  return aus;
}

std::string UrlTeil(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string aus;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      aus += ch;
    } else {
      aus += '%';
      aus += kHex[c >> 4];
      aus += kHex[c & 15];
    }
  }
  return aus;
}

std::string Zahl(std::int64_t z) {
  const bool negativ = z < 0;
  std::string ziffern = std::to_string(z);
  if (negativ) ziffern.erase(0, 1);
  std::string aus;
  const std::size_t n = ziffern.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) aus += "\u202F";
    aus += ziffern[i];
  }
  return negativ ? "-" + aus : aus;
}

std::int64_t Schritt(std::int64_t hoechst) {
  for (std::int64_t basis = 1;; basis *= 10) {
    for (const std::int64_t f : {1, 2, 5}) {
      if (hoechst <= 5 * basis * f) return basis * f;
    }
  }
}

std::string Zeitpunkt(std::int64_t sekunden) { return stelle::Zeitpunkt(sekunden); }

std::string Tag(std::int64_t sekunden) { return stelle::Tag(sekunden); }

std::string TokenFeld(std::string_view csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + Html(csrf) + "\">";
}

namespace {

void Verweis(std::string& aus, const Navigation& nav, std::string_view pfad, std::string_view text) {
  aus += "<li><a href=\"";
  aus += pfad;
  aus += '"';
  if (nav.aktiv == pfad) aus += " aria-current=\"page\"";
  aus += '>';
  aus += text;
  aus += "</a></li>";
}

}  // namespace

std::string Seite(std::string_view titel, const Navigation& nav, std::string_view inhalt) {
  std::string aus;
  aus.reserve(inhalt.size() + 2048);
  aus += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  HtmlAn(aus, titel);
  aus += " – Agentenstelle</title>\n<link rel=\"stylesheet\" href=\"/seiten/stil.css\">\n</head>\n<body>\n";
  aus += "<a class=\"sprung\" href=\"#inhalt\">Zum Inhalt springen</a>\n";
  aus += "<header><p class=\"marke\">Agentenstelle</p>";
  if (!nav.benutzer.empty()) {
    aus += "<nav aria-label=\"Hauptnavigation\"><ul>";
    Verweis(aus, nav, "/", "Übersicht");
    Verweis(aus, nav, "/geraete", "Geräte");
    if (nav.verwalter) {
      Verweis(aus, nav, "/schluessel", "Schlüssel");
      Verweis(aus, nav, "/listen", "Listen");
      Verweis(aus, nav, "/auftraege", "Aufträge");
      Verweis(aus, nav, "/benutzer", "Benutzer");
      Verweis(aus, nav, "/api-klienten", "API-Klienten");
    }
    Verweis(aus, nav, "/protokoll", nav.verwalter ? "Protokoll" : "Anmeldungen von Geräten");
    Verweis(aus, nav, "/dokumente", "Dokumente");
    aus += "</ul></nav><form class=\"abmelden\" method=\"post\" action=\"/abmelden\">";
    aus += TokenFeld(nav.csrf);
    aus += "<span>Angemeldet als ";
    HtmlAn(aus, nav.benutzer);
    aus += nav.verwalter ? " (Verwalter)" : " (Leser)";
    aus += "</span> <button type=\"submit\">Abmelden</button></form>";
  }
  aus += "</header>\n<main id=\"inhalt\" tabindex=\"-1\">\n<h1>";
  HtmlAn(aus, titel);
  aus += "</h1>\n";
  aus += inhalt;
  aus += "\n</main>\n</body>\n</html>\n";
  return aus;
}

}  // namespace trovik::seiten
