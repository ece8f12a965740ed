// start: the agents' listener and the pages' listener, until SIGTERM or
// SIGINT; the release of closed weeks at start and every 10 minutes,
// retention at start and every hour.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "gemeinsam/kern/protokoll.h"
#include "stelle/netz/agenten.h"
#include "stelle/netz/server.h"
#include "stelle/seiten/seiten.h"
#include "stelle/speicher/speicher.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

constexpr int kAufraeumenSekunden = 3600;
// Weeks close days after their end; ten minutes late is soon enough, and
// an office that was down releases at its start.
constexpr int kFreigabeSekunden = 600;
// How long requests in flight may take at shutdown.
constexpr int kHalteFrist = 30;

std::string Url(bool tls, const std::string& host, std::uint16_t port) {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(tls ? "https://" : "http://") + h + ":" + std::to_string(port);
}

void RaeumeAuf(stelle::Stelle& kern, Protokoll& log) {
  auto r = kern.RaeumeAuf();
  if (!r) {
    log.Schreibe("Aufräumen fehlgeschlagen: " + r.error().Text());
    return;
  }
  log.Schreibe("Aufgeräumt: " + std::to_string(r->Wochenzellen) + " Wochenzellen, " + std::to_string(r->Geraete) +
               " Geräte, " + std::to_string(r->Sitzungen) + " Sitzungen gelöscht; " +
               std::to_string(r->NeuVeraltet) + " Geräte neu veraltet");
}

// The pages' settings for the provider, with the client secret read from
// its file (a line; white space around it is dropped).
Ergebnis<seiten::OidcEinstellungen> OidcAus(const std::string& ordner, const KonfigOidc& k) {
  const std::string datei = Pfad(ordner, k.GeheimnisDatei);
  std::ifstream f(datei, std::ios::binary);
  std::ostringstream inhalt;
  if (f) inhalt << f.rdbuf();
  std::string geheimnis = inhalt.str();
  while (!geheimnis.empty() && std::isspace(static_cast<unsigned char>(geheimnis.back()))) geheimnis.pop_back();
  while (!geheimnis.empty() && std::isspace(static_cast<unsigned char>(geheimnis.front()))) geheimnis.erase(0, 1);
  if (!f || geheimnis.empty()) return Fehlschlag("oidc: Klientgeheimnis " + datei + " fehlt, ist leer oder nicht lesbar");
  seiten::OidcEinstellungen e;
  e.Aussteller = k.Aussteller;
  e.KlientId = k.KlientId;
  e.KlientGeheimnis = std::move(geheimnis);
  e.Weiterleitung = k.Weiterleitung;
  e.Bereiche = k.Bereiche;
  e.RollenClaim = k.RollenClaim;
  e.Rollen = stelle::oidc::Rollenzuordnung{k.Verwalter, k.Leser};
  e.CaDatei = k.CaDatei.empty() ? std::string() : Pfad(ordner, k.CaDatei);
  e.Anzeige = k.Anzeige;
  return e;
}

// Releases every closed week (and quarter) not yet released. Several
// offices on one database may do it at once: each period goes once.
void GibFrei(stelle::Stelle& kern, Protokoll& log) {
  auto r = kern.GibFaelligesFrei();
  if (!r) {
    log.Schreibe("Freigabe fehlgeschlagen: " + r.error().Text());
    return;
  }
  for (const std::string& z : *r) log.Schreibe("Freigegeben: " + z);
}

}  // namespace

