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

#include "gemeinsam/kern/fehler.h"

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
  // link and what it points to stays. With `beimNeustart`, what another
  // program holds open is left to be deleted at the next restart instead
  // of failing the deletion; the answer names those objects, contents
  // before their folders.
  virtual Ergebnis<std::vector<std::string>> Entferne(const std::string& pfad, bool beimNeustart) = 0;
};

// The platform's own access (Windows calls or the Linux stand-in).
Datenzugriff& Plattform();

// The decisions, over any Datenzugriff.
Ergebnis<void> Vertrauenswuerdig(Datenzugriff& z, const std::string& pfad);
Ergebnis<void> PruefeDaten(Datenzugriff& z, const std::string& pfad);
Ergebnis<void> Beschraenke(Datenzugriff& z, const std::string& pfad);
Ergebnis<void> BereiteDaten(Datenzugriff& z, const std::string& pfad);

// ------------------------------------------------ deleting a tree
//
// A folder planted by an ordinary user may lock the administrators out, hold
// names that plain Win32 paths cannot reach, hold links to places that must
// not be touched, and change while it is being deleted. Every object is
// opened relative to the handle of the folder it was listed from, never
// following a link, and must be the very object the listing showed (same
// volume, same file identifier) before anything is done to it. Only an
// object that refuses to be opened is taken over, and never one with more
// than one name: its owner and access list are those of a file that may
// lie elsewhere.
//
// The walk keeps one path and, per level, the folder's handle and the rest
// of one small batch of its listing: memory grows with the depth only, and
// each entry is listed, opened and deleted once.

// Windows' answers that the deletion tells apart.
inline constexpr std::uint32_t kNichtGefunden = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kPfadNichtGefunden = 3;   // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t kVerweigert = 5;          // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kUngueltigeFunktion = 1;  // ERROR_INVALID_FUNCTION
inline constexpr std::uint32_t kGeteiltVerletzt = 32;    // ERROR_SHARING_VIOLATION
inline constexpr std::uint32_t kGesperrt = 33;           // ERROR_LOCK_VIOLATION
inline constexpr std::uint32_t kNichtUnterstuetzt = 50;  // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t kUngueltigerParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t kOrdnerNichtLeer = 145;   // ERROR_DIR_NOT_EMPTY
// A step's own answers (the last two with the bit Windows leaves to
// applications): what its handle sees is not what the listing saw.
// A link that the system followed (the handle holds its target):
inline constexpr std::uint32_t kKeinVerweis = 4390;      // ERROR_NOT_A_REPARSE_POINT
// A folder that has become a link since it was listed:
inline constexpr std::uint32_t kJetztVerweis = 4394;     // ERROR_REPARSE_TAG_MISMATCH
// Another object than the one listed (other volume or file identifier), or
// one whose identity the system would not tell:
inline constexpr std::uint32_t kAusgetauscht = 0x20000001;
// An object with more than one name that refuses to be opened:
inline constexpr std::uint32_t kMehrereNamen = 0x20000002;

// An object's identity on this machine.
struct Kennung {
  std::uint64_t volume = 0;  // the volume's serial number
  std::uint64_t datei = 0;   // the file identifier on that volume
  bool operator==(const Kennung&) const = default;
};

// The steps of the platform, each answering 0 or a Windows error code.
class Baumzugriff {
 public:
  // An open handle; 0 is none.
  using Griff = std::uintptr_t;
  // What a handle is opened for; none follows a link.
  enum class Zweck {
    Ordner,         // list and delete a folder
    Objekt,         // delete a file or a link
    Ansehen,        // attributes and identity only
    Besitz,         // set the owner
    Zugriffsliste,  // set the access list
  };
  struct Eintrag {
    std::string name;
    std::uint32_t attribute = 0;
    std::uint64_t datei = 0;  // the file identifier the listing gives
  };
  struct Stand {
    std::uint32_t attribute = 0;
    std::uint32_t namen = 1;  // the number of names (hard links)
    Kennung kennung;
  };
  virtual ~Baumzugriff() = default;
  // Opens `name` in the folder whose handle is `ordner`; with `ordner` 0,
  // `name` is the full path of the top.
  virtual std::uint32_t Oeffne(Griff ordner, const std::string& name, Zweck zweck, Griff& griff) = 0;
  // What the handle holds.
  virtual std::uint32_t Sieh(Griff griff, Stand& stand) = 0;
  // The folder's next few entries without "." and ".."; none at the end.
  virtual std::uint32_t Lies(Griff ordner, std::vector<Eintrag>& eintraege) = 0;
  // Deletes what the handle holds, a read-only object too; the read-only
  // bit may be cleared for that only with `attributeAendern`.
  virtual std::uint32_t Loesche(Griff griff, bool attributeAendern) = 0;
  // Makes the Administrators the owner, through a handle opened for Besitz.
  virtual std::uint32_t SetzeBesitzer(Griff griff) = 0;
  // Sets the protected access list, through a handle opened for
  // Zugriffsliste.
  virtual std::uint32_t SetzeZugriffsliste(Griff griff) = 0;
  virtual void Schliesse(Griff griff) = 0;
  // Registers the object at the full path for deletion at the next restart.
  virtual std::uint32_t BeimNeustart(const std::string& pfad) = 0;
  // The system's text for an answer.
  virtual Fehler Text(std::uint32_t code) = 0;
};

// Deletes the object at `pfad`, whose attributes are `attribute`, with
// everything below it: a link goes as a link and is never entered; an
// entry that has gone meanwhile is no error; an object that cannot be
// opened is taken over (owner first, then the access list) and opened
// again, unless it has more than one name. With `beimNeustart`, an object
// that another program holds (sharing or lock violation, a mapped program
// file, a folder not yet empty) is registered for deletion at the next
// restart, after the folders above it have been taken over, so that nobody
// else can put anything else at its path until then; the answer lists
// those, contents before their folders. Stops at the first other failure,
// naming the entry below the top that failed.
Ergebnis<std::vector<std::string>> EntferneBaum(Baumzugriff& z, const std::string& pfad,
                                                std::uint32_t attribute, bool beimNeustart);

// Whether a deletion through FileDispositionInfoEx answered that this
// system does not have it (older than Windows 10 1709, or a file system
// without it), so that the plain FileDispositionInfo is to be used.
bool AltesLoeschen(std::uint32_t code);

// The path as a person reads it: without the prefix "\\?\" ("\\?\UNC\"
// becomes "\\").
std::string KurzerPfad(std::string_view pfad);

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
