// Sign-in through an OpenID Connect provider: the authorisation code flow
// with PKCE (S256), state and nonce, as the pages' routes.
//
//   GET /oidc/anmelden  makes state, nonce and the PKCE verifier, keeps them
//                       in a cookie of ours for ten minutes, and sends the
//                       browser to the provider;
//   GET <redirect path> (from the configured redirect address) checks the
//                       state against the cookie, redeems the code at the
//                       token endpoint (with the client secret and the
//                       verifier), checks the ID token (oidc.h), decides the
//                       role and starts the office's own session.
//
// The provider's discovery document and JWKS are fetched over HTTPS with
// the certificate checked (libcurl), kept for an hour, and the JWKS again
// when a token names a key it lacks (at most every 30 seconds).
#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/seiten/seiten_intern.h"

namespace trovik::seiten {

using netz::Anfrage;
using netz::Antwort;
using stelle::Zeit;
namespace oidc = stelle::oidc;

namespace {

constexpr std::string_view kOidcCookie = "__Host-oidc";
constexpr Zeit kAnmeldeFrist = 600;
constexpr Zeit kVorratFrist = 3600;
constexpr Zeit kNeuLadenFruehestens = 30;
constexpr std::size_t kHoechstAntwort = 1 << 20;

// ------------------------------------------------------------ HTTPS

struct HttpAntwort {
  long status = 0;
  std::string koerper;
};

std::size_t Schreibe(char* p, std::size_t groesse, std::size_t n, void* ziel) {
  auto* s = static_cast<std::string*>(ziel);
  if (s->size() + groesse * n > kHoechstAntwort) return 0;  // aborts the transfer
  s->append(p, groesse * n);
  return groesse * n;
}

// One HTTPS request; the certificate is checked against the system's CAs
// or `ca`. A POST sends `formular` as application/x-www-form-urlencoded.
Ergebnis<HttpAntwort> Hole(const std::string& url, const std::string& ca, const std::string* formular = nullptr,
                           const std::string& basic = "") {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> e(curl_easy_init(), curl_easy_cleanup);
  if (!e) return Fehlschlag("libcurl lässt sich nicht starten");
  char fehler[CURL_ERROR_SIZE] = {};
  HttpAntwort a;
  curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.get(), CURLOPT_ERRORBUFFER, fehler);
  curl_easy_setopt(e.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!ca.empty()) curl_easy_setopt(e.get(), CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(e.get(), CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(e.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, Schreibe);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &a.koerper);
  curl_slist* kopf = curl_slist_append(nullptr, "Accept: application/json");
  if (!basic.empty()) kopf = curl_slist_append(kopf, ("Authorization: Basic " + basic).c_str());
  curl_easy_setopt(e.get(), CURLOPT_HTTPHEADER, kopf);
  if (formular != nullptr) {
    curl_easy_setopt(e.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(formular->size()));
    curl_easy_setopt(e.get(), CURLOPT_POSTFIELDS, formular->data());
  }
  const CURLcode r = curl_easy_perform(e.get());
  curl_slist_free_all(kopf);
  if (r != CURLE_OK) {
    return Fehlschlag("Identitätsanbieter nicht erreichbar (" + url + "): " +
                      (fehler[0] != '\0' ? std::string(fehler) : std::string(curl_easy_strerror(r))));
  }
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

std::string Base64(std::string_view s) {
  std::string b = stelle::Base64Url(s);
  for (char& c : b) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b.size() % 4 != 0) b.push_back('=');
  return b;
}

const json::Wert* Member(const json::Wert& o, std::string_view name) {
  if (o.art != json::Wert::Art::Objekt) return nullptr;
  const json::Wert* g = nullptr;
  for (const auto& [n, w] : o.member) {
    if (n == name) g = &w;
  }
  return g;
}
std::string TextMember(const json::Wert& o, std::string_view name) {
  const json::Wert* w = Member(o, name);
  return w != nullptr && w->art == json::Wert::Art::Text ? w->text : std::string();
}

// ------------------------------------------------- the provider's state

struct Anbieter {
  std::string Autorisierung, Token, Jwks;
};

class Klient {
 public:
  explicit Klient(OidcEinstellungen e) : e_(std::move(e)) {}
  const OidcEinstellungen& E() const { return e_; }

