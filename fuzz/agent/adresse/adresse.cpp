// PruefeURL over any address, and the proxy choice for the address it
// returns.
//
// Input: one byte whose lowest bit allows plain http, then the address; an
// optional line break starts the value of HTTPS_PROXY (and HTTP_PROXY), a
// second one the value of NO_PROXY.
//
// An accepted address begins with "https://" (or "http://" when allowed),
// has no "/" at its end, and is accepted again unchanged. A refused one
// gives one of the two texts, the first quoting the input as it was given.
#include <algorithm>
#include <cstdint>
#include <string>

#include "hilfe/pruefe.h"
#include "gemeinsam/kern/text.h"
#include "agent/melder/melder.h"
#include "agent/melder/transport.h"

using namespace trovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  if (n == 0) return 0;
  const bool httpErlaubt = (daten[0] & 1) != 0;
  const fuzz::Genau eingabe({daten + 1, n - 1});
  std::string_view rest = eingabe.Text();
  const std::string_view adresse = rest.substr(0, rest.find('\n'));
  rest.remove_prefix(std::min(rest.size(), adresse.size() + 1));
  const std::string_view proxy = rest.substr(0, rest.find('\n'));
  rest.remove_prefix(std::min(rest.size(), proxy.size() + 1));
  const std::string_view ohneProxy = rest;

  auto basis = melder::PruefeURL(adresse, httpErlaubt);
  if (!basis) {
    const std::string& t = basis.error().Text();
    TROVIK_PRUEFE(t == "Adresse der Agentenstelle muss mit https:// beginnen" ||
                      t == "Adresse der Agentenstelle ungültig: " + text::Zitiere(adresse),
                  t);
    return 0;
  }
  TROVIK_PRUEFE(basis->starts_with("https://") || (httpErlaubt && basis->starts_with("http://")), *basis);
  TROVIK_PRUEFE(!basis->ends_with("/"), *basis);
  auto wieder = melder::PruefeURL(*basis, httpErlaubt);
  TROVIK_PRUEFE(wieder.has_value() && *wieder == *basis, *basis);

  const melder::Umgebung umgebung = [&](std::string_view name) -> std::string {
    if (name == "HTTPS_PROXY" || name == "HTTP_PROXY") return std::string(proxy);
    if (name == "NO_PROXY") return std::string(ohneProxy);
    return "";
  };
  auto gewaehlt = melder::WaehleProxy(*basis, umgebung);
  if (gewaehlt && *gewaehlt) {
    const melder::Proxy& p = **gewaehlt;
    TROVIK_PRUEFE(!p.host.empty() && !p.port.empty(), std::string(proxy));
    TROVIK_PRUEFE(p.port.find_first_not_of("0123456789") == std::string::npos, p.port);
  }
  return 0;
}
