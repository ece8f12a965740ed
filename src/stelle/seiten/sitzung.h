// Sessions of the pages as the browser sees them: the cookies and the form
// token derived from a cookie's secret. The sessions themselves, the users
// and the brake on failed logins are the core's (Stelle).
#pragma once

#include <string>
#include <string_view>

namespace trovik::seiten {

inline constexpr std::string_view kCookie = "__Host-sitzung";
// Set by the login page: the login form's token is derived from it, so a
// login posted from another site (which the browser sends without this
// SameSite=Strict cookie) is refused.
inline constexpr std::string_view kVorabCookie = "__Host-anmeldung";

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

}  // namespace trovik::seiten
