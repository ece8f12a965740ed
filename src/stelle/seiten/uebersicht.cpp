// The overview (released weekly figures of one job and the jobs before it,
// a range of weeks, the fleet or one group) and its export. The figures
// come released already, every withheld one with its reason; this file
// only draws them (bericht.h) and draws no number for a withheld field.
#include <algorithm>
#include <map>
#include <set>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/export.h"
#include "stelle/fach/pruefung.h"
#include "stelle/seiten/bericht.h"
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
Ergebnis<Wahl> Waehle(Zustand& z, const Felder& abfrage) {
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

  const std::string gewuenscht = abfrage.Wert("auftrag");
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

  std::string von = abfrage.Wert("von");
  std::string bis = abfrage.Wert("bis");
  if ((!von.empty() && !stelle::GueltigeWoche(von)) || (!bis.empty() && !stelle::GueltigeWoche(bis))) {
    w.hinweis = "Ungültige Woche; gezeigt werden alle Wochen.";
    von.clear();
    bis.clear();
  }
  if (!von.empty() && !bis.empty() && von > bis) std::swap(von, bis);
  w.auswahl.VonWoche = von;
  w.auswahl.BisWoche = bis;

  const std::string gruppe = abfrage.Wert("gruppe");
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

std::string Option(std::string_view wert, std::string_view text, bool gewaehlt) {
  return "<option value=\"" + Html(wert) + "\"" + (gewaehlt ? " selected" : "") + ">" + Html(text) + "</option>";
}

}  // namespace

