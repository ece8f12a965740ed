// The DNS query types the agent counts: A, CNAME, AAAA, SVCB and HTTPS,
// the types a program asks for when it is about to connect to a host. All
// other types (MX, TXT, PTR, SRV, ...) are not passed on.
//
// The set is fixed when the program is built and never changes, so any
// thread may test it without a lock.
#pragma once

#include <cstdint>

namespace trovik::dnsmsg {

inline constexpr std::uint16_t TypA = 1;
inline constexpr std::uint16_t TypCNAME = 5;
inline constexpr std::uint16_t TypAAAA = 28;
inline constexpr std::uint16_t TypSVCB = 64;
inline constexpr std::uint16_t TypHTTPS = 65;

// True when queries of this record type are counted.
bool Gezaehlt(std::uint16_t typ);

}  // namespace trovik::dnsmsg
