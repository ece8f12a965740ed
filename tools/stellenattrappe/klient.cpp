#include "stellenattrappe/klient.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"

namespace trovik::test {

namespace {

const json::Wert& member(const json::Wert& w, std::string_view name) {
  static const json::Wert kNull;
  for (const auto& [k, v] : w.member) {
    if (k == name) return v;
  }
  return kNull;
}

int zahl(const json::Wert& w) {
  return w.art == json::Wert::Art::Zahl ? std::atoi(w.text.c_str()) : 0;
}

Kopfzeilen kopfzeilen(const json::Wert& w) {
  Kopfzeilen aus;
  for (const json::Wert& paar : w.elemente) {
    if (paar.elemente.size() == 2) aus.emplace_back(paar.elemente[0].text, paar.elemente[1].text);
  }
  return aus;
}

std::string base64(std::string_view s) {
  auto wert = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string aus;
  int puffer = 0, bits = 0;
  for (char c : s) {
    const int v = wert(c);
    if (v < 0) continue;
    puffer = (puffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aus.push_back(static_cast<char>((puffer >> bits) & 0xff));
    }
  }
  return aus;
}

// Where info.json lies: TROVIK_STELLENATTRAPPE, else the build's folder.
std::string infoPfad() {
  std::string pfad;
  if (const char* v = std::getenv("TROVIK_STELLENATTRAPPE"); v != nullptr && *v != '\0') {
    pfad = v;
  } else {
    pfad = TROVIK_STELLENATTRAPPE_INFO;
  }
#ifdef _WIN32
  // Under Wine the Linux file system is drive Z:.
  if (!pfad.empty() && pfad.front() == '/') pfad = "Z:" + pfad;
#endif
  return pfad;
}

ProxyVerbindung proxyVerbindung(const json::Wert& w) {
  ProxyVerbindung v;
  v.methode = member(w, "methode").text;
  v.ziel = member(w, "ziel").text;
  v.kopf = kopfzeilen(member(w, "kopf"));
  v.anmeldung = member(w, "anmeldung").wahr;
  v.abgewiesen = member(w, "abgewiesen").wahr;
  v.ntlm = member(w, "ntlm").wahr;
  v.ntlmTyp = zahl(member(w, "ntlm_typ"));
  v.ntlmBenutzer = member(w, "ntlm_benutzer").text;
  v.ntlmAnfang = member(w, "ntlm_anfang").text;
  return v;
}

}  // namespace

std::optional<std::string> Empfangen::Kopf(std::string_view name) const {
  for (const auto& [k, v] : kopf) {
    if (text::GleichOhneFall(k, name)) return v;
  }
  return std::nullopt;
}

Ergebnis<Stelle> LaufendeStelle() {
  const std::string pfad = infoPfad();
  std::ifstream f(pfad, std::ios::binary);
  if (!f) {
    return Fehlschlag("keine laufende Stellenattrappe (" + pfad +
                      " fehlt; ctest startet sie mit stellenattrappe_start)");
  }
  std::ostringstream s;
  s << f.rdbuf();
  auto w = json::Parse(s.str());
  if (!w) return Fehlschlag(Fehler::Wickle(pfad, w.error()));
  Stelle st;
  st.https = zahl(member(*w, "https"));
  st.http = zahl(member(*w, "http"));
  st.andererHost = zahl(member(*w, "anderer_host"));
  st.unbekannteCa = zahl(member(*w, "unbekannte_ca"));
  st.tls11 = zahl(member(*w, "tls11"));
  st.tls13 = zahl(member(*w, "tls13"));
  st.abgelaufen = zahl(member(*w, "abgelaufen"));
  st.proxy = zahl(member(*w, "proxy"));
  st.proxyAnmeldung = zahl(member(*w, "proxy_anmeldung"));
  st.proxyBenutzer = member(*w, "proxy_benutzer").text;
  st.proxyPasswort = member(*w, "proxy_passwort").text;
  st.proxyNtlm = zahl(member(*w, "proxy_ntlm"));
  st.stumm = zahl(member(*w, "stumm"));
  st.voll = zahl(member(*w, "voll"));
  st.steuerung = zahl(member(*w, "steuerung"));
  st.ca = member(*w, "ca").text;
  return st;
}

Ergebnis<std::vector<ProxyVerbindung>> ProxyVerbindungen(const Stelle& stelle) {
  auto r = Steuere(stelle.steuerung, "GET", "/proxy", "");
  if (!r) return Fehlschlag(r.error());
  auto w = json::Parse(r->second);
  if (r->first != 200 || !w) return Fehlschlag("Proxy-Verbindungen nicht lesbar: " + r->second);
  std::vector<ProxyVerbindung> aus;
  for (const json::Wert& e : w->elemente) aus.push_back(proxyVerbindung(e));
  return aus;
}

Ergebnis<Sitzung> Sitzung::Neu() {
  auto stelle = LaufendeStelle();
  if (!stelle) return Fehlschlag(stelle.error());
  auto r = Steuere(stelle->steuerung, "POST", "/sitzung", "");
  if (!r) return Fehlschlag(r.error());
  auto w = json::Parse(r->second);
  if (r->first != 200 || !w) return Fehlschlag("Sitzung nicht angelegt: " + r->second);
  return Sitzung(std::move(*stelle), member(*w, "id").text);
}

Sitzung::Sitzung(Sitzung&& o) noexcept : stelle_(std::move(o.stelle_)), id_(std::move(o.id_)) {
  o.id_.clear();
}

Sitzung::~Sitzung() {
  if (!id_.empty()) (void)Steuere(stelle_.steuerung, "DELETE", "/sitzung/" + id_, "");
}

std::string Sitzung::Basis(int port, std::string_view host, std::string_view schema) const {
  return std::string(schema) + "://" + std::string(host) + ":" + std::to_string(port) + "/s/" +
         id_;
}

melder::Einstellungen Sitzung::Einstellungen() const {
  melder::Einstellungen e;
#ifndef _WIN32
  e.zertifikate = stelle_.ca;
#endif
  return e;
}

Ergebnis<void> Sitzung::Antworte(std::string_view pfad, const Antwort& a) {
  json::Schreiber s;
  s.BeginObjekt();
  s.Name("pfad").Text(pfad);
  if (a.status != 0) s.Name("status").Zahl(a.status);
  s.Name("koerper_b64");
  {
    static constexpr char kZeichen[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b;
    std::size_t i = 0;
    const std::string& k = a.koerper;
    for (; i + 2 < k.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(k[i]) << 16) |
                         (static_cast<unsigned char>(k[i + 1]) << 8) |
                         static_cast<unsigned char>(k[i + 2]);
      for (int j = 18; j >= 0; j -= 6) b.push_back(kZeichen[(v >> j) & 63]);
    }
    if (i < k.size()) {
      unsigned v = static_cast<unsigned char>(k[i]) << 16;
      if (i + 1 < k.size()) v |= static_cast<unsigned char>(k[i + 1]) << 8;
      b.push_back(kZeichen[(v >> 18) & 63]);
      b.push_back(kZeichen[(v >> 12) & 63]);
      b.push_back(i + 1 < k.size() ? kZeichen[(v >> 6) & 63] : '=');
      b.push_back('=');
    }
    s.Text(b);
  }
  s.Name("kopf").BeginFeld();
  for (const auto& [n, v] : a.kopf) s.BeginFeld().Text(n).Text(v).EndeFeld();
  s.EndeFeld();
  if (a.gzip) s.Name("gzip").Bool(true);
  if (a.verzoegerungMs) s.Name("verzoegerung_ms").Zahl(a.verzoegerungMs);
  if (a.koerperVerzoegerungMs) s.Name("koerper_verzoegerung_ms").Zahl(a.koerperVerzoegerungMs);
  if (a.koerperAbbrechen) s.Name("koerper_abbrechen").Bool(true);
  if (a.koerperZuruecksetzen) s.Name("koerper_zuruecksetzen").Bool(true);
  if (!a.umleitung.empty()) s.Name("umleitung").Text(a.umleitung);
  if (a.uebergross) s.Name("uebergross").Zahl(a.uebergross);
  if (a.schliessen) s.Name("schliessen").Bool(true);
  if (a.stueckweise) s.Name("stueckweise").Bool(true);
  if (a.danachSchliessen) s.Name("danach_schliessen").Bool(true);
  s.Name("anzahl").Zahl(a.anzahl);
  if (a.bleibt) s.Name("bleibt").Bool(true);
  s.EndeObjekt();
  auto r = Steuere(stelle_.steuerung, "POST", "/sitzung/" + id_ + "/antwort", s.Ergebnis());
  if (!r) return Fehlschlag(r.error());
  if (r->first != 200) return Fehlschlag("Antwort nicht angenommen: " + r->second);
  return {};
}

Ergebnis<std::vector<Empfangen>> Sitzung::Anfragen() const {
  auto r = Steuere(stelle_.steuerung, "GET", "/sitzung/" + id_ + "/anfragen", "");
  if (!r) return Fehlschlag(r.error());
  auto w = json::Parse(r->second);
  if (r->first != 200 || !w) return Fehlschlag("Anfragen nicht lesbar: " + r->second);
  std::vector<Empfangen> aus;
  for (const json::Wert& e : w->elemente) {
    Empfangen a;
    a.methode = member(e, "methode").text;
    a.pfad = member(e, "pfad").text;
    a.vollerPfad = member(e, "voller_pfad").text;
    a.version = member(e, "version").text;
    a.kopf = kopfzeilen(member(e, "kopf"));
    for (const json::Wert& z : member(e, "kopf_roh").elemente) a.kopfRoh.push_back(z.text);
    a.koerper = base64(member(e, "koerper_b64").text);
    a.verbindung = zahl(member(e, "verbindung"));
    a.tls = member(e, "tls").wahr;
    const json::Wert& p = member(e, "proxy");
    if (p.art == json::Wert::Art::Objekt) {
      ProxyVerbindung v = proxyVerbindung(p);
      a.ueberProxy = true;
      a.proxyMethode = std::move(v.methode);
      a.proxyZiel = std::move(v.ziel);
      a.proxyKopf = std::move(v.kopf);
    }
    aus.push_back(std::move(a));
  }
  return aus;
}

}  // namespace trovik::test