  Ergebnis<Anbieter> Entdecke(Zeit jetzt) {
    std::lock_guard lock(mu_);
    if (anbieter_ && jetzt - entdeckt_ < kVorratFrist) return *anbieter_;
    std::string basis = e_.Aussteller;
    if (basis.ends_with('/')) basis.pop_back();
    auto h = Hole(basis + "/.well-known/openid-configuration", e_.CaDatei);
    if (!h) return Fehlschlag(h.error());
    if (h->status != 200) return Fehlschlag("Discovery-Dokument: HTTP " + std::to_string(h->status));
    auto w = json::Parse(h->koerper);
    if (!w) return Fehlschlag("Discovery-Dokument ist kein JSON");
    // The document must be the issuer's own (OpenID Connect Discovery 4.3).
    if (TextMember(*w, "issuer") != e_.Aussteller) {
      return Fehlschlag("Discovery-Dokument nennt den Aussteller „" + text::Saeubere(TextMember(*w, "issuer")) +
                        "“, erwartet „" + e_.Aussteller + "“");
    }
    Anbieter a{TextMember(*w, "authorization_endpoint"), TextMember(*w, "token_endpoint"), TextMember(*w, "jwks_uri")};
    for (const std::string* u : {&a.Autorisierung, &a.Token, &a.Jwks}) {
      if (!u->starts_with("https://")) return Fehlschlag("Discovery-Dokument: Endpunkt fehlt oder ist nicht HTTPS");
    }
    anbieter_ = a;
    entdeckt_ = jetzt;
    return a;
  }

  // The keys; `neu`: a token named a key they lack, so fetch them again
  // (a rotation shows at once; tokens with made-up key ids cost the
  // provider at most one fetch every 30 seconds).
  Ergebnis<std::vector<oidc::Schluessel>> Schluessel(const Anbieter& a, Zeit jetzt, bool neu) {
    std::lock_guard lock(mu_);
    bool laden = geladen_ == 0 || jetzt - geladen_ >= kVorratFrist;
    if (neu && (nachgefragt_ == 0 || jetzt - nachgefragt_ >= kNeuLadenFruehestens)) {
      nachgefragt_ = jetzt;
      laden = true;
    }
    if (laden) {
      auto h = Hole(a.Jwks, e_.CaDatei);
      if (!h) return Fehlschlag(h.error());
      if (h->status != 200) return Fehlschlag("Schlüsselsatz: HTTP " + std::to_string(h->status));
      auto k = oidc::LiesJwks(h->koerper);
      if (!k) return Fehlschlag(k.error());
      schluessel_ = std::move(*k);
      geladen_ = jetzt;
    }
    return schluessel_;
  }

