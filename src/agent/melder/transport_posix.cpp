// The transport of the Linux build: libcurl through its multi interface, so
// that a cancelled context wakes the wait at once and every time limit is
// checked between two waits.

#include <curl/curl.h>
#if __has_include(<openssl/x509_vfy.h>)
#include <openssl/x509_vfy.h>
#endif

#include <algorithm>
#include <mutex>

#include "agent/melder/tls_grund.h"
#include "agent/melder/transport.h"

namespace trovik::melder {

namespace {

struct Ziel {
  std::string koerper;
  bool abgeschnitten = false;
};

std::size_t schreibe(char* daten, std::size_t groesse, std::size_t anzahl, void* nutzer) {
  auto& z = *static_cast<Ziel*>(nutzer);
  const std::size_t n = groesse * anzahl;
  const std::size_t platz = kKoerperGrenze - z.koerper.size();
  if (n > platz) {
    // Cut at the limit; returning less than given ends the transfer, and
    // Sende turns that into a success with the cut body.
    z.koerper.append(daten, platz);
    z.abgeschnitten = true;
    return 0;
  }
  z.koerper.append(daten, n);
  return n;
}

// The verify results that OpenSslTlsGrund knows by number.
#if __has_include(<openssl/x509_vfy.h>)
static_assert(X509_V_OK == 0 && X509_V_ERR_UNSPECIFIED == 1 && X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT == 2 &&
              X509_V_ERR_UNABLE_TO_GET_CRL == 3 &&
              X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE == 4 &&
              X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY == 6 &&
              X509_V_ERR_CERT_SIGNATURE_FAILURE == 7 && X509_V_ERR_CERT_NOT_YET_VALID == 9 &&
              X509_V_ERR_CERT_HAS_EXPIRED == 10 && X509_V_ERR_CRL_NOT_YET_VALID == 11 &&
              X509_V_ERR_CRL_HAS_EXPIRED == 12 && X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD == 13 &&
              X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD == 14 &&
              X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT == 18 &&
              X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN == 19 &&
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY == 20 &&
              X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE == 21 && X509_V_ERR_CERT_REVOKED == 23 &&
              X509_V_ERR_INVALID_PURPOSE == 26 && X509_V_ERR_CERT_UNTRUSTED == 27 &&
              X509_V_ERR_CERT_REJECTED == 28 && X509_V_ERR_HOSTNAME_MISMATCH == 62 &&
              X509_V_ERR_IP_ADDRESS_MISMATCH == 64);
#endif

// `pruefung`: libcurl's CURLINFO_SSL_VERIFYRESULT of the transfer.
Fehler curlFehler(CURLcode c, const char* puffer, long pruefung) {
  std::string detail = puffer[0] != '\0' ? puffer : curl_easy_strerror(c);
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFehler(ErrZeit, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
      return TlsFehler(OpenSslTlsGrund(pruefung, true), detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return TlsFehler(OpenSslTlsGrund(pruefung, false), detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_PROXY:
      return TransportFehler(ErrVerbindung, detail);
    default:
      return Fehler(detail);
  }
}

// libcurl reports the end of the TCP connect only together with the end of
// the TLS handshake; the first bytes it sends on the connection (the TLS
// client hello, or the request itself) mark it earlier.
int beobachte(CURL*, curl_infotype art, char*, std::size_t, void* nutzer) {
  auto& verbunden = *static_cast<std::optional<Uhr::time_point>*>(nutzer);
  if (!verbunden && (art == CURLINFO_SSL_DATA_OUT || art == CURLINFO_HEADER_OUT ||
                     art == CURLINFO_DATA_OUT)) {
    verbunden = Uhr::now();
  }
  return 0;
}

// A time reported by curl (microseconds since the start), or none.
std::optional<Uhr::time_point> zeit(CURL* e, CURLINFO info, Uhr::time_point start) {
  curl_off_t us = 0;
  if (curl_easy_getinfo(e, info, &us) != CURLE_OK || us <= 0) return std::nullopt;
  return start + std::chrono::microseconds(us);
}

// curl's own time limits lie this much behind ours, so that ours, with
// their clearer texts, come first.
constexpr std::chrono::milliseconds kNachlauf{1000};

class CurlTransport final : public Transport {
 public:
  CurlTransport(std::string basis, Ergebnis<std::optional<Proxy>> proxy, const Einstellungen& e)
      : basis_(std::move(basis)), proxy_(std::move(proxy)), e_(e) {
    static std::once_flag einmal;
    std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ != nullptr) {
      // At most one idle connection is kept (the one to the agent office).
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
    }
  }

  ~CurlTransport() override {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Ergebnis<HttpAntwort> Sende(const Kontext& k, const HttpAnfrage& a) override {
    if (!proxy_) return Fehlschlag(proxy_.error());
    if (multi_ == nullptr || easy_ == nullptr) return Fehlschlag("libcurl nicht verfügbar");
    if (k.Abgebrochen()) return Fehlschlag(AbbruchFehler(k));

    curl_easy_reset(easy_);
    char fehlertext[CURL_ERROR_SIZE] = {};
    Ziel ziel;
    const std::string url = basis_ + std::string(a.pfad);
    const std::string methode(a.methode);
    stelleEin(fehlertext, ziel, url);

    curl_slist* kopf = nullptr;
    for (const auto& [name, wert] : a.kopf) {
      kopf = curl_slist_append(kopf, (name + ": " + wert).c_str());
    }
    // Only the headers of the request and what HTTP/1.1 itself needs: no
    // "Accept: */*", no "Expect: 100-continue".
    kopf = curl_slist_append(kopf, "Accept:");
    kopf = curl_slist_append(kopf, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, kopf);
    if (a.koerper != nullptr) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(a.koerper->size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, a.koerper->data());
      if (methode != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, methode.c_str());
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      if (methode != "GET") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, methode.c_str());
    }

    Fristen fristen(e_, k);
    auto ergebnis = fuehreAus(k, fristen, ziel, fehlertext);
    curl_slist_free_all(kopf);
    return ergebnis;
  }

 private:
  void stelleEin(char* fehlertext, Ziel& ziel, const std::string& url) {
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, fehlertext);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, schreibe);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ziel);
    verbunden_.reset();
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, beobachte);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &verbunden_);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);

    // No name cache of libcurl's own: every new connection asks the
    // system's resolver, as WinHTTP does, so that the capture can see the
    // agent's own lookup of the office (eigenname.h).
    curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!e_.zertifikate.empty()) {
      // Tests trust their own authority and nothing else.
      curl_easy_setopt(e, CURLOPT_CAINFO, e_.zertifikate.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }

    // The limits are also checked in fuehreAus, phase by phase; these are
    // curl's own backstops.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((e_.verbindung + e_.tls + kNachlauf).count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>((e_.gesamt + kNachlauf).count()));
    const auto leerlauf = std::chrono::ceil<std::chrono::seconds>(e_.leerlauf).count();
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<long long>(leerlauf, 1)));

    // The proxy comes from WaehleProxy alone; "" keeps curl from reading
    // the environment itself.
    curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    if (const auto& p = *proxy_) {
      const bool v6 = p->host.find(':') != std::string::npos;
      proxyUrl_ = "http://" + (v6 ? "[" + p->host + "]" : p->host) + ":" + p->port;
      curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl_.c_str());
      if (!p->benutzer.empty()) {
        // The schemes that can carry this login; libcurl asks the proxy
        // first and answers with the strongest it offers.
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p->benutzer.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, p->passwort.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, curlSchemata(koennen().adresse));
      }
    } else {
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
  }

  Ergebnis<HttpAntwort> fuehreAus(const Kontext& k, Fristen& fristen, Ziel& ziel,
                                  const char* fehlertext) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      return Fehlschlag("libcurl: Anfrage nicht angenommen");
    }
    // A cancelled context wakes the wait below at once.
    CURLM* multi = multi_;
    auto wecker = k.BeiAbbruch([multi] { curl_multi_wakeup(multi); });

    std::optional<Fehler> fehler;
    for (;;) {
      int laufend = 0;
      if (curl_multi_perform(multi_, &laufend) != CURLM_OK) {
        fehler = Fehler("libcurl: Übertragung gestört");
        break;
      }
      if (laufend == 0) break;
      beobachtePhasen(fristen);
      const auto jetzt = Uhr::now();
      if (auto f = fristen.Pruefe(jetzt)) {
        fehler = std::move(f);
        break;
      }
      long curlWartet = -1;
      curl_multi_timeout(multi_, &curlWartet);
      auto warte = std::chrono::duration_cast<std::chrono::milliseconds>(fristen.Naechste() - jetzt);
      warte = std::clamp(warte + std::chrono::milliseconds(1), std::chrono::milliseconds(0),
                         std::chrono::milliseconds(1000));
      if (curlWartet >= 0) warte = std::min(warte, std::chrono::milliseconds(curlWartet));
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(warte.count()), nullptr);
    }

    CURLcode code = CURLE_OK;
    int rest = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &rest)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) code = m->data.result;
    }
    long status = 0, tunnel = 0, pruefung = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &pruefung);
    // Removing a transfer that has not ended closes its connection.
    curl_multi_remove_handle(multi_, easy_);

    if (fehler) return Fehlschlag(*fehler);
    // 407 is the proxy's answer, never the agent office's: for the tunnel
    // of https (CONNECT) and for a plain request through the proxy. libcurl
    // has answered it already where it could; what the proxy offered tells
    // why it still stands.
    if (tunnel == 407 || (*proxy_ && code == CURLE_OK && status == 407)) {
      const bool mitAnmeldung = !(*proxy_)->benutzer.empty();
      auto antwort = WaehleProxyAntwort(angeboten(), mitAnmeldung, koennen());
      if (!antwort) return Fehlschlag(antwort.error());
      return Fehlschlag(ProxyAnmeldungFehler(antwort->konto));
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && ziel.abgeschnitten)) {
      if (auto f = fristen.Pruefe(Uhr::now())) return Fehlschlag(*f);
      return Fehlschlag(curlFehler(code, fehlertext, pruefung));
    }
    HttpAntwort antwort;
    antwort.status = static_cast<int>(status);
    antwort.koerper = std::move(ziel.koerper);
    return antwort;
  }

  // What this libcurl can answer a proxy with.
  static ProxyKoennen koennen() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return CurlKoennen(v != nullptr && (v->features & CURL_VERSION_NTLM) != 0);
  }

  static long curlSchemata(unsigned schemata) {
    long aus = 0;
    if ((schemata & proxy_schema::kBasic) != 0) aus |= static_cast<long>(CURLAUTH_BASIC);
    if ((schemata & proxy_schema::kNtlm) != 0) aus |= static_cast<long>(CURLAUTH_NTLM);
    if ((schemata & proxy_schema::kDigest) != 0) aus |= static_cast<long>(CURLAUTH_DIGEST);
    if ((schemata & proxy_schema::kNegotiate) != 0) aus |= static_cast<long>(CURLAUTH_NEGOTIATE);
    return aus;
  }

  // The schemes the proxy's last 407 offered.
  unsigned angeboten() const {
    long avail = 0;
    curl_easy_getinfo(easy_, CURLINFO_PROXYAUTH_AVAIL, &avail);
    unsigned aus = 0;
    if ((avail & static_cast<long>(CURLAUTH_BASIC)) != 0) aus |= proxy_schema::kBasic;
    if ((avail & static_cast<long>(CURLAUTH_NTLM)) != 0) aus |= proxy_schema::kNtlm;
    if ((avail & static_cast<long>(CURLAUTH_DIGEST)) != 0) aus |= proxy_schema::kDigest;
    if ((avail & static_cast<long>(CURLAUTH_NEGOTIATE)) != 0) aus |= proxy_schema::kNegotiate;
    return aus;
  }

  void beobachtePhasen(Fristen& fristen) {
    const auto start = fristen.Start();
    // A reused connection reports no connect times, only the later ones.
    if (verbunden_) fristen.TcpFertig(*verbunden_);
    if (auto t = zeit(easy_, CURLINFO_CONNECT_TIME_T, start)) fristen.TcpFertig(*t);
    if (auto t = zeit(easy_, CURLINFO_APPCONNECT_TIME_T, start)) fristen.TlsFertig(*t);
    if (auto t = zeit(easy_, CURLINFO_PRETRANSFER_TIME_T, start)) fristen.Gesendet(*t);
    if (auto t = zeit(easy_, CURLINFO_STARTTRANSFER_TIME_T, start)) fristen.KopfDa(*t);
  }

  std::string basis_;
  Ergebnis<std::optional<Proxy>> proxy_;
  Einstellungen e_;
  std::string proxyUrl_;
  std::optional<Uhr::time_point> verbunden_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
};

}  // namespace

std::unique_ptr<Transport> NeuerTransport(std::string basis, Ergebnis<std::optional<Proxy>> proxy,
                                          const Einstellungen& einstellungen) {
  return std::make_unique<CurlTransport>(std::move(basis), std::move(proxy), einstellungen);
}

}  // namespace trovik::melder
