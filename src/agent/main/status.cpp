#include <chrono>

#include "agent/lauf/status.h"
#include "gemeinsam/kern/text.h"
#include "agent/konfig/konfig.h"
#include "agent/main/befehle.h"
#include "agent/main/datei.h"

namespace trovik::befehle {
namespace {

// Digits at s[von, von+n) as a number within [min, max].
std::optional<int> Zahl(std::string_view s, std::size_t von, std::size_t n, int min, int max) {
  if (von + n > s.size()) return std::nullopt;
  int z = 0;
  for (std::size_t i = von; i < von + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    z = z * 10 + (s[i] - '0');
  }
  if (z < min || z > max) return std::nullopt;
  return z;
}

bool Schaltjahr(int j) { return (j % 4 == 0 && j % 100 != 0) || j % 400 == 0; }

int TageImMonat(int j, int m) {
  static constexpr int kTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Schaltjahr(j) ? 29 : kTage[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t TageSeit1970(std::int64_t j, std::int64_t m, std::int64_t t) {
  j -= m <= 2 ? 1 : 0;
  const std::int64_t era = (j >= 0 ? j : j - 399) / 400;
  const std::int64_t jde = j - era * 400;
  const std::int64_t tdj = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t - 1;
  const std::int64_t tde = jde * 365 + jde / 4 - jde / 100 + tdj;
  return era * 146097 + tde - 719468;
}

std::string JaNein(bool b) { return b ? "ja" : "nein"; }

// Pads on the right with blanks to `breite` characters.
std::string Fuelle(std::string_view s, std::size_t breite) {
  std::size_t zeichen = 0;
  for (std::string_view r = s; !r.empty(); ++zeichen) r.remove_prefix(text::Lies(r).laenge);
  std::string aus(s);
  if (zeichen < breite) aus.append(breite - zeichen, ' ');
  return aus;
}

}  // namespace

std::optional<Zeitstempel> LiesRfc3339(std::string_view s) {
  // "2006-01-02T15:04:05" with an optional fraction, then "Z" or "+hh:mm".
  if (s.size() < 20) return std::nullopt;
  const auto jahr = Zahl(s, 0, 4, 0, 9999);
  const auto monat = Zahl(s, 5, 2, 1, 12);
  const auto stunde = Zahl(s, 11, 2, 0, 23);
  const auto minute = Zahl(s, 14, 2, 0, 59);
  const auto sekunde = Zahl(s, 17, 2, 0, 59);
  if (!jahr || !monat || !stunde || !minute || !sekunde) return std::nullopt;
  const auto tag = Zahl(s, 8, 2, 1, TageImMonat(*jahr, *monat));
  if (!tag || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (s[i] == '.') {
    const std::size_t anfang = ++i;
    std::int64_t stelle = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * stelle;
      stelle /= 10;
      ++i;
    }
    if (i == anfang) return std::nullopt;
  }
  std::int64_t versatz = 0;
  const std::string_view zone = s.substr(i);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    const auto h = Zahl(zone, 1, 2, 0, 23);
    const auto m = Zahl(zone, 4, 2, 0, 59);
    if (!h || !m) return std::nullopt;
    versatz = (*h * 60 + *m) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  Zeitstempel z;
  z.sekunden = TageSeit1970(*jahr, *monat, *tag) * 86400 + *stunde * 3600 + *minute * 60 +
               *sekunde - versatz;
  z.nanos = nanos;
  return z;
}

std::string Alter(std::string_view zeit, std::int64_t jetzt) {
  const auto z = LiesRfc3339(zeit);
  if (!z) return "";
  // Seconds and nanoseconds apart, so that a time stamp centuries away does
  // not overflow.
  constexpr std::int64_t kMrd = 1000000000;
  std::int64_t jetztSekunden = jetzt / kMrd;
  std::int64_t jetztNanos = jetzt % kMrd;
  if (jetztNanos < 0) {
    jetztNanos += kMrd;
    --jetztSekunden;
  }
  std::int64_t sekunden = jetztSekunden - z->sekunden;
  std::int64_t nanos = jetztNanos - z->nanos;
  if (nanos < 0) {
    nanos += kMrd;
    --sekunden;
  }
  // The age is sekunden + nanos / 1e9 with 0 <= nanos < 1e9; truncated
  // toward zero.
  if (sekunden < 0 && nanos > 0) ++sekunden;
  return " (vor " + std::to_string(sekunden) + " s, wird alle 30 s geschrieben)";
}

Ergebnis<std::string> Statusbericht(std::string_view inhalt, std::int64_t jetzt) {
  auto gelesen = agent::DekodiereStatus(inhalt);
  if (!gelesen) return Fehlschlag("status.json nicht lesbar");
  const agent::Status& s = *gelesen;

  std::string aus;
  aus += "trovik " + s.Version + ", Stand " + s.Zeit + Alter(s.Zeit, jetzt) + "\n";
  aus += "  Angemeldet:            " + JaNein(s.Angemeldet) + "\n";
  aus += "  Auftrag aktiv:         " + JaNein(s.AuftragAktiv) + "\n";
  aus += "  DNS-Erfassung läuft:   " + JaNein(s.DNSErfassung) + " (" + s.ErfassungArt + ")\n";
  aus += "  DNS-Anfragen gelesen:  " + std::to_string(s.Gelesen) + "\n";
  if (s.Verloren != 0) aus += "  Ereignisse verloren:   " + std::to_string(s.Verloren) + "\n";
  if (s.PufferVerloren != 0) aus += "  Puffer verloren:       " + std::to_string(s.PufferVerloren) + "\n";
  aus += "  KI-Dienste mit Anfragen: " + std::to_string(s.DiensteGenutzt) +
         ", installierte KI-Programme: " + std::to_string(s.Installiert) + "\n";
  if (s.LetzteMeldung.empty()) aus += "  Letzte Meldung:        noch keine\n";
  else aus += "  Letzte Meldung:        " + s.LetzteMeldung + "\n";
  for (const auto& [schluessel, etikett] :
       {std::pair<std::string_view, std::string_view>{"edge", "Edge:"}, {"chrome", "Chrome:"}}) {
    if (!s.Browser) break;
    const auto it = s.Browser->find(std::string(schluessel));
    if (it == s.Browser->end()) continue;
    if (it->second == "eigen") {
      aus += "  " + Fuelle(etikett, 22) +
             " löst selbst auf, Aufrufe werden NICHT gezählt (Richtlinie "
             "BuiltInDnsClientEnabled=0 fehlt oder DoH ist erlaubt)\n";
    } else if (it->second == "windows") {
      aus += "  " + Fuelle(etikett, 22) + " löst über Windows-DNS auf, wird mitgezählt\n";
    }
  }
  if (s.ErfassungPruefung == "bestätigt") {
    aus += "  Erfassung bestätigt:   ja, zuletzt " + s.ErfassungBestaetigt + "\n";
  } else if (s.ErfassungPruefung == "nicht prüfbar") {
    aus += "  Erfassung bestätigt:   nicht prüfbar (kein Name der Agentenstelle, den die Erfassung sehen könnte)\n";
  } else if (!s.ErfassungPruefung.empty()) {
    aus += "  Erfassung bestätigt:   nein, " + s.ErfassungPruefung;
    if (!s.ErfassungUnbestaetigtSeit.empty()) aus += " (seit " + s.ErfassungUnbestaetigtSeit + ")";
    if (!s.ErfassungBestaetigt.empty()) aus += ", zuletzt bestätigt " + s.ErfassungBestaetigt;
    aus += "\n";
  }
  if (!s.ErfassungFehl.empty()) aus += "  DNS-Erfassung:         " + s.ErfassungFehl + "\n";
  if (!s.ErfassungHinweis.empty()) aus += "  DNS-Erfassung:         " + s.ErfassungHinweis + "\n";
  if (!s.LetzterFehler.empty()) aus += "  Letzter Fehler:        " + s.LetzterFehler + "\n";
  return aus;
}

std::string Transparenzzeile(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return "";
  return "  " + Fuelle("Was erfasst wird:", 22) + " " + std::string(url) + "/transparenz\n";
}

Ergebnis<void> status(const Argumente& argumente, const Konsole& konsole) {
  auto ordner = datenFlag("status", argumente, konsole);
  if (!ordner) return Fehlschlag(ordner.error());
  const konfig::Pfade pfade{*ordner};
  auto inhalt = LiesDatei(pfade.Status());
  if (!inhalt) {
    if (inhalt.error().verweigert) return Fehlschlag(errAlsAdministrator());
    return Fehlschlag("kein Stand vorhanden \u2013 ist der Agent installiert und gestartet?");
  }
  const std::int64_t jetzt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  auto bericht = Statusbericht(*inhalt, jetzt);
  if (!bericht) return Fehlschlag(bericht.error());
  // Without a readable configuration the report simply lacks the line.
  if (auto k = konfig::Lade(pfade)) *bericht += Transparenzzeile(k->URL);
  konsole.Aus(*bericht);
  return {};
}

}  // namespace trovik::befehle
