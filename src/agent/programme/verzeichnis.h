// Directory listing as the search needs it: names with what the listing
// itself tells about each entry (directory? link?), and nothing asked per
// entry beyond that. One implementation per platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::programme {

// The entries of one folder. The names sit one after another in `namen`, so
// that listing a large folder costs two allocations, not one per entry.
class Ordnerliste {
 public:
  struct Eintrag {
    std::uint32_t anfang = 0;
    std::uint32_t laenge = 0;
    bool istOrdner = false;   // the listing calls it a directory
    bool istVerweis = false;  // symbolic link, junction or other reparse point
  };

  void Leere() {
    namen_.clear();
    eintraege_.clear();
  }
  void Neu(std::string_view name, bool istOrdner, bool istVerweis);
  // Ascending byte order of the (UTF-8) names.
  void Sortiere();

  const std::vector<Eintrag>& Eintraege() const { return eintraege_; }
  std::string_view Name(const Eintrag& e) const {
    return std::string_view(namen_).substr(e.anfang, e.laenge);
  }

 private:
  std::string namen_;
  std::vector<Eintrag> eintraege_;
};

// Lists `ordner` (without "." and "..") into `liste`, unsorted. False when
// the folder cannot be listed: missing, no access, not a folder. With
// `folgeVerweis` false a link in the last element of `ordner` is not
// followed where the platform's listing allows it (POSIX does; Windows'
// FindFirstFileExW always resolves the folder it lists). The walk opens
// sub-folders this way, so that a folder swapped for a link after it was
// listed is not entered.
bool ListeOrdner(const std::string& ordner, bool folgeVerweis, Ordnerliste& liste);

// Whether something exists at `pfad` (a dangling link counts).
bool Gibt(const std::string& pfad);

}  // namespace trovik::programme
