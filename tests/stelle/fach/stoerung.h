// A test storage that fails on demand, for the core's and the pages' tests.
#pragma once

#include <stdexcept>

#include "stelle/fach/speicher.h"

namespace trovik::stelle {

// A storage in front of a real one that fails on demand: `kaputt` fails
// every change while the audit log still works (each change leaves its
// line and a second one saying it failed); `wirft` makes the reading of
// jobs throw, as a programming error in an engine would.
class Stoerung : public Speicher {
 public:
  explicit Stoerung(Speicher& s) : s_(s) {}
  bool kaputt = false;
  bool wirft = false;

  Ergebnis<void> LegeSchluesselAn(const Schluessel& k) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.LegeSchluesselAn(k);
  }
  Ergebnis<std::vector<Schluessel>> AlleSchluessel() override { return s_.AlleSchluessel(); }
  Ergebnis<std::optional<Schluessel>> SchluesselNachHash(std::string_view h) override {
    return s_.SchluesselNachHash(h);
  }
  Ergebnis<std::optional<Schluessel>> SchluesselNachKennung(std::string_view k) override {
    return s_.SchluesselNachKennung(k);
  }
  Ergebnis<bool> SperreSchluessel(std::string_view k, Zeit ab, std::string_view n) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.SperreSchluessel(k, ab, n);
  }
  Ergebnis<bool> MeldeAn(const Geraet& g, Zeit jetzt) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.MeldeAn(g, jetzt);
  }
  Ergebnis<std::optional<Geraet>> GeraetNachToken(std::string_view t) override { return s_.GeraetNachToken(t); }
  Ergebnis<std::optional<GeraetMitAuftrag>> GeraetMitAuftragNachToken(std::string_view t) override {
    return s_.GeraetMitAuftragNachToken(t);
  }
  Ergebnis<std::optional<Geraet>> GeraetNachKennung(std::string_view k) override {
    return s_.GeraetNachKennung(k);
  }
  Ergebnis<std::vector<Geraet>> AlleGeraete() override { return s_.AlleGeraete(); }
  Ergebnis<GeraeteSeite> SucheGeraete(const GeraeteAuswahl& a, Zeit jetzt, Zeit v) override {
    return s_.SucheGeraete(a, jetzt, v);
  }
  Ergebnis<bool> SperreGeraet(std::string_view k, Zeit jetzt) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.SperreGeraet(k, jetzt);
  }
  Ergebnis<void> Gesehen(std::string_view k, Zeit jetzt) override { return s_.Gesehen(k, jetzt); }
  Ergebnis<Lage> Flottenlage(Zeit jetzt, Zeit v) override { return s_.Flottenlage(jetzt, v); }
  Ergebnis<std::vector<Anmeldevorgang>> Anmeldungen(Zeit seit) override { return s_.Anmeldungen(seit); }
  Ergebnis<bool> LegeListeAn(const Liste& l) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.LegeListeAn(l);
  }
  Ergebnis<std::optional<Liste>> ListeNach(std::string_view f) override { return s_.ListeNach(f); }
  Ergebnis<std::vector<Liste>> AlleListen() override { return s_.AlleListen(); }
  Ergebnis<bool> StarteAuftrag(const Auftrag& a) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.StarteAuftrag(a);
  }
  Ergebnis<std::optional<Auftrag>> AktiverAuftrag() override { return s_.AktiverAuftrag(); }
  Ergebnis<std::vector<Auftrag>> AlleAuftraege() override {
    if (wirft) throw std::logic_error("Fehler im Speicher");
    return s_.AlleAuftraege();
  }
  Ergebnis<std::optional<Auftrag>> BeendeAuftrag(Zeit jetzt) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.BeendeAuftrag(jetzt);
  }
  Ergebnis<bool> ErsetzeListe(std::string_view f, Zeit jetzt) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.ErsetzeListe(f, jetzt);
  }
  Ergebnis<std::optional<Listenwechsel>> VorigeListe(std::string_view a) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.VorigeListe(a);
  }
  Ergebnis<Annahme> NimmAn(const Geraet& g, const zaehler::Meldung& m, Zeit jetzt) override {
    return s_.NimmAn(g, m, jetzt);
  }
  Ergebnis<bool> GibFrei(const Freigabeschritt& f, const Rechnung& r) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.GibFrei(f, r);
  }
  Ergebnis<std::vector<GespeicherteFreigabe>> Freigaben(std::string_view a) override { return s_.Freigaben(a); }
  Ergebnis<std::map<std::string, Beitraege>> OffeneBeitraege(std::string_view a) override {
    return s_.OffeneBeitraege(a);
  }
  Ergebnis<std::string> ZellschluesselGeheimnis(std::string_view neu) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.ZellschluesselGeheimnis(neu);
  }
  Ergebnis<Aufgeraeumt> RaeumeAuf(const Fristen& f, Zeit jetzt) override { return s_.RaeumeAuf(f, jetzt); }
  Ergebnis<bool> LegeBenutzerAn(const Benutzer& b) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.LegeBenutzerAn(b);
  }
  Ergebnis<std::optional<Benutzer>> BenutzerNach(std::string_view n) override { return s_.BenutzerNach(n); }
  Ergebnis<std::vector<Benutzer>> AlleBenutzer() override { return s_.AlleBenutzer(); }
  Ergebnis<bool> SetzePasswort(std::string_view n, std::string_view h) override { return s_.SetzePasswort(n, h); }
  Ergebnis<bool> SperreBenutzer(std::string_view n, Zeit jetzt) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.SperreBenutzer(n, jetzt);
  }
  Ergebnis<void> LegeSitzungAn(const Sitzung& x) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.LegeSitzungAn(x);
  }
  Ergebnis<std::optional<Sitzung>> BeruehreSitzung(std::string_view h, Zeit jetzt, const Fristen& f) override {
    return s_.BeruehreSitzung(h, jetzt, f);
  }
  Ergebnis<void> BeendeSitzung(std::string_view h) override { return s_.BeendeSitzung(h); }
  Ergebnis<void> Protokolliere(Zeit t, std::string_view wer, std::string_view was) override {
    return s_.Protokolliere(t, wer, was);
  }
  Ergebnis<std::vector<Protokolleintrag>> Protokoll(std::int64_t n) override { return s_.Protokoll(n); }
  Ergebnis<void> SetzeMerkmal(std::string_view a, std::string_view k, std::string_view w) override {
    if (kaputt) return Fehlschlag(ErrSpeicher);
    return s_.SetzeMerkmal(a, k, w);
  }
  Ergebnis<std::map<std::string, std::string>> Merkmale(std::string_view a) override { return s_.Merkmale(a); }

 private:
  Speicher& s_;
};

}  // namespace trovik::stelle
