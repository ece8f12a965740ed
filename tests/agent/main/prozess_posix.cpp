#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "prozess.h"

namespace trovik::test {
namespace {

std::string LiesAlles(int fd) {
  std::string aus;
  char puffer[4096];
  for (;;) {
    const ssize_t n = read(fd, puffer, sizeof puffer);
    if (n <= 0) break;
    aus.append(puffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return aus;
}

}  // namespace

Ausgang Fuehre(const Aufruf& a) {
  int aus[2];
  int fehl[2];
  if (pipe2(aus, O_CLOEXEC) != 0 || pipe2(fehl, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv = {a.programm};
  argv.insert(argv.end(), a.argumente.begin(), a.argumente.end());
  std::vector<char*> zeiger;
  for (auto& s : argv) zeiger.push_back(s.data());
  zeiger.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(aus[1], 1);
    dup2(fehl[1], 2);
    const int nichts = open("/dev/null", O_RDONLY);
    dup2(nichts, 0);
    for (const auto& [k, v] : a.umgebung) setenv(k.c_str(), v.c_str(), 1);
    if (a.alsNiemand && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execv(a.programm.c_str(), zeiger.data());
    _exit(127);
  }
  close(aus[1]);
  close(fehl[1]);
  Ausgang ergebnis;
  std::thread fehlLeser([&] { ergebnis.fehl = LiesAlles(fehl[0]); });
  ergebnis.aus = LiesAlles(aus[0]);
  fehlLeser.join();
  int status = 0;
  waitpid(pid, &status, 0);
  ergebnis.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ergebnis;
}

}  // namespace trovik::test
