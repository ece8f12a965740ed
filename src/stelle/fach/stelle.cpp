#include "stelle/fach/stelle.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/pruefung.h"
#include "stelle/fach/texte.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::stelle {

namespace {

constexpr std::size_t kHoechstGruppe = 100;
constexpr std::string_view kAgenten = "agent";
constexpr std::string_view kStelle = "stelle";

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache(std::move(grund), ErrUngueltig));
}
std::unexpected<Fehler> Nicht(const Fehler& fest, std::string text) {
  return Fehlschlag(Fehler::MitUrsache(std::move(text), fest));
}

std::string Gruppe(std::string_view g) { return "Gruppe " + text::Zitiere(g); }

std::string Gruppen(const std::vector<std::string>& gruppen) {
  if (gruppen.empty()) return "alle Geräte";
  std::string aus = gruppen.size() == 1 ? "Gruppe " : "Gruppen ";
  for (std::size_t i = 0; i < gruppen.size(); ++i) {
    if (i > 0) aus += ", ";
    aus += text::Zitiere(gruppen[i]);
  }
  return aus;
}

Ergebnis<void> PruefeGruppe(std::string_view g) {
  if (g.empty()) return Ungueltig("Gruppe fehlt");
  if (g.size() > kHoechstGruppe) {
    return Ungueltig("Gruppe länger als " + std::to_string(kHoechstGruppe) + " Bytes");
  }
  if (!OhneSteuerzeichen(g)) return Ungueltig("Gruppe enthält Steuerzeichen");
  return {};
}

// The audit line goes in before its change, so no change exists without
// one; a change that then fails gets a second line saying so, as far as the
// storage still takes it (the caller hears the change's error).
void Gescheitert(Speicher& s, Zeit jetzt, std::string_view wer, const std::string& was) {
  (void)s.Protokolliere(jetzt, wer, was);
}

}  // namespace

Zeit SystemZeit() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Stelle::Stelle(Speicher& speicher, Einstellungen e, std::function<Zeit()> uhr)
    : s_(speicher), e_(std::move(e)), uhr_(std::move(uhr)) {}

// ------------------------------------------------------------------ agents

Ergebnis<Geraet> Stelle::Pruefe(std::string_view token) {
  if (token.empty()) return Fehlschlag(ErrNichtAngemeldet);
  auto g = s_.GeraetNachToken(Sha256Hex(token));
  if (!g) return Fehlschlag(g.error());
  if (!*g) return Fehlschlag(ErrNichtAngemeldet);
  if (auto ok = Gesehen(**g); !ok) return Fehlschlag(ok.error());
  return std::move(**g);
}

Ergebnis<void> Stelle::Gesehen(Geraet& g) {
  if (g.Gesperrt) return Fehlschlag(ErrNichtAngemeldet);
  const Zeit jetzt = Jetzt();
  // The time is kept to the minute: nearly every request finds it fresh in
  // the row just read, and then asks the storage nothing more.
  if (g.Zuletzt <= jetzt - kGesehenGenauigkeit) {
    if (auto ok = s_.Gesehen(g.Kennung, jetzt); !ok) return Fehlschlag(ok.error());
  }
  g.Zuletzt = std::max(g.Zuletzt, jetzt);
  return {};
}

