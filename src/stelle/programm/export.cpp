// export: the released figures of one job as CSV or JSON on the standard
// output.
#include "stelle/fach/export.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {

Ergebnis<void> ExportBefehl(const Argumente& a, const Konsole& k) {
  Optionen o("export --daten ORDNER --format csv|json [--auftrag KENNUNG]",
             "Schreibt die freigegebenen Zahlen eines Auftrags (Vorgabe: der aktive, sonst\n"
             "der letzte) auf die Standardausgabe: eine Zeile je Woche (und freigegebenem\n"
             "Quartal, etwa 2027-Q1), Gruppe und Dienst. Zurückgehaltene Zahlen bleiben leer,\n"
             "ihr Grund steht in den Spalten *_grund; eine noch nicht freigegebene Woche hat\n"
             "nur die Zahl der meldenden Geräte (gemeldet).");
  o.Daten();
  o.Text("format", "", "csv oder json");
  o.Text("auftrag", "", "Kennung des Auftrags");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  const std::string& format = o.TextWert("format");
  if (format != "csv" && format != "json") {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Fehler::MitUrsache("--format muss csv oder json sein", ErrAufruf));
  }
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
  auto zeilen = s->Kern->Zahlen(auswahl);
  if (!zeilen) return Fehlschlag(zeilen.error());
  // Exports are in the audit log, as on the pages.
  if (auto p = s->Kern->Protokolliere(kWer, "Export des Auftrags " + auswahl.Auftrag + " als " + format);
      !p) {
    return Fehlschlag(p.error());
  }
  k.Aus(format == "csv" ? stelle::AlsCsv(*zeilen) : stelle::AlsJson(*zeilen) + "\n");
  return {};
}

}  // namespace trovik::stelle_main
