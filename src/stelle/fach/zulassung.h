// Whether the organisation allows a service: set by administrators on the
// lists page, kept in the office only (agents never see it), and carried by
// the pages and exports. A service nobody has looked at is "ungeprüft".
#pragma once

#include <optional>
#include <string_view>

namespace trovik::stelle {

enum class Zulassung { Ungeprueft, Freigegeben, Geduldet, NichtFreigegeben };

// "ungeprüft", "freigegeben", "geduldet", "nicht freigegeben".
std::string_view ZulassungText(Zulassung z);
// For forms, storage and exports: "ungeprueft", "freigegeben", "geduldet",
// "nicht-freigegeben"; and back (none for anything else).
std::string_view ZulassungSchluessel(Zulassung z);
std::optional<Zulassung> ZulassungNach(std::string_view schluessel);

// In use without being allowed: what the "Schatten-KI" view lists.
inline bool Schatten(Zulassung z) { return z != Zulassung::Freigegeben; }

}  // namespace trovik::stelle
