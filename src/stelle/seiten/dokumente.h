// What the office tells employees and the works council, generated from the
// configuration it runs with: the transparency page (no login, no figures)
// and four documents (annex for the works agreement, information notice
// under Art. 13 GDPR, the systematic description for a data-protection
// impact assessment under Art. 35 (7) a GDPR, and the entry for the record
// of processing under Art. 30 GDPR). Each states the values in force, so a
// changed setting changes the texts with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stelle/fach/stelle.h"

namespace trovik::seiten {

struct Einstellungen;

// The configured values the texts state.
struct Rahmen {
  std::int64_t Schwelle = 5;              // minimum devices per figure
  std::int64_t P = 10;                    // p % rule, 0: off
  std::int64_t VerzoegerungTage = 3;      // a week is released this long after its end
  std::int64_t VeraltetTage = 30;
  std::int64_t AufbewahrungWochen = 52;   // released weekly figures
  std::string Kontakt;                    // the organisation's contact text ("" = not configured)
};

Rahmen RahmenAus(const stelle::Einstellungen& s, const Einstellungen& e);

// The whole page, served without login.
std::string TransparenzSeite(const Rahmen& r);

struct Dokument {
  std::string Art;       // "anlage", "information", "dsfa", "verzeichnis"
  std::string Titel;
};
const std::vector<Dokument>& Dokumente();
// The document's body (markup, without the page around it); none for an
// unknown kind.
std::optional<std::string> DokumentInhalt(std::string_view art, const Rahmen& r);
// A complete printable HTML file for download.
std::string DokumentDatei(const Dokument& d, const Rahmen& r, std::string_view stand);

}  // namespace trovik::seiten
