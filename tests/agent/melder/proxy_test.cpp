// The choice of the proxy from the environment variables, as a table over
// given environments.

#include <gtest/gtest.h>

#include <map>

#include "agent/melder/transport.h"

namespace trovik::melder {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

std::string wahl(std::string_view basis, const Vars& vars) {
  auto p = WaehleProxy(basis, [&](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  });
  if (!p) return "Fehler: " + p.error().Text();
  if (!*p) return "direkt";
  std::string aus = (*p)->host + ":" + (*p)->port;
  if (!(*p)->benutzer.empty()) aus += " als " + (*p)->benutzer + "/" + (*p)->passwort;
  return aus;
}

TEST(Proxy, Wahl) {
  struct Fall {
    const char* name;
    std::string_view basis;
    Vars vars;
    std::string_view erwartet;
  };
  const std::string_view b = "https://agent.example.com/x";
  const Fall faelle[] = {
      {"nichts gesetzt", b, {}, "direkt"},
      {"HTTPS_PROXY", b, {{"HTTPS_PROXY", "http://p.example:3128"}}, "p.example:3128"},
      {"klein geschrieben", b, {{"https_proxy", "http://p.example:3128"}}, "p.example:3128"},
      {"gross vor klein", b, {{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://b:2"}}, "a:1"},
      {"ohne Schema", b, {{"HTTPS_PROXY", "p.example:8080"}}, "p.example:8080"},
      {"IP ohne Schema", b, {{"HTTPS_PROXY", "10.0.0.1:8080"}}, "10.0.0.1:8080"},
      {"ohne Port", b, {{"HTTPS_PROXY", "http://p.example"}}, "p.example:80"},
      {"IPv6", b, {{"HTTPS_PROXY", "http://[fd00::1]:3128"}}, "fd00::1:3128"},
      {"mit Benutzer", b, {{"HTTPS_PROXY", "http://ich:geh%40eim@p:1"}}, "p:1 als ich/geh@eim"},
      {"HTTP_PROXY gilt nicht fuer https", b, {{"HTTP_PROXY", "http://p:1"}}, "direkt"},
      {"HTTP_PROXY fuer http", "http://intern.example", {{"HTTP_PROXY", "http://p:1"}}, "p:1"},
      {"HTTPS_PROXY gilt nicht fuer http", "http://intern.example", {{"HTTPS_PROXY", "http://p:1"}},
       "direkt"},
      {"NO_PROXY Stern", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "direkt"},
      {"NO_PROXY Host", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "agent.example.com"}}, "direkt"},
      {"no_proxy klein", b, {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "agent.example.com"}}, "direkt"},
      {"NO_PROXY Domain", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "x.org, example.com"}}, "direkt"},
      {"NO_PROXY Punkt-Domain", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "direkt"},
      {"Punkt-Domain nicht fuer sich selbst", "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "p:1"},
      {"NO_PROXY Stern-Domain", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, "direkt"},
      {"NO_PROXY Gross/Klein", "https://Agent.Example.COM",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "AGENT.example.com"}}, "direkt"},
      {"kein Teilwort", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "ample.com"}}, "p:1"},
      {"NO_PROXY Port passt", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "agent.example.com:443"}},
       "direkt"},
      {"NO_PROXY Port passt nicht", b,
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "agent.example.com:8443"}}, "p:1"},
      {"NO_PROXY IP", "https://127.0.0.1:4443", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "127.0.0.1"}},
       "direkt"},
      {"NO_PROXY Netz", "https://10.1.2.3", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "direkt"},
      {"NO_PROXY anderes Netz", "https://11.1.2.3", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "p:1"},
      {"NO_PROXY IPv6", "https://[::1]:4443", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "[::1]"}},
       "direkt"},
      // Loopback is not exempt by itself: only the variables decide.
      {"Loopback ohne NO_PROXY", "https://127.0.0.1:4443", {{"HTTPS_PROXY", "http://p:1"}}, "p:1"},
      {"leere Eintraege", b, {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", " , ,"}}, "p:1"},
      {"https-Proxy", b, {{"HTTPS_PROXY", "https://ich:geheim@p:1"}},
       "Fehler: Proxy unbrauchbar: HTTPS_PROXY nennt keinen http-Proxy"},
      {"socks", b, {{"HTTPS_PROXY", "socks5://p:1"}},
       "Fehler: Proxy unbrauchbar: HTTPS_PROXY nennt keinen http-Proxy"},
      {"unbrauchbar", b, {{"HTTPS_PROXY", "http://ich:geheim@p:x"}},
       "Fehler: Proxy unbrauchbar: HTTPS_PROXY ist keine gültige Adresse"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(wahl(f.basis, f.vars), f.erwartet) << f.name;
  }
}

TEST(Proxy, FehlerNenntKeinPasswort) {
  auto p = WaehleProxy("https://a.example", [](std::string_view name) {
    return name == "HTTPS_PROXY" ? std::string("ftp://ich:streng-geheim@p:1") : std::string();
  });
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Ist(ErrProxy));
  EXPECT_EQ(p.error().Text().find("geheim"), std::string::npos) << p.error().Text();
}

