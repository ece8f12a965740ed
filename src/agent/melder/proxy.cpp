// The proxy for the agent office, from the usual environment variables. The
// system's own proxy settings are never consulted.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "gemeinsam/kern/text.h"
#include "agent/melder/adresse.h"
#include "agent/melder/transport.h"
#include "gemeinsam/liste/normal.h"

namespace trovik::melder {

namespace {

std::string ersteGesetzte(const Umgebung& umgebung, std::string_view gross,
                          std::string_view klein) {
  std::string wert = umgebung(gross);
  if (wert.empty()) wert = umgebung(klein);
  return wert;
}

std::optional<std::uint32_t> ipv4(std::string_view s) {
  std::uint32_t wert = 0;
  int teile = 0;
  std::size_t i = 0;
  while (teile < 4) {
    std::size_t j = i;
    std::uint32_t oktett = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) {
      oktett = oktett * 10 + static_cast<std::uint32_t>(s[j] - '0');
      ++j;
    }
    if (j == i || oktett > 255) return std::nullopt;
    wert = (wert << 8) | oktett;
    ++teile;
    i = j;
    if (teile < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return wert;
}

// One NO_PROXY entry against the target's lower-case host name and port.
bool trifft(std::string_view eintrag, std::string_view host, std::string_view port) {
  if (eintrag == "*") return true;
  if (const std::size_t schraeg = eintrag.find('/'); schraeg != std::string_view::npos) {
    // An IPv4 network in CIDR form.
    const auto netz = ipv4(eintrag.substr(0, schraeg));
    const auto ziel = ipv4(host);
    const std::string_view laenge = eintrag.substr(schraeg + 1);
    if (!netz || !ziel || laenge.empty() || laenge.size() > 2) return false;
    int bits = 0;
    for (char c : laenge) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    if (bits > 32) return false;
    const std::uint32_t maske = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*netz & maske) == (*ziel & maske);
  }
  std::string_view name = eintrag;
  std::string_view eintragPort;
  if (name.front() == '[') {
    const std::size_t zu = name.find(']');
    if (zu == std::string_view::npos) return false;
    if (zu + 1 < name.size() && name[zu + 1] == ':') eintragPort = name.substr(zu + 2);
    name = name.substr(1, zu - 1);
  } else if (const std::size_t d = name.find(':');
             d != std::string_view::npos && name.find(':', d + 1) == std::string_view::npos) {
    eintragPort = name.substr(d + 1);
    name = name.substr(0, d);
  }
  if (!eintragPort.empty() && eintragPort != port) return false;
  if (name.empty()) return false;
  if (name == host) return true;
  // "example.com" covers the host and its subdomains, ".example.com" and
  // "*.example.com" only the subdomains.
  if (name.starts_with("*.")) name.remove_prefix(1);
  std::string suffix(name);
  if (suffix.front() != '.') suffix.insert(0, ".");
  return host.size() > suffix.size() && host.ends_with(suffix);
}

bool ohneProxy(std::string_view liste, std::string_view host, std::string_view port) {
  std::size_t i = 0;
  while (i <= liste.size()) {
    std::size_t j = liste.find(',', i);
    if (j == std::string_view::npos) j = liste.size();
    const std::string eintrag = text::Klein(text::Trimme(liste.substr(i, j - i)));
    if (!eintrag.empty() && trifft(eintrag, host, port)) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::string ProzessUmgebung(std::string_view name) {
  const char* wert = std::getenv(std::string(name).c_str());
  return wert == nullptr ? std::string() : std::string(wert);
}

Ergebnis<std::optional<Proxy>> WaehleProxy(std::string_view basis, const Umgebung& umgebung) {
  auto ziel = Zerlege(basis);
  if (!ziel) return std::optional<Proxy>{};
  const bool https = ziel->schema == "https";
  const std::string wert = https ? ersteGesetzte(umgebung, "HTTPS_PROXY", "https_proxy")
                                 : ersteGesetzte(umgebung, "HTTP_PROXY", "http_proxy");
  if (wert.empty()) return std::optional<Proxy>{};

  const std::string host = text::Klein(ziel->hostname);
  const std::string port = !ziel->port.empty() ? ziel->port : (https ? "443" : "80");
  if (ohneProxy(ersteGesetzte(umgebung, "NO_PROXY", "no_proxy"), host, port)) {
    return std::optional<Proxy>{};
  }

  // A value without a scheme ("proxy:3128") means an http proxy.
  auto p = Zerlege(wert.find("://") == std::string::npos ? "http://" + wert : wert);
  // The value may hold a password, so the error names only the variable.
  const std::string variable = https ? "HTTPS_PROXY" : "HTTP_PROXY";
  const auto ungueltig = [&](std::string_view warum) {
    return Fehlschlag(
        Fehler::MitUrsache(ErrProxy.Text() + ": " + variable + " " + std::string(warum), ErrProxy));
  };
  if (!p || p->hostname.empty()) return ungueltig("ist keine gültige Adresse");
  // Both transports speak to the proxy in plain HTTP (CONNECT for https).
  if (p->schema != "http") return ungueltig("nennt keinen http-Proxy");
  Proxy proxy;
  proxy.host = p->hostname;
  proxy.port = p->port.empty() ? "80" : p->port;
  if (p->benutzer) {
    const std::size_t d = p->benutzerinfo.find(':');
    if (!Entmaskiere(std::string_view(p->benutzerinfo).substr(0, d), proxy.benutzer) ||
        (d != std::string::npos &&
         !Entmaskiere(std::string_view(p->benutzerinfo).substr(d + 1), proxy.passwort))) {
      return ungueltig("hat eine ungültige Benutzerangabe");
    }
  }
  return std::optional<Proxy>{std::move(proxy)};
}

std::string Namensziel(std::string_view basis, const Umgebung& umgebung) {
  auto ziel = Zerlege(basis);
  if (!ziel) return {};
  std::string host = ziel->hostname;
  auto proxy = WaehleProxy(basis, umgebung);
  if (!proxy) return {};
  if (*proxy) host = (*proxy)->host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = text::Klein(host);
  if (host.empty() || liste::istIPAdresse(host)) return {};
  for (const char c : host) {
    const auto b = static_cast<unsigned char>(c);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok || b >= 0x80) return {};
  }
  return host;
}

std::string Namensziel(std::string_view basis) { return Namensziel(basis, ProzessUmgebung); }

}  // namespace trovik::melder
