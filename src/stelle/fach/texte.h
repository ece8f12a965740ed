// Texts of the office that come from outside or go out to a terminal, a
// page or a spreadsheet: the one check for control characters, the one way
// to make a stored text safe to print, and the office's time formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/text.h"
#include "stelle/fach/modell.h"

namespace trovik::stelle {

// Every text a device, a list or an administrator sends is checked with
// kern's text::OhneSteuerzeichen (no C0, DEL or C1 control) before it is
// stored; the agent drops what would fail it.
using text::OhneSteuerzeichen;

// True for a name an administrator reads and types: valid UTF-8 whose every
// character is printable and no space (no controls, no format characters
// such as U+202E or U+200B, no separators, nothing unassigned).
bool Sichtbar(std::string_view s);

// `s` as it may go to a terminal or a file: every control and format
// character and every invalid byte written as \xNN or \uNNNN. Texts
// without any of them come back unchanged.
std::string Anzeigbar(std::string_view s);

// "2026-12-15 19:42 UTC".
std::string Zeitpunkt(Zeit t);
// "2026-12-15 19:42:07 UTC": when a backup was taken.
std::string Sekundengenau(Zeit t);
// "2026-12-15 19:42" (UTC), or "–" for none.
std::string Datum(std::optional<Zeit> t);
// "2026-12-15" (UTC), or "–" for none.
std::string Tag(std::optional<Zeit> t);

}  // namespace trovik::stelle
