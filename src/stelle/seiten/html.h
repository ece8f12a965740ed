// Writing HTML on the server: one escape function for every text that is
// not our own markup, and the few building blocks every page shares.
//
// Texts reach the pages from uploaded lists (service names), key groups,
// user names and error messages; all of them pass through Html() before
// they touch the markup, in element content and in attribute values alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovik::seiten {

// The text escaped for element content and for double-quoted attribute
// values: & < > " ' replaced by entities, invalid UTF-8 by U+FFFD, and
// control characters other than tab, line feed and carriage return
// dropped (HTML forbids them).
std::string Html(std::string_view s);

// Appends Html(s).
void HtmlAn(std::string& aus, std::string_view s);

// Percent-encoding for a query parameter's value (RFC 3986 unreserved
// characters stay).
std::string UrlTeil(std::string_view s);

// Whole numbers with a narrow no-break space between thousands ("12 345").
std::string Zahl(std::int64_t z);

// The tick step of a chart's value axis up to `hoechst`: 1, 2 or 5 times
// a power of ten, giving at most about 5 ticks.
std::int64_t Schritt(std::int64_t hoechst);

// "2026-12-15 19:20 UTC" for Unix seconds.
std::string Zeitpunkt(std::int64_t sekunden);
// "2026-12-15" (UTC): when a device was last seen or reported. To the
// minute, two exports and the devices page would tell which device's report
// changed a figure.
std::string Tag(std::int64_t sekunden);

struct Navigation {
  std::string benutzer;       // "" on the login page
  bool verwalter = false;
  std::string csrf;           // for the logout form
  std::string aktiv;          // path of the current page
};

// A whole page: doctype, lang="de", the style sheet, the navigation, the
// heading and `inhalt` (already markup).
std::string Seite(std::string_view titel, const Navigation& nav, std::string_view inhalt);

// A hidden field with the form's token.
std::string TokenFeld(std::string_view csrf);

}  // namespace trovik::seiten
