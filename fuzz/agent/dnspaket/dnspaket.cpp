// The reading of DNS queries off the wire: the question of one message, the
// messages of a TCP segment, and whole captured frames.
//
// Input: one byte that says what the rest is, then the bytes.
//   0: one DNS message (LiesFrage)
//   1: the payload of a TCP segment (LiesStrom)
//   2: a frame with the Linux cooked header, version 1 (LiesAnfragen)
//   3: the same with version 2
// The bytes lie in a heap block of exactly their size, so a read past them
// stops the run. Messages and segments are compared with a plain reading of
// the rule written here; names from frames must be valid, non-empty text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/dnsmsg/paket.h"
#include "agent/erfassung/rahmen.h"
#include "hilfe/pruefe.h"
#include "gemeinsam/kern/text.h"

namespace {

using namespace trovik;

struct Erwartet {
  std::string name;
  std::uint16_t typ;
};

bool Zulaessig(char32_t c) {
  return !(c == U'.' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || text::IstLeerraum(c));
}

// The rule as it is written: header of 12 bytes with QR 0, opcode 0 and one
// question; labels of 1 to 63 bytes, 255 bytes of name at most; no dot,
// control character or white space in a label; type, and class IN.
std::optional<Erwartet> Lies(std::span<const std::uint8_t> m) {
  if (m.size() < 12) return std::nullopt;
  if ((m[2] & 0x80) != 0 || ((m[2] >> 3) & 0x0F) != 0) return std::nullopt;
  if (m[4] != 0 || m[5] != 1) return std::nullopt;
  std::vector<std::string> labels;
  std::size_t pos = 12;
  std::size_t oktette = 1;
  for (;;) {
    if (pos >= m.size()) return std::nullopt;
    const std::size_t l = m[pos++];
    if (l == 0) break;
    if (l > 63 || pos + l > m.size()) return std::nullopt;
    oktette += l + 1;
    if (oktette > 255) return std::nullopt;
    labels.emplace_back(reinterpret_cast<const char*>(m.data() + pos), l);
    pos += l;
  }
  if (labels.empty() || pos + 4 > m.size()) return std::nullopt;
  if (m[pos + 2] != 0 || m[pos + 3] != 1) return std::nullopt;
  std::string name;
  for (const auto& roh : labels) {
    const std::string label = text::Saeubere(roh);
    for (std::size_t i = 0; i < label.size();) {
      const text::Zeichen z = text::Lies(std::string_view(label).substr(i));
      if (!Zulaessig(z.wert)) return std::nullopt;
      i += z.laenge;
    }
    if (!name.empty()) name += '.';
    name += label;
  }
  return Erwartet{std::move(name), static_cast<std::uint16_t>((m[pos] << 8) | m[pos + 1])};
}

void PruefeFrage(std::span<const std::uint8_t> m) {
  const auto erwartet = Lies(m);
  const dnsmsg::Frage f = dnsmsg::LiesFrage(m);
  TROVIK_PRUEFE(f.Ok == erwartet.has_value());
  if (f.Ok) {
    TROVIK_PRUEFE(f.Name() == erwartet->name, f.Name());
    TROVIK_PRUEFE(f.Typ == erwartet->typ);
  } else {
    TROVIK_PRUEFE(f.Name().empty() && f.Typ == 0);
  }
}

void PruefeStrom(std::span<const std::uint8_t> s) {
  std::vector<std::string> erwartet;
  std::size_t pos = 0;
  while (pos + 2 <= s.size()) {
    const std::size_t l = static_cast<std::size_t>((s[pos] << 8) | s[pos + 1]);
    if (l == 0 || pos + 2 + l > s.size()) break;
    if (auto e = Lies(s.subspan(pos + 2, l))) erwartet.push_back(e->name);
    pos += 2 + l;
  }
  std::vector<std::string> gelesen;
  const std::size_t n = dnsmsg::LiesStrom(s, [&](const dnsmsg::Frage& f) { gelesen.emplace_back(f.Name()); });
  TROVIK_PRUEFE(n == gelesen.size());
  TROVIK_PRUEFE(gelesen == erwartet);
}

void PruefeRahmen(int art, std::span<const std::uint8_t> r) {
  std::size_t gesehen = 0;
  const std::size_t n = erfassung::LiesAnfragen(art, r, [&](std::string_view name) {
    ++gesehen;
    TROVIK_PRUEFE(!name.empty());
    TROVIK_PRUEFE(text::Saeubere(name) == name, name);
    TROVIK_PRUEFE(name.front() != '.' && name.back() != '.', name);
  });
  TROVIK_PRUEFE(n == gesehen);
  const erfassung::DnsDaten d = erfassung::LiesRahmen(art, r);
  if (d.Ok) {
    TROVIK_PRUEFE(!d.Daten.empty());
    TROVIK_PRUEFE(d.Daten.data() >= r.data() && d.Daten.data() + d.Daten.size() <= r.data() + r.size());
  } else {
    TROVIK_PRUEFE(n == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  if (n == 0) return 0;
  const fuzz::Genau rest(std::span<const std::uint8_t>(daten + 1, n - 1));
  switch (daten[0] & 3) {
    case 0:
      PruefeFrage(rest.Bytes());
      break;
    case 1:
      PruefeStrom(rest.Bytes());
      break;
    case 2:
      PruefeRahmen(erfassung::kLinuxSll, rest.Bytes());
      break;
    default:
      PruefeRahmen(erfassung::kLinuxSll2, rest.Bytes());
      break;
  }
  return 0;
}
