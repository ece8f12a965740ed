// Unpacks a gzip answer body as it arrives, to at most a limit of bytes.
// The WinHTTP transport needs it (WinHTTP unpacks only when asked to, and not
// on every system); it is plain zlib and builds everywhere, so that it is
// tested and fuzzed on Linux as well.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "agent/melder/transport.h"

namespace trovik::melder {

class Entpacker {
 public:
  explicit Entpacker(std::size_t grenze = kKoerperGrenze);
  ~Entpacker();
  Entpacker(const Entpacker&) = delete;
  Entpacker& operator=(const Entpacker&) = delete;

  // Unpacks the next piece of the body and appends it to `aus`. False on
  // data that is not gzip or is broken. When `aus` reaches the limit, it is
  // cut there and `voll` is set; the rest need not be given. Bytes after the
  // end of the gzip stream are ignored.
  bool Gib(std::string_view daten, std::string& aus, bool& voll);

  // True once the whole gzip stream (with its check sum) has been read.
  bool Fertig() const;

 private:
  struct Zustand;
  std::unique_ptr<Zustand> z_;
  std::size_t grenze_;
};

}  // namespace trovik::melder
