#include "agent/melder/tls_grund.h"

#include <cstdio>
#include <iterator>

namespace trovik::melder {

namespace {

constexpr const char* kAbgelaufen = "Zertifikat abgelaufen oder noch nicht gültig";
constexpr const char* kUnbekannt =
    "Zertifikat von einer unbekannten oder nicht vertrauenswürdigen Stelle ausgestellt";
constexpr const char* kFalscherName = "Zertifikat gilt nicht für diesen Hostnamen";
constexpr const char* kGesperrt = "Zertifikat gesperrt";
constexpr const char* kSperrpruefung = "Sperrstatus des Zertifikats nicht prüfbar";
constexpr const char* kUngueltig = "Zertifikat ungültig";
constexpr const char* kVerwendung = "Zertifikat nicht für einen Server bestimmt";
constexpr const char* kKanal = "TLS-Handshake gescheitert";

struct Flag {
  std::uint32_t bit;
  const char* text;
};

// The order of the text: what a person fixes first comes first.
constexpr Flag kFlags[] = {
    {tls_flag::kUnbekannteCa, kUnbekannt},  {tls_flag::kFalscherName, kFalscherName},
    {tls_flag::kZeitraum, kAbgelaufen},     {tls_flag::kGesperrt, kGesperrt},
    {tls_flag::kSperrpruefung, kSperrpruefung}, {tls_flag::kVerwendung, kVerwendung},
    {tls_flag::kUngueltig, kUngueltig},     {tls_flag::kKanal, kKanal},
};

// ERROR_WINHTTP_SECURE_* (WINHTTP_ERROR_BASE 12000 + n) and the flag each
// stands for.
struct Nummer {
  std::uint32_t fehler;
  std::uint32_t bit;
};
constexpr Nummer kNummern[] = {
    {12037, tls_flag::kZeitraum},     {12038, tls_flag::kFalscherName},
    {12045, tls_flag::kUnbekannteCa}, {12057, tls_flag::kSperrpruefung},
    {12157, tls_flag::kKanal},        {12169, tls_flag::kUngueltig},
    {12170, tls_flag::kGesperrt},     {12179, tls_flag::kVerwendung},
};

}  // namespace

std::string WinHttpTlsGrund(std::uint32_t flags, std::uint32_t fehler) {
  if (flags == 0) {
    for (const Nummer& n : kNummern) {
      if (n.fehler == fehler) flags = n.bit;
    }
  }
  std::string aus;
  std::uint32_t bekannt = 0;
  for (const Flag& f : kFlags) {
    bekannt |= f.bit;
    if ((flags & f.bit) == 0) continue;
    if (!aus.empty()) aus += ", ";
    aus += f.text;
  }
  if (const std::uint32_t rest = flags & ~bekannt; rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(rest));
    if (!aus.empty()) aus += ", ";
    aus += std::string("weitere Prüfung fehlgeschlagen (") + hex + ")";
  }
  return aus;
}

std::string OpenSslTlsGrund(long ergebnis, bool zertifikatAbgelehnt) {
  // X509_V_ERR_* of OpenSSL's x509_vfy.h (the Linux transport checks the
  // numbers at compile time).
  switch (ergebnis) {
    // libcurl starts with 1 ("not verified") and checks the host name
    // before it takes OpenSSL's result: a refused certificate with 0 or 1
    // failed that check.
    case 0:
    case 1:
      return zertifikatAbgelehnt ? kFalscherName : "";
    case 2:   // UNABLE_TO_GET_ISSUER_CERT
    case 18:  // DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // SELF_SIGNED_CERT_IN_CHAIN
    case 20:  // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // UNABLE_TO_VERIFY_LEAF_SIGNATURE
    case 27:  // CERT_UNTRUSTED
      return kUnbekannt;
    case 9:   // CERT_NOT_YET_VALID
    case 10:  // CERT_HAS_EXPIRED
    case 13:  // ERROR_IN_CERT_NOT_BEFORE_FIELD
    case 14:  // ERROR_IN_CERT_NOT_AFTER_FIELD
      return kAbgelaufen;
    case 62:  // HOSTNAME_MISMATCH
    case 64:  // IP_ADDRESS_MISMATCH
      return kFalscherName;
    case 23:  // CERT_REVOKED
      return kGesperrt;
    case 3:   // UNABLE_TO_GET_CRL
    case 11:  // CRL_NOT_YET_VALID
    case 12:  // CRL_HAS_EXPIRED
      return kSperrpruefung;
    case 26:  // INVALID_PURPOSE
      return kVerwendung;
    case 7:   // CERT_SIGNATURE_FAILURE
    case 4:   // UNABLE_TO_DECRYPT_CERT_SIGNATURE
    case 6:   // UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY
    case 28:  // CERT_REJECTED
      return kUngueltig;
    default:
      return "Zertifikat abgelehnt (Prüfergebnis " + std::to_string(ergebnis) + ")";
  }
}

}  // namespace trovik::melder
