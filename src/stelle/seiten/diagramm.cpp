#include "stelle/seiten/diagramm.h"

#include <algorithm>
#include <cstdio>

#include "stelle/seiten/html.h"

namespace trovik::seiten {

std::int64_t Schritt(std::int64_t hoechst) {
  for (std::int64_t basis = 1;; basis *= 10) {
    for (const std::int64_t f : {1, 2, 5}) {
      if (hoechst <= 5 * basis * f) return basis * f;
    }
  }
}

namespace {

constexpr int kBreite = 640;
constexpr int kLinks = 170;      // label column
constexpr int kRechts = 90;      // room for the value text
constexpr int kZeile = 26;
constexpr int kOben = 10;
constexpr int kAchse = 34;       // axis and its labels below the rows

std::string Z(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

std::string Kurz(const std::string& s) {
  // Long names are cut for the picture; the table beside it has them whole.
  std::size_t n = 0, i = 0;
  while (i < s.size() && n < 24) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  return i >= s.size() ? s : s.substr(0, std::min(i, s.size())) + "…";
}

}  // namespace

std::string Svg(const Diagramm& d, const std::string& id) {
  std::int64_t hoechst = 0;
  for (const Balken& b : d.Balken) {
    if (b.Wert) hoechst = std::max(hoechst, *b.Wert);
  }
  const std::int64_t schritt = Schritt(hoechst);
  const std::int64_t ende = std::max<std::int64_t>(((hoechst + schritt - 1) / schritt) * schritt, schritt);
  const int flaeche = kBreite - kLinks - kRechts;
  const int hoehe = kOben + static_cast<int>(d.Balken.size()) * kZeile + kAchse;
  const auto x = [&](std::int64_t v) {
    return kLinks + static_cast<double>(v) * flaeche / static_cast<double>(ende);
  };

  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"diagramm\" role=\"img\" viewBox=\"0 0 " +
       std::to_string(kBreite) + " " + std::to_string(hoehe) + "\" aria-labelledby=\"" + Html(id) +
       "-titel " + Html(id) + "-text\">";
  s += "<title id=\"" + Html(id) + "-titel\">" + Html(d.Titel) + "</title>";
  s += "<desc id=\"" + Html(id) + "-text\">" + Html(d.Beschreibung) + "</desc>";

  const int unten = kOben + static_cast<int>(d.Balken.size()) * kZeile;
  // Grid and ticks.
  for (std::int64_t v = 0; v <= ende; v += schritt) {
    const std::string xs = Z(x(v));
    s += "<line class=\"gitter\" x1=\"" + xs + "\" y1=\"" + std::to_string(kOben) + "\" x2=\"" + xs +
         "\" y2=\"" + std::to_string(unten + 4) + "\"/>";
    s += "<text class=\"skala\" x=\"" + xs + "\" y=\"" + std::to_string(unten + 17) +
         "\" text-anchor=\"middle\">" + Zahl(v) + "</text>";
  }
  s += "<line class=\"achse\" x1=\"" + std::to_string(kLinks) + "\" y1=\"" + std::to_string(unten) +
       "\" x2=\"" + std::to_string(kLinks + flaeche) + "\" y2=\"" + std::to_string(unten) + "\"/>";
  s += "<line class=\"achse\" x1=\"" + std::to_string(kLinks) + "\" y1=\"" + std::to_string(kOben) +
       "\" x2=\"" + std::to_string(kLinks) + "\" y2=\"" + std::to_string(unten) + "\"/>";
  s += "<text class=\"achsentitel\" x=\"" + std::to_string(kLinks + flaeche / 2) + "\" y=\"" +
       std::to_string(unten + 31) + "\" text-anchor=\"middle\">" + Html(d.Achse) + "</text>";

  for (std::size_t i = 0; i < d.Balken.size(); ++i) {
    const Balken& b = d.Balken[i];
    const int y = kOben + static_cast<int>(i) * kZeile;
    const std::string mitte = std::to_string(y + kZeile / 2 + 4);
    s += "<text class=\"beschriftung\" x=\"" + std::to_string(kLinks - 6) + "\" y=\"" + mitte +
         "\" text-anchor=\"end\">" + Html(Kurz(b.Beschriftung)) + "</text>";
    if (b.Wert) {
      const double breite = x(*b.Wert) - kLinks;
      s += "<rect class=\"balken\" x=\"" + std::to_string(kLinks) + "\" y=\"" + std::to_string(y + 4) +
           "\" width=\"" + Z(breite) + "\" height=\"" + std::to_string(kZeile - 8) + "\"/>";
      s += "<text class=\"wert\" x=\"" + Z(kLinks + breite + 5) + "\" y=\"" + mitte + "\">" + Zahl(*b.Wert) +
           "</text>";
    } else {
      s += "<text class=\"verborgen\" x=\"" + std::to_string(kLinks + 5) + "\" y=\"" + mitte + "\">" +
           Html(Zurueckgehalten(d.Schwelle)) + "</text>";
    }
  }
  s += "</svg>";
  return s;
}

}  // namespace trovik::seiten
