// The transport of the Windows build: WinHTTP in asynchronous mode.
//
// winhttp.dll is loaded from the system folder only (LoadLibraryExW with
// LOAD_LIBRARY_SEARCH_SYSTEM32), so the program imports nothing but the
// system's own DLLs at start and never picks up a planted copy beside it.
// Every operation is started and then awaited on a condition variable that
// the WinHTTP callback, a cancelled context and the time limits can end;
// ending early closes the request handle, which makes WinHTTP drop the
// connection. gzip answers are unpacked by our own Entpacker (zlib), because
// WinHTTP unpacks only when asked to and not on every system.

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/melder/adresse.h"
#include "agent/melder/entpacker.h"
#include "agent/melder/tls_grund.h"
#include "agent/melder/transport.h"

namespace trovik::melder {

static_assert(tls_flag::kSperrpruefung == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED &&
              tls_flag::kUngueltig == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT &&
              tls_flag::kGesperrt == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED &&
              tls_flag::kUnbekannteCa == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA &&
              tls_flag::kFalscherName == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID &&
              tls_flag::kZeitraum == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID &&
              tls_flag::kVerwendung == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE &&
              tls_flag::kKanal == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);
static_assert(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID == 12037 &&
              ERROR_WINHTTP_SECURE_CERT_CN_INVALID == 12038 &&
              ERROR_WINHTTP_SECURE_INVALID_CA == 12045 &&
              ERROR_WINHTTP_SECURE_CERT_REV_FAILED == 12057 &&
              ERROR_WINHTTP_SECURE_CHANNEL_ERROR == 12157 &&
              ERROR_WINHTTP_SECURE_INVALID_CERT == 12169 &&
              ERROR_WINHTTP_SECURE_CERT_REVOKED == 12170 &&
              ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE == 12179);

static_assert(proxy_schema::kBasic == WINHTTP_AUTH_SCHEME_BASIC &&
              proxy_schema::kNtlm == WINHTTP_AUTH_SCHEME_NTLM &&
              proxy_schema::kDigest == WINHTTP_AUTH_SCHEME_DIGEST &&
              proxy_schema::kNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE);

namespace {

// The functions of winhttp.dll that the transport uses.
struct WinHttp {
  HMODULE modul = nullptr;
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&::WinHttpQueryAuthSchemes) QueryAuthSchemes = nullptr;
  decltype(&::WinHttpSetCredentials) SetCredentials = nullptr;
};

template <class F>
bool hole(HMODULE m, const char* name, F& ziel) {
  ziel = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return ziel != nullptr;
}

// Loaded once per process and never unloaded (callbacks may still run
// after a transport is gone).
const WinHttp* winHttp() {
  static const WinHttp* geladen = [] () -> const WinHttp* {
    static WinHttp w;
    w.modul = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (w.modul == nullptr) return nullptr;
    const bool ok = hole(w.modul, "WinHttpOpen", w.Open) &&
                    hole(w.modul, "WinHttpConnect", w.Connect) &&
                    hole(w.modul, "WinHttpOpenRequest", w.OpenRequest) &&
                    hole(w.modul, "WinHttpSetOption", w.SetOption) &&
                    hole(w.modul, "WinHttpSetTimeouts", w.SetTimeouts) &&
                    hole(w.modul, "WinHttpAddRequestHeaders", w.AddRequestHeaders) &&
                    hole(w.modul, "WinHttpSendRequest", w.SendRequest) &&
                    hole(w.modul, "WinHttpReceiveResponse", w.ReceiveResponse) &&
                    hole(w.modul, "WinHttpQueryHeaders", w.QueryHeaders) &&
                    hole(w.modul, "WinHttpReadData", w.ReadData) &&
                    hole(w.modul, "WinHttpCloseHandle", w.CloseHandle) &&
                    hole(w.modul, "WinHttpSetStatusCallback", w.SetStatusCallback) &&
                    hole(w.modul, "WinHttpQueryAuthSchemes", w.QueryAuthSchemes) &&
                    hole(w.modul, "WinHttpSetCredentials", w.SetCredentials);
    return ok ? &w : nullptr;
  }();
  return geladen;
}

// "WinHTTP-Fehler <n> (<text>)"; WinHTTP's own codes take their text from
// winhttp.dll, the others (sockets, TLS) from the system.
std::string systemtext(DWORD nummer) {
  void* modul = nullptr;
  if (nummer >= WINHTTP_ERROR_BASE && nummer <= WINHTTP_ERROR_LAST && winHttp() != nullptr) {
    modul = winHttp()->modul;
  }
  std::string text = Systemtext(nummer, modul);
  while (!text.empty() && text.back() == '.') text.pop_back();
  std::string aus = "WinHTTP-Fehler " + std::to_string(nummer);
  if (!text.empty()) aus += " (" + text + ")";
  return aus;
}

// `tlsFlags`: what WINHTTP_CALLBACK_STATUS_SECURE_FAILURE reported for the
// request, if anything.
Fehler winHttpFehler(DWORD nummer, DWORD tlsFlags = 0) {
  const std::string text = systemtext(nummer);
  switch (nummer) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return TransportFehler(ErrZeit, text);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return TlsFehler(WinHttpTlsGrund(tlsFlags, nummer), text);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return TransportFehler(ErrVerbindung, text);
    default:
      return Fehler(text);
  }
}

