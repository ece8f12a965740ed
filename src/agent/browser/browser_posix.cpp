// The Linux build's stand-ins: no program root for the table's Windows
// program files, and no machine policies to read. Pruefe answers an empty
// map here; the decision logic is the same as on Windows and is tested with
// roots of the tests' own.
#include "agent/browser/browser.h"

namespace trovik::browser {

std::vector<std::string> ProgrammWurzeln() { return {}; }

Richtlinie LiesRichtlinie(std::string_view /*schluessel*/) { return {}; }

}  // namespace trovik::browser
