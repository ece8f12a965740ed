// The logger: whole lines with the local date and time in front
// ("2024/02/12 10:15:00 message"), safe for use from several threads.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace trovik {

class Protokoll {
 public:
  // Lines go to `ziel` (one call per line, the line break included).
  explicit Protokoll(std::function<void(std::string_view)> ziel) : ziel_(std::move(ziel)) {}

  // A logger that writes to a C stream and flushes each line.
  static Protokoll AufStrom(std::FILE* strom);

  // A logger that drops every line.
  static Protokoll Stumm();

  void Schreibe(std::string_view nachricht);

 private:
  std::mutex mu_;
  std::function<void(std::string_view)> ziel_;
};

// "YYYY/MM/DD HH:MM:SS " of the current local time.
std::string ZeitPraefix();

}  // namespace trovik
