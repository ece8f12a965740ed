#include "stelle/fach/apiklient.h"

#include <algorithm>

#include "gemeinsam/kern/text.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/texte.h"

namespace trovik::stelle {

const Fehler ErrVerboten("nicht erlaubt");

namespace {

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache(std::move(grund), ErrUngueltig));
}

Ergebnis<void> PruefeName(std::string_view name) {
  if (name.empty()) return Ungueltig("Name des API-Klienten fehlt");
  if (name.size() > 64) return Ungueltig("Name des API-Klienten länger als 64 Bytes");
  if (text::Saeubere(name) != name) return Ungueltig("Name des API-Klienten ist kein gültiges UTF-8");
  if (!Sichtbar(name)) {
    return Ungueltig("Name des API-Klienten mit Leer-, Steuer- oder Formatzeichen (etwa einer Richtungsumkehr)");
  }
  if (name.find_first_of("<>\"'&") != std::string_view::npos) {
    return Ungueltig("Name des API-Klienten mit einem der Zeichen < > \" ' &");
  }
  return {};
}

}  // namespace

std::string_view BereichName(Bereich b) {
  switch (b) {
    case Bereich::Zahlen: return "zahlen";
    case Bereich::Geraete: return "geraete";
    case Bereich::Protokoll: return "protokoll";
  }
  return "";
}

std::optional<Bereich> LiesBereich(std::string_view wort) {
  for (const Bereich b : kAlleBereiche) {
    if (BereichName(b) == wort) return b;
  }
  return std::nullopt;
}

std::string ApiKlient::BereichText() const {
  std::string aus;
  for (const Bereich b : kAlleBereiche) {
    if (Darf(b)) aus += (aus.empty() ? "" : ", ") + std::string(BereichName(b));
  }
  return aus;
}

std::string ApiWer(std::string_view name) { return "api:" + std::string(name); }

Ergebnis<NeuerApiKlient> ApiKlienten::Neu(std::string_view name, std::uint8_t bereiche, Zeit gueltigBis,
                                          std::string_view wer) {
  if (auto ok = PruefeName(name); !ok) return Fehlschlag(ok.error());
  if ((bereiche & 7) == 0 || (bereiche & ~7) != 0) {
    return Ungueltig("mindestens ein Bereich nötig (zahlen, geraete, protokoll)");
  }
  const Zeit jetzt = st_.Jetzt();
  if (gueltigBis <= jetzt) return Ungueltig("Ablaufzeitpunkt liegt in der Vergangenheit");
  auto kennung = NeueKennung("c-");
  if (!kennung) return Fehlschlag(kennung.error());
  auto token = NeuesGeheimnis();
  if (!token) return Fehlschlag(token.error());
  NeuerApiKlient n{.Daten = ApiKlient{.Kennung = *kennung,
                                      .Name = std::string(name),
                                      .Hash = Sha256Hex(*token),
                                      .Bereiche = bereiche,
                                      .Erstellt = jetzt,
                                      .GueltigBis = gueltigBis,
                                      .Gesperrt = std::nullopt,
                                      .ZuletztBenutzt = std::nullopt},
                   .Klartext = std::move(*token)};
  // The log line first, as for keys: no client exists without its line.
  if (auto p = st_.Protokolliere(wer,
                                         "API-Klient „" + n.Daten.Name + "“ (" + n.Daten.Kennung + ") mit " +
                                             n.Daten.BereichText() + " angelegt");
      !p) {
    return Fehlschlag(p.error());
  }
  auto neu = s_.LegeKlientAn(n.Daten);
  if (!neu || !*neu) {
    (void)st_.Protokolliere(wer, "Anlegen von API-Klient „" + n.Daten.Name + "“ fehlgeschlagen");
    if (!neu) return Fehlschlag(neu.error());
    return Fehlschlag(Fehler::MitUrsache("API-Klient „" + n.Daten.Name + "“ gibt es schon", ErrKonflikt));
  }
  return n;
}

Ergebnis<void> ApiKlienten::Sperren(std::string_view kennungOderName, std::string_view wer) {
  auto unbekannt = [&] {
    return Fehlschlag(
        Fehler::MitUrsache("kein API-Klient „" + std::string(kennungOderName) + "“", ErrNichtGefunden));
  };
  auto alle = s_.AlleKlienten();
  if (!alle) return Fehlschlag(alle.error());
  auto da = std::ranges::find_if(*alle, [&](const ApiKlient& k) { return k.Kennung == kennungOderName || k.Name == kennungOderName; });
  if (da == alle->end()) return unbekannt();
  const std::string was = "API-Klient „" + da->Name + "“ (" + da->Kennung + ")";
  // The log line first, as for keys.
  if (auto p = st_.Protokolliere(wer, was + " gesperrt"); !p) return Fehlschlag(p.error());
  auto k = s_.SperreKlient(da->Kennung, st_.Jetzt());
  if (!k || !*k) {
    (void)st_.Protokolliere(wer, "Sperren von " + was + " fehlgeschlagen");
    if (!k) return Fehlschlag(k.error());
    return unbekannt();
  }
  return {};
}

