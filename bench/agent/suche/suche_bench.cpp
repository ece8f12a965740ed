// Suche over a generated tree of exactly kBudget entries, against find(1)
// walking the same tree to the same depth and testing every name, both in
// this one run. Prints entries per second and the ratio of the times.
//
//   suche_bench [--baum <folder>] [--runden <n>]
//
// The tree looks like a program folder: 100 vendors, 4 products each with
// 10 parts, files at every level, names in mixed case; one file sorts last
// at the top, so finding it shows that the walk saw every entry.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent/programme/programme.h"

extern char** environ;

namespace {

using trovik::programme::kBudget;
constexpr const char* kLetzter = "zzzz-letzter.exe";
constexpr const char* kStand = ".fertig-v1";  // beside the tree: it is complete, in this layout

void Ordner(const std::string& p) {
  if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(p.c_str());
    std::exit(1);
  }
}

void Datei(const std::string& p) {
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(p.c_str());
    std::exit(1);
  }
  ::close(fd);
}

std::string Name(const char* muster, int n) {
  char b[64];
  std::snprintf(b, sizeof b, muster, n);
  return b;
}

// Top: 100 vendor folders and the last file (101). Vendor: 4 products and 6
// files (1,000). Product: 10 parts and 50 files (24,000). Part: 68 or 69
// files, so that the whole is kBudget entries, every one within depth 3.
long Baue(const std::string& wurzel) {
  Ordner(wurzel);
  long eintraege = 0;
  const long teile = 100 * 4 * 10;
  const long rest = kBudget - 101 - 1000 - 24000;
  int nummer = 0;
  long teil = 0;
  for (int h = 0; h < 100; ++h) {
    const std::string hp = wurzel + "/" + Name("Hersteller-%03d", h);
    Ordner(hp);
    ++eintraege;
    for (int d = 0; d < 6; ++d, ++eintraege) Datei(hp + "/" + Name("Lizenz-%d.TXT", d));
    for (int p = 0; p < 4; ++p) {
      const std::string pp = hp + "/" + Name("Produkt %02d", p);
      Ordner(pp);
      ++eintraege;
      for (int d = 0; d < 50; ++d, ++eintraege) {
        Datei(pp + "/" + (d == 0 ? Name("Programm-%05d.EXE", nummer++) : Name("Bibliothek-%05d.dll", nummer++)));
      }
      for (int t = 0; t < 10; ++t, ++teil) {
        const std::string tp = pp + "/" + Name("Teil-%02d", t);
        Ordner(tp);
        ++eintraege;
        const long n = rest / teile + (teil < rest % teile ? 1 : 0);
        for (long d = 0; d < n; ++d, ++eintraege) Datei(tp + "/" + Name("datei_%06d.dat", nummer++));
      }
    }
  }
  Datei(wurzel + "/" + kLetzter);
  ++eintraege;
  return eintraege;
}

double Sekunden(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double FindLauf(const std::string& wurzel) {
  // find tests every name, as the search does; its one hit goes nowhere.
  std::vector<std::string> args = {"find", wurzel, "-mindepth", "1", "-maxdepth", "4", "-iname", kLetzter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "find lässt sich nicht starten\n");
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto ende = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "find endete mit %d\n", status);
    std::exit(1);
  }
  return Sekunden(ende - start);
}

double SucheLauf(const std::string& wurzel) {
  std::set<std::string> gesucht = {kLetzter, "programm-00000.exe", "chatgpt.exe", "claude.exe"};
  for (int i = 0; i < 50; ++i) gesucht.insert(Name("fehlt-%02d.exe", i));
  const auto start = std::chrono::steady_clock::now();
  const std::set<std::string> gefunden =
      trovik::programme::Suche({{wurzel, 3}}, gesucht, trovik::programme::Passt);
  const auto ende = std::chrono::steady_clock::now();
  if (!gefunden.contains(kLetzter) || !gefunden.contains("programm-00000.exe") || gefunden.size() != 2) {
    std::fprintf(stderr, "Suche hat nicht den ganzen Baum gesehen\n");
    std::exit(1);
  }
  return Sekunden(ende - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string wurzel = SUCHE_BAUM;
  int runden = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--baum") == 0) wurzel = argv[i + 1];
    if (std::strcmp(argv[i], "--runden") == 0) runden = std::max(1, std::atoi(argv[i + 1]));
  }
  struct stat st {};
  if (::stat((wurzel + kStand).c_str(), &st) != 0) {
    std::printf("Baue den Baum in %s ...\n", wurzel.c_str());
    const long n = Baue(wurzel);
    if (n != kBudget) return 1;
    Datei(wurzel + kStand);
    std::printf("%ld Einträge angelegt\n", n);
  }
  std::printf("Baum: %s, %lld Einträge bis Tiefe 3, %d Runden, warmer Cache\n", wurzel.c_str(),
              static_cast<long long>(kBudget), runden);
  FindLauf(wurzel);  // warm the cache
  SucheLauf(wurzel);
  std::vector<double> suche, find;
  for (int r = 0; r < runden; ++r) {
    find.push_back(FindLauf(wurzel));
    suche.push_back(SucheLauf(wurzel));
  }
  const double ts = Median(suche), tf = Median(find);
  const double n = static_cast<double>(kBudget);
  std::printf("Suche: %8.1f ms  %10.0f Einträge/s\n", ts * 1e3, n / ts);
  std::printf("find:  %8.1f ms  %10.0f Einträge/s\n", tf * 1e3, n / tf);
  std::printf("Verhältnis Suche/find: %.2f\n", ts / tf);
  return 0;
}