namespace {

// The overview's choice: a job, a range of weeks, the fleet or one group,
// and what the trend shows. Unknown values fall back with a notice.
struct Sicht {
  std::vector<stelle::Auftrag> auftraege;
  std::optional<stelle::Auftrag> auftrag;
  std::map<std::string, std::string> namen;   // job names
  std::vector<std::string> wochen;            // every week known, ascending
  std::vector<std::string> gruppen;
  std::string von, bis, gruppe;
  bool jeGeraet = false;
  Bericht bericht;
  std::string hinweis;
};

std::string AuftragsName(const Sicht& v, const stelle::Auftrag& a) {
  auto it = v.namen.find(a.Kennung);
  std::string n = it == v.namen.end() ? a.Kennung : it->second;
  return n + " (" + (a.Aktiv() ? "aktiv seit " + Tag(a.Begonnen) : Tag(a.Begonnen) + " bis " + Tag(*a.Beendet)) + ")";
}

// The list's services with their names.
std::vector<Dienstname> ListenDienste(Zustand& z, std::string_view liste) {
  std::vector<Dienstname> aus;
  if (auto li = z.stelle.ListeNach(liste); li && *li) {
    if (auto inhalt = liste::Dekodiere((*li)->Json); inhalt && inhalt->Dienste) {
      std::set<std::string> da;
      for (const auto& d : *inhalt->Dienste) {
        if (da.insert(d.ID).second) aus.push_back({d.ID, d.Name});
      }
    }
  }
  return aus;
}

// The list's policies and its services with extensions, with their names.
void HaltungsNamen(Zustand& z, std::string_view liste, Bericht& b) {
  auto li = z.stelle.ListeNach(liste);
  if (!li || !*li) return;
  auto inhalt = liste::Dekodiere((*li)->Json);
  if (!inhalt) return;
  for (const auto& r : inhalt->Richtlinien.value_or(std::vector<liste::Richtlinie>{})) b.Richtlinien.push_back({r.ID, r.Name});
  for (const auto& d : inhalt->Dienste.value_or(std::vector<liste::Dienst>{})) {
    if (d.Erweiterungen && !d.Erweiterungen->empty()) b.MitErweiterungen.push_back({d.ID, d.Name});
  }
}

Ergebnis<Sicht> Schaue(Zustand& z, const Kontext& k) {
  Sicht v;
  auto auftraege = z.stelle.AlleAuftraege();
  if (!auftraege) return Fehlschlag(auftraege.error());
  v.auftraege = std::move(*auftraege);
  auto namen = z.stelle.Namen(stelle::Benannt::Auftrag);
  if (!namen) return Fehlschlag(namen.error());
  v.namen = std::move(*namen);
  if (v.auftraege.empty()) return v;
  const std::string gewuenscht = k.abfrage.Wert("auftrag");
  for (const auto& a : v.auftraege) {
    if (a.Kennung == gewuenscht) v.auftrag = a;
  }
  if (!v.auftrag) {
    if (!gewuenscht.empty()) v.hinweis = "Der gewählte Auftrag ist unbekannt; gezeigt wird der neueste.";
    v.auftrag = *stelle::AktiverOderLetzter(v.auftraege);
  }

  // The history carries across jobs: the chosen job's weeks, and before
  // them the released weeks of earlier jobs (services matched by their id).
  std::map<std::string, stelle::Tabelle> frei, offen;
  std::map<std::string, std::optional<stelle::Haltungstabelle>> haltung;  // by week, as frei
  for (auto it = v.auftraege.rbegin(); it != v.auftraege.rend(); ++it) {
    if (it->Begonnen > v.auftrag->Begonnen) break;
    const bool dieser = it->Kennung == v.auftrag->Kennung;
    auto f = z.stelle.Freigaben(it->Kennung);
    if (!f) return Fehlschlag(f.error());
    for (auto& x : *f) {
      if (dieser || !frei.contains(x.Zahlen.Von)) {
        haltung[x.Zahlen.Von] = std::move(x.Haltung);
        frei[x.Zahlen.Von] = std::move(x.Zahlen);
      }
    }
    if (dieser) {
      auto o = z.stelle.OffeneWochen(it->Kennung);
      if (!o) return Fehlschlag(o.error());
      for (auto& t : *o) {
        if (!frei.contains(t.Von)) offen[t.Von] = std::move(t);
      }
    }
  }
  std::set<std::string> wochen, gruppen;
  for (const auto* m : {&frei, &offen}) {
    for (const auto& [w, t] : *m) {
      wochen.insert(w);
      for (const auto& [g, p] : t.Gruppen) gruppen.insert(g);
    }
  }
  v.wochen.assign(wochen.begin(), wochen.end());
  v.gruppen.assign(gruppen.begin(), gruppen.end());

  v.von = k.abfrage.Wert("von");
  v.bis = k.abfrage.Wert("bis");
  if ((!v.von.empty() && !stelle::GueltigeWoche(v.von)) || (!v.bis.empty() && !stelle::GueltigeWoche(v.bis))) {
    v.hinweis = "Ungültige Woche; gezeigt werden alle Wochen.";
    v.von.clear();
    v.bis.clear();
  }
  if (!v.von.empty() && !v.bis.empty() && v.von > v.bis) std::swap(v.von, v.bis);
  v.gruppe = k.abfrage.Wert("gruppe");
  if (!v.gruppe.empty() && !gruppen.contains(v.gruppe)) {
    v.hinweis = "Diese Gruppe hat keine Wochenzahlen; gezeigt wird die ganze Flotte.";
    v.gruppe.clear();
  }
  v.jeGeraet = k.abfrage.Wert("zeige") == "je-geraet";

  auto drin = [&](const std::string& w) { return (v.von.empty() || w >= v.von) && (v.bis.empty() || w <= v.bis); };
  for (auto& [w, t] : frei) {
    if (!drin(w)) continue;
    v.bericht.Haltung.push_back(std::move(haltung[w]));
    v.bericht.Freigegeben.push_back(std::move(t));
  }
  for (auto& [w, t] : offen) {
    if (drin(w)) v.bericht.Offen.push_back(std::move(t));
  }
  v.bericht.Dienste = ListenDienste(z, v.auftrag->Liste);
  HaltungsNamen(z, v.auftrag->Liste, v.bericht);
  auto zul = z.stelle.Zulassungen();
  if (!zul) return Fehlschlag(zul.error());
  v.bericht.Zulassung = std::move(*zul);
  v.bericht.Gruppe = v.gruppe;
  v.bericht.JeGeraet = v.jeGeraet;
  return v;
}

std::string SichtAbfrage(const Sicht& v, bool mitZeige = true) {
  std::string q = "auftrag=" + UrlTeil(v.auftrag->Kennung);
  if (!v.von.empty()) q += "&von=" + UrlTeil(v.von);
  if (!v.bis.empty()) q += "&bis=" + UrlTeil(v.bis);
  if (!v.gruppe.empty()) q += "&gruppe=" + UrlTeil(v.gruppe);
  if (mitZeige && v.jeGeraet) q += "&zeige=je-geraet";
  return q;
}

std::string SichtFormular(const Sicht& v) {
  std::string s = "<form class=\"feld\" method=\"get\" action=\"/\">";
  s += "<label for=\"auftrag\">Auftrag</label><select id=\"auftrag\" name=\"auftrag\">";
  for (const auto& a : v.auftraege) s += Option(a.Kennung, AuftragsName(v, a), a.Kennung == v.auftrag->Kennung);
  s += "</select><label for=\"von\">Von Woche</label><select id=\"von\" name=\"von\">" + Option("", "erste", v.von.empty());
  for (const auto& x : v.wochen) s += Option(x, KW(x), x == v.von);
  s += "</select><label for=\"bis\">Bis Woche</label><select id=\"bis\" name=\"bis\">" + Option("", "letzte", v.bis.empty());
  for (const auto& x : v.wochen) s += Option(x, KW(x), x == v.bis);
  s += "</select><label for=\"gruppe\">Gruppe</label><select id=\"gruppe\" name=\"gruppe\">" +
       Option("", "ganze Flotte", v.gruppe.empty());
  for (const auto& g : v.gruppen) s += Option(g, g, g == v.gruppe);
  s += "</select><label for=\"zeige\">Verlauf zeigt</label><select id=\"zeige\" name=\"zeige\">" +
       Option("anteil", "Anteil der Geräte mit DNS-Anfragen", !v.jeGeraet) +
       Option("je-geraet", "DNS-Anfragen je meldendem Gerät", v.jeGeraet) +
       "</select><button type=\"submit\">Zeigen</button></form>";
  return s;
}

}  // namespace

