// The decisions behind two error texts of the client, as tables: which
// header values are refused, and which reason a refused TLS peer gets from
// the answers WinHTTP and OpenSSL can give (also those no test server can
// stage: a revoked certificate, a failed revocation check, wrong usage).

#include <gtest/gtest.h>

#include "agent/melder/melder.h"
#include "agent/melder/tls_grund.h"

namespace trovik::melder {
namespace {

const std::string kSteuerzeichenSchluessel =
    "Anmeldeschlüssel unbrauchbar: enthält ein Steuerzeichen (etwa einen Zeilenumbruch), das in "
    "einer HTTP-Kopfzeile nicht stehen darf";
const std::string kNullSchluessel =
    "Anmeldeschlüssel unbrauchbar: enthält Nullbytes; die Schlüsseldatei ist wohl kein "
    "UTF-8-Text (PowerShell 5.1 schreibt mit \">\" UTF-16), bitte als UTF-8 speichern";
const std::string kSteuerzeichenToken =
    "Token unbrauchbar: enthält ein Steuerzeichen (etwa einen Zeilenumbruch), das in einer "
    "HTTP-Kopfzeile nicht stehen darf";

TEST(Kopfwert, Pruefung) {
  using namespace std::string_literals;
  struct Fall {
    std::string wert;
    Kopfwert quelle;
    std::string erwartet;  // "" when accepted
  };
  const Fall faelle[] = {
      {"", Kopfwert::Token, ""},
      {"abc-123_XYZ.~+/=", Kopfwert::Token, ""},
      {"mit Leerzeichen", Kopfwert::Schluessel, ""},
      {"ümlaut-ä", Kopfwert::Schluessel, ""},  // bytes above U+007F pass
      {"\xef\xbb\xbfschluessel", Kopfwert::Schluessel, ""},  // a UTF-8 BOM is no control character
      {"~", Kopfwert::Token, ""},
      {"a\r\nX-Extra: 1", Kopfwert::Token, kSteuerzeichenToken},
      {"a\nb", Kopfwert::Schluessel, kSteuerzeichenSchluessel},
      {"a\rb", Kopfwert::Token, kSteuerzeichenToken},
      {"a\tb", Kopfwert::Schluessel, kSteuerzeichenSchluessel},
      {"a\x1f", Kopfwert::Token, kSteuerzeichenToken},
      {"a\x7f", Kopfwert::Schluessel, kSteuerzeichenSchluessel},
      {"a\0b"s, Kopfwert::Token, kSteuerzeichenToken},
      {"a\0b"s, Kopfwert::Schluessel, kNullSchluessel},
      // What PowerShell 5.1's ">" writes for "key": UTF-16LE with its BOM.
      {"\xff\xfek\0e\0y\0"s, Kopfwert::Schluessel, kNullSchluessel},
  };
  for (const Fall& f : faelle) {
    auto r = PruefeKopfwert(f.wert, f.quelle);
    if (f.erwartet.empty()) {
      EXPECT_TRUE(r) << f.wert << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << f.wert;
      EXPECT_EQ(r.error().Text(), f.erwartet);
    }
  }
}

TEST(TlsGrund, WinHttp) {
  using namespace tls_flag;
  struct Fall {
    std::uint32_t flags;
    std::uint32_t fehler;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {kUnbekannteCa, 12175,
       "Zertifikat von einer unbekannten oder nicht vertrauenswürdigen Stelle ausgestellt"},
      {kFalscherName, 12175, "Zertifikat gilt nicht für diesen Hostnamen"},
      {kZeitraum, 12175, "Zertifikat abgelaufen oder noch nicht gültig"},
      {kGesperrt, 12175, "Zertifikat gesperrt"},
      {kSperrpruefung, 12175, "Sperrstatus des Zertifikats nicht prüfbar"},
      {kUngueltig, 12175, "Zertifikat ungültig"},
      {kVerwendung, 12175, "Zertifikat nicht für einen Server bestimmt"},
      {kKanal, 12175, "TLS-Handshake gescheitert"},
      // Several at once, in a fixed order whatever the bits.
      {kZeitraum | kUnbekannteCa | kFalscherName, 12175,
       "Zertifikat von einer unbekannten oder nicht vertrauenswürdigen Stelle ausgestellt, "
       "Zertifikat gilt nicht für diesen Hostnamen, Zertifikat abgelaufen oder noch nicht gültig"},
      {kGesperrt | 0x100, 12175, "Zertifikat gesperrt, weitere Prüfung fehlgeschlagen (0x00000100)"},
      // No flags: the error number says it.
      {0, 12037, "Zertifikat abgelaufen oder noch nicht gültig"},
      {0, 12038, "Zertifikat gilt nicht für diesen Hostnamen"},
      {0, 12045, "Zertifikat von einer unbekannten oder nicht vertrauenswürdigen Stelle ausgestellt"},
      {0, 12057, "Sperrstatus des Zertifikats nicht prüfbar"},
      {0, 12157, "TLS-Handshake gescheitert"},
      {0, 12169, "Zertifikat ungültig"},
      {0, 12170, "Zertifikat gesperrt"},
      {0, 12179, "Zertifikat nicht für einen Server bestimmt"},
      {0, 12175, ""},
      {0, 12044, ""},
      // Flags win over the number.
      {kZeitraum, 12045, "Zertifikat abgelaufen oder noch nicht gültig"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(WinHttpTlsGrund(f.flags, f.fehler), f.erwartet) << std::hex << f.flags << " " << std::dec << f.fehler;
  }
}

TEST(TlsGrund, OpenSsl) {
  struct Fall {
    long ergebnis;
    bool abgelehnt;
    std::string erwartet;
  };
  const std::string unbekannt =
      "Zertifikat von einer unbekannten oder nicht vertrauenswürdigen Stelle ausgestellt";
  const std::string zeitraum = "Zertifikat abgelaufen oder noch nicht gültig";
  const std::string name = "Zertifikat gilt nicht für diesen Hostnamen";
  const Fall faelle[] = {
      {0, true, name},  // libcurl's own host name check
      {1, true, name},  // the same, before libcurl took OpenSSL's result
      {0, false, ""},   // not a certificate problem (a TLS version, a cipher)
      {1, false, ""},
      {2, true, unbekannt}, {18, true, unbekannt}, {19, true, unbekannt}, {20, true, unbekannt},
      {21, true, unbekannt}, {27, true, unbekannt},
      {9, true, zeitraum}, {10, true, zeitraum}, {13, true, zeitraum}, {14, true, zeitraum},
      {62, true, name}, {64, true, name},
      {23, true, "Zertifikat gesperrt"},
      {3, true, "Sperrstatus des Zertifikats nicht prüfbar"},
      {12, true, "Sperrstatus des Zertifikats nicht prüfbar"},
      {26, true, "Zertifikat nicht für einen Server bestimmt"},
      {7, true, "Zertifikat ungültig"},
      {28, true, "Zertifikat ungültig"},
      {50, true, "Zertifikat abgelehnt (Prüfergebnis 50)"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(OpenSslTlsGrund(f.ergebnis, f.abgelehnt), f.erwartet) << f.ergebnis;
  }
}

}  // namespace
}  // namespace trovik::melder
