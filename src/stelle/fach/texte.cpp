#include "stelle/fach/texte.h"

#include <cstdio>
#include <ctime>

#include "gemeinsam/kern/text.h"

namespace trovik::stelle {

namespace {

bool Steuerzeichen(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

std::string Format(std::optional<Zeit> t, const char* format) {
  if (!t) return "\u2013";
  const std::time_t tt = static_cast<std::time_t>(*t);
  std::tm tm{};
  if (gmtime_r(&tt, &tm) == nullptr) return std::to_string(*t);
  char puffer[40];
  const std::size_t n = std::strftime(puffer, sizeof puffer, format, &tm);
  return std::string(puffer, n);
}

}  // namespace

bool Sichtbar(std::string_view s) {
  while (!s.empty()) {
    const text::Zeichen z = text::Lies(s);
    if (!z.gueltig || z.wert == U' ' || !text::IstDruckbar(z.wert)) return false;
    s.remove_prefix(z.laenge);
  }
  return true;
}

std::string Anzeigbar(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  static constexpr char kHex[] = "0123456789abcdef";
  while (!s.empty()) {
    const text::Zeichen z = text::Lies(s);
    if (!z.gueltig || Steuerzeichen(z.wert)) {
      const auto b = static_cast<unsigned char>(s.front());
      if (z.gueltig && z.wert >= 0x80) {
        aus += "\\u00";
        aus += kHex[(z.wert >> 4) & 15];
        aus += kHex[z.wert & 15];
      } else {
        aus += "\\x";
        aus += kHex[b >> 4];
        aus += kHex[b & 15];
      }
    } else if (z.wert != U' ' && !text::IstDruckbar(z.wert)) {
      char puffer[12];
      std::snprintf(puffer, sizeof puffer, z.wert > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(z.wert));
      aus += puffer;
    } else {
      aus.append(s.substr(0, z.laenge));
    }
    s.remove_prefix(z.laenge);
  }
  return aus;
}

std::string Zeitpunkt(Zeit t) { return Format(t, "%Y-%m-%d %H:%M UTC"); }
std::string Sekundengenau(Zeit t) { return Format(t, "%Y-%m-%d %H:%M:%S UTC"); }
std::string Datum(std::optional<Zeit> t) { return Format(t, "%Y-%m-%d %H:%M"); }
std::string Tag(std::optional<Zeit> t) { return Format(t, "%Y-%m-%d"); }

}  // namespace trovik::stelle
