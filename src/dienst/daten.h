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
#include <vector>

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

// ------------------------------------------------ deleting a foreign tree
//
// A folder planted by an ordinary user may lock the administrators out, hold
// names that plain Win32 paths cannot reach, and hold links to places that
// must not be touched. The tree is deleted object by object through handles
// that never follow a link, taking over an object (owner Administrators,
// the protected access list) where access is denied.

// Windows' answers that the deletion tells apart.
inline constexpr std::uint32_t kNichtGefunden = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kPfadNichtGefunden = 3;   // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t kVerweigert = 5;          // ERROR_ACCESS_DENIED
// A step's own answers: what its handle sees is not what the listing saw.
// A link that the system followed (the handle holds its target):
inline constexpr std::uint32_t kKeinVerweis = 4390;      // ERROR_NOT_A_REPARSE_POINT
// A folder that has become a link since it was listed:
inline constexpr std::uint32_t kJetztVerweis = 4394;     // ERROR_REPARSE_TAG_MISMATCH

// The steps of the platform, each answering 0 or a Windows error code.
class Baumzugriff {
 public:
  struct Eintrag {
    std::string name;
    std::uint32_t attribute;
  };
  virtual ~Baumzugriff() = default;
  // The folder's entries without "." and "..", read through a handle that
  // does not follow a link (kJetztVerweis when that handle is a link).
  virtual std::uint32_t Liste(const std::string& pfad, std::vector<Eintrag>& eintraege) = 0;
  // Deletes one object, a read-only one too, through a handle that does not
  // follow a link. `verweis`: the listing saw a link; when the handle sees
  // none, the system has followed it and nothing is deleted (kKeinVerweis).
  virtual std::uint32_t Loesche(const std::string& pfad, bool verweis) = 0;
  // Makes the Administrators the object's owner and gives it the protected
  // access list, through a handle that does not follow a link (kKeinVerweis
  // as with Loesche).
  virtual std::uint32_t Uebernimm(const std::string& pfad, bool verweis) = 0;
  // The system's text for an answer.
  virtual Fehler Text(std::uint32_t code) = 0;
};

// Deletes the object at `pfad`, whose attributes are `attribute`, with
// everything below it: a link goes as a link and is never entered; where a
// step is denied access, the object is taken over once and the step tried
// again; an entry that has gone meanwhile is no error. Stops at the first
// failure, naming the entry below the top that failed.
Ergebnis<void> EntferneBaum(Baumzugriff& z, const std::string& pfad, std::uint32_t attribute);

// The full path in the form that the file system receives unchanged
// ("\\?\C:\...", "\\?\UNC\server\share\..."), so that names such as
// "con", "nul", "x." or "x " and paths beyond 260 characters are reached.
std::string LangerPfad(std::string_view voll);

// AdjustTokenPrivileges succeeds also when it could not enable every
// privilege and says so in the thread's last error.
inline constexpr std::uint32_t kNichtAlleZugewiesen = 1300;  // ERROR_NOT_ALL_ASSIGNED
bool AlleVorrechte(bool ok, std::uint32_t letzterFehler);

#ifdef _WIN32
// Enables SeBackupPrivilege, SeRestorePrivilege and SeTakeOwnershipPrivilege
// in the process's token (an elevated administrator holds them, switched
// off) while it lives, and restores the earlier state when it goes.
class Vorrechte {
 public:
  Vorrechte();
  ~Vorrechte();
  Vorrechte(const Vorrechte&) = delete;
  Vorrechte& operator=(const Vorrechte&) = delete;
  // Whether all three were enabled.
  bool Alle() const { return alle_; }

 private:
  void* token_ = nullptr;
  std::vector<unsigned char> vorher_;
  bool alle_ = false;
};
#endif

}  // namespace trovik::dienst
