#include "agent/melder/transport.h"

#include <utility>

namespace trovik::melder {

const Fehler ErrAbgebrochen("Anfrage abgebrochen");
const Fehler ErrZeit("Zeitüberschreitung");
const Fehler ErrTLS("TLS-Verbindung fehlgeschlagen");
const Fehler ErrVerbindung("Verbindung fehlgeschlagen");
const Fehler ErrProxy("Proxy unbrauchbar");

namespace {

std::string dauer(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

Fehler TransportFehler(const Fehler& art, std::string_view detail) {
  if (detail.empty()) return art;
  return Fehler::MitUrsache(art.Text() + ": " + std::string(detail), art);
}

Fehler ProxyAnmeldungFehler(ProxyKonto konto) {
  switch (konto) {
    case ProxyKonto::Adresse:
      return TransportFehler(ErrProxy,
                             "Anmeldung am Proxy abgelehnt (407), Benutzer oder Passwort in der "
                             "Proxy-Adresse stimmen nicht");
    case ProxyKonto::Rechner:
      return TransportFehler(ErrProxy,
                             "Anmeldung am Proxy mit dem Windows-Konto des Agenten abgelehnt "
                             "(407; als Dienst: das Computerkonto), die Proxy-Adresse nennt keinen "
                             "Benutzer");
    case ProxyKonto::Keins:
      break;
  }
  return TransportFehler(ErrProxy,
                         "Proxy verlangt eine Anmeldung (407), die Proxy-Adresse nennt keinen "
                         "Benutzer");
}

ProxyKoennen CurlKoennen(bool ntlm) {
  return {(ntlm ? proxy_schema::kNtlm : 0u) | proxy_schema::kBasic, 0u};
}

namespace {

std::string schemaNamen(unsigned schemata) {
  std::string aus;
  const std::pair<unsigned, const char*> namen[] = {{proxy_schema::kNegotiate, "Negotiate"},
                                                    {proxy_schema::kNtlm, "NTLM"},
                                                    {proxy_schema::kDigest, "Digest"},
                                                    {proxy_schema::kBasic, "Basic"}};
  for (const auto& [bit, name] : namen) {
    if ((schemata & bit) == 0) continue;
    if (!aus.empty()) aus += ", ";
    aus += name;
  }
  return aus.empty() ? "keine bekannte" : aus;
}

}  // namespace

Ergebnis<ProxyAntwort> WaehleProxyAntwort(unsigned angeboten, bool mitAnmeldung,
                                          const ProxyKoennen& koennen) {
  using namespace proxy_schema;
  // Strongest first: Negotiate may use Kerberos, NTLM proves the password
  // without sending it, Basic sends it merely encoded.
  const unsigned reihe[] = {kNegotiate, kNtlm, kBasic};
  if (mitAnmeldung) {
    for (unsigned s : reihe) {
      if ((angeboten & koennen.adresse & s) != 0) return ProxyAntwort{s, ProxyKonto::Adresse};
    }
    return Fehlschlag(TransportFehler(
        ErrProxy, "Proxy verlangt eine Anmeldung (407) in einer Art, die der Agent mit der "
                  "Anmeldung aus der Proxy-Adresse nicht beantworten kann (angeboten: " +
                      schemaNamen(angeboten) + "; möglich: " + schemaNamen(koennen.adresse) + ")"));
  }
  for (unsigned s : reihe) {
    // Basic would hand over a password: never the machine's.
    if (s != kBasic && (angeboten & koennen.system & s) != 0) {
      return ProxyAntwort{s, ProxyKonto::Rechner};
    }
  }
  return Fehlschlag(ProxyAnmeldungFehler(ProxyKonto::Keins));
}

Fehler TlsFehler(std::string_view grund, std::string_view detail) {
  if (grund.empty()) return TransportFehler(ErrTLS, detail);
  if (detail.empty()) return TransportFehler(ErrTLS, grund);
  return TransportFehler(ErrTLS, std::string(grund) + " (" + std::string(detail) + ")");
}

Fehler AbbruchFehler(const Kontext& k) {
  if (auto frist = k.Frist(); frist && Uhr::now() >= *frist) {
    return TransportFehler(ErrZeit, "Frist der Anfrage abgelaufen");
  }
  return ErrAbgebrochen;
}

Fristen::Fristen(const Einstellungen& e, const Kontext& k) : e_(e), k_(k), start_(Uhr::now()) {}

void Fristen::TcpFertig(Uhr::time_point t) {
  if (!tcp_) tcp_ = t;
}
void Fristen::TlsFertig(Uhr::time_point t) {
  TcpFertig(t);
  if (!tls_) tls_ = t;
}
void Fristen::Gesendet(Uhr::time_point t) {
  TlsFertig(t);
  if (!gesendet_) gesendet_ = t;
}
void Fristen::KopfDa(Uhr::time_point t) {
  Gesendet(t);
  if (!kopf_) kopf_ = t;
}

std::optional<Fehler> Fristen::Pruefe(Uhr::time_point jetzt) const {
  if (k_.Abgebrochen()) return AbbruchFehler(k_);
  if (!tcp_ && jetzt >= start_ + e_.verbindung) {
    return TransportFehler(ErrZeit, "keine Verbindung nach " + dauer(e_.verbindung));
  }
  if (tcp_ && !tls_ && jetzt >= *tcp_ + e_.tls) {
    return TransportFehler(ErrZeit, "TLS-Handshake dauert länger als " + dauer(e_.tls));
  }
  if (gesendet_ && !kopf_ && jetzt >= *gesendet_ + e_.kopf) {
    return TransportFehler(ErrZeit, "keine Antwort nach " + dauer(e_.kopf));
  }
  if (jetzt >= start_ + e_.gesamt) {
    return TransportFehler(ErrZeit, "Austausch dauert länger als " + dauer(e_.gesamt));
  }
  return std::nullopt;
}

Uhr::time_point Fristen::Naechste() const {
  Uhr::time_point n = start_ + e_.gesamt;
  if (!tcp_) {
    n = std::min(n, start_ + e_.verbindung);
  } else if (!tls_) {
    n = std::min(n, *tcp_ + e_.tls);
  } else if (gesendet_ && !kopf_) {
    n = std::min(n, *gesendet_ + e_.kopf);
  }
  if (auto frist = k_.Frist()) n = std::min(n, *frist);
  return n;
}

}  // namespace trovik::melder