Ergebnis<void> Start(const Argumente& a, const Konsole& k) {
  Optionen o("start --daten ORDNER [--adresse HOST:PORT] [--seiten-adresse HOST:PORT] [--http-erlauben]",
             "Bedient die Agenten (HTTPS, mit --http-erlauben HTTP) und die Verwaltungsseiten\n"
             "(immer HTTPS) bis SIGTERM oder SIGINT. Port 0 wählt einen freien Port; die\n"
             "Ports stehen in den Zeilen \"Agenten: …\" und \"Seiten: …\" der Ausgabe.");
  o.Daten();
  o.Text("adresse", "", "Adresse für die Agenten (Vorgabe aus stelle.json)");
  o.Text("seiten-adresse", "", "Adresse der Verwaltungsseiten (Vorgabe aus stelle.json)");
  o.Schalter("http-erlauben", "Agenten ohne TLS bedienen (nur für Tests im eigenen Netz)");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());

  auto log = Protokoll::AufStrom(stderr);
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  const Konfig& c = s->K;
  auto agenten = LiesAdresse(o.Gegeben("adresse") ? o.TextWert("adresse") : c.Adresse);
  if (!agenten) return Fehlschlag(Fehler::MitUrsache(agenten.error().Text(), ErrAufruf));
  auto seitenHoerer = LiesAdresse(o.Gegeben("seiten-adresse") ? o.TextWert("seiten-adresse") : c.SeitenAdresse);
  if (!seitenHoerer) return Fehlschlag(Fehler::MitUrsache(seitenHoerer.error().Text(), ErrAufruf));
  const bool tls = !o.SchalterWert("http-erlauben");
  std::optional<seiten::OidcEinstellungen> oidc;
  if (c.Oidc) {
    auto gelesen = OidcAus(s->Ordner, *c.Oidc);
    if (!gelesen) return Fehlschlag(gelesen.error());
    oidc = std::move(*gelesen);
  }

  log.Schreibe("Agentenstelle startet: Datenordner " + s->Ordner + ", Datenbank " +
               (IstPostgres(c.Datenbank) ? OhnePasswort(c.Datenbank) : Pfad(s->Ordner, c.Datenbank)) +
               ", Schwelle " + std::to_string(c.Schwelle));
  if (auto v = s->Kern->VermerkeEinstellungen(); !v) {
    log.Schreibe("Einstellungen nicht ins Protokoll geschrieben: " + v.error().Text());
  }
  GibFrei(*s->Kern, log);
  RaeumeAuf(*s->Kern, log);

  // Signals are taken by this thread alone (sigtimedwait below): the
  // servers' threads inherit the blocked mask.
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGTERM);
  sigaddset(&signale, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  // A peer gone mid-write is the write's error, not the process's end.
  ::signal(SIGPIPE, SIG_IGN);

  netz::Einstellungen ea;
  ea.Adresse = agenten->Host;
  ea.Port = agenten->Port;
  ea.Tls = tls;
  ea.ZertifikatPem = Pfad(s->Ordner, c.Zertifikat);
  ea.SchluesselPem = Pfad(s->Ordner, c.Schluessel);
  ea.Threads = static_cast<int>(c.Threads);
  ea.Arbeiter = static_cast<int>(c.Arbeiter);
  ea.VerbindungenProAdresse = static_cast<std::size_t>(c.VerbindungenProAdresse);
  netz::AgentenEinstellungen ae;
  ae.Grenzen.AnmeldungenProMinute = static_cast<double>(c.AnmeldungenProMinute);
  ae.Grenzen.AnmeldungenStoss = static_cast<double>(c.AnmeldungenProMinute);
  ae.Grenzen.GeraetProMinute = static_cast<double>(c.GeraetProMinute);
  ae.Grenzen.GeraetStoss = static_cast<double>(c.GeraetProMinute);
  ae.Protokolliere = [&log](std::string_view zeile) { log.Schreibe(zeile); };
  std::shared_ptr<speicher::Probe> probe =
      speicher::OeffneProbe(IstPostgres(c.Datenbank) ? c.Datenbank : Pfad(s->Ordner, c.Datenbank));
  ae.Gesundheit = [probe] { return probe->Pruefe(); };
  // Employees reach the agents' listener from every machine, so the
  // transparency page is served there too.
  seiten::Einstellungen se;
  se.Protokolliere = [&log](std::string_view zeile) { log.Schreibe(zeile); };
  se.AgentenUrl = c.AgentenUrl;
  se.Kontakt = c.Kontakt;
  se.Api = s->Api.get();
  se.LokaleAnmeldung = c.LokaleAnmeldung;
  se.Oidc = oidc;
  ae.Transparenz = [&kern = *s->Kern, se] { return seiten::TransparenzDokument(kern, se); };
  ae.Stil = std::string(seiten::Stilblatt());
  auto agentenServer = netz::Server::Starte(ea, netz::AgentenWege(*s->Kern, ae));
  if (!agentenServer) return Fehlschlag(Fehler::Wickle("Agenten-Server", agentenServer.error()));

  netz::Einstellungen es = ea;
  es.Adresse = seitenHoerer->Host;
  es.Port = seitenHoerer->Port;
  es.Tls = true;
  auto seitenServer = netz::Server::Starte(es, seiten::Wege(*s->Kern, se));
  if (!seitenServer) {
    (*agentenServer)->Halte(kHalteFrist);
    return Fehlschlag(Fehler::Wickle("Seiten-Server", seitenServer.error()));
  }

  const std::string agentenUrl = Url(tls, agenten->Host, (*agentenServer)->Port());
  const std::string seitenUrl = Url(true, seitenHoerer->Host, (*seitenServer)->Port());
  k.Aus("Agenten: " + agentenUrl + "\nSeiten: " + seitenUrl + "\n");
  log.Schreibe("Agenten: " + agentenUrl + (tls ? "" : " (ohne TLS: nur für Tests)") + ", Seiten: " + seitenUrl);

  int bisAufraeumen = kAufraeumenSekunden;
  for (;;) {
    timespec frist{kFreigabeSekunden, 0};
    const int signal = sigtimedwait(&signale, nullptr, &frist);
    if (signal == SIGTERM || signal == SIGINT) {
      log.Schreibe(std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                   ": keine neuen Verbindungen, laufende Anfragen werden beendet");
      break;
    }
    if (signal < 0 && errno == EAGAIN) {
      GibFrei(*s->Kern, log);
      bisAufraeumen -= kFreigabeSekunden;
      if (bisAufraeumen <= 0) {
        RaeumeAuf(*s->Kern, log);
        bisAufraeumen = kAufraeumenSekunden;
      }
    }
  }
  (*agentenServer)->Halte(kHalteFrist);
  (*seitenServer)->Halte(kHalteFrist);
  log.Schreibe("Agentenstelle beendet");
  return {};
}

}  // namespace trovik::stelle_main