// How a proxy's 407 is answered: offered schemes x login in the address x
// transport -> scheme and whose credentials, or the error.
TEST(Proxy, AntwortAuf407) {
  using namespace proxy_schema;
  const ProxyKoennen curl = CurlKoennen(true), curlOhneNtlm = CurlKoennen(false);
  const std::string verlangt =
      "Proxy unbrauchbar: Proxy verlangt eine Anmeldung (407), die Proxy-Adresse nennt keinen "
      "Benutzer";
  const auto nichtMoeglich = [](std::string_view angeboten, std::string_view moeglich) {
    return "Proxy unbrauchbar: Proxy verlangt eine Anmeldung (407) in einer Art, die der Agent "
           "mit der Anmeldung aus der Proxy-Adresse nicht beantworten kann (angeboten: " +
           std::string(angeboten) + "; möglich: " + std::string(moeglich) + ")";
  };
  struct Fall {
    const char* name;
    unsigned angeboten;
    bool anmeldung;
    ProxyKoennen koennen;
    std::string erwartet;
  };
  const Fall faelle[] = {
      // Windows, login in the address: the strongest offered.
      {"alle drei", kNegotiate | kNtlm | kBasic, true, kWinHttpKoennen, "Negotiate mit Adresse"},
      {"NTLM und Basic", kNtlm | kBasic, true, kWinHttpKoennen, "NTLM mit Adresse"},
      {"nur NTLM", kNtlm, true, kWinHttpKoennen, "NTLM mit Adresse"},
      {"nur Negotiate", kNegotiate, true, kWinHttpKoennen, "Negotiate mit Adresse"},
      {"nur Basic", kBasic, true, kWinHttpKoennen, "Basic mit Adresse"},
      {"Digest und Basic", kDigest | kBasic, true, kWinHttpKoennen, "Basic mit Adresse"},
      {"nur Digest", kDigest, true, kWinHttpKoennen,
       nichtMoeglich("Digest", "Negotiate, NTLM, Basic")},
      {"nichts angeboten", 0, true, kWinHttpKoennen,
       nichtMoeglich("keine bekannte", "Negotiate, NTLM, Basic")},
      // Windows without a login: the account's own, never by Basic.
      {"ohne: alle drei", kNegotiate | kNtlm | kBasic, false, kWinHttpKoennen, "Negotiate mit Rechner"},
      {"ohne: NTLM", kNtlm, false, kWinHttpKoennen, "NTLM mit Rechner"},
      {"ohne: NTLM und Basic", kNtlm | kBasic, false, kWinHttpKoennen, "NTLM mit Rechner"},
      {"ohne: Negotiate", kNegotiate, false, kWinHttpKoennen, "Negotiate mit Rechner"},
      {"ohne: nur Basic", kBasic, false, kWinHttpKoennen, verlangt},
      {"ohne: nur Digest", kDigest, false, kWinHttpKoennen, verlangt},
      {"ohne: nichts", 0, false, kWinHttpKoennen, verlangt},
      // libcurl: Negotiate cannot carry the address's login; no account of
      // the machine.
      {"curl: alle drei", kNegotiate | kNtlm | kBasic, true, curl, "NTLM mit Adresse"},
      {"curl: nur NTLM", kNtlm, true, curl, "NTLM mit Adresse"},
      {"curl: nur Negotiate", kNegotiate, true, curl, nichtMoeglich("Negotiate", "NTLM, Basic")},
      {"curl: Negotiate und Basic", kNegotiate | kBasic, true, curl, "Basic mit Adresse"},
      {"curl ohne NTLM: nur NTLM", kNtlm, true, curlOhneNtlm, nichtMoeglich("NTLM", "Basic")},
      {"curl ohne NTLM: NTLM und Basic", kNtlm | kBasic, true, curlOhneNtlm, "Basic mit Adresse"},
      {"curl ohne: NTLM", kNtlm, false, curl, verlangt},
      {"curl ohne: Negotiate", kNegotiate | kNtlm, false, curl, verlangt},
  };
  for (const Fall& f : faelle) {
    auto a = WaehleProxyAntwort(f.angeboten, f.anmeldung, f.koennen);
    std::string ist;
    if (!a) {
      EXPECT_TRUE(a.error().Ist(ErrProxy)) << f.name;
      ist = a.error().Text();
    } else {
      ist = a->schema == kNegotiate ? "Negotiate" : a->schema == kNtlm ? "NTLM"
            : a->schema == kBasic   ? "Basic"
                                    : "?";
      ist += a->konto == ProxyKonto::Adresse ? " mit Adresse"
             : a->konto == ProxyKonto::Rechner ? " mit Rechner"
                                                : " ohne";
    }
    EXPECT_EQ(ist, f.erwartet) << f.name;
  }
}

