// The tables' rows as records, and the stored JSON encodings.
#include "stelle/speicher/zeilen.h"

#include <algorithm>

#include "gemeinsam/kern/json.h"

namespace trovik::speicher {

Wert Opt(const std::optional<std::int64_t>& z) {
  if (z) return *z;
  return std::monostate{};
}

std::string Sperrend(const Verbindung& v, std::string sql, const char* art) {
  if (v.Postgres()) sql += art;
  return sql;
}

std::string KodiereTexte(const std::vector<std::string>& texte) {
  json::Schreiber s;
  s.BeginFeld();
  for (const auto& t : texte) s.Text(t);
  s.EndeFeld();
  return s.Nimm();
}

std::vector<std::string> LiesTexte(const std::string& text) {
  std::vector<std::string> aus;
  if (!json::Dekodiere(text, aus)) throw SpeicherAusnahme("unlesbare Gruppen in der Datenbank");
  return aus;
}

std::string KodiereBrowser(const std::map<std::string, std::string>& b) {
  json::Schreiber s;
  s.Karte(b, [](json::Schreiber& w, const std::string& wert) { w.Text(wert); });
  return s.Nimm();
}

std::int64_t BrowserEigen(const std::map<std::string, std::string>& b) {
  return std::ranges::any_of(b, [](const auto& e) { return e.second == "eigen"; }) ? 1 : 0;
}

const char* const kSchluesselSpalten =
    "SELECT kennung, gruppe, hash, erstellt, gueltig_bis, gesperrt_ab, zuletzt_benutzt, geraete, nachfolger "
    "FROM schluessel ";

stelle::Schluessel SchluesselAus(const Zeile& z) {
  return {.Kennung = z.Text(0),
          .Gruppe = z.Text(1),
          .Hash = z.Text(2),
          .Erstellt = z.Zahl(3),
          .GueltigBis = z.OptZahl(4),
          .GesperrtAb = z.OptZahl(5),
          .ZuletztBenutzt = z.OptZahl(6),
          .Geraete = z.Zahl(7),
          .Nachfolger = z.Text(8)};
}

const char* const kGeraetSpalten =
    "SELECT kennung, gruppe, schluessel, token_hash, plattform, version, erstmals, zuletzt, gesperrt, "
    "letzte_meldung, dns_erfassung, browser, erfassung_pruefung, erfassung_bestaetigt, ereignisse_verloren, "
    "puffer_verloren FROM geraet ";

stelle::Geraet GeraetAus(const Zeile& z) {
  stelle::Geraet g{.Kennung = z.Text(0),
                   .Gruppe = z.Text(1),
                   .SchluesselKennung = z.Text(2),
                   .TokenHash = z.Text(3),
                   .Plattform = z.Text(4),
                   .Version = z.Text(5),
                   .Erstmals = z.Zahl(6),
                   .Zuletzt = z.Zahl(7),
                   .Gesperrt = z.OptZahl(8),
                   .LetzteMeldung = z.OptZahl(9),
                   .DNSErfassung = std::nullopt,
                   .Browser = {},
                   .ErfassungPruefung = z.Text(12),
                   .ErfassungBestaetigt = z.OptZahl(13),
                   .EreignisseVerloren = z.Zahl(14),
                   .PufferVerloren = z.Zahl(15)};
  if (auto d = z.OptZahl(10)) g.DNSErfassung = *d != 0;
  if (!json::Dekodiere(z.Text(11), g.Browser)) throw SpeicherAusnahme("unlesbare Browserangaben in der Datenbank");
  return g;
}

const char* const kAuftragSpalten = "SELECT kennung, liste, gruppen, begonnen, beendet FROM auftrag ";

stelle::Auftrag AuftragAus(const Zeile& z, std::size_t ab) {
  return {.Kennung = z.Text(ab),
          .Liste = z.Text(ab + 1),
          .Gruppen = LiesTexte(z.Text(ab + 2)),
          .Begonnen = z.Zahl(ab + 3),
          .Beendet = z.OptZahl(ab + 4)};
}

const char* const kBenutzerSpalten = "SELECT name, recht, passwort_hash, erstellt, gesperrt FROM benutzer ";

stelle::Benutzer BenutzerAus(const Zeile& z) {
  return {.Name = z.Text(0),
          .Recht = z.Text(1) == "verwalter" ? stelle::Rolle::Verwalter : stelle::Rolle::Leser,
          .PasswortHash = z.Text(2),
          .Erstellt = z.Zahl(3),
          .Gesperrt = z.OptZahl(4)};
}

std::string RechtText(stelle::Rolle r) { return r == stelle::Rolle::Verwalter ? "verwalter" : "leser"; }

}  // namespace trovik::speicher
