#include "stelle/seiten/seiten.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/seiten/formular.h"
#include "stelle/seiten/html.h"
#include "stelle/seiten/seiten_intern.h"
#include "stelle/seiten/sitzung.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/texte.h"

namespace trovik::seiten {

extern const std::string_view kStil;

using netz::Anfrage;
using netz::Antwort;
using stelle::Rolle;
using stelle::Zeit;

// --------------------------------------------------------- the responses

void Sichere(Antwort& a) {
  auto setze = [&](std::string name, std::string wert) {
    for (auto& [n, w] : a.Kopf) {
      if (text::GleichOhneFall(n, name)) {
        w = std::move(wert);
        return;
      }
    }
    a.Kopf.emplace_back(std::move(name), std::move(wert));
  };
  setze("Content-Security-Policy",
        "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
        "base-uri 'none'");
  setze("X-Frame-Options", "DENY");
  setze("X-Content-Type-Options", "nosniff");
  setze("Referrer-Policy", "no-referrer");
  setze("Cache-Control", "no-store");
  setze("Strict-Transport-Security", "max-age=31536000");
  setze("Cross-Origin-Opener-Policy", "same-origin");
  setze("Cross-Origin-Resource-Policy", "same-origin");
}

Antwort HtmlAntwort(int status, std::string html) {
  Antwort a;
  a.Status = status;
  a.Kopf.emplace_back("Content-Type", "text/html; charset=utf-8");
  a.Koerper = std::move(html);
  return a;
}

Antwort Weiter(std::string ort) {
  Antwort a;
  a.Status = 303;
  a.Kopf.emplace_back("Location", std::move(ort));
  a.Kopf.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return a;
}

int StatusFuer(const Fehler& f) {
  if (f.Ist(stelle::ErrSpeicher)) return 503;
  if (f.Ist(stelle::ErrUngueltig)) return 400;
  if (f.Ist(stelle::ErrNichtGefunden)) return 404;
  if (f.Ist(stelle::ErrKonflikt)) return 409;
  return 500;
}

std::string FehlerText(const Fehler& f) {
  if (f.Ist(stelle::ErrSpeicher)) return "Die Datenbank ist gerade nicht erreichbar. Bitte später erneut versuchen.";
  if (f.Ist(stelle::ErrIntern)) return "Interner Fehler.";
  return f.Text();
}


std::string Meldung(std::string_view text) {
  return "<p class=\"meldung\" role=\"status\">" + Html(text) + "</p>";
}

Antwort FehlerSeite(const Kontext& k, int status, std::string_view titel, std::string_view text) {
  std::string inhalt = "<p class=\"fehler\" role=\"alert\">" + Html(text) + "</p><p><a href=\"/\">Zur Übersicht</a></p>";
  return HtmlAntwort(status, Seite(titel, k.Nav(""), inhalt));
}

Antwort FehlerSeite(const Kontext& k, const Fehler& f) {
  const int status = StatusFuer(f);
  if (status == 500 && k.zustand != nullptr) {
    k.zustand->Protokolliere("Seiten: Fehler für " + k.benutzer.Name + ": " + f.Text());
  }
  const char* titel = status == 503   ? "Vorübergehend nicht verfügbar"
                      : status == 404 ? "Nicht gefunden"
                      : status == 409 ? "Nicht möglich"
                      : status == 400 ? "Ungültige Eingabe"
                                      : "Fehler";
  return FehlerSeite(k, status, titel, FehlerText(f));
}

// ------------------------------------------------------ login and logout

namespace {

std::string KopfWert(const Anfrage& a, std::string_view name) {
  auto it = a.Kopf.find(std::string(name));
  return it == a.Kopf.end() ? std::string() : it->second;
}

std::string AnmeldeSeite(const Zustand& z, std::string_view hinweis, std::string_view fehler, std::string_view name,
                         std::string_view token) {
  std::string s;
  if (!hinweis.empty()) s += Meldung(hinweis);
  if (!fehler.empty()) s += "<p class=\"fehler\" role=\"alert\">" + Html(fehler) + "</p>";
  s += OidcKnopf(z);
  if (!z.einstellungen.LokaleAnmeldung) return Seite("Anmelden", Navigation{}, s);
  s += "<form class=\"feld\" method=\"post\" action=\"/anmelden\">" + TokenFeld(token) +
       "<label for=\"name\">Benutzername</label>"
       "<input id=\"name\" name=\"name\" type=\"text\" autocomplete=\"username\" required maxlength=\"64\" value=\"" +
       Html(name) +
       "\">"
       "<label for=\"passwort\">Passwort</label>"
       "<input id=\"passwort\" name=\"passwort\" type=\"password\" autocomplete=\"current-password\" required>"
       "<button type=\"submit\">Anmelden</button></form>";
  return Seite("Anmelden", Navigation{}, s);
}

// A POST from another site's page: the browser says where the form came
// from, and it must be this host. "null" (what a browser sends under
// "Referrer-Policy: no-referrer") and no Origin at all leave the decision
// to the form token.
bool FremdeHerkunft(const Anfrage& a) {
  auto it = a.Kopf.find("Origin");
  if (it == a.Kopf.end() || it->second == "null") return false;
  return it->second != "https://" + KopfWert(a, "Host");
}

// The login page with a fresh pre-login cookie and its form token.
Antwort AnmeldeAntwort(const Zustand& z, int status, std::string_view hinweis, std::string_view fehler,
                       std::string_view name) {
  auto vorab = stelle::NeuesGeheimnis(stelle::Kodierung::Hex);
  if (!vorab) return HtmlAntwort(500, Seite("Fehler", Navigation{}, "<p class=\"fehler\">" + Html(vorab.error().Text()) + "</p>"));
  Antwort r = HtmlAntwort(status, AnmeldeSeite(z, hinweis, fehler, name, FormToken(*vorab)));
  r.Kopf.emplace_back("Set-Cookie", SetzeCookie(*vorab, kVorabCookie));
  return r;
}

Antwort Anmelden(Zustand& z, const Anfrage& a) {
  if (!z.einstellungen.LokaleAnmeldung) {
    return AnmeldeAntwort(z, 403, "", "Die Anmeldung mit Passwort ist abgeschaltet.", "");
  }
  if (FremdeHerkunft(a)) return AnmeldeAntwort(z, 403, "", "Anmeldung von fremder Seite abgelehnt.", "");
  auto f = LiesFormular(a.Koerper);
  if (!f) return AnmeldeAntwort(z, 400, "", f.error().Text(), "");
  const std::string vorab = CookieWert(KopfWert(a, "Cookie"), kVorabCookie);
  if (vorab.empty() || !GleicheTokens(f->Wert("csrf"), FormToken(vorab))) {
    return AnmeldeAntwort(z, 403, "", "Das Anmeldeformular war nicht mehr gültig. Bitte erneut anmelden.", f->Wert("name"));
  }
  const std::string name = f->Wert("name");
  auto an = z.stelle.MeldeBenutzerAn(name, f->Wert("passwort"), a.Gegenstelle);
  if (!an) {
    const int status = StatusFuer(an.error());
    if (status == 500) z.Protokolliere("Seiten: Anmeldung: " + an.error().Text());
    return AnmeldeAntwort(z, status == 500 ? 500 : 503, "", FehlerText(an.error()), name);
  }
  if (an->Warten > 0) {
    Antwort r = AnmeldeAntwort(z,
        429, "", "Zu viele Fehlversuche. Bitte in " + std::to_string(an->Warten) + " Sekunden erneut versuchen.", name);
    r.Kopf.emplace_back("Retry-After", std::to_string(an->Warten));
    return r;
  }
  if (!an->Sitzung) {
    return AnmeldeAntwort(z, 401, "", "Benutzername oder Passwort falsch, oder der Zugang ist gesperrt.", name);
  }
  Antwort r = Weiter("/");
  r.Kopf.emplace_back("Set-Cookie", SetzeCookie(an->Sitzung->Geheimnis));
  r.Kopf.emplace_back("Set-Cookie", LoescheCookie(kVorabCookie));
  return r;
}

Antwort Abmelden(Zustand& z, const Anfrage& a, Kontext& k) {
  const std::string geheimnis = SitzungAusCookie(KopfWert(a, "Cookie"));
  if (auto ok = z.stelle.Abmelden(geheimnis, k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  Antwort r = Weiter("/anmelden?abgemeldet=1");
  r.Kopf.emplace_back("Set-Cookie", LoescheCookie());
  return r;
}

using Seitenfunktion = std::function<Antwort(Zustand&, const Anfrage&, Kontext&)>;

// Every page behind the login: the session checked (and its idle time
// renewed), the user looked up (a locked one is signed out), the role
// checked, and for a POST the origin and the form token.
netz::Behandler Geschuetzt(std::shared_ptr<Zustand> z, bool nurVerwalter, Seitenfunktion f) {
  return [z = std::move(z), nurVerwalter, f = std::move(f)](const Anfrage& a) {
    Antwort r = [&]() -> Antwort {
      const bool lesend = a.Methode == "GET" || a.Methode == "HEAD";
      const std::string geheimnis = SitzungAusCookie(KopfWert(a, "Cookie"));
      auto abgelaufen = [&](bool hatteSitzung) {
        if (!lesend) {
          Antwort x = HtmlAntwort(401, Seite("Nicht angemeldet", Navigation{},
                                             "<p class=\"fehler\" role=\"alert\">Ihre Sitzung ist abgelaufen oder "
                                             "beendet. Nichts wurde geändert.</p><p><a href=\"/anmelden\">Neu "
                                             "anmelden</a></p>"));
          if (hatteSitzung) x.Kopf.emplace_back("Set-Cookie", LoescheCookie());
          return x;
        }
        Antwort x = Weiter(hatteSitzung ? "/anmelden?abgelaufen=1" : "/anmelden");
        if (hatteSitzung) x.Kopf.emplace_back("Set-Cookie", LoescheCookie());
        return x;
      };
      if (geheimnis.empty()) return abgelaufen(false);
      auto b = z->stelle.SitzungsBenutzer(geheimnis, z->einstellungen.LokaleAnmeldung);
      if (!b) {
        if (StatusFuer(b.error()) == 500) z->Protokolliere("Seiten: Sitzung: " + b.error().Text());
        return HtmlAntwort(StatusFuer(b.error()) == 500 ? 500 : 503,
                           Seite("Vorübergehend nicht verfügbar", Navigation{},
                                 "<p class=\"fehler\">" + Html(FehlerText(b.error())) + "</p>"));
      }
      if (!*b) return abgelaufen(true);
      Kontext k;
      k.zustand = z.get();
      k.benutzer = std::move(**b);
      k.csrf = FormToken(geheimnis);
      auto abfrage = LiesFormular(a.Abfrage);
      if (!abfrage) return FehlerSeite(k, 400, "Ungültige Adresse", abfrage.error().Text());
      k.abfrage = std::move(*abfrage);
      if (!lesend) {
        if (FremdeHerkunft(a)) return FehlerSeite(k, 403, "Abgelehnt", "Formular von fremder Seite abgelehnt.");
        const std::string typ = KopfWert(a, "Content-Type");
        if (typ.starts_with("multipart/form-data")) {
          auto grenze = Grenze(typ);
          if (!grenze) return FehlerSeite(k, 400, "Ungültiges Formular", grenze.error().Text());
          auto teile = LiesMultipart(a.Koerper, *grenze);
          if (!teile) return FehlerSeite(k, 400, "Ungültiges Formular", teile.error().Text());
          for (Teil& t : *teile) {
            if (t.Dateiname.empty() && t.Inhaltstyp.empty()) {
              k.form.Setze(t.Name, std::move(t.Inhalt));
            } else {
              k.dateien.push_back(std::move(t));
            }
          }
        } else {
          auto form = LiesFormular(a.Koerper);
          if (!form) return FehlerSeite(k, 400, "Ungültiges Formular", form.error().Text());
          k.form = std::move(*form);
        }
        if (!GleicheTokens(k.form.Wert("csrf"), k.csrf)) {
          return FehlerSeite(k, 403, "Abgelehnt",
                             "Das Formular trägt kein gültiges Sicherheitstoken. Bitte die Seite neu laden und "
                             "erneut senden.");
        }
      }
      if (nurVerwalter && !k.Verwalter()) {
        return FehlerSeite(k, 403, "Nicht erlaubt", "Dieser Bereich ist Verwaltern vorbehalten.");
      }
      return f(*z, a, k);
    }();
    return r;
  };
}

// Every answer gets the security headers, also when a handler throws; a
// throw leaves a line in the log.
netz::Behandler MitKoepfen(std::shared_ptr<Zustand> z, netz::Behandler b) {
  return [z = std::move(z), b = std::move(b)](const Anfrage& a) {
    Antwort r;
    try {
      r = b(a);
    } catch (const std::exception& e) {
      z->Protokolliere("Seiten: " + a.Methode + " " + stelle::Anzeigbar(a.Pfad) + ": Ausnahme: " + e.what());
      r = HtmlAntwort(500, Seite("Fehler", Navigation{}, "<p class=\"fehler\">Interner Fehler.</p>"));
    } catch (...) {
      z->Protokolliere("Seiten: " + a.Methode + " " + stelle::Anzeigbar(a.Pfad) + ": unbekannte Ausnahme");
      r = HtmlAntwort(500, Seite("Fehler", Navigation{}, "<p class=\"fehler\">Interner Fehler.</p>"));
    }
    Sichere(r);
    return r;
  };
}

}  // namespace

netz::Wegweiser Wege(stelle::Stelle& stelle, const Einstellungen& e) {
  auto z = std::make_shared<Zustand>(stelle, e);

  netz::Wegweiser w;
  std::map<std::string, std::set<std::string>> methoden;
  auto setze = [&](std::string methode, std::string pfad, netz::Behandler b) {
    methoden[pfad].insert(methode);
    w.Setze(std::move(methode), std::move(pfad), MitKoepfen(z, std::move(b)));
  };
  auto seite = [&](std::string methode, std::string pfad, bool nurVerwalter, Seitenfunktion f) {
    setze(std::move(methode), std::move(pfad), Geschuetzt(z, nurVerwalter, std::move(f)));
  };

  setze("GET", "/seiten/stil.css", [](const Anfrage&) {
    Antwort r;
    r.Kopf.emplace_back("Content-Type", "text/css; charset=utf-8");
    r.Koerper = std::string(kStil);
    return r;
  });
  setze("GET", "/anmelden", [z](const Anfrage& a) {
    auto f = LiesFormular(a.Abfrage);
    std::string hinweis;
    if (f && f->Hat("abgelaufen")) hinweis = "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich neu an.";
    if (f && f->Hat("abgemeldet")) hinweis = "Sie sind abgemeldet.";
    return AnmeldeAntwort(*z, 200, hinweis, "", "");
  });
  setze("POST", "/anmelden", [z](const Anfrage& a) { return Anmelden(*z, a); });
  seite("POST", "/abmelden", false, Abmelden);

  seite("GET", "/", false, Uebersicht);
  seite("GET", "/export.csv", false, [](Zustand& zz, const Anfrage& a, Kontext& k) { return Export(zz, a, k, true); });
  seite("GET", "/export.json", false, [](Zustand& zz, const Anfrage& a, Kontext& k) { return Export(zz, a, k, false); });
  seite("GET", "/export-haltung.csv", false,
        [](Zustand& zz, const Anfrage& a, Kontext& k) { return HaltungsExport(zz, a, k, true); });
  seite("GET", "/export-haltung.json", false,
        [](Zustand& zz, const Anfrage& a, Kontext& k) { return HaltungsExport(zz, a, k, false); });
  seite("GET", "/export-abdeckung.csv", false,
        [](Zustand& zz, const Anfrage& a, Kontext& k) { return AbdeckungsExport(zz, a, k, true); });
  seite("GET", "/export-abdeckung.json", false,
        [](Zustand& zz, const Anfrage& a, Kontext& k) { return AbdeckungsExport(zz, a, k, false); });

  seite("GET", "/geraete", false, Geraete);
  seite("GET", "/geraete/sperren", true, GeraetSperrenFrage);
  seite("POST", "/geraete/sperren", true, GeraetSperren);

  seite("GET", "/schluessel", true, Schluessel);
  seite("POST", "/schluessel/neu", true, SchluesselNeu);
  seite("POST", "/schluessel/sperren", true, SchluesselSperren);
  seite("POST", "/schluessel/rotieren", true, SchluesselRotieren);

  seite("GET", "/listen", true, Listen);
  seite("POST", "/listen/laden", true, ListeLaden);
  seite("GET", "/listen/ansehen", true, ListeAnsehen);
  seite("GET", "/listen/herunterladen", true, ListeHerunterladen);
  seite("POST", "/listen/status", true, DienstStatus);
  seite("POST", "/listen/name", true, ListenName);
  seite("POST", "/listen/auftragsname", true, AuftragsName);

  seite("GET", "/auftraege", true, Auftraege);
  seite("POST", "/auftraege/starten", true, AuftragStarten);
  seite("GET", "/auftraege/beenden", true, AuftragBeendenFrage);
  seite("POST", "/auftraege/beenden", true, AuftragBeenden);
  seite("POST", "/auftraege/liste", true, ListeErsetzen);

  seite("GET", "/benutzer", true, BenutzerSeite);
  seite("POST", "/benutzer/neu", true, BenutzerAnlegen);
  seite("POST", "/benutzer/sperren", true, BenutzerSperren);

  seite("GET", "/protokoll", false, ProtokollSeite);

  // For employees: no login, no figures.
  setze("GET", "/transparenz", [z](const Anfrage& a) { return Transparenz(*z, a); });
  seite("GET", "/dokumente", false, DokumenteSeite);
  seite("GET", "/dokument", false, DokumentSeite);

  seite("GET", "/api-klienten", true, ApiKlientenSeite);
  seite("POST", "/api-klienten/neu", true, ApiKlientNeu);
  seite("POST", "/api-klienten/sperren", true, ApiKlientSperren);
  OidcWege(z, setze);
  // The API answers its own 404 and 405 in JSON.
  ApiWege(z, [&](std::string m, std::string p, netz::Behandler b) { w.Setze(std::move(m), std::move(p), MitKoepfen(z, std::move(b))); });

  // The route table's own 404 and 405 carry none of the headers above, so
  // the pages answer those themselves, for every method.
  for (const auto& [pfad, da] : methoden) {
    std::string erlaubt;
    for (const auto& m : da) erlaubt += (erlaubt.empty() ? "" : ", ") + m;
    if (da.contains("GET")) erlaubt += ", HEAD";  // the server answers HEAD with the GET route
    w.Setze("*", pfad, MitKoepfen(z, [erlaubt](const Anfrage&) {
      Antwort r = HtmlAntwort(405, Seite("Nicht erlaubt", Navigation{}, "<p>Diese Adresse nimmt diese Methode nicht an.</p>"));
      r.Kopf.emplace_back("Allow", erlaubt);
      return r;
    }));
  }
  w.Setze("*", "/*", MitKoepfen(z, [](const Anfrage&) {
    return HtmlAntwort(404, Seite("Nicht gefunden", Navigation{},
                                  "<p>Diese Seite gibt es nicht.</p><p><a href=\"/\">Zur Übersicht</a></p>"));
  }));
  return w;
}

}  // namespace trovik::seiten