Ergebnis<Anmeldung> Stelle::Anmelden(std::string_view schluessel, std::string_view koerper) {
  // The key first: without one, a caller learns nothing about the body.
  if (schluessel.empty()) return Fehlschlag(ErrNichtAngemeldet);
  const Zeit jetzt = Jetzt();
  auto k = s_.SchluesselNachHash(Sha256Hex(schluessel));
  if (!k) return Fehlschlag(k.error());
  if (!*k) return Fehlschlag(ErrNichtAngemeldet);
  const Schluessel& key = **k;
  if ((key.GesperrtAb && *key.GesperrtAb <= jetzt) || (key.GueltigBis && jetzt > *key.GueltigBis)) {
    return Fehlschlag(ErrNichtAngemeldet);
  }

  auto w = json::Parse(koerper);
  if (!w || w->art != json::Wert::Art::Objekt) return Ungueltig("Anmeldung ist kein JSON-Objekt");
  std::string plattform;
  std::string version;
  if (!json::ObjektLeser(*w).Feld("plattform", plattform).Feld("version", version).Ok()) {
    return Ungueltig("Anmeldung: \"plattform\" und \"version\" müssen Texte sein");
  }
  for (const auto& [name, wert] : {std::pair{"plattform", &plattform}, std::pair{"version", &version}}) {
    if (wert->empty()) return Ungueltig(std::string("Anmeldung ohne \"") + name + "\"");
    if (wert->size() > kHoechstText || !OhneSteuerzeichen(*wert)) {
      return Ungueltig(std::string("Anmeldung: \"") + name + "\" ist zu lang oder enthält Steuerzeichen");
    }
  }

  auto kennung = NeueKennung("g-");
  if (!kennung) return Fehlschlag(kennung.error());
  auto token = NeuesGeheimnis();
  if (!token) return Fehlschlag(token.error());
  Geraet g{.Kennung = *kennung,
           .Gruppe = key.Gruppe,
           .SchluesselKennung = key.Kennung,
           .TokenHash = Sha256Hex(*token),
           .Plattform = plattform,
           .Version = version,
           .Erstmals = jetzt,
           .Zuletzt = jetzt,
           .Gesperrt = std::nullopt,
           .LetzteMeldung = std::nullopt,
           .DNSErfassung = std::nullopt,
           .Browser = {},
           .ErfassungPruefung = {},
           .ErfassungBestaetigt = std::nullopt,
           .EreignisseVerloren = 0,
           .PufferVerloren = 0};
  if (auto p = s_.Protokolliere(jetzt, kAgenten,
                                "Gerät " + g.Kennung + " mit Schlüssel " + key.Kennung + " angemeldet (" +
                                    Gruppe(g.Gruppe) + ", " + text::Zitiere(plattform) + " " +
                                    text::Zitiere(version) + ")");
      !p) {
    return Fehlschlag(p.error());
  }
  auto ok = s_.MeldeAn(g, jetzt);
  if (!ok || !*ok) {
    Gescheitert(s_, jetzt, kAgenten,
                "Anmeldung von Gerät " + g.Kennung + " fehlgeschlagen" +
                    (ok ? "; Schlüssel " + key.Kennung + " ist nicht mehr gültig" : ""));
    if (!ok) return Fehlschlag(ok.error());
    return Fehlschlag(ErrNichtAngemeldet);
  }
  return Anmeldung{.Geraet = g.Kennung, .Token = std::move(*token)};
}

namespace {

std::string AuftragText(const Geraet& g, const std::optional<Auftrag>& a) {
  json::Schreiber s;
  s.BeginObjekt();
  if (a && a->Umfasst(g.Gruppe)) {
    s.Name("auftrag").Text(a->Kennung).Name("liste").Text(a->Liste);
  } else {
    s.Name("auftrag").Text("").Name("liste").Text("");
  }
  s.EndeObjekt();
  return s.Nimm();
}

}  // namespace

Ergebnis<std::string> Stelle::AuftragFuer(const Geraet& g) {
  auto a = s_.AktiverAuftrag();
  if (!a) return Fehlschlag(a.error());
  return AuftragText(g, *a);
}

Ergebnis<std::string> Stelle::AuftragFuerToken(std::string_view token) {
  if (token.empty()) return Fehlschlag(ErrNichtAngemeldet);
  auto r = s_.GeraetMitAuftragNachToken(Sha256Hex(token));
  if (!r) return Fehlschlag(r.error());
  if (!*r) return Fehlschlag(ErrNichtAngemeldet);
  if (auto ok = Gesehen((*r)->G); !ok) return Fehlschlag(ok.error());
  return AuftragText((*r)->G, (*r)->Aktiv);
}

Ergebnis<std::string> Stelle::ListeFuer(const Geraet& g) {
  auto a = s_.AktiverAuftrag();
  if (!a) return Fehlschlag(a.error());
  if (!*a || !(*a)->Umfasst(g.Gruppe)) return Fehlschlag(ErrKeinAuftrag);
  auto l = s_.ListeNach((*a)->Liste);
  if (!l) return Fehlschlag(l.error());
  if (!*l) return Fehlschlag(ErrKeinAuftrag);
  return std::move((*l)->Json);
}

