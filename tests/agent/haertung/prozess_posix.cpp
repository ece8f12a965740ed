#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/haertung/prozess.h"

extern char** environ;

namespace trovik::test {

struct Prozess::Daten {
  pid_t pid = -1;
  bool beendet = false;
  int code = -1;
};

Prozess::Prozess(std::unique_ptr<Daten> d) : d_(std::move(d)) {}
Prozess::Prozess(Prozess&&) noexcept = default;
Prozess& Prozess::operator=(Prozess&&) noexcept = default;

Prozess::~Prozess() {
  if (d_ && !d_->beendet) {
    Toete();
    Warte();
  }
}

Ergebnis<Prozess> Prozess::Starte(const std::string& programm, const std::vector<std::string>& argumente,
                                  const std::string& ausgabe) {
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, 1, ausgabe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&aktionen, 1, 2);
  posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> alle{programm};
  alle.insert(alle.end(), argumente.begin(), argumente.end());
  std::vector<char*> argv;
  for (auto& a : alle) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto d = std::make_unique<Daten>();
  const int r = posix_spawn(&d->pid, programm.c_str(), &aktionen, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  if (r != 0) return Fehlschlag("posix_spawn " + programm + ": " + std::strerror(r));
  return Prozess(std::move(d));
}

void Prozess::Toete() {
  if (!d_->beendet) ::kill(d_->pid, SIGKILL);
}

int Prozess::Warte() {
  if (!d_->beendet) {
    int status = 0;
    while (::waitpid(d_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    d_->beendet = true;
    d_->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return d_->code;
}

bool Prozess::Laeuft() {
  if (d_->beendet) return false;
  int status = 0;
  const pid_t r = ::waitpid(d_->pid, &status, WNOHANG);
  if (r == 0) return true;
  d_->beendet = true;
  d_->code = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

}  // namespace trovik::test
