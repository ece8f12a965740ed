// The Linux stand-in of the data-folder protection: the folder must be a
// real directory (not a symbolic link) owned by root, and is kept at mode
// 0700. Nothing here follows a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "agent/dienst/daten.h"

namespace trovik::dienst {
namespace {

constexpr mode_t kModus = 0700;

Fehler Systemfehler(int nummer) { return Fehler(std::generic_category().message(nummer)); }

// Deep inside a tree the failing entry is named, since the caller only
// names the top.
Fehler Systemfehler(const std::string& pfad, int nummer) {
  return Fehler(pfad + ": " + std::generic_category().message(nummer));
}

// Deletes `name` below the open folder `eltern` with everything inside,
// never entering a symbolic link.
Ergebnis<void> EntferneIn(int eltern, const std::string& name, const std::string& anzeige) {
  struct stat st {};
  if (fstatat(eltern, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fehlschlag(Systemfehler(anzeige, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(eltern, name.c_str(), 0) != 0) return Fehlschlag(Systemfehler(anzeige, errno));
    return {};
  }
  // O_NOFOLLOW: if the entry was swapped for a link after fstatat, opening
  // fails instead of descending into the link's target.
  const int fd = openat(eltern, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fehlschlag(Systemfehler(anzeige, errno));
  DIR* ordner = fdopendir(fd);
  if (ordner == nullptr) {
    const int nummer = errno;
    close(fd);
    return Fehlschlag(Systemfehler(anzeige, nummer));
  }
  std::vector<std::string> namen;
  while (const dirent* e = readdir(ordner)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") namen.push_back(n);
  }
  Ergebnis<void> ergebnis;
  for (const std::string& n : namen) {
    ergebnis = EntferneIn(dirfd(ordner), n, anzeige + "/" + n);
    if (!ergebnis) break;
  }
  closedir(ordner);
  if (!ergebnis) return ergebnis;
  if (unlinkat(eltern, name.c_str(), AT_REMOVEDIR) != 0) {
    return Fehlschlag(Systemfehler(anzeige, errno));
  }
  return {};
}

class PosixZugriff final : public Datenzugriff {
 public:
  bool Vorhanden(const std::string& pfad) override {
    struct stat st {};
    if (lstat(pfad.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
  }

  Ergebnis<std::uint32_t> Attribute(const std::string& pfad) override {
    struct stat st {};
    if (lstat(pfad.c_str(), &st) != 0) return Fehlschlag(Systemfehler(errno));
    if (S_ISLNK(st.st_mode)) return kAttributVerweis;
    if (S_ISDIR(st.st_mode)) return kAttributOrdner;
    return kAttributNormal;
  }

  Ergebnis<bool> VertrauterBesitzer(const std::string& pfad) override {
    struct stat st {};
    if (lstat(pfad.c_str(), &st) != 0) return Fehlschlag(Systemfehler(errno));
    // root stands for the local system account; Linux has no group that
    // stands for the Administrators.
    return GehoertVertrautem([&](Vertrauter v) -> std::optional<bool> {
      if (v == Vertrauter::System) return st.st_uid == 0;
      return std::nullopt;
    });
  }

  std::string_view FremderBesitzer() const override { return "gehört nicht root"; }

  Ergebnis<Schutz> BaueSchutz() override { return Schutz(); }

  Ergebnis<void> SetzeSchutz(const std::string& pfad, const Schutz&) override {
    const int fd = open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fehlschlag(Systemfehler(errno));
    const int r = fchmod(fd, kModus);
    const int nummer = errno;
    close(fd);
    if (r != 0) return Fehlschlag(Systemfehler(nummer));
    return {};
  }

  Ergebnis<void> LegeAn(const std::string& pfad, const Schutz& schutz) override {
    if (mkdir(pfad.c_str(), kModus) != 0) return Fehlschlag(Systemfehler(errno));
    // The umask may have taken bits away; the mode is set exactly.
    return SetzeSchutz(pfad, schutz);
  }

  // Nothing waits for a restart here: Linux deletes a name also while
  // another program holds the file open.
  Ergebnis<std::vector<std::string>> Entferne(const std::string& pfad, bool) override {
    if (auto r = EntferneIn(AT_FDCWD, pfad, pfad); !r) return Fehlschlag(r.error());
    return std::vector<std::string>{};
  }
};

}  // namespace

Datenzugriff& Plattform() {
  static PosixZugriff zugriff;
  return zugriff;
}

}  // namespace trovik::dienst