Ergebnis<void> Stelle::NimmErgebnis(const Geraet& g, std::string_view koerper) {
  const Zeit jetzt = Jetzt();
  auto m = PruefeMeldung(koerper, jetzt);
  if (!m) return Fehlschlag(m.error());
  // "stand" is the device's own clock: one that ran ahead would make every
  // later, correct report count as older and be dropped.
  m->Stand = std::min(m->Stand, jetzt);
  // Services are those of the office's lists: an id no list has would be
  // shown under a name the device chose, and would fill the storage with
  // rows nobody asked for. Any loaded list, not only the job's current one:
  // an agent keeps its counters when the job's list is replaced, so its
  // reports name the earlier list's services until the job ends.
  std::vector<std::string_view> ids;
  for (const zaehler::MeldungDienst& d : m->Dienste) ids.push_back(d.DienstID);
  auto fremd = UnbekannterDienst(ids);
  if (!fremd) return Fehlschlag(fremd.error());
  if (*fremd) {
    return Ungueltig("Meldung: Dienst " + text::Zitiere(std::string_view(**fremd).substr(0, 40)) +
                     " steht in keiner KI-Liste der Agentenstelle");
  }
  if (auto ok = haltung_.Pruefe(s_, *m, jetzt); !ok) return Fehlschlag(ok.error());
  auto a = s_.NimmAn(g, *m, jetzt);
  if (!a) return Fehlschlag(a.error());
  if (*a == Annahme::FalscherAuftrag) return Fehlschlag(ErrFalscherAuftrag);
  return {};  // Gespeichert, or Veraltet: an older report changes nothing
}

Ergebnis<std::optional<std::string>> Stelle::UnbekannterDienst(const std::vector<std::string_view>& ids) {
  auto erster = [&]() -> std::optional<std::string> {
    for (std::string_view id : ids) {
      if (!dienstIDs_.contains(id)) return std::string(id);
    }
    return std::nullopt;
  };
  std::lock_guard lock(listenMu_);
  if (!erster()) return std::optional<std::string>();
  // Lists are only ever added: read the ones this process has not seen.
  auto alle = s_.AlleListen();
  if (!alle) return Fehlschlag(alle.error());
  for (const Liste& l : *alle) {
    if (gelesen_.contains(l.Fingerabdruck)) continue;
    auto voll = s_.ListeNach(l.Fingerabdruck);
    if (!voll) return Fehlschlag(voll.error());
    if (!*voll) continue;
    if (auto inhalt = liste::Dekodiere((*voll)->Json); inhalt && inhalt->Dienste) {
      for (const liste::Dienst& d : *inhalt->Dienste) dienstIDs_.insert(d.ID);
    }
    gelesen_.insert(l.Fingerabdruck);
  }
  return erster();
}

// ---------------------------------------------------------- administration

namespace {

// A new key, not yet stored: the caller writes the log line first.
Ergebnis<NeuerSchluessel> BereiteSchluessel(std::string_view gruppe, std::optional<Zeit> gueltigBis,
                                           Zeit jetzt) {
  if (auto ok = PruefeGruppe(gruppe); !ok) return Fehlschlag(ok.error());
  if (gueltigBis && *gueltigBis <= jetzt) return Ungueltig("Ablaufzeitpunkt liegt in der Vergangenheit");
  auto kennung = NeueKennung("k-");
  if (!kennung) return Fehlschlag(kennung.error());
  auto klartext = NeuesGeheimnis();
  if (!klartext) return Fehlschlag(klartext.error());
  NeuerSchluessel n{.Daten = Schluessel{.Kennung = *kennung,
                                        .Gruppe = std::string(gruppe),
                                        .Hash = Sha256Hex(*klartext),
                                        .Erstellt = jetzt,
                                        .GueltigBis = gueltigBis,
                                        .GesperrtAb = std::nullopt,
                                        .ZuletztBenutzt = std::nullopt,
                                        .Geraete = 0,
                                        .Nachfolger = ""},
                    .Klartext = std::move(*klartext)};
  return n;
}

}  // namespace

Ergebnis<NeuerSchluessel> Stelle::SchluesselNeu(std::string_view gruppe, std::optional<Zeit> gueltigBis,
                                                std::string_view wer) {
  const Zeit jetzt = Jetzt();
  auto n = BereiteSchluessel(gruppe, gueltigBis, jetzt);
  if (!n) return Fehlschlag(n.error());
  std::string was = "Schlüssel " + n->Daten.Kennung + " für " + Gruppe(gruppe) + " angelegt";
  if (gueltigBis) was += ", gültig bis " + Zeitpunkt(*gueltigBis);
  if (auto p = s_.Protokolliere(jetzt, wer, was); !p) return Fehlschlag(p.error());
  if (auto ok = s_.LegeSchluesselAn(n->Daten); !ok) {
    Gescheitert(s_, jetzt, wer, "Anlegen von Schlüssel " + n->Daten.Kennung + " fehlgeschlagen");
    return Fehlschlag(ok.error());
  }
  return n;
}

