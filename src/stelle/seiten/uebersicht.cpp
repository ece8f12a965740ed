// The overview (figures of one job, a range of weeks and optionally one
// group) and its export. Figures come from Stelle::Zahlen with the
// threshold applied already; this file only draws them, and draws nothing
// for a withheld cell.
#include <algorithm>
#include <map>
#include <set>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/export.h"
#include "stelle/fach/pruefung.h"
#include "stelle/seiten/diagramm.h"
#include "stelle/seiten/seiten_intern.h"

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

// Reads and checks the choice in the query; unknown values fall back to
// the defaults with a notice rather than an error page.
Ergebnis<Wahl> Waehle(Zustand& z, const Kontext& k) {
  Wahl w;
  auto auftraege = z.stelle.AlleAuftraege();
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
    w.auftrag = *stelle::AktiverOderLetzter(w.auftraege);
  }
  w.auswahl.Auftrag = w.auftrag->Kennung;

  auto alle = z.stelle.Zahlen(stelle::Auswahl{w.auftrag->Kennung, "", "", std::nullopt});
  if (!alle) return Fehlschlag(alle.error());
  std::set<std::string> wochen;
  for (const auto& r : *alle) {
    if (r.Woche.find("-W") != std::string::npos) wochen.insert(r.Woche);
  }
  w.wochen.assign(wochen.begin(), wochen.end());

  std::string von = k.abfrage.Wert("von");
  std::string bis = k.abfrage.Wert("bis");
  if ((!von.empty() && !stelle::GueltigeWoche(von)) || (!bis.empty() && !stelle::GueltigeWoche(bis))) {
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

// A released figure, or the reason it is withheld ("verborgen: schützt
// andere Zahlen", "noch nicht freigegeben").
std::string Zelle(const std::optional<std::int64_t>& v, stelle::Grund warum) {
  if (!v) return "<td class=\"zahl verborgen\">" + Html(stelle::GrundText(warum)) + "</td>";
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
  s += "<h2>Flotte</h2><table class=\"lage\"><caption class=\"leise\">Anzahl Geräte</caption><tbody>";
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
  s += "<p class=\"leise\">KI-Zahlen gibt es nur für abgeschlossene, freigegebene Wochen: jede Woche wird einmal "
       "freigegeben und ändert sich danach nie mehr; Meldungen, die später für sie eintreffen, ändern nichts. Eine "
       "Zahl, die auf weniger als " +
       std::to_string(schwelle) +
       " Geräten beruht (auch „alle“ oder „keines“ einer Gruppe), oder die andere verborgene Zahlen verraten würde, "
       "bleibt verborgen, mit ihrem Grund. „Anfragen“ sind DNS-Anfragen.</p>";

  // Every service of the job's list is shown, under the list's name (the
  // office's own; a report names services as the agent's copy did): the core leaves out a row
  // whose figures are all withheld, and a service nobody used is "fewer
  // than the threshold" as well, so both read the same.
  std::vector<std::pair<std::string, std::string>> dienste;  // id, name
  std::set<std::string> bekannt;
  if (auto li = z.stelle.ListeNach(w->auftrag->Liste); li && *li) {
    if (auto inhalt = liste::Dekodiere((*li)->Json); inhalt && inhalt->Dienste) {
      for (const auto& d : *inhalt->Dienste) {
        if (bekannt.insert(d.ID).second) dienste.emplace_back(d.ID, d.Name);
      }
    }
  }
  // The summary is the newest released week of the range; sums over
  // several weeks would have to come from released weeks only.
  std::string letzte;
  for (const auto& r : w->zeilen) {
    if (r.FreigegebenUm && r.Woche.find("-W") != std::string::npos && r.Woche > letzte) letzte = r.Woche;
  }
  std::map<std::string, const stelle::Zeile*> summen;
  std::map<std::string, std::map<std::string, const stelle::Zeile*>> wochen;  // service -> week -> row
  for (const auto& r : w->zeilen) {
    if (bekannt.insert(r.DienstID).second) dienste.emplace_back(r.DienstID, r.Name);
    if (r.Woche == letzte) summen[r.DienstID] = &r;
    if (r.Woche.find("-W") != std::string::npos) wochen[r.DienstID][r.Woche] = &r;
  }
  std::stable_sort(dienste.begin(), dienste.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> bereichWochen;
  for (const auto& x : w->wochen) {
    if ((w->auswahl.VonWoche.empty() || x >= w->auswahl.VonWoche) && (w->auswahl.BisWoche.empty() || x <= w->auswahl.BisWoche)) {
      bereichWochen.push_back(x);
    }
  }
  static const stelle::Zeile kLeer{};
  auto summe = [&](const std::string& id) -> const stelle::Zeile& {
    auto it = summen.find(id);
    return it == summen.end() ? kLeer : *it->second;
  };
  auto zahlText = [&](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : Zurueckgehalten(schwelle); };

  s += "<h2>Dienste in der letzten freigegebenen Woche" + (letzte.empty() ? "" : " " + Html(letzte)) + " (" +
       Html(bereich) + ")</h2>";
  if (letzte.empty()) {
    s += "<p>Noch keine Woche freigegeben. Eine Woche wird " +
         std::to_string(z.stelle.Vorgaben().Verzoegerung / 86400) +
         " Tage nach ihrem Ende freigegeben, am Ende des Auftrags oder durch „trovik-stelle woche abschliessen“.</p>";
  } else if (dienste.empty()) {
    s += "<p>Die Liste dieses Auftrags nennt keine Dienste.</p>";
  } else {
    Diagramm d;
    d.Titel = "Geräte mit Anfragen je Dienst, " + bereich;
    d.Achse = "Geräte mit Anfragen";
    d.Schwelle = schwelle;
    for (const auto& [id, name] : dienste) {
      d.Balken.push_back({name, summe(id).Geraete});
      d.Beschreibung += name + ": " + zahlText(summe(id).Geraete) + "; ";
    }
    s += "<div class=\"paar\">" + Svg(d, "summe");
    s += "<table><caption>Geräte und Anfragen je Dienst</caption><thead><tr><th scope=\"col\">Dienst</th>"
         "<th scope=\"col\" class=\"zahl\">Geräte mit Anfragen</th><th scope=\"col\" class=\"zahl\">Anfragen</th>"
         "<th scope=\"col\" class=\"zahl\">Geräte mit installiertem Programm</th></tr></thead><tbody>";
    for (const auto& [id, name] : dienste) {
      const stelle::Zeile& r = summe(id);
      s += "<tr><th scope=\"row\">" + Html(name) + "</th>" + Zelle(r.Geraete, r.GeraeteGrund) +
           Zelle(r.Anfragen, r.AnfragenGrund) + Zelle(r.Installiert, r.InstalliertGrund) + "</tr>";
    }
    s += "</tbody></table></div>";
  }

  s += "<h2>Anfragen je Woche (" + Html(bereich) + ")</h2>";
  int nummer = 0;
  std::vector<std::string> still;
  for (const auto& [id, name] : dienste) {
    auto it = wochen.find(id);
    const bool etwas = it != wochen.end() && std::any_of(it->second.begin(), it->second.end(), [](const auto& x) {
                         return x.second->Anfragen.has_value() || x.second->Geraete.has_value();
                       });
    if (!etwas || bereichWochen.empty()) {
      still.push_back(name);
      continue;
    }
    const std::string kennung = "woche-" + std::to_string(++nummer);
    s += "<h3>" + Html(name) + "</h3>";
    Diagramm d;
    d.Titel = "Anfragen je Woche an " + name + ", " + bereich;
    d.Achse = "DNS-Anfragen";
    d.Schwelle = schwelle;
    std::string tabelle = "<table><caption>" + Html(name) +
                          " je Woche</caption><thead><tr><th scope=\"col\">Woche</th><th scope=\"col\" "
                          "class=\"zahl\">Geräte mit Anfragen</th><th scope=\"col\" class=\"zahl\">Anfragen</th></tr>"
                          "</thead><tbody>";
    for (const auto& woche : bereichWochen) {
      auto r = it->second.find(woche);
      const stelle::Zeile& x = r == it->second.end() ? kLeer : *r->second;
      d.Balken.push_back({woche, x.Anfragen});
      d.Beschreibung += woche + ": " + zahlText(x.Anfragen) + "; ";
      tabelle += "<tr><th scope=\"row\">" + Html(woche) + "</th>" + Zelle(x.Geraete, x.GeraeteGrund) +
                 Zelle(x.Anfragen, x.AnfragenGrund) + "</tr>";
    }
    s += "<div class=\"paar\">" + Svg(d, kennung) + tabelle + "</tbody></table></div>";
  }
  if (!still.empty()) {
    std::string namen;
    for (const auto& n : still) namen += (namen.empty() ? "" : ", ") + n;
    s += "<p>Ohne gezeigte Wochenzahlen (verborgen, ohne Anfragen oder noch nicht freigegeben): " + Html(namen) +
         ".</p>";
  }
  return HtmlAntwort(200, Seite("Übersicht", k.Nav("/"), s));
}

namespace {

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
  const std::string wochen = (w->auswahl.VonWoche.empty() ? std::string("anfang") : w->auswahl.VonWoche) + "_" +
                             (w->auswahl.BisWoche.empty() ? std::string("ende") : w->auswahl.BisWoche);
  std::string name = "zahlen-" + Dateiteil(w->auswahl.Auftrag) + "-" + Dateiteil(wochen);
  if (w->auswahl.Gruppe) name += "-gruppe";
  name += csv ? ".csv" : ".json";

  // The command line's writers: the same file whichever way it is made.
  Antwort r;
  r.Kopf.emplace_back("Content-Type", csv ? "text/csv; charset=utf-8" : "application/json");
  r.Koerper = csv ? stelle::AlsCsv(w->zeilen) : stelle::AlsJson(w->zeilen) + "\n";
  r.Kopf.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // No export leaves without its line in the audit log.
  auto p = z.stelle.Protokolliere(
      k.benutzer.Name,
      std::string("Export ") + (csv ? "CSV" : "JSON") + ": Auftrag " + w->auswahl.Auftrag + ", Wochen " +
          (w->auswahl.VonWoche.empty() ? "ab Beginn" : w->auswahl.VonWoche) + " bis " +
          (w->auswahl.BisWoche.empty() ? "heute" : w->auswahl.BisWoche) + ", " +
          (w->auswahl.Gruppe ? "Gruppe „" + *w->auswahl.Gruppe + "“" : std::string("ganze Flotte")));
  if (!p) return FehlerSeite(k, p.error());
  return r;
}

}  // namespace trovik::seiten
