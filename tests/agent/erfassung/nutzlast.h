// Payloads of DNS-Client event 3006, built by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trovik::erfassung::test {

// The name as UTF-16LE units, the zero unit, the 32-bit type, and `rest`
// bytes of further fields.
std::vector<std::uint8_t> Nutzlast(const std::u16string& name, std::uint32_t typ,
                                   std::size_t rest = 0);

std::vector<std::uint8_t> AusHex(const std::string& hex);

}  // namespace trovik::erfassung::test