// What the callback of one request reports to the waiting thread. It lives
// until WinHTTP closes the request handle, which may be after Sende has
// returned (a cancelled request), so it also holds the body and the read
// buffer that WinHTTP still uses.
struct Lauf {
  std::mutex mu;
  std::condition_variable cv;
  DWORD erwartet = 0;      // the completion awaited now
  bool erledigt = false;   // it (or an error) has arrived
  DWORD fehler = 0;        // the error of WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD tlsFlags = 0;      // why the server's certificate or the channel was refused
  DWORD gelesen = 0;       // bytes of the last read
  std::optional<Uhr::time_point> verbunden, gesendet, kopf;
  std::string koerper;
  std::vector<char> puffer = std::vector<char>(64 * 1024);
};

void CALLBACK rueckruf(HINTERNET, DWORD_PTR kontext, DWORD status, LPVOID info, DWORD laenge) {
  if (kontext == 0) return;
  auto* halter = reinterpret_cast<std::shared_ptr<Lauf>*>(kontext);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The last call for this request.
    delete halter;
    return;
  }
  Lauf& l = **halter;
  std::lock_guard lock(l.mu);
  const auto jetzt = Uhr::now();
  switch (status) {
    // A new phase brings a new time limit: the waiting thread must look.
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      if (!l.verbunden) l.verbunden = jetzt;
      l.cv.notify_all();
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (!l.gesendet) l.gesendet = jetzt;
      l.cv.notify_all();
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      if (!l.kopf) l.kopf = jetzt;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      l.gelesen = laenge;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // Comes before the request error; the flags say why.
      if (info != nullptr && laenge >= sizeof(DWORD)) l.tlsFlags |= *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      l.fehler = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      l.erledigt = true;
      l.cv.notify_all();
      return;
    default:
      break;
  }
  if (status == l.erwartet) {
    l.erledigt = true;
    l.cv.notify_all();
  }
}

// WinHTTP's own limits lie this much behind ours, so that ours, with their
// clearer texts, come first.
constexpr std::chrono::milliseconds kNachlauf{1000};

