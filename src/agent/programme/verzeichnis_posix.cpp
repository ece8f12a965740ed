// Directory listing on POSIX systems: readdir with the entry type it reports;
// lstat only for a file system that reports no type.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/programme/verzeichnis.h"

namespace trovik::programme {

bool ListeOrdner(const std::string& ordner, bool folgeVerweis, Ordnerliste& liste) {
  liste.Leere();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!folgeVerweis) flags |= O_NOFOLLOW;
  const int fd = ::open(ordner.empty() ? "." : ordner.c_str(), flags);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char typ = e->d_type;
    if (typ == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        typ = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    // A symbolic link is a link, whatever it points to; the listing does not
    // say what that is, so it is not a directory here.
    liste.Neu(name, typ == DT_DIR, typ == DT_LNK);
  }
  ::closedir(d);  // closes fd as well
  return true;
}

bool Gibt(const std::string& pfad) {
  struct stat st {};
  return !pfad.empty() && ::lstat(pfad.c_str(), &st) == 0;
}

}  // namespace trovik::programme
