#include "agent/lauf/status.h"

#include <cstdio>
#include <ctime>

namespace trovik::agent {

std::string Kodiere(const Status& s) {
  json::Schreiber w(true);
  w.BeginObjekt();
  w.Name("zeit").Text(s.Zeit);
  w.Name("version").Text(s.Version);
  w.Name("angemeldet").Bool(s.Angemeldet);
  w.Name("auftrag_aktiv").Bool(s.AuftragAktiv);
  w.Name("dns_erfassung").Bool(s.DNSErfassung);
  w.Name("erfassung_art").Text(s.ErfassungArt);
  w.Name("anfragen_gelesen").Zahl(s.Gelesen);
  // Only when events were lost: a loss-free agent's file stays as it was.
  if (s.Verloren != 0) w.Name("ereignisse_verloren").Zahl(s.Verloren);
  if (s.PufferVerloren != 0) w.Name("puffer_verloren").Zahl(s.PufferVerloren);
  w.Name("dienste_mit_anfragen").Zahl(s.DiensteGenutzt);
  w.Name("dienste_installiert").Zahl(s.Installiert);
  w.Name("letzte_meldung").Text(s.LetzteMeldung);
  w.Name("letzter_fehler").Text(s.LetzterFehler);
  w.Name("erfassung_fehler").Text(s.ErfassungFehl);
  if (!s.ErfassungPruefung.empty()) w.Name("erfassung_pruefung").Text(s.ErfassungPruefung);
  if (!s.ErfassungBestaetigt.empty()) w.Name("erfassung_bestaetigt").Text(s.ErfassungBestaetigt);
  if (!s.ErfassungUnbestaetigtSeit.empty()) {
    w.Name("erfassung_unbestaetigt_seit").Text(s.ErfassungUnbestaetigtSeit);
  }
  if (!s.ErfassungHinweis.empty()) w.Name("erfassung_hinweis").Text(s.ErfassungHinweis);
  if (s.Browser && !s.Browser->empty()) {
    w.Name("browser").Karte(*s.Browser, [](json::Schreiber& sw, const std::string& v) { sw.Text(v); });
  }
  w.EndeObjekt();
  return w.Nimm();
}

bool LiesWert(const json::Wert& w, Status& s) {
  return json::ObjektLeser(w)
      .Feld("zeit", s.Zeit)
      .Feld("version", s.Version)
      .Feld("angemeldet", s.Angemeldet)
      .Feld("auftrag_aktiv", s.AuftragAktiv)
      .Feld("dns_erfassung", s.DNSErfassung)
      .Feld("erfassung_art", s.ErfassungArt)
      .Feld("anfragen_gelesen", s.Gelesen)
      .Feld("ereignisse_verloren", s.Verloren)
      .Feld("puffer_verloren", s.PufferVerloren)
      .Feld("dienste_mit_anfragen", s.DiensteGenutzt)
      .Feld("dienste_installiert", s.Installiert)
      .Feld("letzte_meldung", s.LetzteMeldung)
      .Feld("letzter_fehler", s.LetzterFehler)
      .Feld("erfassung_fehler", s.ErfassungFehl)
      .Feld("erfassung_pruefung", s.ErfassungPruefung)
      .Feld("erfassung_bestaetigt", s.ErfassungBestaetigt)
      .Feld("erfassung_unbestaetigt_seit", s.ErfassungUnbestaetigtSeit)
      .Feld("erfassung_hinweis", s.ErfassungHinweis)
      .Feld("browser", s.Browser)
      .Ok();
}

Ergebnis<Status> DekodiereStatus(std::string_view dokument) {
  Status s;
  auto w = json::Parse(dokument);
  // A status file is one object; a bare null or number is no status.
  if (!w || w->art != json::Wert::Art::Objekt || !LiesWert(*w, s)) {
    return Fehlschlag("status.json nicht lesbar");
  }
  return s;
}

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t TageSeitEpoche(std::int64_t j, std::int64_t m, std::int64_t t) {
  j -= m <= 2 ? 1 : 0;
  const std::int64_t era = (j >= 0 ? j : j - 399) / 400;
  const std::int64_t jahrDerEra = j - era * 400;
  const std::int64_t tagDesJahres = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t - 1;
  const std::int64_t tagDerEra = jahrDerEra * 365 + jahrDerEra / 4 - jahrDerEra / 100 + tagDesJahres;
  return era * 146097 + tagDerEra - 719468;
}

struct Datum {
  std::int64_t jahr, monat, tag;
};

Datum DatumAusTagen(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t tagDerEra = z - era * 146097;
  const std::int64_t jahrDerEra =
      (tagDerEra - tagDerEra / 1460 + tagDerEra / 36524 - tagDerEra / 146096) / 365;
  const std::int64_t tagDesJahres = tagDerEra - (365 * jahrDerEra + jahrDerEra / 4 - jahrDerEra / 100);
  const std::int64_t mp = (5 * tagDesJahres + 2) / 153;
  const std::int64_t tag = tagDesJahres - (153 * mp + 2) / 5 + 1;
  const std::int64_t monat = mp < 10 ? mp + 3 : mp - 9;
  return {jahrDerEra + era * 400 + (monat <= 2 ? 1 : 0), monat, tag};
}

std::int64_t AbwaertsGeteilt(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string ZeitText(std::int64_t unix, std::int64_t versatzSekunden) {
  // The form has the offset in whole minutes; a zone with seconds in its
  // offset (old local mean times) loses them, and the text still names the
  // same moment.
  const std::int64_t minuten = versatzSekunden / 60;
  const std::int64_t lokal = unix + minuten * 60;
  const std::int64_t tage = AbwaertsGeteilt(lokal, 86400);
  const std::int64_t sekunden = lokal - tage * 86400;
  const Datum d = DatumAusTagen(tage);
  char puffer[64];
  int n = std::snprintf(puffer, sizeof puffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                        static_cast<long long>(d.jahr), static_cast<long long>(d.monat),
                        static_cast<long long>(d.tag), static_cast<long long>(sekunden / 3600),
                        static_cast<long long>(sekunden / 60 % 60), static_cast<long long>(sekunden % 60));
  std::string aus(puffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (minuten == 0) {
    aus += 'Z';
    return aus;
  }
  const std::int64_t betrag = minuten < 0 ? -minuten : minuten;
  n = std::snprintf(puffer, sizeof puffer, "%c%02lld:%02lld", minuten < 0 ? '-' : '+',
                    static_cast<long long>(betrag / 60), static_cast<long long>(betrag % 60));
  aus.append(puffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return aus;
}

std::string LokaleZeit(std::chrono::system_clock::time_point t) {
  const std::int64_t unix = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::time_t tt = static_cast<std::time_t>(unix);
  std::tm lokal{};
#ifdef _WIN32
  if (localtime_s(&lokal, &tt) != 0) return ZeitText(unix, 0);
#else
  if (localtime_r(&tt, &lokal) == nullptr) return ZeitText(unix, 0);
#endif
  // The offset is what the local calendar time is ahead of UTC.
  const std::int64_t alsUTC =
      TageSeitEpoche(std::int64_t{lokal.tm_year} + 1900, std::int64_t{lokal.tm_mon} + 1, lokal.tm_mday) * 86400 +
      std::int64_t{lokal.tm_hour} * 3600 + std::int64_t{lokal.tm_min} * 60 + lokal.tm_sec;
  return ZeitText(unix, alsUTC - unix);
}

}  // namespace trovik::agent
