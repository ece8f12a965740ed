// Sessions of the pages: the cookie's secret, its hash in the database,
// the form token derived from it, and the brake on failed logins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/modell.h"

namespace trovik::seiten {

inline constexpr std::string_view kCookie = "__Host-sitzung";
// Set by the login page: the login form's token is derived from it, so a
// login posted from another site (which the browser sends without this
// SameSite=Strict cookie) is refused.
inline constexpr std::string_view kVorabCookie = "__Host-anmeldung";

// 32 random bytes from OpenSSL's generator, as 64 lower-case hex digits.
Ergebnis<std::string> NeuesGeheimnis();

// SHA-256 of `s`, lower-case hex (how sessions are stored).
std::string Sha256Hex(std::string_view s);

// The form token of a session: HMAC-SHA-256 keyed with the session's
// secret. Only the holder of the cookie can know it, and the server
// computes it again from the cookie instead of storing it.
std::string FormToken(std::string_view geheimnis);

// Constant-time comparison of two tokens.
bool GleicheTokens(std::string_view a, std::string_view b);

// A secret cookie's value in a Cookie header, "" when absent or not 64
// hex digits.
std::string CookieWert(std::string_view cookieKopf, std::string_view name);
inline std::string SitzungAusCookie(std::string_view cookieKopf) { return CookieWert(cookieKopf, kCookie); }

// Set-Cookie values: a secret (HttpOnly, Secure, SameSite=Strict, Path=/,
// no Max-Age: the server's limits decide), and its deletion.
std::string SetzeCookie(std::string_view geheimnis, std::string_view name = kCookie);
std::string LoescheCookie(std::string_view name = kCookie);

// Failed logins slow down per address and per user name: after the third
// failure in a row each further attempt waits twice as long as the one
// before (1 s, 2 s, 4 s …), up to 15 minutes for the address but only
// 5 seconds for the name, so that failures from anywhere cannot lock an
// administrator out; and the name's brake does not apply to an address that
// has logged in as that user before. A success clears the name and the
// address. Kept in the process: several offices each brake on their own,
// which still bounds the guessing rate per office. Entries quiet for a day
// (known addresses: 30 days) are dropped, and the table holds at most
// `hoechstens` entries.
class Bremse {
 public:
  explicit Bremse(std::size_t hoechstens = 100000) : hoechstens_(hoechstens) {}

  // Seconds to wait before this user or address may try again; 0: go on.
  stelle::Zeit Warten(std::string_view benutzer, std::string_view adresse, stelle::Zeit jetzt);
  void Fehlschlag(std::string_view benutzer, std::string_view adresse, stelle::Zeit jetzt);
  void Erfolg(std::string_view benutzer, std::string_view adresse, stelle::Zeit jetzt);

  static constexpr stelle::Zeit kAdresseHoechstens = 15 * 60;
  static constexpr stelle::Zeit kBenutzerHoechstens = 5;
  static stelle::Zeit Sperrzeit(std::int64_t fehlversuche, stelle::Zeit hoechstens = kAdresseHoechstens);

 private:
  struct Eintrag {
    std::int64_t fehlversuche = 0;
    stelle::Zeit zuletzt = 0;
    stelle::Zeit frei = 0;
  };
  void Raeume(stelle::Zeit jetzt);
  void Zaehle(const std::string& schluessel, stelle::Zeit jetzt, stelle::Zeit hoechstens);

  std::mutex mu_;
  std::size_t hoechstens_;
  std::map<std::string, Eintrag> eintraege_;
};

}  // namespace trovik::seiten
