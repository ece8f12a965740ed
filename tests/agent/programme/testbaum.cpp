#include "agent/programme/testbaum.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace trovik::test {
namespace fs = std::filesystem;
namespace {

fs::path AlsPfad(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string AlsText(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace

Baum::Baum() {
  static std::atomic<int> zaehler{0};
  std::random_device zufall;
  const std::string name = "trovik-baum-" + std::to_string(zufall()) + "-" + std::to_string(zaehler++);
  const fs::path p = fs::temp_directory_path() / name;
  fs::create_directories(p);
  wurzel_ = AlsText(p);
}

Baum::~Baum() {
  // The trees made here hold links only on POSIX, where remove_all removes a
  // link and leaves its target alone.
  std::error_code fehler;
  fs::remove_all(AlsPfad(wurzel_), fehler);
}

std::string Baum::Pfad(std::string_view relativ) const {
  if (relativ.empty()) return wurzel_;
  return AlsText((AlsPfad(wurzel_) / AlsPfad(relativ)).make_preferred());
}

void Baum::Ordner(std::string_view relativ) const { fs::create_directories(AlsPfad(Pfad(relativ))); }

void Baum::Datei(std::string_view relativ) const {
  const fs::path p = AlsPfad(Pfad(relativ));
  fs::create_directories(p.parent_path());
  std::ofstream f(p);
  if (!f) throw std::runtime_error("Datei nicht angelegt: " + std::string(relativ));
}

bool Baum::Verweis(std::string_view relativ, std::string_view ziel) const {
#ifdef _WIN32
  (void)relativ;
  (void)ziel;
  return false;
#else
  const fs::path p = AlsPfad(Pfad(relativ));
  fs::create_directories(p.parent_path());
  fs::create_directory_symlink(AlsPfad(ziel), p);
  return true;
#endif
}

}  // namespace trovik::test
