// Bar charts as SVG, written here: no script, no fonts from elsewhere,
// styled by the page's style sheet through classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovik::seiten {

struct Balken {
  std::string Beschriftung;               // e.g. a week or a service
  std::optional<std::int64_t> Wert;       // absent: withheld, never drawn
};

struct Diagramm {
  std::string Titel;                      // <title>, also the accessible name
  std::string Beschreibung;               // <desc>: the figures in words
  std::string Achse;                      // what the values count ("Anfragen")
  std::vector<seiten::Balken> Balken;
  std::int64_t Schwelle = 5;              // for the withheld text
};

// Horizontal bars, one row per Balken, a value axis with ticks at round
// numbers below them. A withheld row shows "weniger als N" instead of a
// bar. role="img" with aria-labelledby pointing at <title> and <desc>;
// `id` makes those ids unique on the page.
std::string Svg(const Diagramm& d, const std::string& id);

// The tick step for an axis up to `hoechst`: 1, 2 or 5 times a power of
// ten, giving at most about 5 ticks.
std::int64_t Schritt(std::int64_t hoechst);

}  // namespace trovik::seiten
