// What every fuzz target shares: a property check that stops the run with a
// message (libFuzzer then keeps the input as a crash file), and views of the
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace trovik::fuzz {

[[noreturn]] inline void Verletzt(const char* bedingung, const char* datei, int zeile,
                                  std::string_view zusatz = {}) {
  std::fprintf(stderr, "%s:%d: Eigenschaft verletzt: %s\n", datei, zeile, bedingung);
  if (!zusatz.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(zusatz.size()), zusatz.data());
  }
  std::abort();
}

// The bytes of the input as text.
inline std::string_view Text(const std::uint8_t* daten, std::size_t n) {
  return n == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(daten), n);
}

// A copy of `bytes` in a heap block of exactly that size, so that
// AddressSanitizer reports every read past the end.
class Genau {
 public:
  explicit Genau(std::span<const std::uint8_t> bytes)
      : n_(bytes.size()), block_(new std::uint8_t[bytes.size()]) {
    if (n_ > 0) std::memcpy(block_.get(), bytes.data(), n_);
  }
  std::span<const std::uint8_t> Bytes() const { return {block_.get(), n_}; }
  std::string_view Text() const { return {reinterpret_cast<const char*>(block_.get()), n_}; }

 private:
  std::size_t n_;
  std::unique_ptr<std::uint8_t[]> block_;
};

}  // namespace trovik::fuzz

// Stops the run when a property does not hold; the optional second argument
// is shown with it.
#define TROVIK_PRUEFE(bedingung, ...)                                                  \
  do {                                                                                 \
    if (!(bedingung)) ::trovik::fuzz::Verletzt(#bedingung, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
  } while (false)
