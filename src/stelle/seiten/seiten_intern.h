// What the pages' source files share: the state behind the routes, the
// signed-in request's context, and the answer helpers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stelle/netz/server.h"
#include "stelle/seiten/formular.h"
#include "stelle/seiten/html.h"
#include "stelle/seiten/seiten.h"
#include "stelle/seiten/sitzung.h"
#include "stelle/fach/stelle.h"

namespace trovik::seiten {

struct Zustand {
  Zustand(stelle::Stelle& s, Einstellungen e) : stelle(s), einstellungen(std::move(e)) {}
  stelle::Stelle& stelle;
  Einstellungen einstellungen;

  void Protokolliere(std::string_view zeile) const {
    if (einstellungen.Protokolliere) einstellungen.Protokolliere(zeile);
  }
};

// A signed-in request.
struct Kontext {
  const Zustand* zustand = nullptr;  // for the log of a 500
  stelle::Benutzer benutzer;
  std::string csrf;
  Felder abfrage;
  Felder form;                // POST: the url-encoded or multipart fields
  std::vector<Teil> dateien;  // POST multipart: the parts with a file name

  bool Verwalter() const { return benutzer.Recht == stelle::Rolle::Verwalter; }
  Navigation Nav(std::string aktiv) const {
    return Navigation{benutzer.Name, Verwalter(), csrf, std::move(aktiv)};
  }
};

// Adds the security headers every answer carries.
void Sichere(netz::Antwort& a);
netz::Antwort HtmlAntwort(int status, std::string html);
netz::Antwort Weiter(std::string ort);  // 303 See Other
int StatusFuer(const Fehler& f);
std::string FehlerText(const Fehler& f);
netz::Antwort FehlerSeite(const Kontext& k, int status, std::string_view titel, std::string_view text);
netz::Antwort FehlerSeite(const Kontext& k, const Fehler& f);
std::string Meldung(std::string_view text);  // a notice box, text escaped

// The pages (uebersicht.cpp, verwaltung.cpp).
netz::Antwort Uebersicht(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort Export(Zustand& z, const netz::Anfrage& a, Kontext& k, bool csv);

netz::Antwort Geraete(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort GeraetSperrenFrage(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort GeraetSperren(Zustand& z, const netz::Anfrage& a, Kontext& k);

netz::Antwort Schluessel(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort SchluesselNeu(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort SchluesselSperren(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort SchluesselRotieren(Zustand& z, const netz::Anfrage& a, Kontext& k);

netz::Antwort Listen(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ListeLaden(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ListeAnsehen(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ListeHerunterladen(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort DienstStatus(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ListenName(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort AuftragsName(Zustand& z, const netz::Anfrage& a, Kontext& k);

netz::Antwort Auftraege(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort AuftragStarten(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort AuftragBeendenFrage(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort AuftragBeenden(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ListeErsetzen(Zustand& z, const netz::Anfrage& a, Kontext& k);

netz::Antwort BenutzerSeite(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort BenutzerAnlegen(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort BenutzerSperren(Zustand& z, const netz::Anfrage& a, Kontext& k);

netz::Antwort ProtokollSeite(Zustand& z, const netz::Anfrage& a, Kontext& k);

// The transparency page (no login) and the documents (dokumente.cpp).
netz::Antwort Transparenz(Zustand& z, const netz::Anfrage& a);
netz::Antwort DokumenteSeite(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort DokumentSeite(Zustand& z, const netz::Anfrage& a, Kontext& k);

}  // namespace trovik::seiten
