// Small helpers of the tests: whole files, and environment variables set
// for the life of an object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace trovik::test {

// The whole file, "" when it cannot be read.
inline std::string Lies(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes the file anew with exactly `inhalt`.
inline void Schreibe(const std::filesystem::path& p, const std::string& inhalt) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << inhalt;
}

// Sets or (with nullptr) removes an environment variable for the life of the
// object; afterwards the variable is as it was. Child processes inherit it.
// On Windows an empty value removes the variable as well.
class Variable {
 public:
  Variable(const char* name, const char* wert) : name_(name) {
    if (const char* alt = std::getenv(name)) alt_ = alt;
    setze(wert);
  }
  Variable(const char* name, const std::string& wert) : Variable(name, wert.c_str()) {}
  ~Variable() { setze(alt_ ? alt_->c_str() : nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  void setze(const char* wert) {
#ifdef _WIN32
    _putenv_s(name_, wert ? wert : "");
#else
    if (wert) {
      setenv(name_, wert, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> alt_;
};

}  // namespace trovik::test
