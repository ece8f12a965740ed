// The browser resolver check: does Edge or Chrome resolve names through
// Windows ("windows") or by itself ("eigen")?
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace trovik::browser {

// Result key -> "windows" or "eigen"; a browser that is not installed has no entry.
std::map<std::string, std::string> Pruefe();

// The decision rule for one browser.
std::string Einstufung(bool gelesen, std::int64_t wert, std::string_view text);

}  // namespace trovik::browser
