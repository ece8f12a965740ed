// The gzip unpacking of answer bodies (the WinHTTP transport's Entpacker),
// fed as the transport feeds it: in pieces, up to a limit.
//
// Input: byte 0 chooses the piece size, byte 1 the limit, byte 2 the mode;
// the rest is the body.
//   mode even: the rest is taken as a gzip body from the agent office.
//     However it is cut into pieces, the result (refused, cut at the limit,
//     complete, output) is the same as when it comes in one piece; the output
//     never passes the limit.
//   mode odd: the rest is packed with gzip first. Unpacked in pieces it gives
//     the rest again, cut at the limit when it is longer.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "hilfe/pruefe.h"
#include "agent/melder/entpacker.h"

using namespace trovik;

namespace {

struct Ausgang {
  bool ok = true;
  bool voll = false;
  bool fertig = false;
  std::string aus;
  bool operator==(const Ausgang&) const = default;
  std::string Beschreibung() const {
    return std::string(ok ? "ok" : "refused") + (voll ? ", cut" : "") + (fertig ? ", complete" : "") +
           ", " + std::to_string(aus.size()) + " bytes";
  }
};

Ausgang Entpacke(std::string_view koerper, std::size_t stueck, std::size_t grenze) {
  melder::Entpacker e(grenze);
  Ausgang a;
  while (!koerper.empty() && a.ok && !a.voll) {
    const std::string_view teil = koerper.substr(0, stueck);
    koerper.remove_prefix(teil.size());
    // Each piece in a block of exactly its size, as a read buffer would be.
    const fuzz::Genau genau({reinterpret_cast<const std::uint8_t*>(teil.data()), teil.size()});
    a.ok = e.Gib(genau.Text(), a.aus, a.voll);
    TROVIK_PRUEFE(a.aus.size() <= grenze);
  }
  a.fertig = e.Fertig();
  return a;
}

std::string Gzip(std::string_view roh) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string aus(deflateBound(&z, static_cast<uLong>(roh.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(roh.data()));
  z.avail_in = static_cast<uInt>(roh.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  aus.resize(z.total_out);
  deflateEnd(&z);
  return aus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  if (n < 3) return 0;
  const std::size_t stueck = 1 + daten[0] % 64 * (daten[0] >= 128 ? 97 : 1);
  // Limits from 1 byte to 1 MiB; the product's 8 MiB behaves alike and
  // would only slow the run down.
  const std::size_t grenze = daten[1] < 200 ? std::size_t{1} + daten[1] * 37u : (1u << 20);
  const std::string_view rest = fuzz::Text(daten + 3, n - 3);

  if (daten[2] % 2 == 0) {
    const Ausgang teile = Entpacke(rest, stueck, grenze);
    const Ausgang ganz = Entpacke(rest, rest.size() + 1, grenze);
    TROVIK_PRUEFE(teile == ganz, "in pieces: " + teile.Beschreibung() + "; whole: " + ganz.Beschreibung());
    TROVIK_PRUEFE(!teile.voll || teile.aus.size() == grenze);
  } else {
    const Ausgang a = Entpacke(Gzip(rest), stueck, grenze);
    TROVIK_PRUEFE(a.ok);
    if (rest.size() < grenze) {
      TROVIK_PRUEFE(!a.voll && a.fertig && a.aus == rest);
    } else {
      TROVIK_PRUEFE(a.voll && a.aus == rest.substr(0, grenze));
    }
  }
  return 0;
}
