// Reading what browsers send: query strings and url-encoded forms, and
// multipart/form-data for the list upload.
//
// Both parsers are strict: a malformed body is refused as a whole with a
// German reason instead of being read in part, and both have limits of
// their own below the server's body limit.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"

namespace trovik::seiten {

// Names to values; of a name given twice the first counts for Wert(), all
// count for Alle().
class Felder {
 public:
  void Setze(std::string name, std::string wert);
  std::string Wert(std::string_view name) const;  // "" when absent
  bool Hat(std::string_view name) const;
  std::vector<std::string> Alle(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> felder_;
};

inline constexpr std::size_t kHoechstFelder = 200;

// application/x-www-form-urlencoded (also the query string): "+" is a
// space, %XX a byte; a bad escape or more than kHoechstFelder fields is an
// error.
Ergebnis<Felder> LiesFormular(std::string_view text);

struct Teil {
  std::string Name;          // from Content-Disposition: form-data; name="…"
  std::string Dateiname;     // filename="…", "" when not a file
  std::string Inhaltstyp;    // Content-Type of the part, "" when absent
  std::string Inhalt;
};

struct MultipartGrenzen {
  std::size_t Teile = 16;
  std::size_t KopfBytes = 2048;        // headers of one part
  std::size_t InhaltBytes = 4 << 20;   // one part's content
};

// The boundary of a "multipart/form-data; boundary=…" content type.
Ergebnis<std::string> Grenze(std::string_view inhaltstyp);

// Splits a multipart/form-data body (RFC 7578): CRLF line ends, the
// closing delimiter required, every part with a form-data disposition and
// a name.
Ergebnis<std::vector<Teil>> LiesMultipart(std::string_view koerper, std::string_view grenze,
                                          const MultipartGrenzen& g = {});

}  // namespace trovik::seiten
