#include "agent/melder/entpacker.h"

#include <zlib.h>

#include <algorithm>

namespace trovik::melder {

struct Entpacker::Zustand {
  z_stream z{};
  bool ok = false;
  bool ende = false;
};

// 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
Entpacker::Entpacker(std::size_t grenze) : z_(std::make_unique<Zustand>()), grenze_(grenze) {
  z_->ok = inflateInit2(&z_->z, 16 + MAX_WBITS) == Z_OK;
}

Entpacker::~Entpacker() {
  if (z_->ok) inflateEnd(&z_->z);
}

bool Entpacker::Gib(std::string_view daten, std::string& aus, bool& voll) {
  if (!z_->ok) return false;
  z_stream& z = z_->z;
  char puffer[64 * 1024];
  while (!daten.empty() && !z_->ende) {
    // zlib counts input in uInt; a larger piece goes in parts.
    const std::size_t stueck = std::min<std::size_t>(daten.size(), 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.data()));
    z.avail_in = static_cast<uInt>(stueck);
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(puffer);
      z.avail_out = sizeof puffer;
      const int r = inflate(&z, Z_NO_FLUSH);
      const bool kaputt = r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR;
      // What inflate wrote before it met broken data counts as well, so that
      // the result does not depend on how the body came in pieces: a body
      // that breaks only after the limit is cut there, like a plain one.
      const std::size_t neu = sizeof puffer - z.avail_out;
      const std::size_t platz = grenze_ - std::min(grenze_, aus.size());
      aus.append(puffer, std::min(neu, platz));
      if (neu >= platz) {
        voll = true;
        return true;
      }
      if (kaputt) return false;
      if (r == Z_STREAM_END) {
        z_->ende = true;
        break;
      }
      // A full buffer may leave more output inside zlib even when the input
      // is used up; only a buffer with room left says that all came out.
      if (z.avail_out > 0 && z.avail_in == 0) break;
      if (r == Z_BUF_ERROR && neu == 0) break;  // no progress possible
    }
    daten.remove_prefix(stueck - z.avail_in);
    if (z.avail_in > 0 && !z_->ende) break;
  }
  return true;
}

bool Entpacker::Fertig() const { return z_->ende; }

}  // namespace trovik::melder