Ergebnis<void> Stelle::SchluesselSperren(std::string_view kennung, std::string_view wer) {
  const Zeit jetzt = Jetzt();
  auto da = s_.SchluesselNachKennung(kennung);
  if (!da) return Fehlschlag(da.error());
  if (!*da) return Nicht(ErrNichtGefunden, "Schlüssel " + text::Zitiere(kennung) + " unbekannt");
  if (auto p = s_.Protokolliere(jetzt, wer, "Schlüssel " + std::string(kennung) + " gesperrt"); !p) {
    return Fehlschlag(p.error());
  }
  auto ok = s_.SperreSchluessel(kennung, jetzt, "");
  if (!ok || !*ok) {
    Gescheitert(s_, jetzt, wer, "Sperren von Schlüssel " + std::string(kennung) + " fehlgeschlagen");
    if (!ok) return Fehlschlag(ok.error());
    return Nicht(ErrNichtGefunden, "Schlüssel " + text::Zitiere(kennung) + " unbekannt");
  }
  return {};
}

Ergebnis<NeuerSchluessel> Stelle::SchluesselRotieren(std::string_view kennung, Zeit gnadenfrist,
                                                     std::string_view wer) {
  if (gnadenfrist < 0) return Ungueltig("Übergangsfrist ist negativ");
  const Zeit jetzt = Jetzt();
  auto alt = s_.SchluesselNachKennung(kennung);
  if (!alt) return Fehlschlag(alt.error());
  if (!*alt) return Nicht(ErrNichtGefunden, "Schlüssel " + text::Zitiere(kennung) + " unbekannt");
  if ((*alt)->GesperrtAb && *(*alt)->GesperrtAb <= jetzt) {
    return Nicht(ErrKonflikt, "Schlüssel " + std::string(kennung) + " ist schon gesperrt");
  }
  std::optional<Zeit> bis = (*alt)->GueltigBis;
  if (bis && *bis <= jetzt) bis.reset();
  auto neu = BereiteSchluessel((*alt)->Gruppe, bis, jetzt);
  if (!neu) return Fehlschlag(neu.error());
  const Zeit ab = jetzt + gnadenfrist;
  if (auto p = s_.Protokolliere(jetzt, wer,
                                "Schlüssel " + std::string(kennung) + " durch " + neu->Daten.Kennung +
                                    " ersetzt (" + Gruppe(neu->Daten.Gruppe) + "), gesperrt ab " +
                                    Zeitpunkt(ab));
      !p) {
    return Fehlschlag(p.error());
  }
  if (auto ok = s_.LegeSchluesselAn(neu->Daten); !ok) {
    Gescheitert(s_, jetzt, wer,
                "Ersetzen von Schlüssel " + std::string(kennung) + " fehlgeschlagen; " + neu->Daten.Kennung +
                    " ist nicht angelegt");
    return Fehlschlag(ok.error());
  }
  auto ok = s_.SperreSchluessel(kennung, ab, neu->Daten.Kennung);
  if (!ok || !*ok) {
    Gescheitert(s_, jetzt, wer,
                "Ersetzen von Schlüssel " + std::string(kennung) + " fehlgeschlagen; " + neu->Daten.Kennung +
                    " ist angelegt, " + std::string(kennung) + " aber nicht gesperrt");
    if (!ok) return Fehlschlag(ok.error());
    return Nicht(ErrNichtGefunden, "Schlüssel " + text::Zitiere(kennung) + " unbekannt");
  }
  return neu;
}