int ms(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport(std::string basis, Ergebnis<std::optional<Proxy>> proxy, const Einstellungen& e)
      : proxy_(std::move(proxy)), e_(e) {
    auto a = Zerlege(basis);
    if (a) {
      sicher_ = a->schema == "https";
      host_ = text::Breit(a->hostname);
      pfad_ = a->pfad;
      const unsigned long port = a->port.empty() ? (sicher_ ? 443ul : 80ul)
                                                 : std::strtoul(a->port.c_str(), nullptr, 10);
      if (port > 0 && port <= 65535 && a->port.size() <= 5) port_ = static_cast<INTERNET_PORT>(port);
    }
  }

  ~WinHttpTransport() override { schliesse(); }

  Ergebnis<HttpAntwort> Sende(const Kontext& k, const HttpAnfrage& a) override {
    if (!proxy_) return Fehlschlag(proxy_.error());
    const WinHttp* w = winHttp();
    if (w == nullptr) return Fehlschlag("winhttp.dll nicht verfügbar");
    if (port_ == 0) return Fehlschlag(TransportFehler(ErrVerbindung, "Port ungültig"));
    if (k.Abgebrochen()) return Fehlschlag(AbbruchFehler(k));
    if (auto r = oeffne(*w); !r) return Fehlschlag(r.error());

    Fristen fristen(e_, k);
    auto ergebnis = fuehreAus(*w, k, fristen, a);
    zuletzt_ = Uhr::now();
    return ergebnis;
  }

 private:
  // Opens the session and the connection handle; after the idle limit a
  // fresh session, so that no connection older than that is used again
  // (WinHTTP keeps its idle connections per session; Wine keeps them
  // across sessions for its own 30 s).
  Ergebnis<void> oeffne(const WinHttp& w) {
    if (sitzung_ != nullptr && Uhr::now() - zuletzt_ >= e_.leerlauf) schliesse();
    if (verbindung_ != nullptr) return {};
    std::wstring proxyName;
    if (const auto& p = *proxy_) {
      const bool v6 = p->host.find(':') != std::string::npos;
      proxyName = text::Breit((v6 ? "[" + p->host + "]" : p->host) + ":" + p->port);
    }
    // The user agent of the session is the request's "User-Agent: trovik".
    sitzung_ = w.Open(L"trovik",
                      proxyName.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                      proxyName.empty() ? WINHTTP_NO_PROXY_NAME : proxyName.c_str(),
                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (sitzung_ == nullptr) return Fehlschlag(winHttpFehler(GetLastError()));
    // TLS 1.2 at least; systems that do not know TLS 1.3 refuse its flag.
    DWORD protokolle = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!w.SetOption(sitzung_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protokolle, sizeof protokolle)) {
      protokolle = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      if (!w.SetOption(sitzung_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protokolle, sizeof protokolle)) {
        const DWORD nummer = GetLastError();
        schliesse();
        return Fehlschlag(winHttpFehler(nummer));
      }
    }
    DWORD eine = 1;
    w.SetOption(sitzung_, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &eine, sizeof eine);
    DWORD nie = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    w.SetOption(sitzung_, WINHTTP_OPTION_REDIRECT_POLICY, &nie, sizeof nie);
    if (w.SetStatusCallback(sitzung_, rueckruf, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD nummer = GetLastError();
      schliesse();
      return Fehlschlag(winHttpFehler(nummer));
    }
    verbindung_ = w.Connect(sitzung_, host_.c_str(), port_, 0);
    if (verbindung_ == nullptr) {
      const DWORD nummer = GetLastError();
      schliesse();
      return Fehlschlag(winHttpFehler(nummer));
    }
    return {};
  }

  void schliesse() {
    const WinHttp* w = winHttp();
    if (w == nullptr) return;
    if (verbindung_ != nullptr) w->CloseHandle(verbindung_);
    if (sitzung_ != nullptr) w->CloseHandle(sitzung_);
    verbindung_ = sitzung_ = nullptr;
  }

  Ergebnis<HttpAntwort> fuehreAus(const WinHttp& w, const Kontext& k, Fristen& fristen,
                                  const HttpAnfrage& a) {
    const std::wstring objekt = text::Breit(pfad_ + std::string(a.pfad));
    HINTERNET anfrage =
        w.OpenRequest(verbindung_, text::Breit(a.methode).c_str(), objekt.c_str(), nullptr,
                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                      (sicher_ ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (anfrage == nullptr) return Fehlschlag(winHttpFehler(GetLastError()));

    // From here on the request handle owns `lauf` through its context;
    // closing the handle ends it (WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING).
    auto lauf = std::make_shared<Lauf>();
    auto* halter = new std::shared_ptr<Lauf>(lauf);
    DWORD_PTR kontext = reinterpret_cast<DWORD_PTR>(halter);
    if (!w.SetOption(anfrage, WINHTTP_OPTION_CONTEXT_VALUE, &kontext, sizeof kontext)) {
      const DWORD nummer = GetLastError();
      delete halter;
      w.CloseHandle(anfrage);
      return Fehlschlag(winHttpFehler(nummer));
    }
    struct Schliesser {
      const WinHttp& w;
      HINTERNET h;
      ~Schliesser() { w.CloseHandle(h); }
    } schliesser{w, anfrage};

    // A proxy's 407 is answered through WinHttpSetCredentials (below), for
    // which WinHTTP's authentication must stay on; without a proxy it is
    // off. Credentials are only ever set for the proxy target, and the
    // automatic logon policy stays at HIGH, so the agent office never gets
    // a login, the machine's least of all.
    const auto& proxy = *proxy_;
    DWORD aus = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    if (!proxy) aus |= WINHTTP_DISABLE_AUTHENTICATION;
    w.SetOption(anfrage, WINHTTP_OPTION_DISABLE_FEATURE, &aus, sizeof aus);
    DWORD nieAutomatisch = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    w.SetOption(anfrage, WINHTTP_OPTION_AUTOLOGON_POLICY, &nieAutomatisch, sizeof nieAutomatisch);
    w.SetTimeouts(anfrage, ms(e_.verbindung + kNachlauf), ms(e_.verbindung + kNachlauf),
                  ms(e_.gesamt + kNachlauf), ms(e_.gesamt + kNachlauf));
    DWORD kopfWarten = static_cast<DWORD>(ms(e_.kopf + kNachlauf));
    w.SetOption(anfrage, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &kopfWarten, sizeof kopfWarten);

    // One header per call, each plainly added: the request handle is new,
    // so there is nothing to replace, and Windows documents the REPLACE form
    // for a single header per call only.
    for (const auto& [name, wert] : a.kopf) {
      // The session already sends the user agent.
      if (name == "User-Agent") continue;
      if (auto r = fuegeHinzu(w, anfrage, text::Breit(name + ": " + wert)); !r) {
        return Fehlschlag(r.error());
      }
    }
    if (auto r = fuegeHinzu(w, anfrage, L"Accept-Encoding: gzip"); !r) return Fehlschlag(r.error());

    // A cancelled context wakes the waits below at once.
    auto wecker = k.BeiAbbruch([lauf] {
      std::lock_guard lock(lauf->mu);
      lauf->cv.notify_all();
    });

    if (a.koerper != nullptr) lauf->koerper = *a.koerper;
    const DWORD laenge = static_cast<DWORD>(lauf->koerper.size());
    HttpAntwort antwort;
    // Sent once, and once more with the proxy login after a 407.
    std::optional<ProxyKonto> angemeldet;
    for (;;) {
      auto r = warte(*lauf, fristen, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, [&] {
        return w.SendRequest(anfrage, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                             laenge > 0 ? lauf->koerper.data() : WINHTTP_NO_REQUEST_DATA, laenge,
                             laenge, kontext) != FALSE;
      });
      if (!r) return Fehlschlag(r.error());
      r = warte(*lauf, fristen, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE,
                [&] { return w.ReceiveResponse(anfrage, nullptr) != FALSE; });
      if (!r) return Fehlschlag(r.error());

      DWORD status = 0, groesse = sizeof status;
      if (!w.QueryHeaders(anfrage, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &groesse,
                          WINHTTP_NO_HEADER_INDEX)) {
        return Fehlschlag(winHttpFehler(GetLastError()));
      }
      antwort.status = static_cast<int>(status);
      // 407 is the proxy's answer, never the agent office's.
      if (status != HTTP_STATUS_PROXY_AUTH_REQ || !proxy) break;
      if (angemeldet) return Fehlschlag(ProxyAnmeldungFehler(*angemeldet));
      auto konto = meldeAmProxyAn(w, anfrage, *proxy);
      if (!konto) return Fehlschlag(konto.error());
      angemeldet = *konto;
    }
    const bool gepackt = textKopf(w, anfrage, WINHTTP_QUERY_CONTENT_ENCODING) == L"gzip";
    std::optional<unsigned long long> erwartet;
    if (const std::wstring l = textKopf(w, anfrage, WINHTTP_QUERY_CONTENT_LENGTH); !l.empty()) {
      erwartet = std::wcstoull(l.c_str(), nullptr, 10);
    }

    Entpacker entpacker;
    unsigned long long roh = 0;
    bool voll = false;
    for (;;) {
      auto r = warte(*lauf, fristen, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, [&] {
        return w.ReadData(anfrage, lauf->puffer.data(), static_cast<DWORD>(lauf->puffer.size()),
                          nullptr) != FALSE;
      });
      if (!r) return Fehlschlag(r.error());
      const DWORD n = lauf->gelesen;
      if (n == 0) break;
      roh += n;
      if (gepackt) {
        if (!entpacker.Gib(std::string_view(lauf->puffer.data(), n), antwort.koerper, voll)) {
          return Fehlschlag(TransportFehler(ErrVerbindung, "gzip-Antwort fehlerhaft"));
        }
      } else {
        const std::size_t platz = kKoerperGrenze - antwort.koerper.size();
        antwort.koerper.append(lauf->puffer.data(), std::min<std::size_t>(n, platz));
        voll = n >= platz;
      }
      // The rest is not read; closing the request drops the connection.
      if (voll) return antwort;
    }
    if (erwartet && roh < *erwartet) {
      return Fehlschlag(TransportFehler(ErrVerbindung, "Verbindung vor dem Ende der Antwort geschlossen"));
    }
    if (gepackt && roh > 0 && !entpacker.Fertig()) {
      return Fehlschlag(TransportFehler(ErrVerbindung, "gzip-Antwort unvollständig"));
    }
    return antwort;
  }

  // Answers the proxy's challenge (WINHTTP_AUTH_TARGET_PROXY only) as
  // WaehleProxyAntwort decides: with the login from the proxy address, or,
  // without one, with no user name and password, which makes Negotiate and
  // NTLM log on with the process's own account (for the service running as
  // the local system account: the computer account).
  static Ergebnis<ProxyKonto> meldeAmProxyAn(const WinHttp& w, HINTERNET anfrage, const Proxy& p) {
    const bool mitAnmeldung = !p.benutzer.empty();
    DWORD angeboten = 0, erstes = 0, ziel = 0;
    if (!w.QueryAuthSchemes(anfrage, &angeboten, &erstes, &ziel) ||
        ziel != WINHTTP_AUTH_TARGET_PROXY) {
      return Fehlschlag(ProxyAnmeldungFehler(mitAnmeldung ? ProxyKonto::Adresse : ProxyKonto::Keins));
    }
    auto antwort = WaehleProxyAntwort(angeboten, mitAnmeldung, kWinHttpKoennen);
    if (!antwort) return Fehlschlag(antwort.error());
    const std::wstring benutzer = text::Breit(p.benutzer), passwort = text::Breit(p.passwort);
    const bool eigene = antwort->konto == ProxyKonto::Adresse;
    if (!w.SetCredentials(anfrage, WINHTTP_AUTH_TARGET_PROXY, antwort->schema,
                          eigene ? benutzer.c_str() : nullptr, eigene ? passwort.c_str() : nullptr,
                          nullptr)) {
      return Fehlschlag(
          TransportFehler(ErrProxy, "Anmeldung am Proxy nicht möglich: " + systemtext(GetLastError())));
    }
    return antwort->konto;
  }

  static Ergebnis<void> fuegeHinzu(const WinHttp& w, HINTERNET anfrage,
                                   const std::wstring& zeile) {
    if (!w.AddRequestHeaders(anfrage, zeile.c_str(), static_cast<DWORD>(zeile.size()),
                             WINHTTP_ADDREQ_FLAG_ADD)) {
      return Fehlschlag(winHttpFehler(GetLastError()));
    }
    return {};
  }

  static std::wstring textKopf(const WinHttp& w, HINTERNET anfrage, DWORD art) {
    wchar_t puffer[256];
    DWORD groesse = sizeof puffer;
    if (!w.QueryHeaders(anfrage, art, WINHTTP_HEADER_NAME_BY_INDEX, puffer, &groesse,
                        WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    std::wstring wert(puffer, groesse / sizeof(wchar_t));
    for (wchar_t& c : wert) c = static_cast<wchar_t>(std::towlower(c));
    return wert;
  }

  // Starts one operation and waits for its completion, an error, the
  // cancellation of the context or a time limit.
  template <class Start>
  Ergebnis<void> warte(Lauf& l, Fristen& fristen, DWORD erwartet, Start start) {
    {
      std::lock_guard lock(l.mu);
      l.erwartet = erwartet;
      l.erledigt = false;
      l.fehler = 0;
    }
    if (!start()) return Fehlschlag(winHttpFehler(GetLastError()));
    std::unique_lock lock(l.mu);
    for (;;) {
      if (l.verbunden) fristen.TcpFertig(*l.verbunden);
      if (l.gesendet) fristen.Gesendet(*l.gesendet);
      if (l.kopf) fristen.KopfDa(*l.kopf);
      if (l.erledigt) {
        if (l.fehler == 0) return {};
        // WinHTTP's own time limit: say which of ours it stands for.
        const bool zeit = l.fehler == ERROR_WINHTTP_TIMEOUT || l.fehler == WSAETIMEDOUT;
        if (auto f = fristen.Pruefe(Uhr::now() + kNachlauf); f && zeit) {
          return Fehlschlag(*f);
        }
        return Fehlschlag(winHttpFehler(l.fehler, l.tlsFlags));
      }
      if (auto f = fristen.Pruefe(Uhr::now())) return Fehlschlag(*f);
      l.cv.wait_until(lock, fristen.Naechste());
    }
  }

  Ergebnis<std::optional<Proxy>> proxy_;
  Einstellungen e_;
  bool sicher_ = true;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
  std::string pfad_;
  HINTERNET sitzung_ = nullptr;
  HINTERNET verbindung_ = nullptr;
  Uhr::time_point zuletzt_{};
};

}  // namespace

std::unique_ptr<Transport> NeuerTransport(std::string basis, Ergebnis<std::optional<Proxy>> proxy,
                                          const Einstellungen& einstellungen) {
  return std::make_unique<WinHttpTransport>(std::move(basis), std::move(proxy), einstellungen);
}

}  // namespace trovik::melder