// The texts of a 407 that still stands after the answer.
TEST(Proxy, AbgelehnteAnmeldung) {
  EXPECT_EQ(ProxyAnmeldungFehler(ProxyKonto::Adresse).Text(),
            "Proxy unbrauchbar: Anmeldung am Proxy abgelehnt (407), Benutzer oder Passwort in der "
            "Proxy-Adresse stimmen nicht");
  EXPECT_EQ(ProxyAnmeldungFehler(ProxyKonto::Rechner).Text(),
            "Proxy unbrauchbar: Anmeldung am Proxy mit dem Windows-Konto des Agenten abgelehnt "
            "(407; als Dienst: das Computerkonto), die Proxy-Adresse nennt keinen Benutzer");
  for (auto k : {ProxyKonto::Keins, ProxyKonto::Adresse, ProxyKonto::Rechner}) {
    EXPECT_TRUE(ProxyAnmeldungFehler(k).Ist(ErrProxy));
  }
}

}  // namespace
}  // namespace trovik::melder

namespace trovik::melder {
namespace {

// The name whose lookup proves the capture: the proxy's when one applies,
// else the office's; none for an address literal.
TEST(Proxy, Namensziel) {
  struct Fall {
    const char* name;
    std::string_view basis;
    Vars vars;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"office by name", "https://Stelle.Example.ORG:8443/pfad", {}, "stelle.example.org"},
      {"trailing dot", "https://stelle.example.org.", {}, "stelle.example.org"},
      {"punycode stays", "https://xn--bcher-kva.example", {}, "xn--bcher-kva.example"},
      {"IPv4 literal", "https://10.1.2.3", {}, ""},
      {"IPv6 literal", "https://[::1]:8443", {}, ""},
      {"through a proxy", "https://stelle.example.org", {{"HTTPS_PROXY", "http://Proxy.Corp:3128"}}, "proxy.corp"},
      {"proxy by address", "https://stelle.example.org", {{"HTTPS_PROXY", "http://192.0.2.7:3128"}}, ""},
      {"NO_PROXY spares the office", "https://stelle.example.org",
       {{"HTTPS_PROXY", "http://proxy.corp:3128"}, {"NO_PROXY", ".example.org"}}, "stelle.example.org"},
      {"unusable proxy variable", "https://stelle.example.org", {{"HTTPS_PROXY", "socks5://proxy.corp:1080"}}, ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Namensziel(f.basis,
                         [&](std::string_view name) {
                           auto it = f.vars.find(name);
                           return it == f.vars.end() ? std::string() : it->second;
                         }),
              f.erwartet);
  }
}

}  // namespace
}  // namespace trovik::melder
