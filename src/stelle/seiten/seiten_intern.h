// What the pages' source files share: the state behind the routes, the
// signed-in request's context, and the answer helpers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

// The figures the overview shows and the export hands out for the choice
// in `abfrage` ("auftrag", "von", "bis", "gruppe"): the API serves the very
// same rows, so it can never show more. `hinweis` is set when the choice
// fell back to a default (an unknown job, a bad week, a group below the
// threshold); `auftrag` is absent when there is no job yet.
struct Freigabe {
  std::optional<stelle::Auftrag> auftrag;
  stelle::Auswahl auswahl;
  std::vector<stelle::Zeile> zeilen;
  std::string hinweis;
};
Ergebnis<Freigabe> FreigegebeneZahlen(Zustand& z, const Felder& abfrage);
// The export's file body (CSV, or JSON with a final line break).
std::string ExportKoerper(const std::vector<stelle::Zeile>& zeilen, bool csv);

// The released posture for the same choice, as the overview's section and
// its export show it: the chosen group's rows (or the fleet's).
struct Haltungsfreigabe {
  std::optional<stelle::Auftrag> auftrag;
  stelle::Auswahl auswahl;
  std::vector<stelle::Haltungszeile> zeilen;
  std::string hinweis;
};
Ergebnis<Haltungsfreigabe> FreigegebeneHaltung(Zustand& z, const Felder& abfrage);
std::string HaltungsKoerper(const std::vector<stelle::Haltungszeile>& zeilen, bool csv);
netz::Antwort HaltungsExport(Zustand& z, const netz::Anfrage& a, Kontext& k, bool csv);

// The coverage of the released weeks for the same choice, as its export
// and the API serve it: the fleet's rows and every group's (with a chosen
// group the fleet's and that group's). Coverage is no AI use and is
// released without threshold; the overview shows it for every group too.
struct Abdeckungsfreigabe {
  std::optional<stelle::Auftrag> auftrag;
  stelle::Auswahl auswahl;
  std::vector<stelle::Abdeckungszeile> zeilen;
  std::string hinweis;
};
Ergebnis<Abdeckungsfreigabe> FreigegebeneAbdeckung(Zustand& z, const Felder& abfrage);
std::string AbdeckungsKoerper(const std::vector<stelle::Abdeckungszeile>& zeilen, bool csv);
netz::Antwort AbdeckungsExport(Zustand& z, const netz::Anfrage& a, Kontext& k, bool csv);

// The API (api.cpp): its routes on the pages' listener, and the
// administrators' page of its clients.
using Setzer = std::function<void(std::string methode, std::string pfad, netz::Behandler b)>;
void ApiWege(std::shared_ptr<Zustand> z, const Setzer& setze);

// Sign-in through the identity provider (oidc.cpp): its routes, and the
// login page's button for it ("" when not configured).
void OidcWege(std::shared_ptr<Zustand> z, const Setzer& setze);
std::string OidcKnopf(const Zustand& z);
netz::Antwort ApiKlientenSeite(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ApiKlientNeu(Zustand& z, const netz::Anfrage& a, Kontext& k);
netz::Antwort ApiKlientSperren(Zustand& z, const netz::Anfrage& a, Kontext& k);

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
