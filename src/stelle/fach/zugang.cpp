// The pages' users and sessions, the audit log's reading, and what the
// adapters read of the fleet: the core's side of the administrators.
#include <sodium.h>

#include <algorithm>

#include "gemeinsam/kern/text.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/stelle.h"
#include "stelle/fach/texte.h"

namespace trovik::stelle {

namespace {

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache(std::move(grund), ErrUngueltig));
}

Ergebnis<std::string> HashePasswort(std::string_view passwort) {
  if (sodium_init() < 0) return Fehlschlag("libsodium lässt sich nicht starten");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, passwort.data(), passwort.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Fehlschlag("zu wenig Speicher für den Passwort-Hash");
  }
  return std::string(hash);
}

std::string RollenName(Rolle r) { return r == Rolle::Verwalter ? "Verwalter" : "Leser"; }

constexpr std::string_view kAngemeldet = "Angemeldet";
constexpr std::string_view kAbgemeldet = "Abgemeldet";
constexpr std::string_view kFehlgeschlagen = "Anmeldung fehlgeschlagen";

}  // namespace

// ------------------------------------------------------------- audit log

Protokollart ArtVon(const Protokolleintrag& e) {
  if (e.Wer == "agent") return Protokollart::Geraete;
  if (e.Wer == "stelle") return Protokollart::Stelle;
  const std::string_view was = e.Was;
  if (was.starts_with(kAngemeldet) || was.starts_with(kAbgemeldet) || was.starts_with(kFehlgeschlagen)) {
    return Protokollart::Anmeldung;
  }
  return Protokollart::Verwaltung;
}

std::string_view ArtName(Protokollart a) {
  switch (a) {
    case Protokollart::Verwaltung: return "verwaltung";
    case Protokollart::Anmeldung: return "anmeldung";
    case Protokollart::Geraete: return "geraete";
    case Protokollart::Stelle: return "stelle";
    case Protokollart::Alle: break;
  }
  return "";
}

std::optional<Protokollart> ArtNach(std::string_view name) {
  for (Protokollart a : {Protokollart::Alle, Protokollart::Verwaltung, Protokollart::Anmeldung,
                         Protokollart::Geraete, Protokollart::Stelle}) {
    if (ArtName(a) == name) return a;
  }
  return std::nullopt;
}

Ergebnis<void> Stelle::Protokolliere(std::string_view wer, std::string_view was) {
  return s_.Protokolliere(Jetzt(), wer, was);
}

Ergebnis<Protokollseite> Stelle::Protokoll(const ProtokollAuswahl& a) {
  const std::int64_t hoechstens = std::clamp<std::int64_t>(a.Hoechstens, 1, 10000);
  // Read in batches until the page is full: a flood of one kind (failed
  // logins) must not hide the entries of another behind it. The batches
  // grow, so a long way back takes few reads.
  std::int64_t stapelGroesse = std::max<std::int64_t>(hoechstens, 500);
  Protokollseite seite;
  std::int64_t vor = a.Vor;
  while (true) {
    const std::int64_t n = stapelGroesse;
    stapelGroesse = std::min<std::int64_t>(stapelGroesse * 4, 1'000'000);
    auto stapel = s_.ProtokollBereich(a.Seit, vor, n);
    if (!stapel) return Fehlschlag(stapel.error());
    for (Protokolleintrag& e : *stapel) {
      if (a.Art != Protokollart::Alle && ArtVon(e) != a.Art) continue;
      if (static_cast<std::int64_t>(seite.Eintraege.size()) == hoechstens) {
        seite.Weitere = true;
        return seite;
      }
      seite.Eintraege.push_back(std::move(e));
    }
    if (static_cast<std::int64_t>(stapel->size()) < n || stapel->empty()) return seite;
    vor = stapel->back().Nummer;
    if (vor <= 1) return seite;
  }
}

// ------------------------------------------------------------------ reading

Ergebnis<std::vector<Schluessel>> Stelle::AlleSchluessel() { return s_.AlleSchluessel(); }
Ergebnis<std::vector<Geraet>> Stelle::AlleGeraete() { return s_.AlleGeraete(); }
Ergebnis<GeraeteSeite> Stelle::SucheGeraete(const GeraeteAuswahl& a) {
  return s_.SucheGeraete(a, Jetzt(), e_.Fristen.VeraltetNach);
}
Ergebnis<std::optional<Geraet>> Stelle::GeraetNach(std::string_view kennung) { return s_.GeraetNachKennung(kennung); }
Ergebnis<std::vector<Liste>> Stelle::AlleListen() { return s_.AlleListen(); }
Ergebnis<std::optional<Liste>> Stelle::ListeNach(std::string_view fingerabdruck) { return s_.ListeNach(fingerabdruck); }
Ergebnis<std::vector<Auftrag>> Stelle::AlleAuftraege() { return s_.AlleAuftraege(); }
Ergebnis<std::optional<Auftrag>> Stelle::AktiverAuftrag() { return s_.AktiverAuftrag(); }

