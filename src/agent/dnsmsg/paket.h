// The question of a DNS query, read off the wire (RFC 1035, 4.1).
//
// The capture of the Linux build sees the machine's queries as packets; this
// reads the one name and type a query asks for, without the platform. Every
// read is bounds-checked against the bytes given; a message that ends too
// early is dropped whole. Names use no compression: the question is the
// first name of a message, so a pointer there has nothing to point back to,
// and a name with one is refused (which also rules out pointer loops).
//
// What is read, and what is refused (the result is then not Ok):
// - header: 12 bytes; QR 0 (a query, not an answer), opcode 0 (a standard
//   query: no notify or update), exactly one question (QDCOUNT 1; servers
//   answer any other count with an error, RFC 9619);
// - name: labels of 1 to 63 bytes up to the zero length, at most 255 bytes
//   on the wire with the length bytes and the zero; not the root name; a
//   label with a "." or with a control character or white space is refused,
//   since its text would stand for another name;
// - type and class: 2 bytes each after the name; the class must be IN (1).
// Everything after the question (answers, EDNS) is never read.
//
// The name is the labels joined with "." and no dot at the end, as the
// Windows capture delivers names; case is left to the matcher. Bytes that
// are not valid UTF-8 become U+FFFD, so the name is always valid text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace trovik::dnsmsg {

// Length of the DNS header.
inline constexpr std::size_t kKopf = 12;
// Longest name on the wire: its length bytes, labels and closing zero.
inline constexpr std::size_t kMaxNameOktette = 255;
// The class of Internet names.
inline constexpr std::uint16_t KlasseIN = 1;

// The question of one query. On failure Ok is false, the name empty and
// Typ 0.
class Frage {
 public:
  bool Ok = false;
  std::uint16_t Typ = 0;

  // Valid as long as this object lives.
  std::string_view Name() const { return {puffer_.data(), laenge_}; }

 private:
  friend Frage LiesFrage(std::span<const std::uint8_t> nachricht);

  // At most 253 bytes of labels and dots; an invalid byte becomes the three
  // bytes of U+FFFD.
  std::array<char, 3 * (kMaxNameOktette - 2)> puffer_;
  std::size_t laenge_ = 0;
};

// The question of one DNS message: a whole UDP payload, or one message of a
// TCP stream without its length prefix.
Frage LiesFrage(std::span<const std::uint8_t> nachricht);

// The queries in the payload of one TCP segment sent to a DNS server: over
// TCP every message is preceded by its length in two bytes (RFC 1035,
// 4.2.2). Reads the messages one after the other from the start of the
// segment and calls `frage` with each one that LiesFrage reads; stops at a
// length of 0 and at a message that does not end inside the segment.
// Returns how many it delivered.
std::size_t LiesStrom(std::span<const std::uint8_t> segment,
                      const std::function<void(const Frage&)>& frage);

}  // namespace trovik::dnsmsg
