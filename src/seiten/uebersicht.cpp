// The overview (figures of one job, a range of weeks and optionally one
// group) and its export. Figures come from Stelle::Zahlen with the
// threshold applied already; this file only draws them, and draws nothing
// for a withheld cell.
#include <algorithm>
#include <map>
#include <set>

#include "kern/json.h"
#include "seiten/diagramm.h"
#include "seiten/seiten_intern.h"

namespace trovik::seiten {

using netz::Anfrage;
using netz::Antwort;

namespace {

struct Wahl {
  std::vector<stelle::Auftrag> auftraege;
  std::optional<stelle::Auftrag> auftrag;   // absent: none yet
  std::vector<std::string> wochen;          // every week with figures, ascending
  std::vector<std::string> gruppen;         // groups that may be chosen
  stelle::Auswahl auswahl;
  stelle::Lage lage;
  std::vector<stelle::Zeile> zeilen;        // of the chosen group (or the fleet) only
  std::string hinweis;
};

bool IstWoche(std::string_view w) {
  // "2026-W07"
  if (w.size() != 8 || w[4] != '-' || w[5] != 'W') return false;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 6u, 7u}) {
    if (w[i] < '0' || w[i] > '9') return false;
  }
  return true;
}

// Reads and checks the choice in the query; unknown values fall back to
// the defaults with a notice rather than an error page.
Ergebnis<Wahl> Waehle(Zustand& z, const Kontext& k) {
  Wahl w;
  auto auftraege = z.stelle.Daten().AlleAuftraege();
  if (!auftraege) return Fehlschlag(auftraege.error());
  w.auftraege = std::move(*auftraege);
  auto lage = z.stelle.Flottenlage();
  if (!lage) return Fehlschlag(lage.error());
  w.lage = std::move(*lage);
  const std::int64_t schwelle = z.stelle.Vorgaben().Schwelle;
  for (const auto& [g, n] : w.lage.ProGruppe) {
    if (n >= schwelle && !g.empty()) w.gruppen.push_back(g);
  }
  if (w.auftraege.empty()) return w;

  const std::string gewuenscht = k.abfrage.Wert("auftrag");
  for (const auto& a : w.auftraege) {
    if (a.Kennung == gewuenscht) w.auftrag = a;
  }
  if (!w.auftrag) {
    if (!gewuenscht.empty()) w.hinweis = "Der gewählte Auftrag ist unbekannt; gezeigt wird der neueste.";
    auto aktiv = std::find_if(w.auftraege.begin(), w.auftraege.end(), [](const auto& a) { return a.Aktiv(); });
    w.auftrag = aktiv != w.auftraege.end() ? *aktiv : w.auftraege.front();
  }
  w.auswahl.Auftrag = w.auftrag->Kennung;

  auto alle = z.stelle.Zahlen(stelle::Auswahl{w.auftrag->Kennung, "", "", std::nullopt});
  if (!alle) return Fehlschlag(alle.error());
  std::set<std::string> wochen;
  for (const auto& r : *alle) {
    if (!r.Woche.empty()) wochen.insert(r.Woche);
  }
  w.wochen.assign(wochen.begin(), wochen.end());

  std::string von = k.abfrage.Wert("von");
  std::string bis = k.abfrage.Wert("bis");
  if ((!von.empty() && !IstWoche(von)) || (!bis.empty() && !IstWoche(bis))) {
    w.hinweis = "Ungültige Woche; gezeigt werden alle Wochen.";
    von.clear();
    bis.clear();
  }
  if (!von.empty() && !bis.empty() && von > bis) std::swap(von, bis);
  w.auswahl.VonWoche = von;
  w.auswahl.BisWoche = bis;

  const std::string gruppe = k.abfrage.Wert("gruppe");
  if (!gruppe.empty()) {
    if (std::find(w.gruppen.begin(), w.gruppen.end(), gruppe) != w.gruppen.end()) {
      w.auswahl.Gruppe = gruppe;
    } else {
      w.hinweis = "Diese Gruppe hat zu wenige Geräte, um sie einzeln zu zeigen; gezeigt wird die ganze Flotte.";
    }
  }

  std::vector<stelle::Zeile> zeilen;
  if (w.auswahl.VonWoche.empty() && w.auswahl.BisWoche.empty() && !w.auswahl.Gruppe) {
    zeilen = std::move(*alle);
  } else {
    auto z2 = z.stelle.Zahlen(w.auswahl);
    if (!z2) return Fehlschlag(z2.error());
    zeilen = std::move(*z2);
  }
  const std::string ziel = w.auswahl.Gruppe.value_or("");
  for (auto& r : zeilen) {
    if (r.Gruppe != ziel) continue;
    if (!r.Woche.empty() && ((!von.empty() && r.Woche < von) || (!bis.empty() && r.Woche > bis))) continue;
    w.zeilen.push_back(std::move(r));
  }
  return w;
}

