// Parsing of agent-office and proxy addresses (internal to the client).
#pragma once

#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"

namespace trovik::melder {

// The parts of an absolute or relative URL. Parsing follows the common
// generic syntax: control characters are refused, the scheme is lowered, the
// authority is split into user information and host, a port must be digits,
// a host may carry percent-escapes only for bytes outside ASCII (and %25 in
// an IPv6 zone), and every escape must be well-formed.
struct Adresse {
  std::string schema;      // lower case, "" when there is none
  bool undurchsichtig = false;  // "scheme:rest" without "/" after the colon
  bool benutzer = false;   // an "@" in the authority
  std::string benutzerinfo;  // what stands before the last "@", as written
  std::string host;        // as written: "a.example:8443", "[::1]:443"
  std::string hostname;    // without port and brackets: "a.example", "::1"
  std::string port;        // digits or ""
  std::string pfad;        // the path in its escaped form
  std::string abfrage;     // after "?", "" when absent or empty
  std::string fragment;    // after "#", "" when absent or empty
};

Ergebnis<Adresse> Zerlege(std::string_view url);

// Decodes percent-escapes (for user information); false when one is
// malformed.
bool Entmaskiere(std::string_view s, std::string& aus);

}  // namespace trovik::melder
