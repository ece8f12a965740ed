// The decisions of the data-folder protection, apart from the system calls
// that feed them. Windows and the Linux stand-in each provide a Datenzugriff
// over their own calls; the order of the steps and the error texts live here
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kern/fehler.h"

namespace trovik::dienst {

// File attribute bits as Windows reports them; the Linux stand-in maps its
// file types onto the same bits (a symbolic link counts as a reparse point).
inline constexpr std::uint32_t kAttributNurLesen = 0x1;
inline constexpr std::uint32_t kAttributOrdner = 0x10;
inline constexpr std::uint32_t kAttributNormal = 0x80;
inline constexpr std::uint32_t kAttributVerweis = 0x400;

// The trusted owners, in the order they are tested.
enum class Vertrauter { System, Administratoren };

// The owner test: `istEs` tells for one trusted owner whether the path's
// owner is that one, or nullopt when that owner cannot be named on this
// system (it is then skipped). True on the first match.
bool GehoertVertrautem(const std::function<std::optional<bool>(Vertrauter)>& istEs);

// What the platform can do with the object at a path. Nothing here follows
// a link.
class Datenzugriff {
 public:
  virtual ~Datenzugriff() = default;

  // Whether anything at all is at the path (a dangling link counts).
  virtual bool Vorhanden(const std::string& pfad) = 0;
  // The object's attributes, or the system's error unchanged.
  virtual Ergebnis<std::uint32_t> Attribute(const std::string& pfad) = 0;
  // Whether the owner is a trusted one; an unreadable owner is the system's
  // error.
  virtual Ergebnis<bool> VertrauterBesitzer(const std::string& pfad) = 0;
  // The reason given for a foreign owner.
  virtual std::string_view FremderBesitzer() const = 0;

  // The protection to apply (on Windows the security descriptor of
  // kDatenSDDL), or the system's error.
  using Schutz = std::shared_ptr<const void>;
  virtual Ergebnis<Schutz> BaueSchutz() = 0;
  // Sets the protection's access rules on an existing folder, owner kept.
  virtual Ergebnis<void> SetzeSchutz(const std::string& pfad, const Schutz& schutz) = 0;
  // Creates the folder (its last element only) born with the protection.
  virtual Ergebnis<void> LegeAn(const std::string& pfad, const Schutz& schutz) = 0;
  // Deletes the object with everything below it; a link is removed as a
  // link and what it points to stays.
  virtual Ergebnis<void> Entferne(const std::string& pfad) = 0;
};

// The platform's own access (Windows calls or the Linux stand-in).
Datenzugriff& Plattform();

// The decisions, over any Datenzugriff.
Ergebnis<void> Vertrauenswuerdig(Datenzugriff& z, const std::string& pfad);
Ergebnis<void> PruefeDaten(Datenzugriff& z, const std::string& pfad);
Ergebnis<void> Beschraenke(Datenzugriff& z, const std::string& pfad);
Ergebnis<void> BereiteDaten(Datenzugriff& z, const std::string& pfad);

}  // namespace trovik::dienst