 private:
  OidcEinstellungen e_;
  std::mutex mu_;
  std::optional<Anbieter> anbieter_;
  Zeit entdeckt_ = 0;
  std::vector<oidc::Schluessel> schluessel_;
  Zeit geladen_ = 0;
  Zeit nachgefragt_ = 0;
};

// ------------------------------------------------------------ answers

Antwort OidcSeite(int status, std::string_view titel, std::string_view text) {
  return HtmlAntwort(status, Seite(titel, Navigation{},
                                   "<p class=\"fehler\" role=\"alert\">" + Html(text) +
                                       "</p><p><a href=\"/anmelden\">Zur Anmeldung</a></p>"));
}

std::string Kopf(const Anfrage& a, const std::string& name) {
  auto it = a.Kopf.find(name);
  return it == a.Kopf.end() ? std::string() : it->second;
}

// The value of our sign-in cookie: "state.nonce.verifier".
std::string OidcCookie(std::string_view kopf) {
  const std::string gesucht = std::string(kOidcCookie) + "=";
  std::size_t p = 0;
  while (p < kopf.size()) {
    while (p < kopf.size() && (kopf[p] == ' ' || kopf[p] == ';')) ++p;
    const std::size_t ende = std::min(kopf.find(';', p), kopf.size());
    const std::string_view teil = kopf.substr(p, ende - p);
    if (teil.starts_with(gesucht)) return std::string(teil.substr(gesucht.size()));
    p = ende;
  }
  return {};
}

std::string Pfad(const std::string& url) {
  const auto schema = url.find("://");
  const auto p = schema == std::string::npos ? std::string::npos : url.find('/', schema + 3);
  if (p == std::string::npos) return "/";
  return url.substr(p, url.find_first_of("?#", p) - p);
}

// The one place where a sign-in through the provider becomes the office's
// own session (as the password login does in seiten.cpp).
Antwort SitzungFuer(Zustand& z, const stelle::Benutzer& b, const Anfrage& a) {
  auto sitzung = z.stelle.NeueSitzung(b, "über den Identitätsanbieter, von " + a.Gegenstelle);
  if (!sitzung) {
    if (sitzung.error().Ist(stelle::ErrNichtAngemeldet)) {
      return OidcSeite(403, "Kein Zugang", "Ihr Zugang zur Agentenstelle ist gesperrt.");
    }
    if (StatusFuer(sitzung.error()) == 500) z.Protokolliere("Seiten: Anmeldung: " + sitzung.error().Text());
    return OidcSeite(StatusFuer(sitzung.error()) == 500 ? 500 : 503, "Vorübergehend nicht verfügbar",
                     FehlerText(sitzung.error()));
  }
  // The session cookie is SameSite=Strict and this answer ends a chain of
  // redirects that began at the provider's site: a redirect would reach
  // "/" without the cookie. A page of ours that moves on does.
  Antwort r = HtmlAntwort(200,
                          "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                          "content=\"0; url=/\"><title>Angemeldet – Agentenstelle</title></head><body><p>Angemeldet. "
                          "<a href=\"/\">Weiter zur Übersicht</a></p></body></html>\n");
  r.Kopf.emplace_back("Set-Cookie", SetzeCookie(sitzung->Geheimnis));
  r.Kopf.emplace_back("Set-Cookie", std::string(kOidcCookie) + "=; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=0");
  return r;
}

Antwort Beginne(Zustand& z, Klient& k) {
  auto a = k.Entdecke(z.stelle.Jetzt());
  if (!a) return OidcSeite(503, "Anmeldung nicht möglich", a.error().Text());
  auto state = stelle::NeuesGeheimnis();
  auto nonce = stelle::NeuesGeheimnis();
  auto verifier = stelle::NeuesGeheimnis();
  if (!state || !nonce || !verifier) return OidcSeite(500, "Fehler", "Zufallsgenerator versagt");
  const OidcEinstellungen& e = k.E();
  std::string ziel = a->Autorisierung + (a->Autorisierung.find('?') == std::string::npos ? "?" : "&");
  ziel += "response_type=code&client_id=" + UrlTeil(e.KlientId) + "&redirect_uri=" + UrlTeil(e.Weiterleitung) +
          "&scope=" + UrlTeil(e.Bereiche) + "&state=" + *state + "&nonce=" + *nonce +
          "&code_challenge=" + oidc::PkceChallenge(*verifier) + "&code_challenge_method=S256";
  Antwort r = Weiter(ziel);
  // Lax: the provider's redirect back is a top-level navigation from its
  // site, which a Strict cookie would not accompany.
  r.Kopf.emplace_back("Set-Cookie", std::string(kOidcCookie) + "=" + *state + "." + *nonce + "." + *verifier +
                                        "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" +
                                        std::to_string(kAnmeldeFrist));
  return r;
}

Antwort Zurueck(Zustand& z, Klient& k, const Anfrage& a) {
  const Zeit jetzt = z.stelle.Jetzt();
  auto f = LiesFormular(a.Abfrage);
  if (!f) return OidcSeite(400, "Anmeldung abgelehnt", f.error().Text());
  if (f->Hat("error")) {
    return OidcSeite(403, "Anmeldung abgelehnt",
                     "Der Identitätsanbieter hat die Anmeldung abgelehnt: " + text::Saeubere(f->Wert("error")) +
                         (f->Hat("error_description") ? " – " + text::Saeubere(f->Wert("error_description")) : ""));
  }
  const std::string cookie = OidcCookie(Kopf(a, "Cookie"));
  const auto p1 = cookie.find('.');
  const auto p2 = p1 == std::string::npos ? p1 : cookie.find('.', p1 + 1);
  if (p2 == std::string::npos) {
    return OidcSeite(403, "Anmeldung abgelehnt",
                     "Die Anmeldung wurde nicht hier begonnen oder hat zu lange gedauert. Bitte erneut anmelden.");
  }
  const std::string state = cookie.substr(0, p1);
  const std::string nonce = cookie.substr(p1 + 1, p2 - p1 - 1);
  const std::string verifier = cookie.substr(p2 + 1);
  const std::string gesendet = f->Wert("state");
  if (gesendet.size() != state.size() || CRYPTO_memcmp(gesendet.data(), state.data(), state.size()) != 0) {
    (void)z.stelle.Protokolliere("-", "Anmeldung fehlgeschlagen (Identitätsanbieter: state passt nicht; von " +
                                          a.Gegenstelle + ")");
    return OidcSeite(403, "Anmeldung abgelehnt",
                     "Die Antwort des Identitätsanbieters gehört nicht zu dieser Anmeldung (state). Bitte erneut anmelden.");
  }
  // RFC 9207: a provider that names itself in the answer must be ours.
  if (f->Hat("iss") && f->Wert("iss") != k.E().Aussteller) {
    return OidcSeite(403, "Anmeldung abgelehnt", "Die Antwort kommt von einem anderen Identitätsanbieter (iss).");
  }
  const std::string code = f->Wert("code");
  if (code.empty()) return OidcSeite(400, "Anmeldung abgelehnt", "Der Identitätsanbieter hat keinen Code geschickt.");

  const OidcEinstellungen& e = k.E();
  auto anbieter = k.Entdecke(jetzt);
  if (!anbieter) return OidcSeite(503, "Anmeldung nicht möglich", anbieter.error().Text());
  const std::string formular = "grant_type=authorization_code&code=" + UrlTeil(code) +
                               "&redirect_uri=" + UrlTeil(e.Weiterleitung) + "&code_verifier=" + UrlTeil(verifier);
  // client_secret_basic: both parts form-encoded first (RFC 6749, 2.3.1).
  auto t = Hole(anbieter->Token, e.CaDatei, &formular, Base64(UrlTeil(e.KlientId) + ":" + UrlTeil(e.KlientGeheimnis)));
  if (!t) return OidcSeite(503, "Anmeldung nicht möglich", t.error().Text());
  auto antwort = json::Parse(t->koerper);
  if (t->status != 200 || !antwort) {
    const std::string grund = antwort ? text::Saeubere(TextMember(*antwort, "error")) : std::string();
    return OidcSeite(403, "Anmeldung abgelehnt",
                     "Der Identitätsanbieter hat den Code nicht eingelöst (HTTP " + std::to_string(t->status) +
                         (grund.empty() ? "" : ", " + grund) + ").");
  }
  const std::string idToken = TextMember(*antwort, "id_token");
  const oidc::Erwartung erwartung{e.Aussteller, e.KlientId, nonce, jetzt, 60};
  auto schluessel = k.Schluessel(*anbieter, jetzt, false);
  if (!schluessel) return OidcSeite(503, "Anmeldung nicht möglich", schluessel.error().Text());
  auto id = oidc::PruefeIdToken(idToken, *schluessel, erwartung, e.RollenClaim);
  if (!id && id.error().Ist(oidc::ErrSchluesselUnbekannt)) {
    schluessel = k.Schluessel(*anbieter, jetzt, true);
    if (!schluessel) return OidcSeite(503, "Anmeldung nicht möglich", schluessel.error().Text());
    id = oidc::PruefeIdToken(idToken, *schluessel, erwartung, e.RollenClaim);
  }
  if (!id) {
    (void)z.stelle.Protokolliere("-", "Anmeldung fehlgeschlagen (Identitätsanbieter: " + id.error().Text() +
                                          "; von " + a.Gegenstelle + ")");
    return OidcSeite(403, "Anmeldung abgelehnt", id.error().Text());
  }

  stelle::ApiKlienten& api = *z.einstellungen.Api;
  auto person = api.PersonNach(id->Subjekt);
  if (!person) return OidcSeite(503, "Vorübergehend nicht verfügbar", FehlerText(person.error()));
  const std::optional<stelle::Rolle> rolle =
      oidc::RolleFuer(*id, e.Rollen, *person ? std::optional((*person)->Recht) : std::nullopt);
  const std::string name = oidc::Benutzername(id->Subjekt);
  const std::string wer = id->Anzeigename.empty() ? id->Subjekt : id->Anzeigename + " (" + id->Subjekt + ")";
  if (!rolle) {
    (void)z.stelle.Protokolliere(name, "Anmeldung fehlgeschlagen (Identitätsanbieter: ohne Rolle, " +
                                           text::Saeubere(wer) + "; von " + a.Gegenstelle + ")");
    return OidcSeite(403, "Kein Zugang",
                     "Sie sind beim Identitätsanbieter als „" + text::Saeubere(wer) +
                         "“ angemeldet, haben aber keine Rolle in der Agentenstelle. Ein Verwalter kann Ihnen eine geben "
                         "(über die Gruppen beim Identitätsanbieter oder als Person mit Ihrem Subjekt).");
  }
  auto b = api.OidcBenutzer(name, *rolle);
  if (!b) return OidcSeite(503, "Vorübergehend nicht verfügbar", FehlerText(b.error()));
  if (!*b) {
    return OidcSeite(403, "Kein Zugang", "Der Name „" + name + "“ gehört einem lokalen Benutzer; die Anmeldung wird abgelehnt.");
  }
  if ((*b)->Gesperrt) return OidcSeite(403, "Kein Zugang", "Ihr Zugang zur Agentenstelle ist gesperrt.");
  return SitzungFuer(z, **b, a);
}

}  // namespace

std::string OidcKnopf(const Zustand& z) {
  if (!z.einstellungen.Oidc || z.einstellungen.Api == nullptr) return {};
  return "<p><a class=\"knopf\" href=\"/oidc/anmelden\" id=\"oidc-anmelden\">" + Html(z.einstellungen.Oidc->Anzeige) +
         "</a></p>";
}

void OidcWege(std::shared_ptr<Zustand> z, const Setzer& setze) {
  if (!z->einstellungen.Oidc || z->einstellungen.Api == nullptr) return;
  auto k = std::make_shared<Klient>(*z->einstellungen.Oidc);
  setze("GET", "/oidc/anmelden", [z, k](const Anfrage&) { return Beginne(*z, *k); });
  setze("GET", Pfad(k->E().Weiterleitung), [z, k](const Anfrage& a) { return Zurueck(*z, *k, a); });
}

}  // namespace trovik::seiten