std::string Abfrage(const Wahl& w) {
  std::string q = "auftrag=" + UrlTeil(w.auswahl.Auftrag);
  if (!w.auswahl.VonWoche.empty()) q += "&von=" + UrlTeil(w.auswahl.VonWoche);
  if (!w.auswahl.BisWoche.empty()) q += "&bis=" + UrlTeil(w.auswahl.BisWoche);
  if (w.auswahl.Gruppe) q += "&gruppe=" + UrlTeil(*w.auswahl.Gruppe);
  return q;
}

std::string Option(std::string_view wert, std::string_view text, bool gewaehlt) {
  return "<option value=\"" + Html(wert) + "\"" + (gewaehlt ? " selected" : "") + ">" + Html(text) + "</option>";
}

std::string AuftragText(const stelle::Auftrag& a) {
  return a.Kennung + " (" + (a.Aktiv() ? "aktiv seit " + Zeitpunkt(a.Begonnen)
                                       : Zeitpunkt(a.Begonnen) + " bis " + Zeitpunkt(*a.Beendet)) +
         ")";
}

std::string Zelle(const std::optional<std::int64_t>& v, std::int64_t schwelle) {
  if (!v) return "<td class=\"zahl verborgen\">" + Html(Zurueckgehalten(schwelle)) + "</td>";
  return "<td class=\"zahl\">" + Zahl(*v) + "</td>";
}

std::string Auswahlformular(const Wahl& w) {
  std::string s = "<form class=\"feld\" method=\"get\" action=\"/\">";
  s += "<label for=\"auftrag\">Auftrag</label><select id=\"auftrag\" name=\"auftrag\">";
  for (const auto& a : w.auftraege) s += Option(a.Kennung, AuftragText(a), a.Kennung == w.auswahl.Auftrag);
  s += "</select>";
  s += "<label for=\"von\">Von Woche</label><select id=\"von\" name=\"von\">" +
       Option("", "erste", w.auswahl.VonWoche.empty());
  for (const auto& x : w.wochen) s += Option(x, x, x == w.auswahl.VonWoche);
  s += "</select>";
  s += "<label for=\"bis\">Bis Woche</label><select id=\"bis\" name=\"bis\">" +
       Option("", "letzte", w.auswahl.BisWoche.empty());
  for (const auto& x : w.wochen) s += Option(x, x, x == w.auswahl.BisWoche);
  s += "</select>";
  s += "<label for=\"gruppe\">Gruppe</label><select id=\"gruppe\" name=\"gruppe\">" +
       Option("", "ganze Flotte", !w.auswahl.Gruppe);
  for (const auto& g : w.gruppen) s += Option(g, g, w.auswahl.Gruppe == g);
  s += "</select><button type=\"submit\">Zeigen</button></form>";
  return s;
}

}  // namespace

