// Why a TLS connection was refused, in words a person can act on. Both
// transports put this reason into the text of their ErrTLS errors; the
// decision is here, free of any platform, so that every answer the
// platforms can give is tested, also those no test server can stage.
#pragma once

#include <cstdint>
#include <string>

namespace trovik::melder {

// The bits of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE (winhttp.h; the
// Windows transport checks at compile time that they match).
namespace tls_flag {
inline constexpr std::uint32_t kSperrpruefung = 0x00000001;  // CERT_REV_FAILED
inline constexpr std::uint32_t kUngueltig = 0x00000002;      // INVALID_CERT
inline constexpr std::uint32_t kGesperrt = 0x00000004;       // CERT_REVOKED
inline constexpr std::uint32_t kUnbekannteCa = 0x00000008;   // INVALID_CA
inline constexpr std::uint32_t kFalscherName = 0x00000010;   // CERT_CN_INVALID
inline constexpr std::uint32_t kZeitraum = 0x00000020;       // CERT_DATE_INVALID
inline constexpr std::uint32_t kVerwendung = 0x00000040;     // CERT_WRONG_USAGE
inline constexpr std::uint32_t kKanal = 0x80000000;          // SECURITY_CHANNEL_ERROR
}  // namespace tls_flag

// The reasons named by the flags of a secure failure, joined with ", " in
// a fixed order; when no flag is set, the reason that the WinHTTP error
// number itself names (ERROR_WINHTTP_SECURE_*). "" when neither says more.
std::string WinHttpTlsGrund(std::uint32_t flags, std::uint32_t fehler);

// The reason for OpenSSL's verify result of the peer's certificate
// (X509_V_ERR_*, as libcurl's CURLINFO_SSL_VERIFYRESULT gives it). A
// refused peer with the result 0 (X509_V_OK) or 1 (libcurl's "not yet
// verified") failed libcurl's own host name check. "" for a result without
// a reason of its own.
std::string OpenSslTlsGrund(long ergebnis, bool zertifikatAbgelehnt);

}  // namespace trovik::melder
