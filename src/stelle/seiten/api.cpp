// The read-only API under /api/v1/ on the pages' listener: a bearer token
// of an API client, JSON (CSV with format=csv where the answer is a
// table), errors as {"fehler": German text}. The figures are the export's
// rows (FreigegebeneZahlen), so the API never shows more than the pages.
// And the administrators' page of the clients.
#include <ctime>
#include <limits>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "stelle/seiten/seiten_intern.h"

namespace trovik::seiten {

using netz::Anfrage;
using netz::Antwort;
using stelle::Bereich;
using stelle::Zeit;

namespace {

// The most a single audit log answer holds.
constexpr std::int64_t kProtokollHoechstens = 10000;
constexpr std::int64_t kProtokollVorgabe = 1000;

Antwort JsonAntwort(int status, std::string koerper) {
  Antwort a;
  a.Status = status;
  a.Kopf.emplace_back("Content-Type", "application/json");
  a.Koerper = std::move(koerper);
  return a;
}

Antwort ApiFehler(int status, std::string_view text) {
  json::Schreiber s;
  s.BeginObjekt().Name("fehler").Text(text).EndeObjekt();
  Antwort a = JsonAntwort(status, s.Nimm() + "\n");
  if (status == 401) a.Kopf.emplace_back("WWW-Authenticate", "Bearer realm=\"api\"");
  return a;
}

Antwort ApiFehler(const Fehler& f) {
  if (f.Ist(stelle::ErrNichtAngemeldet)) return ApiFehler(401, f.Text());
  if (f.Ist(stelle::ErrVerboten)) return ApiFehler(403, f.Text());
  return ApiFehler(StatusFuer(f), FehlerText(f));
}

Antwort CsvAntwort(std::string koerper) {
  Antwort a;
  a.Kopf.emplace_back("Content-Type", "text/csv; charset=utf-8");
  a.Koerper = std::move(koerper);
  return a;
}

// A CSV field as the export writes one (RFC 4180, formula characters
// defused).
void CsvFeld(std::string& aus, std::string_view s, bool letztes = false) {
  std::string t;
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) t = "'";
  t.append(s);
  if (t.find_first_of(",\"\r\n") == std::string::npos) {
    aus += t;
  } else {
    aus.push_back('"');
    for (const char c : t) {
      if (c == '"') aus.push_back('"');
      aus.push_back(c);
    }
    aus.push_back('"');
  }
  aus += letztes ? "\r\n" : ",";
}

// "2026-05-28T12:00:00Z"
std::string Iso(Zeit t) {
  const std::time_t z = static_cast<std::time_t>(t);
  std::tm tm{};
  if (gmtime_r(&z, &tm) == nullptr) return "";
  char puffer[32];
  const std::size_t n = std::strftime(puffer, sizeof puffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(puffer, n);
}

std::string OptTag(const std::optional<Zeit>& t) { return t ? Tag(*t) : std::string(); }

Ergebnis<bool> WillCsv(const Felder& f) {
  const std::string format = f.Wert("format");
  if (format.empty() || format == "json") return false;
  if (format == "csv") return true;
  return Fehlschlag(Fehler::MitUrsache("format ist json oder csv", stelle::ErrUngueltig));
}

using ApiFunktion = std::function<Antwort(Zustand&, const Felder&)>;

// A route of the API: the token checked for the scope, the use logged.
netz::Behandler ApiWeg(std::shared_ptr<Zustand> z, Bereich bereich, ApiFunktion f) {
  return [z = std::move(z), bereich, f = std::move(f)](const Anfrage& a) -> Antwort {
    stelle::ApiKlienten* api = z->einstellungen.Api;
    if (api == nullptr) return ApiFehler(404, "Die API ist nicht eingerichtet.");
    auto it = a.Kopf.find("Authorization");
    const std::string kopf = it == a.Kopf.end() ? std::string() : it->second;
    if (kopf.size() < 7 || !text::GleichOhneFall(kopf.substr(0, 7), "Bearer ")) {
      return ApiFehler(401, "Anmeldung fehlt: Kopfzeile „Authorization: Bearer <Token>“ erwartet");
    }
    std::string token = kopf.substr(7);
    while (!token.empty() && token.front() == ' ') token.erase(0, 1);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    std::string was = a.Methode + " " + a.Pfad + (a.Abfrage.empty() ? "" : "?" + a.Abfrage);
    if (was.size() > 300) was = was.substr(0, 300) + "…";
    auto k = api->Pruefe(token, bereich, text::Saeubere(was) + " (von " + a.Gegenstelle + ")");
    if (!k) return ApiFehler(k.error());
    auto abfrage = LiesFormular(a.Abfrage);
    if (!abfrage) return ApiFehler(400, abfrage.error().Text());
    return f(*z, *abfrage);
  };
}

Antwort ApiZahlen(Zustand& z, const Felder& f) {
  auto csv = WillCsv(f);
  if (!csv) return ApiFehler(csv.error());
  auto w = FreigegebeneZahlen(z, f);
  if (!w) return ApiFehler(w.error());
  if (!w->auftrag) return ApiFehler(404, "Noch kein Auftrag, also keine Zahlen.");
  // A tool must not take the newest job's figures for the ones it asked for.
  if (!w->hinweis.empty()) return ApiFehler(f.Hat("auftrag") && w->auswahl.Auftrag != f.Wert("auftrag") ? 404 : 400, w->hinweis);
  if (*csv) return CsvAntwort(ExportKoerper(w->zeilen, true));
  return JsonAntwort(200, ExportKoerper(w->zeilen, false));
}

Antwort ApiHaltung(Zustand& z, const Felder& f) {
  auto csv = WillCsv(f);
  if (!csv) return ApiFehler(csv.error());
  auto w = FreigegebeneHaltung(z, f);
  if (!w) return ApiFehler(w.error());
  if (!w->auftrag) return ApiFehler(404, "Noch kein Auftrag, also keine Zahlen.");
  if (!w->hinweis.empty()) return ApiFehler(f.Hat("auftrag") && w->auswahl.Auftrag != f.Wert("auftrag") ? 404 : 400, w->hinweis);
  if (*csv) return CsvAntwort(HaltungsKoerper(w->zeilen, true));
  return JsonAntwort(200, HaltungsKoerper(w->zeilen, false));
}

Antwort ApiAbdeckung(Zustand& z, const Felder& f) {
  auto csv = WillCsv(f);
  if (!csv) return ApiFehler(csv.error());
  auto w = FreigegebeneAbdeckung(z, f);
  if (!w) return ApiFehler(w.error());
  if (!w->auftrag) return ApiFehler(404, "Noch kein Auftrag, also keine Zahlen.");
  if (!w->hinweis.empty()) return ApiFehler(f.Hat("auftrag") && w->auswahl.Auftrag != f.Wert("auftrag") ? 404 : 400, w->hinweis);
  if (*csv) return CsvAntwort(AbdeckungsKoerper(w->zeilen, true));
  return JsonAntwort(200, AbdeckungsKoerper(w->zeilen, false));
}

Antwort ApiAuftraege(Zustand& z, const Felder&) {
  auto alle = z.stelle.AlleAuftraege();
  if (!alle) return ApiFehler(alle.error());
  json::Schreiber s;
  s.BeginFeld();
  for (const auto& a : *alle) {
    s.BeginObjekt().Name("kennung").Text(a.Kennung).Name("liste").Text(a.Liste).Name("gruppen").BeginFeld();
    for (const auto& g : a.Gruppen) s.Text(g);
    s.EndeFeld().Name("begonnen").Text(Iso(a.Begonnen)).Name("beendet");
    if (a.Beendet) s.Text(Iso(*a.Beendet));
    else s.Null();
    s.Name("aktiv").Bool(a.Aktiv()).EndeObjekt();
  }
  s.EndeFeld();
  return JsonAntwort(200, s.Nimm() + "\n");
}

// Devices as the devices page shows them: by day only, and nothing of
// their AI use.
Antwort ApiGeraete(Zustand& z, const Felder& f) {
  auto csv = WillCsv(f);
  if (!csv) return ApiFehler(csv.error());
  auto alle = z.stelle.AlleGeraete();
  if (!alle) return ApiFehler(alle.error());
  auto browser = [](const stelle::Geraet& g, const std::string& name) {
    auto it = g.Browser.find(name);
    return it == g.Browser.end() ? std::string() : it->second;
  };
  if (*csv) {
    std::string aus = "kennung,gruppe,plattform,version,erstmals,zuletzt,letzte_meldung,gesperrt,dns_erfassung,"
                      "browser_edge,browser_chrome\r\n";
    for (const auto& g : *alle) {
      CsvFeld(aus, g.Kennung);
      CsvFeld(aus, g.Gruppe);
      CsvFeld(aus, g.Plattform);
      CsvFeld(aus, g.Version);
      CsvFeld(aus, Tag(g.Erstmals));
      CsvFeld(aus, Tag(g.Zuletzt));
      CsvFeld(aus, OptTag(g.LetzteMeldung));
      CsvFeld(aus, OptTag(g.Gesperrt));
      CsvFeld(aus, g.DNSErfassung ? (*g.DNSErfassung ? "ja" : "nein") : "");
      CsvFeld(aus, browser(g, "edge"));
      CsvFeld(aus, browser(g, "chrome"), true);
    }
    return CsvAntwort(std::move(aus));
  }
  json::Schreiber s;
  s.BeginFeld();
  auto tag = [&](const std::optional<Zeit>& t) {
    if (t) s.Text(Tag(*t));
    else s.Null();
  };
  for (const auto& g : *alle) {
    s.BeginObjekt().Name("kennung").Text(g.Kennung).Name("gruppe").Text(g.Gruppe);
    s.Name("plattform").Text(g.Plattform).Name("version").Text(g.Version);
    s.Name("erstmals").Text(Tag(g.Erstmals)).Name("zuletzt").Text(Tag(g.Zuletzt));
    s.Name("letzte_meldung");
    tag(g.LetzteMeldung);
    s.Name("gesperrt");
    tag(g.Gesperrt);
    s.Name("dns_erfassung");
    if (g.DNSErfassung) s.Bool(*g.DNSErfassung);
    else s.Null();
    s.Name("browser").Karte(g.Browser, [](json::Schreiber& x, const std::string& v) { x.Text(v); });
    s.EndeObjekt();
  }
  s.EndeFeld();
  return JsonAntwort(200, s.Nimm() + "\n");
}

Ergebnis<std::int64_t> Zahl(const Felder& f, std::string_view name, std::int64_t vorgabe, std::int64_t hoechstens) {
  const std::string t = f.Wert(name);
  if (t.empty()) return vorgabe;
  if (t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos || std::stoll(t) > hoechstens) {
    return Fehlschlag(Fehler::MitUrsache(std::string(name) + " ist eine ganze Zahl von 0 bis " + std::to_string(hoechstens),
                                         stelle::ErrUngueltig));
  }
  return std::stoll(t);
}

// The audit log after entry `seit`, oldest first: a SIEM asks again with
// the last number it got. The answer holds the line of its own request.
Antwort ApiProtokoll(Zustand& z, const Felder& f) {
  auto csv = WillCsv(f);
  if (!csv) return ApiFehler(csv.error());
  auto seit = Zahl(f, "seit", 0, std::numeric_limits<std::int64_t>::max() / 2);
  if (!seit) return ApiFehler(seit.error());
  auto hoechstens = Zahl(f, "hoechstens", kProtokollVorgabe, kProtokollHoechstens);
  if (!hoechstens) return ApiFehler(hoechstens.error());
  auto e = z.einstellungen.Api->ProtokollSeit(*seit, *hoechstens);
  if (!e) return ApiFehler(e.error());
  if (*csv) {
    std::string aus = "nummer,zeitpunkt,wer,was\r\n";
    for (const auto& x : *e) {
      CsvFeld(aus, std::to_string(x.Nummer));
      CsvFeld(aus, Iso(x.Zeitpunkt));
      CsvFeld(aus, x.Wer);
      CsvFeld(aus, x.Was, true);
    }
    return CsvAntwort(std::move(aus));
  }
  json::Schreiber s;
  s.BeginFeld();
  for (const auto& x : *e) {
    s.BeginObjekt().Name("nummer").Zahl(x.Nummer).Name("zeitpunkt").Text(Iso(x.Zeitpunkt));
    s.Name("wer").Text(x.Wer).Name("was").Text(x.Was).EndeObjekt();
  }
  s.EndeFeld();
  return JsonAntwort(200, s.Nimm() + "\n");
}

}  // namespace

void ApiWege(std::shared_ptr<Zustand> z, const Setzer& setze) {
  const std::pair<const char*, std::pair<Bereich, ApiFunktion>> wege[] = {
      {"/api/v1/zahlen", {Bereich::Zahlen, ApiZahlen}},
      {"/api/v1/haltung", {Bereich::Zahlen, ApiHaltung}},
      {"/api/v1/abdeckung", {Bereich::Zahlen, ApiAbdeckung}},
      {"/api/v1/auftraege", {Bereich::Zahlen, ApiAuftraege}},
      {"/api/v1/geraete", {Bereich::Geraete, ApiGeraete}},
      {"/api/v1/protokoll", {Bereich::Protokoll, ApiProtokoll}},
  };
  for (const auto& [pfad, weg] : wege) {
    setze("GET", pfad, ApiWeg(z, weg.first, weg.second));
    setze("*", pfad, [](const Anfrage&) {
      Antwort r = ApiFehler(405, "Die API nimmt nur GET an.");
      r.Kopf.emplace_back("Allow", "GET, HEAD");
      return r;
    });
  }
  setze("*", "/api/*", [](const Anfrage&) { return ApiFehler(404, "Diese API-Adresse gibt es nicht."); });
}

// ------------------------------------------------------------ the page

namespace {

Antwort OhneApi(const Kontext& k) {
  return FehlerSeite(k, 404, "Nicht eingerichtet", "Die API ist in dieser Agentenstelle nicht eingerichtet.");
}

}  // namespace

Antwort ApiKlientenSeite(Zustand& z, const Anfrage&, Kontext& k) {
  if (z.einstellungen.Api == nullptr) return OhneApi(k);
  auto alle = z.einstellungen.Api->Alle();
  if (!alle) return FehlerSeite(k, alle.error());
  const Zeit jetzt = z.stelle.Jetzt();
  std::string s;
  if (k.abfrage.Hat("gesperrt")) s += Meldung("API-Klient „" + k.abfrage.Wert("gesperrt") + "“ gesperrt.");
  s += "<p>API-Klienten lesen über <code>/api/v1/…</code> mit einem Token, was ihre Bereiche erlauben: "
       "<code>zahlen</code> (die freigegebenen Zahlen, wie der Export; die KI-Einstellungen der Geräte unter "
       "<code>/api/v1/haltung</code>, die Abdeckung der freigegebenen Wochen unter "
       "<code>/api/v1/abdeckung</code>), <code>geraete</code> (die Geräteliste ohne "
       "KI-Zahlen), <code>protokoll</code> (das Protokoll). Jede Nutzung steht im Protokoll.</p>";
  s += "<table><caption>API-Klienten</caption><thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Kennung</th>"
       "<th scope=\"col\">Bereiche</th><th scope=\"col\">Erstellt</th><th scope=\"col\">Gültig bis</th>"
       "<th scope=\"col\">Zuletzt benutzt</th><th scope=\"col\">Zustand</th><th scope=\"col\"></th></tr></thead><tbody>";
  for (const auto& c : *alle) {
    const char* zustand = c.Gesperrt ? "gesperrt" : jetzt > c.GueltigBis ? "abgelaufen" : "gültig";
    s += "<tr><td>" + Html(c.Name) + "</td><td><code>" + Html(c.Kennung) + "</code></td><td>" + Html(c.BereichText()) +
         "</td><td>" + Zeitpunkt(c.Erstellt) + "</td><td>" + Zeitpunkt(c.GueltigBis) + "</td><td>" +
         (c.ZuletztBenutzt ? Zeitpunkt(*c.ZuletztBenutzt) : std::string("–")) + "</td><td>" + zustand + "</td><td>";
    if (!c.Gesperrt) {
      s += "<form class=\"zeile\" method=\"post\" action=\"/api-klienten/sperren\">" + TokenFeld(k.csrf) +
           "<input type=\"hidden\" name=\"kennung\" value=\"" + Html(c.Kennung) +
           "\"><button type=\"submit\" class=\"gefahr\">Sperren</button></form>";
    }
    s += "</td></tr>";
  }
  if (alle->empty()) s += "<tr><td colspan=\"8\">Noch keine API-Klienten.</td></tr>";
  s += "</tbody></table>";
  s += "<h2>Neuer API-Klient</h2><form class=\"feld\" method=\"post\" action=\"/api-klienten/neu\">" + TokenFeld(k.csrf) +
       "<label for=\"name\">Name</label><input id=\"name\" name=\"name\" type=\"text\" required maxlength=\"64\">"
       "<fieldset><legend>Bereiche</legend>";
  for (const Bereich b : stelle::kAlleBereiche) {
    const std::string n(stelle::BereichName(b));
    s += "<input type=\"checkbox\" id=\"bereich-" + n + "\" name=\"bereich\" value=\"" + n +
         "\"><label for=\"bereich-" + n + "\">" + n + "</label>";
  }
  s += "</fieldset><label for=\"tage\">Gültig für Tage</label><input id=\"tage\" name=\"tage\" type=\"number\" min=\"1\" "
       "max=\"730\" value=\"90\" required><button type=\"submit\">Anlegen</button></form>";
  return HtmlAntwort(200, Seite("API-Klienten", k.Nav("/api-klienten"), s));
}

Antwort ApiKlientNeu(Zustand& z, const Anfrage&, Kontext& k) {
  if (z.einstellungen.Api == nullptr) return OhneApi(k);
  std::uint8_t bereiche = 0;
  for (const auto& w : k.form.Alle("bereich")) {
    auto b = stelle::LiesBereich(w);
    if (!b) return FehlerSeite(k, 400, "Ungültige Eingabe", "Unbekannter Bereich „" + w + "“.");
    bereiche |= static_cast<std::uint8_t>(*b);
  }
  const std::string tage = k.form.Wert("tage");
  long t = 0;
  if (!tage.empty() && tage.size() <= 4 && tage.find_first_not_of("0123456789") == std::string::npos) t = std::stol(tage);
  if (t < 1 || t > 730) return FehlerSeite(k, 400, "Ungültige Eingabe", "Gültigkeit: 1 bis 730 Tage.");
  auto n = z.einstellungen.Api->Neu(k.form.Wert("name"), bereiche, z.stelle.Jetzt() + t * 86400, k.benutzer.Name);
  if (!n) return FehlerSeite(k, n.error());
  std::string s = "<p>API-Klient „" + Html(n->Daten.Name) + "“ (<code>" + Html(n->Daten.Kennung) + "</code>) mit " +
                  Html(n->Daten.BereichText()) + ", gültig bis " + Zeitpunkt(n->Daten.GueltigBis) +
                  ". <strong>Das Token wird nur jetzt gezeigt</strong>; die Agentenstelle bewahrt nur seinen Hash auf.</p>";
  s += "<p class=\"geheim\" id=\"token-text\">" + Html(n->Klartext) + "</p>";
  s += "<p>Abfrage etwa so:</p><pre>curl -H 'Authorization: Bearer …' https://…/api/v1/zahlen</pre>"
       "<p><a href=\"/api-klienten\">Zurück zu den API-Klienten</a></p>";
  return HtmlAntwort(200, Seite("Neuer API-Klient", k.Nav("/api-klienten"), s));
}

Antwort ApiKlientSperren(Zustand& z, const Anfrage&, Kontext& k) {
  if (z.einstellungen.Api == nullptr) return OhneApi(k);
  const std::string kennung = k.form.Wert("kennung");
  if (auto ok = z.einstellungen.Api->Sperren(kennung, k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  return Weiter("/api-klienten?gesperrt=" + UrlTeil(kennung));
}

}  // namespace trovik::seiten