Antwort Uebersicht(Zustand& z, const Anfrage&, Kontext& k) {
  auto v = Schaue(z, k);
  if (!v) return FehlerSeite(k, v.error());
  auto lage = z.stelle.Flottenlage();
  if (!lage) return FehlerSeite(k, lage.error());
  auto anmeldungen = z.stelle.LetzteAnmeldungen(kHaeufungZurueck);
  if (!anmeldungen) return FehlerSeite(k, anmeldungen.error());
  const stelle::Zeit jetzt = z.stelle.Jetzt();
  std::string s;
  if (!v->hinweis.empty()) s += Meldung(v->hinweis);

  // Coverage first: how complete is what the figures below rest on.
  s += "<h2 id=\"abdeckung\">Abdeckung</h2>";
  s += AbdeckungsTabelle(Abdeckungen(*lage));
  for (const auto& h : Haeufungen(*anmeldungen, jetzt)) s += HaeufungsHinweis(h);

  if (!v->auftrag) {
    s += "<h2>Zahlen</h2><p>Noch kein Auftrag. ";
    s += k.Verwalter() ? "Unter <a href=\"/auftraege\">Aufträge</a> lässt sich einer starten.</p>"
                       : "Ein Verwalter muss zuerst einen starten.</p>";
    return HtmlAntwort(200, Seite("Übersicht", k.Nav("/"), s));
  }
  const Bericht& b = v->bericht;
  const std::string wer = v->gruppe.empty() ? std::string("ganze Flotte") : "Gruppe „" + v->gruppe + "“";
  s += GrundlageSatz(b);
  if (!b.Freigegeben.empty()) s += "<h3 id=\"abdeckung-wochen\">Abdeckung der gewählten Wochen</h3>" + WochenAbdeckung(b);

  s += "<h2>Auswahl</h2>" + SichtFormular(*v);
  const std::string q = SichtAbfrage(*v, false);
  s += "<p>Herunterladen: <a href=\"/export.csv?" + Html(q) + "\" download>CSV</a> · <a href=\"/export.json?" + Html(q) +
       "\" download>JSON</a> · KI-Einstellungen: <a href=\"/export-haltung.csv?" + Html(q) +
       "\" download>CSV</a> · <a href=\"/export-haltung.json?" + Html(q) +
       "\" download>JSON</a> · Abdeckung: <a href=\"/export-abdeckung.csv?" + Html(q) +
       "\" download>CSV</a> · <a href=\"/export-abdeckung.json?" + Html(q) + "\" download>JSON</a></p>";

  s += "<h2 id=\"verlauf\">Verlauf je Dienst</h2>" + Trend(b, "verlauf");
  s += "<h2 id=\"gruppen\">Dienste nach Gruppen</h2>" + DiensteNachGruppen(b);
  s += "<h2 id=\"haltung\">KI-Einstellungen der Geräte</h2><p>Was Richtlinien des Rechners (Windows, Edge, Chrome) für "
       "eingebaute KI-Funktionen festlegen, und auf wie vielen Geräten eine KI-Erweiterung der Liste im Browser ist; "
       "freigegeben wie die Zahlen oben.</p>" +
       Haltung(b);
  s += "<h2 id=\"schatten\">Schatten-KI</h2><p>Dienste, die genutzt werden, aber nicht freigegeben sind "
       "(Status auf der Seite <a href=\"/listen\">Listen</a>).</p>" +
       SchattenKi(b);
  s += "<h2>Zu den Zahlen</h2><ul class=\"leise\"><li>„DNS-Anfragen“ sind Namensauflösungen der Geräte zu den "
       "Adressen eines Dienstes, keine Eingaben.</li><li>Jede Woche wird einmal freigegeben, wenn sie abgeschlossen "
       "ist; spätere Meldungen ändern eine freigegebene Woche nicht.</li><li>Eine Zahl, die auf zu wenigen Geräten "
       "beruht oder eine andere verraten würde, wird nicht gezeigt; an ihrer Stelle steht der Grund.</li><li>„installiert“ "
       "(Geräte mit dem Programm eines Dienstes, im Export) ist mit einer kleinen, festen Abweichung von höchstens "
       "2 Geräten freigegeben: Dieselben Geräte ergeben immer denselben Wert, und am Unterschied zweier Wochen ist "
       "nicht zu erkennen, ob ein hinzugekommenes oder weggefallenes Gerät das Programm hat.</li></ul>";

  // Views of figures are in the audit log, as exports are.
  if (auto p = z.stelle.Protokolliere(k.benutzer.Name, "Übersicht angesehen: Auftrag " + v->auftrag->Kennung + ", Wochen " +
                                                          (v->von.empty() ? "ab Beginn" : v->von) + " bis " +
                                                          (v->bis.empty() ? "heute" : v->bis) + ", " + wer);
      !p) {
    return FehlerSeite(k, p.error());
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

Ergebnis<Freigabe> FreigegebeneZahlen(Zustand& z, const Felder& abfrage) {
  auto w = Waehle(z, abfrage);
  if (!w) return Fehlschlag(w.error());
  return Freigabe{std::move(w->auftrag), std::move(w->auswahl), std::move(w->zeilen), std::move(w->hinweis)};
}

std::string ExportKoerper(const std::vector<stelle::Zeile>& zeilen, bool csv) {
  return csv ? stelle::AlsCsv(zeilen) : stelle::AlsJson(zeilen) + "\n";
}

Antwort Export(Zustand& z, const Anfrage&, Kontext& k, bool csv) {
  auto w = Waehle(z, k.abfrage);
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
  r.Koerper = ExportKoerper(w->zeilen, csv);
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

Ergebnis<Abdeckungsfreigabe> FreigegebeneAbdeckung(Zustand& z, const Felder& abfrage) {
  auto w = Waehle(z, abfrage);
  if (!w) return Fehlschlag(w.error());
  Abdeckungsfreigabe h{std::move(w->auftrag), std::move(w->auswahl), {}, std::move(w->hinweis)};
  if (!h.auftrag) return h;
  auto zeilen = z.stelle.Abdeckungszahlen(h.auswahl);
  if (!zeilen) return Fehlschlag(zeilen.error());
  h.zeilen = std::move(*zeilen);
  return h;
}

std::string AbdeckungsKoerper(const std::vector<stelle::Abdeckungszeile>& zeilen, bool csv) {
  return csv ? stelle::AbdeckungAlsCsv(zeilen) : stelle::AbdeckungAlsJson(zeilen) + "\n";
}

Antwort AbdeckungsExport(Zustand& z, const Anfrage&, Kontext& k, bool csv) {
  auto w = FreigegebeneAbdeckung(z, k.abfrage);
  if (!w) return FehlerSeite(k, w.error());
  if (!w->auftrag) return FehlerSeite(k, 404, "Nicht gefunden", "Noch kein Auftrag, also keine Zahlen.");
  const std::string wochen = (w->auswahl.VonWoche.empty() ? std::string("anfang") : w->auswahl.VonWoche) + "_" +
                             (w->auswahl.BisWoche.empty() ? std::string("ende") : w->auswahl.BisWoche);
  std::string name = "abdeckung-" + Dateiteil(w->auswahl.Auftrag) + "-" + Dateiteil(wochen);
  if (w->auswahl.Gruppe) name += "-gruppe";
  name += csv ? ".csv" : ".json";
  Antwort r;
  r.Kopf.emplace_back("Content-Type", csv ? "text/csv; charset=utf-8" : "application/json");
  r.Koerper = AbdeckungsKoerper(w->zeilen, csv);
  r.Kopf.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  auto p = z.stelle.Protokolliere(
      k.benutzer.Name,
      std::string("Export Abdeckung ") + (csv ? "CSV" : "JSON") + ": Auftrag " + w->auswahl.Auftrag + ", Wochen " +
          (w->auswahl.VonWoche.empty() ? "ab Beginn" : w->auswahl.VonWoche) + " bis " +
          (w->auswahl.BisWoche.empty() ? "heute" : w->auswahl.BisWoche) + ", " +
          (w->auswahl.Gruppe ? "Gruppe „" + *w->auswahl.Gruppe + "“" : std::string("ganze Flotte")));
  if (!p) return FehlerSeite(k, p.error());
  return r;
}

Ergebnis<Haltungsfreigabe> FreigegebeneHaltung(Zustand& z, const Felder& abfrage) {
  auto w = Waehle(z, abfrage);
  if (!w) return Fehlschlag(w.error());
  Haltungsfreigabe h{std::move(w->auftrag), std::move(w->auswahl), {}, std::move(w->hinweis)};
  if (!h.auftrag) return h;
  auto zeilen = z.stelle.Haltungszahlen(h.auswahl);
  if (!zeilen) return Fehlschlag(zeilen.error());
  const std::string ziel = h.auswahl.Gruppe.value_or("");
  for (auto& r : *zeilen) {
    if (r.Gruppe == ziel) h.zeilen.push_back(std::move(r));
  }
  return h;
}

std::string HaltungsKoerper(const std::vector<stelle::Haltungszeile>& zeilen, bool csv) {
  return csv ? stelle::HaltungAlsCsv(zeilen) : stelle::HaltungAlsJson(zeilen) + "\n";
}

Antwort HaltungsExport(Zustand& z, const Anfrage&, Kontext& k, bool csv) {
  auto w = FreigegebeneHaltung(z, k.abfrage);
  if (!w) return FehlerSeite(k, w.error());
  if (!w->auftrag) return FehlerSeite(k, 404, "Nicht gefunden", "Noch kein Auftrag, also keine Zahlen.");
  const std::string wochen = (w->auswahl.VonWoche.empty() ? std::string("anfang") : w->auswahl.VonWoche) + "_" +
                             (w->auswahl.BisWoche.empty() ? std::string("ende") : w->auswahl.BisWoche);
  std::string name = "ki-einstellungen-" + Dateiteil(w->auswahl.Auftrag) + "-" + Dateiteil(wochen);
  if (w->auswahl.Gruppe) name += "-gruppe";
  name += csv ? ".csv" : ".json";
  Antwort r;
  r.Kopf.emplace_back("Content-Type", csv ? "text/csv; charset=utf-8" : "application/json");
  r.Koerper = HaltungsKoerper(w->zeilen, csv);
  r.Kopf.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  auto p = z.stelle.Protokolliere(
      k.benutzer.Name,
      std::string("Export KI-Einstellungen ") + (csv ? "CSV" : "JSON") + ": Auftrag " + w->auswahl.Auftrag + ", Wochen " +
          (w->auswahl.VonWoche.empty() ? "ab Beginn" : w->auswahl.VonWoche) + " bis " +
          (w->auswahl.BisWoche.empty() ? "heute" : w->auswahl.BisWoche) + ", " +
          (w->auswahl.Gruppe ? "Gruppe „" + *w->auswahl.Gruppe + "“" : std::string("ganze Flotte")));
  if (!p) return FehlerSeite(k, p.error());
  return r;
}

}  // namespace trovik::seiten