Ergebnis<ApiKlient> ApiKlienten::Pruefe(std::string_view token, Bereich bereich, std::string_view was) {
  auto nicht = [] { return Fehlschlag(Fehler::MitUrsache("Token unbekannt, gesperrt oder abgelaufen", ErrNichtAngemeldet)); };
  // A token has 43 characters; anything far longer is no token of ours.
  if (token.empty() || token.size() > 256) return nicht();
  auto k = s_.KlientNachHash(Sha256Hex(token));
  if (!k) return Fehlschlag(k.error());
  if (!*k) return nicht();
  const ApiKlient& c = **k;
  const Zeit jetzt = st_.Jetzt();
  const std::string wer = ApiWer(c.Name);
  if (c.Gesperrt || jetzt > c.GueltigBis) {
    (void)st_.Protokolliere(wer,
                                    std::string("API abgelehnt (") + (c.Gesperrt ? "gesperrt" : "abgelaufen") +
                                        "): " + std::string(was));
    return nicht();
  }
  if (!c.Darf(bereich)) {
    (void)st_.Protokolliere(wer,
                                    "API abgelehnt (ohne Bereich " + std::string(BereichName(bereich)) +
                                        "): " + std::string(was));
    return Fehlschlag(Fehler::MitUrsache(
        "Dieser API-Klient hat den Bereich „" + std::string(BereichName(bereich)) + "“ nicht", ErrVerboten));
  }
  // No answer leaves without its line in the audit log.
  if (auto p = st_.Protokolliere(wer, "API: " + std::string(was)); !p) return Fehlschlag(p.error());
  (void)s_.Benutzt(c.Kennung, jetzt);
  return c;
}

// ------------------------------------------------- sign-in through the provider

namespace {
std::string RollenText(Rolle r) { return r == Rolle::Verwalter ? "verwalter" : "leser"; }
}  // namespace

Ergebnis<void> ApiKlienten::PersonNeu(std::string_view subjekt, Rolle recht, std::string_view wer) {
  if (subjekt.empty() || subjekt.size() > 255) return Ungueltig("das Subjekt hat 1 bis 255 Bytes");
  if (text::Saeubere(subjekt) != subjekt) return Ungueltig("das Subjekt ist kein gültiges UTF-8");
  const std::string sub(subjekt);
  auto bekannt = [&] { return Fehlschlag(Fehler::MitUrsache("Subjekt " + sub + " ist schon eingetragen", ErrKonflikt)); };
  auto da = s_.PersonNach(subjekt);
  if (!da) return Fehlschlag(da.error());
  if (*da) return bekannt();
  if (auto p = st_.Protokolliere(wer, "Person mit Subjekt " + sub + " als " + RollenText(recht) + " eingetragen"); !p) {
    return Fehlschlag(p.error());
  }
  auto neu = s_.LegePersonAn(OidcPerson{sub, recht, st_.Jetzt()});
  if (!neu || !*neu) {
    (void)st_.Protokolliere(wer, "Eintragen der Person mit Subjekt " + sub + " fehlgeschlagen");
    if (!neu) return Fehlschlag(neu.error());
    return bekannt();
  }
  return {};
}

Ergebnis<void> ApiKlienten::PersonEntfernen(std::string_view subjekt, std::string_view wer) {
  const std::string sub(subjekt);
  auto unbekannt = [&] {
    return Fehlschlag(Fehler::MitUrsache("Subjekt " + sub + " ist nicht eingetragen", ErrNichtGefunden));
  };
  auto da = s_.PersonNach(subjekt);
  if (!da) return Fehlschlag(da.error());
  if (!*da) return unbekannt();
  if (auto p = st_.Protokolliere(wer, "Person mit Subjekt " + sub + " ausgetragen"); !p) return Fehlschlag(p.error());
  auto weg = s_.EntfernePerson(subjekt);
  if (!weg || !*weg) {
    (void)st_.Protokolliere(wer, "Austragen der Person mit Subjekt " + sub + " fehlgeschlagen");
    if (!weg) return Fehlschlag(weg.error());
    return unbekannt();
  }
  return {};
}

Ergebnis<std::optional<Benutzer>> ApiKlienten::OidcBenutzer(std::string_view name, Rolle recht) {
  auto b = st_.BenutzerNach(name);
  if (!b) return Fehlschlag(b.error());
  if (*b && (*b)->PasswortHash != kOidcHash) return std::optional<Benutzer>();
  if (!*b || (*b)->Recht != recht) {
    const std::string was = "Benutzer „" + std::string(name) + "“ " +
                            (*b ? "erhält über den Identitätsanbieter die Rolle " + RollenText(recht)
                                : "über den Identitätsanbieter als " + RollenText(recht) + " angelegt");
    if (auto p = st_.Protokolliere(name, was); !p) return Fehlschlag(p.error());
    auto gesetzt = s_.SetzeOidcBenutzer(name, recht, st_.Jetzt());
    if (!gesetzt || !*gesetzt) {
      (void)st_.Protokolliere(name, "Setzen von Benutzer „" + std::string(name) + "“ fehlgeschlagen");
      if (!gesetzt) return Fehlschlag(gesetzt.error());
      return std::optional<Benutzer>();
    }
    b = st_.BenutzerNach(name);
    if (!b) return Fehlschlag(b.error());
  }
  return b;
}

}  // namespace trovik::stelle