Ergebnis<Liste> Stelle::NeuesteListe() {
  auto alle = s_.AlleListen();
  if (!alle) return Fehlschlag(alle.error());
  if (alle->empty()) return Fehlschlag(Fehler::MitUrsache("keine KI-Liste geladen", ErrNichtGefunden));
  return std::move(alle->front());
}

const Auftrag* AktiverOderLetzter(const std::vector<Auftrag>& neuesteZuerst) {
  auto aktiv = std::ranges::find_if(neuesteZuerst, [](const Auftrag& a) { return a.Aktiv(); });
  if (aktiv != neuesteZuerst.end()) return &*aktiv;
  return neuesteZuerst.empty() ? nullptr : &neuesteZuerst.front();
}

Ergebnis<std::optional<Auftrag>> Stelle::AuftragNach(std::string_view kennung) {
  auto alle = s_.AlleAuftraege();
  if (!alle) return Fehlschlag(alle.error());
  if (kennung.empty()) {
    const Auftrag* a = AktiverOderLetzter(*alle);
    return a ? std::optional<Auftrag>(*a) : std::nullopt;
  }
  for (Auftrag& a : *alle) {
    if (a.Kennung == kennung) return std::optional<Auftrag>(std::move(a));
  }
  return std::optional<Auftrag>();
}

// -------------------------------------------------------------------- users

Ergebnis<void> Stelle::PruefeBenutzername(std::string_view name) {
  if (name.empty()) return Ungueltig("Benutzername fehlt");
  if (name.size() > 64) return Ungueltig("Benutzername länger als 64 Bytes");
  if (text::Saeubere(name) != name) return Ungueltig("Benutzername ist kein gültiges UTF-8");
  if (!Sichtbar(name)) {
    return Ungueltig("Benutzername mit Leer-, Steuer- oder Formatzeichen (etwa einer Richtungsumkehr)");
  }
  if (name.find_first_of("<>\"'&") != std::string_view::npos) {
    return Ungueltig("Benutzername mit einem der Zeichen < > \" ' &");
  }
  return {};
}

Ergebnis<void> Stelle::BenutzerNeu(std::string_view name, Rolle rolle, std::string_view passwort,
                                   std::string_view wer) {
  if (auto ok = PruefeBenutzername(name); !ok) return ok;
  if (passwort.size() < kPasswortMindestens) {
    return Ungueltig("Passwort kürzer als " + std::to_string(kPasswortMindestens) + " Zeichen");
  }
  if (passwort.size() > kPasswortHoechstens) {
    return Ungueltig("Passwort länger als " + std::to_string(kPasswortHoechstens) + " Bytes");
  }
  const std::string n(name);
  auto vergeben = [&] { return Fehlschlag(Fehler::MitUrsache("Benutzername „" + n + "“ ist vergeben", ErrKonflikt)); };
  auto da = s_.BenutzerNach(name);
  if (!da) return Fehlschlag(da.error());
  if (*da) return vergeben();
  hashen_.acquire();
  auto hash = HashePasswort(passwort);
  hashen_.release();
  if (!hash) return Fehlschlag(hash.error());
  const Zeit jetzt = Jetzt();
  if (auto p = s_.Protokolliere(jetzt, wer, "Benutzer „" + n + "“ als " + RollenName(rolle) + " angelegt"); !p) {
    return Fehlschlag(p.error());
  }
  auto neu = s_.LegeBenutzerAn(Benutzer{n, rolle, std::move(*hash), jetzt, std::nullopt});
  if (!neu || !*neu) {
    (void)s_.Protokolliere(jetzt, wer,
                           "Anlegen von Benutzer „" + n + "“ fehlgeschlagen" + (neu ? "; der Name ist vergeben" : ""));
    if (!neu) return Fehlschlag(neu.error());
    return vergeben();
  }
  return {};
}

Ergebnis<void> Stelle::BenutzerSperren(std::string_view name, std::string_view wer) {
  const std::string n(name);
  auto unbekannt = [&] { return Fehlschlag(Fehler::MitUrsache("kein Benutzer „" + n + "“", ErrNichtGefunden)); };
  auto da = s_.BenutzerNach(name);
  if (!da) return Fehlschlag(da.error());
  if (!*da) return unbekannt();
  const Zeit jetzt = Jetzt();
  if (auto p = s_.Protokolliere(jetzt, wer, "Benutzer „" + n + "“ gesperrt"); !p) return Fehlschlag(p.error());
  auto ok = s_.SperreBenutzer(name, jetzt);
  if (!ok || !*ok) {
    (void)s_.Protokolliere(jetzt, wer, "Sperren von Benutzer „" + n + "“ fehlgeschlagen");
    if (!ok) return Fehlschlag(ok.error());
    return unbekannt();
  }
  return {};
}

