#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "agent/main/datei.h"

namespace trovik::befehle {
namespace {

class PosixAnhang final : public Anhangdatei {
 public:
  explicit PosixAnhang(int fd) : fd_(fd) {}
  ~PosixAnhang() override { close(fd_); }
  bool Schreibe(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

class PosixSperre final : public Ordnersperre {
 public:
  explicit PosixSperre(int fd) : fd_(fd) {}
  ~PosixSperre() override { close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

Sperrversuch SperreOrdner(const std::string& datei) {
  const int fd = open(datei.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  // flock belongs to the open file, not to the process's other descriptors
  // of it, and ends with the last descriptor, also when the process is killed.
  int r;
  while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const bool belegt = errno == EWOULDBLOCK;
    close(fd);
    return {nullptr, belegt};
  }
  return {std::make_unique<PosixSperre>(fd), false};
}

std::expected<std::string, Lesefehler> LiesDatei(const std::string& pfad) {
  auto fehler = [&](int nummer) {
    return std::unexpected(Lesefehler{
        Fehler(pfad + ": " + std::generic_category().message(nummer)),
        nummer == EACCES || nummer == EPERM});
  };
  const int fd = open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fehler(errno);
  std::string inhalt;
  char puffer[16384];
  for (;;) {
    const ssize_t n = read(fd, puffer, sizeof puffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int nummer = errno;
      close(fd);
      return fehler(nummer);
    }
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return inhalt;
}

std::optional<std::uint64_t> Dateigroesse(const std::string& pfad) {
  struct stat st {};
  if (stat(pfad.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool LoescheDatei(const std::string& pfad) { return unlink(pfad.c_str()) == 0; }

std::unique_ptr<Anhangdatei> Anhangdatei::Oeffne(const std::string& pfad) {
  const int fd = open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixAnhang>(fd);
}

}  // namespace trovik::befehle
