#include "agent/dnsmsg/paket.h"

#include <string_view>

#include "gemeinsam/kern/text.h"

namespace trovik::dnsmsg {
namespace {

std::uint16_t Be16(std::span<const std::uint8_t> b, std::size_t pos) {
  return static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
}

// A character whose text would not stand for the label's bytes: the label
// separator, control characters, and white space (which the matcher trims).
bool Unzulaessig(char32_t c) {
  return c == U'.' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || text::IstLeerraum(c);
}

constexpr std::uint16_t kQR = 0x8000;
constexpr unsigned kOpcodeVerschiebung = 11;
constexpr unsigned kOpcodeMaske = 0xF;
constexpr std::uint8_t kMaxLabel = 63;

}  // namespace

Frage LiesFrage(std::span<const std::uint8_t> m) {
  Frage f;
  if (m.size() < kKopf) return f;
  const std::uint16_t flags = Be16(m, 2);
  if ((flags & kQR) != 0) return f;
  if (((flags >> kOpcodeVerschiebung) & kOpcodeMaske) != 0) return f;
  if (Be16(m, 4) != 1) return f;

  std::size_t pos = kKopf;
  std::size_t oktette = 1;  // the closing zero
  std::size_t n = 0;
  for (;;) {
    if (pos >= m.size()) return f;
    const std::uint8_t laenge = m[pos++];
    if (laenge == 0) break;
    // 0xC0 and up is a compression pointer, 0x40 to 0xBF an extended label
    // type; neither belongs in the question of a query.
    if (laenge > kMaxLabel) return f;
    oktette += 1 + static_cast<std::size_t>(laenge);
    if (oktette > kMaxNameOktette || m.size() - pos < laenge) return f;
    if (n > 0) f.puffer_[n++] = '.';
    const std::string_view label(reinterpret_cast<const char*>(m.data() + pos), laenge);
    for (std::size_t i = 0; i < label.size();) {
      const text::Zeichen z = text::Lies(label.substr(i));
      if (Unzulaessig(z.wert)) return f;
      if (z.gueltig) {
        for (std::size_t j = 0; j < z.laenge; ++j) f.puffer_[n++] = label[i + j];
      } else {
        // U+FFFD
        f.puffer_[n++] = static_cast<char>(0xEF);
        f.puffer_[n++] = static_cast<char>(0xBF);
        f.puffer_[n++] = static_cast<char>(0xBD);
      }
      i += z.laenge;
    }
    pos += laenge;
  }
  if (n == 0) return f;  // the root name asks for no host
  if (m.size() - pos < 4) return f;
  const std::uint16_t typ = Be16(m, pos);
  if (Be16(m, pos + 2) != KlasseIN) return f;
  f.Ok = true;
  f.Typ = typ;
  f.laenge_ = n;
  return f;
}

std::size_t LiesStrom(std::span<const std::uint8_t> segment,
                      const std::function<void(const Frage&)>& frage) {
  std::size_t geliefert = 0;
  std::size_t pos = 0;
  while (segment.size() - pos >= 2) {
    const std::size_t laenge = Be16(segment, pos);
    if (laenge == 0 || segment.size() - pos - 2 < laenge) break;
    const Frage f = LiesFrage(segment.subspan(pos + 2, laenge));
    if (f.Ok) {
      frage(f);
      ++geliefert;
    }
    pos += 2 + laenge;
  }
  return geliefert;
}

}  // namespace trovik::dnsmsg