Ergebnis<Liste> Stelle::ListeLaden(std::string_view json, std::string_view wer) {
  auto l = PruefeListe(json);
  if (!l) return Fehlschlag(l.error());
  const Zeit jetzt = Jetzt();
  Liste neu{.Fingerabdruck = l->Fingerabdruck,
            .Version = l->Version,
            .Json = liste::Kodiere(*l),
            .Dienste = static_cast<std::int64_t>(l->Dienste ? l->Dienste->size() : 0),
            .Geladen = jetzt};
  // The same content loaded before: that list, unchanged.
  auto vorher = s_.ListeNach(neu.Fingerabdruck);
  if (!vorher) return Fehlschlag(vorher.error());
  if (*vorher) return std::move(**vorher);
  if (auto p = s_.Protokolliere(jetzt, wer,
                                "KI-Liste " + neu.Fingerabdruck + " geladen (Version " +
                                    text::Zitiere(neu.Version) + ", " + std::to_string(neu.Dienste) +
                                    " Dienste)");
      !p) {
    return Fehlschlag(p.error());
  }
  auto angelegt = s_.LegeListeAn(neu);
  if (!angelegt) {
    Gescheitert(s_, jetzt, wer, "Laden der KI-Liste " + neu.Fingerabdruck + " fehlgeschlagen");
    return Fehlschlag(angelegt.error());
  }
  if (!*angelegt) {
    // Loaded by someone else meanwhile.
    auto da = s_.ListeNach(neu.Fingerabdruck);
    if (!da) return Fehlschlag(da.error());
    if (*da) return std::move(**da);
    return Fehlschlag(Fehler::Wickle("KI-Liste " + neu.Fingerabdruck, ErrSpeicher));
  }
  return neu;
}

namespace {

// The list of that fingerprint, or the newest one for an empty fingerprint.
Ergebnis<std::string> Listenwahl(Stelle& s, std::string_view fingerabdruck) {
  if (fingerabdruck.empty()) {
    auto neueste = s.NeuesteListe();
    if (!neueste) return Fehlschlag(neueste.error());
    return neueste->Fingerabdruck;
  }
  auto l = s.ListeNach(fingerabdruck);
  if (!l) return Fehlschlag(l.error());
  if (!*l) return Nicht(ErrNichtGefunden, "KI-Liste " + text::Zitiere(fingerabdruck) + " unbekannt");
  return std::string(fingerabdruck);
}

}  // namespace

Ergebnis<Auftrag> Stelle::AuftragStarten(std::string_view liste, std::vector<std::string> gruppen,
                                         std::string_view wer) {
  for (const std::string& g : gruppen) {
    if (auto ok = PruefeGruppe(g); !ok) return Fehlschlag(ok.error());
  }
  std::ranges::sort(gruppen);
  gruppen.erase(std::unique(gruppen.begin(), gruppen.end()), gruppen.end());
  auto fp = Listenwahl(*this, liste);
  if (!fp) return Fehlschlag(fp.error());
  auto kennung = NeueKennung("a-");
  if (!kennung) return Fehlschlag(kennung.error());
  const Zeit jetzt = Jetzt();
  Auftrag a{.Kennung = *kennung, .Liste = *fp, .Gruppen = std::move(gruppen), .Begonnen = jetzt,
            .Beendet = std::nullopt};
  auto aktiv = s_.AktiverAuftrag();
  if (!aktiv) return Fehlschlag(aktiv.error());
  if (*aktiv) return Nicht(ErrKonflikt, "es läuft schon ein Auftrag");
  if (auto p = s_.Protokolliere(jetzt, wer,
                                "Auftrag " + a.Kennung + " gestartet mit KI-Liste " + a.Liste + " für " +
                                    Gruppen(a.Gruppen));
      !p) {
    return Fehlschlag(p.error());
  }
  auto ok = s_.StarteAuftrag(a);
  if (!ok || !*ok) {
    Gescheitert(s_, jetzt, wer,
                "Start von Auftrag " + a.Kennung + " fehlgeschlagen" + (ok ? "; es läuft schon ein Auftrag" : ""));
    if (!ok) return Fehlschlag(ok.error());
    return Nicht(ErrKonflikt, "es läuft schon ein Auftrag");
  }
  return a;
}

Ergebnis<Auftrag> Stelle::AuftragBeenden(std::string_view wer) {
  const Zeit jetzt = Jetzt();
  auto aktiv = s_.AktiverAuftrag();
  if (!aktiv) return Fehlschlag(aktiv.error());
  if (!*aktiv) return Nicht(ErrNichtGefunden, "kein aktiver Auftrag");
  const std::string kennung = (*aktiv)->Kennung;
  if (auto p = s_.Protokolliere(jetzt, wer,
                                "Auftrag " + kennung + " beendet; die Zählungen der Geräte sind gelöscht");
      !p) {
    return Fehlschlag(p.error());
  }
  auto a = s_.BeendeAuftrag(jetzt);
  if (!a || !*a) {
    Gescheitert(s_, jetzt, wer,
                "Beenden von Auftrag " + kennung + " fehlgeschlagen" + (a ? "; er war schon beendet" : ""));
    if (!a) return Fehlschlag(a.error());
    return Nicht(ErrNichtGefunden, "kein aktiver Auftrag");
  }
  // Its last weeks close with it. Should this fail, the timer releases them.
  (void)GibFrei(**a, std::nullopt, kStelle);
  return std::move(**a);
}