Ergebnis<std::vector<Benutzer>> Stelle::AlleBenutzer() { return s_.AlleBenutzer(); }
Ergebnis<std::optional<Benutzer>> Stelle::BenutzerNach(std::string_view name) { return s_.BenutzerNach(name); }

// ----------------------------------------------------------------- sessions

const std::string& Stelle::Attrappe() {
  std::call_once(attrappeEinmal_, [this] {
    // A random password hashed with the real parameters.
    if (auto zufall = NeuesGeheimnis()) {
      if (auto h = HashePasswort(*zufall)) attrappe_ = std::move(*h);
    }
  });
  return attrappe_;
}

bool Stelle::PasswortRichtig(const std::string& hash, std::string_view passwort) {
  if (hash.empty() || passwort.size() > kPasswortHoechstens || sodium_init() < 0) return false;
  hashen_.acquire();
  const bool richtig = crypto_pwhash_str_verify(hash.c_str(), passwort.data(), passwort.size()) == 0;
  hashen_.release();
  return richtig;
}

Ergebnis<Passwortanmeldung> Stelle::MeldeBenutzerAn(std::string_view name, std::string_view passwort,
                                                    std::string_view adresse) {
  const Zeit jetzt = Jetzt();
  if (const Zeit w = bremse_.Warten(name, adresse, jetzt); w > 0) return Passwortanmeldung{std::nullopt, w};
  auto b = name.empty() || name.size() > 64 ? Ergebnis<std::optional<Benutzer>>(std::nullopt) : s_.BenutzerNach(name);
  if (!b) return Fehlschlag(b.error());
  const bool richtig = PasswortRichtig(*b ? (*b)->PasswortHash : Attrappe(), passwort);
  if (!*b || (*b)->Gesperrt || !richtig) {
    bremse_.Fehlschlag(name, adresse, jetzt);
    // A name that is no user may be a password typed into the wrong field.
    if (auto p = s_.Protokolliere(jetzt, *b ? (*b)->Name : std::string("-"),
                                  std::string(kFehlgeschlagen) + " (von " + std::string(adresse) + ")");
        !p) {
      return Fehlschlag(p.error());
    }
    return Passwortanmeldung{};
  }
  bremse_.Erfolg(name, adresse, jetzt);
  auto s = NeueSitzung(**b, "von " + std::string(adresse));
  if (!s) return Fehlschlag(s.error());
  return Passwortanmeldung{std::move(*s), 0};
}

Ergebnis<Sitzungsbeginn> Stelle::NeueSitzung(const Benutzer& b, std::string_view wie) {
  if (b.Gesperrt) return Fehlschlag(Fehler::MitUrsache("Benutzer ist gesperrt", ErrNichtAngemeldet));
  auto geheimnis = NeuesGeheimnis(Kodierung::Hex);
  if (!geheimnis) return Fehlschlag(geheimnis.error());
  const Zeit jetzt = Jetzt();
  Sitzungsbeginn s{std::move(*geheimnis), Sitzung{"", b.Name, jetzt, jetzt}};
  s.Daten.Hash = Sha256Hex(s.Geheimnis);
  if (auto p = s_.Protokolliere(jetzt, b.Name, std::string(kAngemeldet) + " (" + std::string(wie) + ")"); !p) {
    return Fehlschlag(p.error());
  }
  if (auto ok = s_.LegeSitzungAn(s.Daten); !ok) {
    (void)s_.Protokolliere(jetzt, b.Name, "Anlegen der Sitzung fehlgeschlagen");
    return Fehlschlag(ok.error());
  }
  return s;
}

Ergebnis<std::optional<Benutzer>> Stelle::SitzungsBenutzer(std::string_view geheimnis, bool mitPasswort) {
  if (geheimnis.empty()) return std::optional<Benutzer>();
  const std::string hash = Sha256Hex(geheimnis);
  auto s = s_.BeruehreSitzung(hash, Jetzt(), e_.Fristen);
  if (!s) return Fehlschlag(s.error());
  if (!*s) return std::optional<Benutzer>();
  auto b = s_.BenutzerNach((*s)->Benutzer);
  if (!b) return Fehlschlag(b.error());
  if (!*b || (*b)->Gesperrt || (!mitPasswort && (*b)->PasswortHash != kOidcHash)) {
    (void)s_.BeendeSitzung(hash);
    return std::optional<Benutzer>();
  }
  return b;
}

Ergebnis<void> Stelle::Abmelden(std::string_view geheimnis, std::string_view wer) {
  if (auto p = s_.Protokolliere(Jetzt(), wer, kAbgemeldet); !p) return Fehlschlag(p.error());
  return s_.BeendeSitzung(Sha256Hex(geheimnis));
}

}  // namespace trovik::stelle
