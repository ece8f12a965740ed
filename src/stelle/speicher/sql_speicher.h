// The storage's operations, written once for both engines over Verbindung:
// one class, its operations defined by role in schluessel.cpp (keys),
// geraete.cpp (enrolment, devices, the fleet's state), auftraege.cpp (lists
// and jobs), meldungen.cpp (report intake, figures, retention) and
// benutzer.cpp (users, sessions, the audit log); motor.h runs each as one
// transaction.
//
// A report is kept as the device's rows of the job's open weeks
// (geraet_woche) and the time of its newest report (meldung), which orders
// the reports; nothing else of it is kept.
#pragma once

#include "stelle/fach/speicher.h"
#include "stelle/speicher/motor.h"

namespace trovik::speicher {

class SqlSpeicher final : public stelle::Speicher {
 public:
  using Zeit = stelle::Zeit;

  SqlSpeicher(Fabrik fabrik, std::size_t behalten) : m_(std::move(fabrik), behalten) {}

  // Applies the schema's migrations.
  Ergebnis<void> Migriere();

  // keys
  Ergebnis<void> LegeSchluesselAn(const stelle::Schluessel& s) override;
  Ergebnis<std::vector<stelle::Schluessel>> AlleSchluessel() override;
  Ergebnis<std::optional<stelle::Schluessel>> SchluesselNachHash(std::string_view hash) override;
  Ergebnis<std::optional<stelle::Schluessel>> SchluesselNachKennung(std::string_view kennung) override;
  Ergebnis<bool> SperreSchluessel(std::string_view kennung, Zeit ab, std::string_view nachfolger) override;

  // devices
  Ergebnis<bool> MeldeAn(const stelle::Geraet& g, Zeit jetzt) override;
  Ergebnis<std::optional<stelle::Geraet>> GeraetNachToken(std::string_view tokenHash) override;
  Ergebnis<std::optional<GeraetMitAuftrag>> GeraetMitAuftragNachToken(std::string_view tokenHash) override;
  Ergebnis<std::optional<stelle::Geraet>> GeraetNachKennung(std::string_view kennung) override;
  Ergebnis<std::vector<stelle::Geraet>> AlleGeraete() override;
  Ergebnis<stelle::GeraeteSeite> SucheGeraete(const stelle::GeraeteAuswahl& a, Zeit jetzt, Zeit veraltetNach) override;
  Ergebnis<bool> SperreGeraet(std::string_view kennung, Zeit jetzt) override;
  Ergebnis<void> Gesehen(std::string_view kennung, Zeit jetzt) override;
  Ergebnis<stelle::Lage> Flottenlage(Zeit jetzt, Zeit veraltetNach) override;
  Ergebnis<std::vector<stelle::Anmeldevorgang>> Anmeldungen(Zeit seit) override;
  // The fleet state counted in one pass over every device, as Flottenlage
  // counts it for a stale period under a week (and the tests as the full
  // count to hold the maintained counts against).
  static stelle::Lage FlottenlageInEinemDurchgang(Verbindung& v, Zeit jetzt, Zeit veraltetNach);

  // lists
  Ergebnis<bool> LegeListeAn(const stelle::Liste& l) override;
  Ergebnis<std::optional<stelle::Liste>> ListeNach(std::string_view fingerabdruck) override;
  Ergebnis<std::vector<stelle::Liste>> AlleListen() override;

  // jobs
  Ergebnis<bool> StarteAuftrag(const stelle::Auftrag& a) override;
  Ergebnis<std::optional<stelle::Auftrag>> AktiverAuftrag() override;
  Ergebnis<std::vector<stelle::Auftrag>> AlleAuftraege() override;
  Ergebnis<std::optional<stelle::Auftrag>> BeendeAuftrag(Zeit jetzt) override;
  Ergebnis<bool> ErsetzeListe(std::string_view fingerabdruck, Zeit jetzt) override;
  Ergebnis<std::optional<stelle::Listenwechsel>> VorigeListe(std::string_view auftrag) override;

  // reports
  Ergebnis<stelle::Annahme> NimmAn(const stelle::Geraet& g, const zaehler::Meldung& m, Zeit jetzt) override;

  // releases (freigaben.cpp)
  Ergebnis<bool> GibFrei(const stelle::Freigabeschritt& f, const stelle::Rechnung& rechne) override;
  Ergebnis<std::vector<stelle::GespeicherteFreigabe>> Freigaben(std::string_view auftrag) override;
  Ergebnis<std::map<std::string, stelle::Beitraege>> OffeneBeitraege(std::string_view auftrag) override;
  Ergebnis<std::string> ZellschluesselGeheimnis(std::string_view neu) override;

  // retention
  Ergebnis<stelle::Aufgeraeumt> RaeumeAuf(const stelle::Fristen& f, Zeit jetzt) override;

  // labels
  Ergebnis<void> SetzeMerkmal(std::string_view art, std::string_view schluessel, std::string_view wert) override;
  Ergebnis<std::map<std::string, std::string>> Merkmale(std::string_view art) override;

  // users, sessions, the audit log
  Ergebnis<bool> LegeBenutzerAn(const stelle::Benutzer& b) override;
  Ergebnis<std::optional<stelle::Benutzer>> BenutzerNach(std::string_view name) override;
  Ergebnis<std::vector<stelle::Benutzer>> AlleBenutzer() override;
  Ergebnis<bool> SetzePasswort(std::string_view name, std::string_view hash) override;
  Ergebnis<bool> SperreBenutzer(std::string_view name, Zeit jetzt) override;
  Ergebnis<void> LegeSitzungAn(const stelle::Sitzung& s) override;
  Ergebnis<std::optional<stelle::Sitzung>> BeruehreSitzung(std::string_view hash, Zeit jetzt, const stelle::Fristen& f) override;
  Ergebnis<void> BeendeSitzung(std::string_view hash) override;
  Ergebnis<void> Protokolliere(Zeit zeitpunkt, std::string_view wer, std::string_view was) override;
  Ergebnis<std::vector<stelle::Protokolleintrag>> Protokoll(std::int64_t hoechstens) override;

 private:
  Ergebnis<std::optional<stelle::Schluessel>> EinSchluessel(const char* wo, std::string_view wert);
  Ergebnis<std::optional<stelle::Geraet>> EinGeraet(const char* wo, std::string_view wert);

  Motor m_;
};

}  // namespace trovik::speicher