Ergebnis<void> Stelle::ListeErsetzen(std::string_view liste, std::string_view wer) {
  auto fp = Listenwahl(*this, liste);
  if (!fp) return Fehlschlag(fp.error());
  auto aktiv = s_.AktiverAuftrag();
  if (!aktiv) return Fehlschlag(aktiv.error());
  if (!*aktiv) return Nicht(ErrNichtGefunden, "kein aktiver Auftrag");
  const Zeit jetzt = Jetzt();
  if (auto p = s_.Protokolliere(jetzt, wer,
                                "KI-Liste des aktiven Auftrags ersetzt durch " + *fp);
      !p) {
    return Fehlschlag(p.error());
  }
  auto ok = s_.ErsetzeListe(*fp, jetzt);
  if (!ok || !*ok) {
    Gescheitert(s_, jetzt, wer,
                "Ersetzen der KI-Liste des Auftrags " + (*aktiv)->Kennung + " fehlgeschlagen" +
                    (ok ? "; er war schon beendet" : ""));
    if (!ok) return Fehlschlag(ok.error());
    return Nicht(ErrNichtGefunden, "kein aktiver Auftrag");
  }
  return {};
}

Ergebnis<void> Stelle::GeraetSperren(std::string_view kennung, std::string_view wer) {
  const Zeit jetzt = Jetzt();
  auto da = s_.GeraetNachKennung(kennung);
  if (!da) return Fehlschlag(da.error());
  if (!*da) return Nicht(ErrNichtGefunden, "Gerät " + text::Zitiere(kennung) + " unbekannt");
  if (auto p = s_.Protokolliere(jetzt, wer, "Gerät " + std::string(kennung) + " gesperrt"); !p) {
    return Fehlschlag(p.error());
  }
  auto ok = s_.SperreGeraet(kennung, jetzt);
  if (!ok || !*ok) {
    Gescheitert(s_, jetzt, wer, "Sperren von Gerät " + std::string(kennung) + " fehlgeschlagen");
    if (!ok) return Fehlschlag(ok.error());
    return Nicht(ErrNichtGefunden, "Gerät " + text::Zitiere(kennung) + " unbekannt");
  }
  return {};
}

// ------------------------------------------------------------------ figures

Ergebnis<Lage> Stelle::Flottenlage() { return s_.Flottenlage(Jetzt(), e_.Fristen.VeraltetNach); }

// ---------------------------------------------------------------- retention

Ergebnis<Aufgeraeumt> Stelle::RaeumeAuf() {
  const Zeit jetzt = Jetzt();
  auto r = s_.RaeumeAuf(e_.Fristen, jetzt);
  if (!r) return Fehlschlag(r.error());
  if (r->Wochenzellen > 0 || r->Geraete > 0 || r->NeuVeraltet > 0) {
    if (auto p = s_.Protokolliere(jetzt, kStelle,
                                  "Aufbewahrung: " + std::to_string(r->Wochenzellen) + " Wochenzellen und " +
                                      std::to_string(r->Geraete) + " Geräte gelöscht, " +
                                      std::to_string(r->NeuVeraltet) + " Geräte neu veraltet");
        !p) {
      return Fehlschlag(p.error());
    }
  }
  return r;
}

Ergebnis<void> Stelle::VermerkeEinstellungen() {
  const auto tage = [](Zeit s) { return std::to_string(s / 86400); };
  return s_.Protokolliere(Jetzt(), kStelle,
                          "Gestartet mit: Schwelle " + std::to_string(e_.Schwelle) + " Geräte, p-%-Regel p = " +
                              std::to_string(e_.DominanzP) + (e_.DominanzP == 0 ? " (aus)" : "") + ", Freigabe " +
                              tage(e_.Verzoegerung) + " Tage nach Wochenende, Aufbewahrung " +
                              std::to_string(e_.Fristen.AufbewahrungWochen) + " Wochen, veraltet nach " +
                              tage(e_.Fristen.VeraltetNach) + " Tagen");
}

}  // namespace trovik::stelle
