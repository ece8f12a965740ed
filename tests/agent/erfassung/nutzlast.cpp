#include "nutzlast.h"

namespace trovik::erfassung::test {

std::vector<std::uint8_t> Nutzlast(const std::u16string& name, std::uint32_t typ, std::size_t rest) {
  std::vector<std::uint8_t> b;
  for (char16_t u : name) {
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(typ >> (8 * i)));
  b.insert(b.end(), rest, 0xAB);
  return b;
}

std::vector<std::uint8_t> AusHex(const std::string& hex) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return b;
}

}  // namespace trovik::erfassung::test
