// Path texts: Windows' joining rules (the roots are built from environment
// values by these rules on every build, so they can be checked anywhere), and
// the splitting of a search pattern into its elements in this system's form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::programme::pfad {

// Cleans a path in Windows' manner: "/" becomes "\", repeated separators
// collapse, "." elements go, ".." removes the element before it but never
// climbs above the root of a drive or a share (a relative path keeps its
// leading ".."). A drive ("C:") or share ("\\server\share") at the start is
// kept; an empty result is ".".
std::string Bereinige(std::string_view pfad);

// Joins the non-empty parts with "\" and cleans the result. A first part
// that is a drive letter alone ("C:") stays drive-relative ("C:Users").
std::string Verbinde(std::initializer_list<std::string_view> teile);

enum class Stil { windows, posix };
#ifdef _WIN32
inline constexpr Stil kStil = Stil::windows;
#else
inline constexpr Stil kStil = Stil::posix;
#endif

bool IstTrenner(char c, Stil stil);

// A pattern split into its start (drive or share and root separator, as
// written: "C:\", "\\server\share\", "C:", "/", or "" for a relative
// pattern) and its elements (never empty: repeated separators collapse).
struct Zerlegt {
  std::string anfang;
  std::vector<std::string> teile;
};
Zerlegt Zerlege(std::string_view muster, Stil stil);

// `ordner` followed by `name`, with one separator between them unless
// `ordner` is empty, already ends with a separator, or is a drive alone.
std::string Anhaengen(std::string_view ordner, std::string_view name, Stil stil);

}  // namespace trovik::programme::pfad
