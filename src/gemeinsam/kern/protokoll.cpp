#include "gemeinsam/kern/protokoll.h"

#include <chrono>
#include <ctime>

namespace trovik {

std::string ZeitPraefix() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm lokal{};
#ifdef _WIN32
  localtime_s(&lokal, &t);
#else
  localtime_r(&t, &lokal);
#endif
  char puffer[32];
  const std::size_t n = std::strftime(puffer, sizeof puffer, "%Y/%m/%d %H:%M:%S ", &lokal);
  return std::string(puffer, n);
}

Protokoll Protokoll::AufStrom(std::FILE* strom) {
  return Protokoll([strom](std::string_view zeile) {
    std::fwrite(zeile.data(), 1, zeile.size(), strom);
    std::fflush(strom);
  });
}

Protokoll Protokoll::Stumm() {
  return Protokoll([](std::string_view) {});
}

void Protokoll::Schreibe(std::string_view nachricht) {
  std::string zeile = ZeitPraefix();
  zeile.append(nachricht);
  // A message that already ends its line gets no second, empty one.
  if (zeile.back() != '\n') zeile.push_back('\n');
  std::lock_guard lock(mu_);
  ziel_(zeile);
}

}  // namespace trovik
