// export: the released figures of one job, its released posture or the
// coverage of its released weeks, as CSV or JSON on the standard output.
#include "stelle/fach/export.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {

Ergebnis<void> ExportBefehl(const Argumente& a, const Konsole& k) {
  Optionen o("export --daten ORDNER --format csv|json [--art zahlen|haltung|abdeckung] [--auftrag KENNUNG]",
             "Schreibt die freigegebenen Zahlen eines Auftrags (Vorgabe: der aktive, sonst\n"
             "der letzte) auf die Standardausgabe: eine Zeile je Woche (und freigegebenem\n"
             "Quartal, etwa 2027-Q1), Gruppe und Dienst. Zurückgehaltene Zahlen bleiben leer,\n"
             "ihr Grund steht in den Spalten *_grund; eine noch nicht freigegebene Woche hat\n"
             "nur die Zahl der meldenden Geräte (gemeldet).\n"
             "Mit --art haltung die freigegebenen KI-Einstellungen der Geräte (eine Zeile je\n"
             "Woche, Gruppe und Zustand einer Richtlinie oder Dienst mit Erweiterungen), mit\n"
             "--art abdeckung die Abdeckung der freigegebenen Wochen (eine Zeile je Woche und\n"
             "Gruppe); noch nicht freigegebene Wochen haben dort keine Zeilen.");
  o.Daten();
  o.Text("format", "", "csv oder json");
  o.Text("art", "zahlen", "zahlen, haltung oder abdeckung");
  o.Text("auftrag", "", "Kennung des Auftrags");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  const std::string& format = o.TextWert("format");
  if (format != "csv" && format != "json") {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Fehler::MitUrsache("--format muss csv oder json sein", ErrAufruf));
  }
  const std::string& art = o.TextWert("art");
  if (art != "zahlen" && art != "haltung" && art != "abdeckung") {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Fehler::MitUrsache("--art muss zahlen, haltung oder abdeckung sein", ErrAufruf));
  }
  const bool csv = format == "csv";
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  stelle::Auswahl auswahl;
  auswahl.Auftrag = o.TextWert("auftrag");
  if (auswahl.Auftrag.empty()) {
    auto job = s->Kern->AuftragNach("");
    if (!job) return Fehlschlag(job.error());
    if (!*job) return Fehlschlag(Fehler::MitUrsache("noch kein Auftrag", stelle::ErrNichtGefunden));
    auswahl.Auftrag = (*job)->Kennung;
  }
  // The body is made before the audit line, so a failed read logs no export.
  std::string koerper;
  std::string was;
  if (art == "haltung") {
    auto zeilen = s->Kern->Haltungszahlen(auswahl);
    if (!zeilen) return Fehlschlag(zeilen.error());
    koerper = csv ? stelle::HaltungAlsCsv(*zeilen) : stelle::HaltungAlsJson(*zeilen) + "\n";
    was = "Export der KI-Einstellungen des Auftrags ";
  } else if (art == "abdeckung") {
    auto zeilen = s->Kern->Abdeckungszahlen(auswahl);
    if (!zeilen) return Fehlschlag(zeilen.error());
    koerper = csv ? stelle::AbdeckungAlsCsv(*zeilen) : stelle::AbdeckungAlsJson(*zeilen) + "\n";
    was = "Export der Abdeckung des Auftrags ";
  } else {
    auto zeilen = s->Kern->Zahlen(auswahl);
    if (!zeilen) return Fehlschlag(zeilen.error());
    koerper = csv ? stelle::AlsCsv(*zeilen) : stelle::AlsJson(*zeilen) + "\n";
    was = "Export des Auftrags ";
  }
  // Exports are in the audit log, as on the pages.
  if (auto p = s->Kern->Protokolliere(kWer, was + auswahl.Auftrag + " als " + format); !p) {
    return Fehlschlag(p.error());
  }
  k.Aus(koerper);
  return {};
}

}  // namespace trovik::stelle_main