Antwort Uebersicht(Zustand& z, const Anfrage&, Kontext& k) {
  auto w = Waehle(z, k);
  if (!w) return FehlerSeite(k, w.error());
  const std::int64_t schwelle = z.stelle.Vorgaben().Schwelle;
  std::string s;
  if (!w->hinweis.empty()) s += Meldung(w->hinweis);

  // What the fleet lets us see.
  const stelle::Lage& l = w->lage;
  s += "<h2>Flotte</h2><table class=\"lage\"><caption class=\"leise\">Geräte, nicht je Person</caption><tbody>";
  auto lagezeile = [&](std::string_view was, std::int64_t n) {
    s += "<tr><th scope=\"row\">" + Html(was) + "</th><td class=\"zahl\">" + Zahl(n) + "</td></tr>";
  };
  lagezeile("Geräte (aktuell)", l.Geraete);
  lagezeile("mit Meldung in den letzten 24 Stunden", l.Gemeldet24h);
  lagezeile("DNS-Erfassung läuft nicht", l.OhneErfassung);
  lagezeile("Edge oder Chrome lösen Namen selbst auf (deren Anfragen bleiben ungesehen)", l.BrowserEigen);
  lagezeile("veraltet (lange nicht gesehen)", l.Veraltet);
  s += "</tbody></table>";

  if (!w->auftrag) {
    s += "<h2>Zahlen</h2><p>Noch kein Auftrag. ";
    s += k.Verwalter() ? "Unter <a href=\"/auftraege\">Aufträge</a> lässt sich einer starten.</p>"
                       : "Ein Verwalter muss zuerst einen starten.</p>";
    return HtmlAntwort(200, Seite("Übersicht", k.Nav("/"), s));
  }

  s += "<h2>Auswahl</h2>" + Auswahlformular(*w);
  const std::string q = Abfrage(*w);
  s += "<p>Herunterladen, wie gezeigt: <a href=\"/export.csv?" + Html(q) + "\" download>CSV</a> · <a href=\"/export.json?" +
       Html(q) + "\" download>JSON</a></p>";

  const std::string bereich = (w->auswahl.Gruppe ? "Gruppe „" + *w->auswahl.Gruppe + "“" : std::string("ganze Flotte"));
  s += "<p class=\"leise\">Zellen, die auf weniger als " + std::to_string(schwelle) +
       " Geräten beruhen, werden nicht gezeigt („" + Html(Zurueckgehalten(schwelle)) + "“).</p>";

  // Per service: the job's totals.
  std::vector<const stelle::Zeile*> summen;
  std::map<std::string, std::vector<const stelle::Zeile*>> wochen;
  for (const auto& r : w->zeilen) {
    if (r.Woche.empty()) {
      summen.push_back(&r);
    } else {
      wochen[r.DienstID].push_back(&r);
    }
  }
  std::sort(summen.begin(), summen.end(), [](auto* a, auto* b) { return a->Name < b->Name; });

  s += "<h2>Dienste im ganzen Auftrag (" + Html(bereich) + ")</h2>";
  if (summen.empty()) {
    s += "<p>Noch keine Zahlen für diese Auswahl.</p>";
  } else {
    Diagramm d;
    d.Titel = "Geräte mit Anfragen je Dienst, " + bereich;
    d.Achse = "Geräte mit Anfragen";
    d.Schwelle = schwelle;
    for (auto* r : summen) {
      d.Balken.push_back({r->Name, r->Geraete});
      d.Beschreibung += r->Name + ": " + (r->Geraete ? std::to_string(*r->Geraete) : Zurueckgehalten(schwelle)) + "; ";
    }
    s += "<div class=\"paar\">" + Svg(d, "summe");
    s += "<table><caption>Geräte und Anfragen je Dienst</caption><thead><tr><th scope=\"col\">Dienst</th>"
         "<th scope=\"col\" class=\"zahl\">Geräte mit Anfragen</th><th scope=\"col\" class=\"zahl\">Anfragen</th>"
         "<th scope=\"col\" class=\"zahl\">Geräte mit installiertem Programm</th></tr></thead><tbody>";
    for (auto* r : summen) {
      s += "<tr><th scope=\"row\">" + Html(r->Name) + "</th>" + Zelle(r->Geraete, schwelle) +
           Zelle(r->Anfragen, schwelle) + Zelle(r->Installiert, schwelle) + "</tr>";
    }
    s += "</tbody></table></div>";
  }

  s += "<h2>Anfragen je Woche (" + Html(bereich) + ")</h2>";
  if (wochen.empty()) s += "<p>Keine Wochen mit Zahlen in dieser Auswahl.</p>";
  int nummer = 0;
  for (auto* summe : summen) {
    auto it = wochen.find(summe->DienstID);
    if (it == wochen.end()) continue;
    const std::string id = "woche-" + std::to_string(++nummer);
    s += "<h3 id=\"" + id + "-kopf\">" + Html(summe->Name) + "</h3>";
    Diagramm d;
    d.Titel = "Anfragen je Woche an " + summe->Name + ", " + bereich;
    d.Achse = "Anfragen";
    d.Schwelle = schwelle;
    for (auto* r : it->second) {
      d.Balken.push_back({r->Woche, r->Anfragen});
      d.Beschreibung += r->Woche + ": " + (r->Anfragen ? std::to_string(*r->Anfragen) : Zurueckgehalten(schwelle)) + "; ";
    }
    s += "<div class=\"paar\">" + Svg(d, id);
    s += "<table><caption>" + Html(summe->Name) +
         " je Woche</caption><thead><tr><th scope=\"col\">Woche</th><th scope=\"col\" class=\"zahl\">Geräte mit "
         "Anfragen</th><th scope=\"col\" class=\"zahl\">Anfragen</th></tr></thead><tbody>";
    for (auto* r : it->second) {
      s += "<tr><th scope=\"row\">" + Html(r->Woche) + "</th>" + Zelle(r->Geraete, schwelle) +
           Zelle(r->Anfragen, schwelle) + "</tr>";
    }
    s += "</tbody></table></div>";
  }
  return HtmlAntwort(200, Seite("Übersicht", k.Nav("/"), s));
}

namespace {

std::string CsvFeld(std::string_view s) {
  // Quoted always; a leading = + - @ (or tab/CR) would be a formula to a
  // spreadsheet, so it gets a ' in front.
  std::string aus = "\"";
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos) aus += '\'';
  for (const char c : s) {
    if (c == '"') aus += '"';
    aus += c;
  }
  return aus + "\"";
}

std::string Dateiteil(std::string_view s) {
  std::string aus;
  for (const char c : s) {
    aus += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ? c : '_';
  }
  return aus;
}

}  // namespace

Antwort Export(Zustand& z, const Anfrage&, Kontext& k, bool csv) {
  auto w = Waehle(z, k);
  if (!w) return FehlerSeite(k, w.error());
  if (!w->auftrag) return FehlerSeite(k, 404, "Nicht gefunden", "Noch kein Auftrag, also keine Zahlen.");
  const std::int64_t schwelle = z.stelle.Vorgaben().Schwelle;
  const std::string wochen = (w->auswahl.VonWoche.empty() ? std::string("anfang") : w->auswahl.VonWoche) + "_" +
                             (w->auswahl.BisWoche.empty() ? std::string("ende") : w->auswahl.BisWoche);
  std::string name = "zahlen-" + Dateiteil(w->auswahl.Auftrag) + "-" + Dateiteil(wochen);
  if (w->auswahl.Gruppe) name += "-gruppe";
  name += csv ? ".csv" : ".json";

  Antwort r;
  if (csv) {
    std::string s = "auftrag,woche,gruppe,dienst_id,dienst,geraete,anfragen,installiert\r\n";
    auto feld = [&](const std::optional<std::int64_t>& v) {
      return v ? std::to_string(*v) : CsvFeld(Zurueckgehalten(schwelle));
    };
    for (const auto& x : w->zeilen) {
      s += CsvFeld(x.Auftrag) + "," + CsvFeld(x.Woche) + "," + CsvFeld(x.Gruppe) + "," + CsvFeld(x.DienstID) + "," +
           CsvFeld(x.Name) + "," + feld(x.Geraete) + "," + feld(x.Anfragen) + "," +
           (x.Woche.empty() ? feld(x.Installiert) : std::string()) + "\r\n";
    }
    r.Kopf.emplace_back("Content-Type", "text/csv; charset=utf-8");
    r.Koerper = std::move(s);
  } else {
    json::Schreiber j(true);
    j.BeginObjekt().Name("auftrag").Text(w->auswahl.Auftrag);
    j.Name("von_woche").Text(w->auswahl.VonWoche).Name("bis_woche").Text(w->auswahl.BisWoche);
    j.Name("gruppe").Text(w->auswahl.Gruppe.value_or(""));
    j.Name("schwelle").Zahl(schwelle);
    j.Name("zeilen").BeginFeld();
    auto zahl = [&](const std::optional<std::int64_t>& v) {
      if (v) {
        j.Zahl(*v);
      } else {
        j.Null();
      }
    };
    for (const auto& x : w->zeilen) {
      j.BeginObjekt().Name("woche").Text(x.Woche).Name("gruppe").Text(x.Gruppe);
      j.Name("dienst_id").Text(x.DienstID).Name("dienst").Text(x.Name);
      j.Name("geraete");
      zahl(x.Geraete);
      j.Name("anfragen");
      zahl(x.Anfragen);
      if (x.Woche.empty()) {
        j.Name("installiert");
        zahl(x.Installiert);
      }
      j.EndeObjekt();
    }
    j.EndeFeld().EndeObjekt();
    r.Kopf.emplace_back("Content-Type", "application/json");
    r.Koerper = j.Nimm() + "\n";
  }
  r.Kopf.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // No export leaves without its line in the audit log.
  auto p = z.stelle.Daten().Protokolliere(
      z.stelle.Jetzt(), k.benutzer.Name,
      std::string("Export ") + (csv ? "CSV" : "JSON") + ": Auftrag " + w->auswahl.Auftrag + ", Wochen " +
          (w->auswahl.VonWoche.empty() ? "ab Beginn" : w->auswahl.VonWoche) + " bis " +
          (w->auswahl.BisWoche.empty() ? "heute" : w->auswahl.BisWoche) + ", " +
          (w->auswahl.Gruppe ? "Gruppe „" + *w->auswahl.Gruppe + "“" : std::string("ganze Flotte")));
  if (!p) return FehlerSeite(k, p.error());
  return r;
}

}  // namespace trovik::seiten
