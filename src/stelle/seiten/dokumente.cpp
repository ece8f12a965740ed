#include "stelle/seiten/dokumente.h"

#include "stelle/fach/abschluss.h"
#include "stelle/seiten/html.h"
#include "stelle/seiten/seiten.h"
#include "stelle/seiten/seiten_intern.h"

namespace trovik::seiten {

namespace {

std::string N(std::int64_t z) { return Zahl(z); }

std::string Liste(std::initializer_list<std::string> punkte) {
  std::string s = "<ul>";
  for (const auto& p : punkte) s += "<li>" + p + "</li>";
  return s + "</ul>";
}

// The parts every text shares; written once so that all of them say the same.
std::string Erhoben() {
  return Liste({"je KI-Dienst der von der Organisation festgelegten Liste: wie viele DNS-Anfragen (Namensauflösungen) "
                "das Gerät an die Adressen dieses Dienstes gestellt hat, je Kalenderwoche gezählt;",
                "ob das Programm eines solchen Dienstes auf dem Gerät installiert ist;",
                "je Richtlinie der Liste (Einstellungen des Rechners zu KI-Funktionen in Windows, Edge und Chrome), "
                "ob sie an, aus oder nicht gesetzt ist, und je KI-Dienst, ob eine seiner Browser-Erweiterungen "
                "vorhanden ist (nur ja oder nein; nicht in welchem Profil oder bei welchem Benutzer);",
                "ob die Erfassung der Namensauflösungen läuft, ob sie sich bestätigt hat (sie sieht die eigene "
                "Anfrage des Agenten an die Agentenstelle), wie viele Ereignisse ihr verloren gingen und ob Edge "
                "oder Chrome Namen selbst auflösen (dann bleiben deren Anfragen ungesehen);",
                "technische Angaben zum Gerät: eine zufällige Kennung, Plattform, Version des Agenten, Gruppe "
                "(aus dem Anmeldeschlüssel), Zeitpunkt der Anmeldung und der letzten Meldung."});
}

std::string NieErhoben() {
  return Liste({"keine anderen Rechnernamen oder Adressen als die der KI-Dienste in der Liste;",
                "keine Inhalte: keine Eingaben, keine Antworten, keine Dateien, keine aufgerufenen Seiten;",
                "keine Benutzer: keine Anmeldenamen, keine Personen, keine Zeitpunkte einzelner Anfragen;",
                "keinen Gerätenamen;",
                "keine Zahlen über einzelne Geräte oder Personen: Zahlen gibt es nur zusammengefasst je Woche, "
                "Gruppe und Dienst oder Richtlinie."});
}

std::string Schutz(const Rahmen& r) {
  std::string s = Liste({
      "Jede Zahl zur KI-Nutzung beruht auf mindestens " + N(r.Schwelle) +
          " Geräten; ebenso das, was sich durch Abziehen aus gezeigten Zahlen ergibt (etwa „alle Geräte der Gruppe“ "
          "oder „keines“). Sonst wird sie nicht gezeigt, mit dem Grund in Worten.",
      r.P > 0 ? "Eine Summe der DNS-Anfragen wird nicht gezeigt, wenn einzelne Geräte sie fast ganz ausmachen "
                "(p-%-Regel mit p = " + N(r.P) + ")."
              : "Die Regel gegen Summen, die einzelne Geräte fast ganz ausmachen, ist abgeschaltet (p = 0).",
      "Zahlen werden je abgeschlossener Kalenderwoche einmal freigegeben, " + N(r.VerzoegerungTage) +
          " Tage nach ihrem Ende (oder wenn der Auftrag endet, oder früher auf Befehl eines Verwalters, der im "
          "Protokoll steht). Spätere Meldungen ändern eine freigegebene Woche nicht.",
      "Vor der Freigabe zeigt die Stelle für eine Woche keine Zahl zur KI-Nutzung, nur wie viele Geräte gemeldet haben.",
      "Die Zahl der Geräte, auf denen das Programm eines Dienstes installiert ist, gibt die Stelle mit einer kleinen "
      "Abweichung frei: höchstens 2 Geräte nach oben oder unten, im Mittel 0, und nie unter " + N(r.Schwelle) +
          " oder über der Zahl der meldenden Geräte weniger " + N(r.Schwelle) + " (Zellschlüsselverfahren, wie es statistische Ämter für "
          "Zensustabellen nutzen). Dieselben Geräte ergeben immer denselben Wert; kommt ein einzelnes Gerät hinzu "
          "oder fällt es weg, ändert sich die Abweichung unvorhersehbar, so dass der Unterschied zweier Wochen nicht "
          "verrät, ob dieses Gerät das Programm hat. Die Abweichung hängt an einem geheimen Schlüssel der Stelle, "
          "der nirgends gezeigt wird. DNS-Anfragen und Geräte mit DNS-Anfragen werden genau gezeigt.",
  });
  if (r.Schwelle < 5) {
    s += "<p><strong>Hinweis:</strong> Die Schwelle ist mit " + N(r.Schwelle) +
         " niedriger als die Voreinstellung 5; so eingestellt schützt sie Einzelne kaum (etwa für eine Vorführung).</p>";
  }
  return s;
}

std::string Aufbewahrung(const Rahmen& r) {
  return Liste({"Zählungen und Einstellungen je Gerät und was die Erfassung des Geräts in der Woche tat hält die "
                "Stelle nur, bis ihre Woche freigegeben ist; danach werden sie gelöscht. Eine Datenbank oder "
                "Sicherung enthält daher höchstens die Werte der letzten, noch nicht freigegebenen Wochen.",
                "Freigegebene Wochenzahlen (zusammengefasst) werden " + N(r.AufbewahrungWochen) +
                    " Wochen aufbewahrt.",
                "Geräte, die " + N(r.VeraltetTage) + " Tage nicht gesehen wurden, gelten als veraltet; "
                "nach der Aufbewahrungsfrist werden sie gelöscht.",
                "Endet ein Auftrag, löscht jeder Agent seine eigenen Zählungen."});
}

std::string Rollen() {
  return Liste({"Verwalter (angemeldet): verwalten Listen, Aufträge, Schlüssel, Geräte und Benutzer und sehen die "
                "freigegebenen Zahlen.",
                "Leser (angemeldet, etwa der Betriebsrat): sehen die freigegebenen Zahlen, die Geräte und alle "
                "Anmeldungen von Geräten.",
                "Beschäftigte (ohne Anmeldung): sehen diese Seite, keine Zahlen.",
                "Das Protokoll hält jede Änderung, jede Anmeldung eines Geräts, jeden Abruf von Zahlen und jeden "
                "Export fest (wer, welche Auswahl, wann); es wird nur ergänzt, nie geändert."});
}

std::string Grenze() {
  return "<p>Eine Grenze nennt die Stelle offen: Wer einen Anmeldeschlüssel hat, kann Geräte anmelden, die bekannte "
         "Zahlen melden, und sie wieder abziehen. Keine Schwelle verhindert das allein. Deshalb steht jede Anmeldung "
         "im Protokoll und auf der Geräteseite, auch für Leser, und die Übersicht weist auf eine Häufung von "
         "Anmeldungen unter einem Schlüssel hin (mindestens 5 in einer Stunde).</p>";
}

std::string KontaktTeil(const Rahmen& r) {
  if (r.Kontakt.empty()) return "<p>Ansprechpartner: (noch nicht eingetragen; Einstellung „kontakt“ in stelle.json)</p>";
  return "<p class=\"kontakt\">" + Html(r.Kontakt) + "</p>";
}

std::string Werte(const Rahmen& r) {
  return "<table class=\"werte\"><caption>Eingestellte Werte</caption><tbody>"
         "<tr><th scope=\"row\">Mindestzahl Geräte je Zahl (Schwelle)</th><td class=\"zahl\">" + N(r.Schwelle) + "</td></tr>"
         "<tr><th scope=\"row\">p-%-Regel (0: aus)</th><td class=\"zahl\">" + N(r.P) + "</td></tr>"
         "<tr><th scope=\"row\">Abweichung bei „installiert“ (Geräte)</th><td class=\"zahl\">−2 bis +2</td></tr>"
         "<tr><th scope=\"row\">Freigabe nach Wochenende (Tage)</th><td class=\"zahl\">" + N(r.VerzoegerungTage) + "</td></tr>"
         "<tr><th scope=\"row\">Gerät veraltet nach (Tage)</th><td class=\"zahl\">" + N(r.VeraltetTage) + "</td></tr>"
         "<tr><th scope=\"row\">Aufbewahrung der Wochenzahlen (Wochen)</th><td class=\"zahl\">" + N(r.AufbewahrungWochen) + "</td></tr>"
         "</tbody></table>";
}

const std::string kZweck =
    "<p>Zweck ist ein Überblick, welche KI-Dienste in der Organisation genutzt werden, auf welchem Anteil der "
    "Geräte, in welchen Abteilungen (Gruppen) und wie sich das über die Wochen entwickelt, um über Freigabe, "
    "Schulung und Verträge zu entscheiden. Eine Leistungs- oder Verhaltenskontrolle Einzelner ist nicht Zweck und "
    "technisch ausgeschlossen: Es gibt keine Zahl über ein Gerät oder eine Person.</p>";

}  // namespace

std::string TransparenzSeite(const Rahmen& r) {
  std::string s;
  s += "<p>Auf den Windows-Rechnern der Organisation läuft ein Programm (der Agent), das zählt, wie oft die Rechner "
       "bestimmte KI-Dienste ansprechen. Hier steht in einfachen Worten, was es erfasst, was nie, und wer was sieht. "
       "Zahlen stehen hier keine.</p>";
  s += "<h2>Was erfasst wird</h2>" + Erhoben();
  s += "<h2>Was nie erfasst wird</h2>" + NieErhoben();
  s += "<h2>Wie Einzelne geschützt sind</h2>" + Schutz(r);
  s += "<h2>Wie lange Daten bleiben</h2>" + Aufbewahrung(r);
  s += "<h2>Wer was sieht</h2>" + Rollen();
  s += "<h2>Ansprechpartner</h2>" + KontaktTeil(r);
  s += Werte(r);
  return s;
}

const std::vector<Dokument>& Dokumente() {
  static const std::vector<Dokument> kAlle = {
      {"anlage", "Anlage zur Betriebsvereinbarung: Erfassung der KI-Nutzung"},
      {"information", "Information für Beschäftigte nach Art. 13 DSGVO"},
      {"dsfa", "Systematische Beschreibung der Verarbeitung (Art. 35 Abs. 7 lit. a DSGVO)"},
      {"verzeichnis", "Eintrag im Verzeichnis von Verarbeitungstätigkeiten (Art. 30 DSGVO)"},
  };
  return kAlle;
}

std::optional<std::string> DokumentInhalt(std::string_view art, const Rahmen& r) {
  std::string s;
  if (art == "anlage") {
    s += "<h2>1. Gegenstand und Zweck</h2>" + kZweck;
    s += "<h2>2. Erfasste Daten</h2>" + Erhoben() + "<h2>3. Nicht erfasste Daten</h2>" + NieErhoben();
    s += "<h2>4. Schutz Einzelner und Freigabe</h2>" + Schutz(r) + Grenze();
    s += "<h2>5. Aufbewahrung und Löschung</h2>" + Aufbewahrung(r);
    s += "<h2>6. Rollen und Protokoll</h2>" + Rollen();
    s += "<h2>7. Ansprechpartner</h2>" + KontaktTeil(r);
    s += "<h2>8. Eingestellte Werte</h2>" + Werte(r) +
         "<p>Ändert sich ein Wert, ändert sich diese Anlage mit; die Änderung steht im Protokoll.</p>";
  } else if (art == "information") {
    s += "<h2>Verantwortlicher und Kontakt</h2>" + KontaktTeil(r);
    s += "<h2>Zweck und Rechtsgrundlage</h2>" + kZweck +
         "<p>Rechtsgrundlage ist die Betriebsvereinbarung zur Erfassung der KI-Nutzung (Art. 88 DSGVO, § 26 Abs. 4 "
         "BDSG) in Verbindung mit Art. 6 Abs. 1 lit. f DSGVO.</p>";
    s += "<h2>Welche Daten</h2>" + Erhoben() + "<h2>Welche Daten nicht</h2>" + NieErhoben();
    s += "<h2>Schutz Einzelner</h2>" + Schutz(r);
    s += "<h2>Empfänger</h2>" + Rollen();
    s += "<h2>Speicherdauer</h2>" + Aufbewahrung(r);
    s += "<h2>Ihre Rechte</h2><p>Sie haben das Recht auf Auskunft, Berichtigung, Löschung, Einschränkung und "
         "Widerspruch (Art. 15–21 DSGVO) sowie auf Beschwerde bei einer Aufsichtsbehörde (Art. 77 DSGVO). Da die "
         "Stelle keine Namen und keine Gerätenamen kennt, kann sie Daten nur einem Gerät zuordnen, dessen zufällige "
         "Kennung Sie nennen (sie steht in der Ausgabe von „trovik.exe status“).</p>";
  } else if (art == "dsfa") {
    s += "<h2>Art, Umfang, Umstände</h2>" + Erhoben() + NieErhoben();
    s += "<h2>Zweck</h2>" + kZweck;
    s += "<h2>Ablauf</h2><p>Der Agent zählt auf jedem Gerät je Dienst und Kalenderwoche und meldet die Zählungen "
         "über HTTPS an die Agentenstelle der Organisation. Die Stelle fasst sie je Gruppe und Woche zusammen, gibt "
         "eine abgeschlossene Woche einmal frei und löscht danach die Zählungen je Gerät.</p>";
    s += "<h2>Maßnahmen zum Schutz Einzelner</h2>" + Schutz(r) + Grenze();
    s += "<h2>Speicherung und Zugriff</h2>" + Aufbewahrung(r) + Rollen();
    s += "<h2>Verantwortlicher</h2>" + KontaktTeil(r);
    s += "<h2>Eingestellte Werte</h2>" + Werte(r);
  } else if (art == "verzeichnis") {
    s += "<table class=\"werte\"><tbody>"
         "<tr><th scope=\"row\">Bezeichnung</th><td>Erfassung der Nutzung von KI-Diensten auf Geräten der Organisation</td></tr>"
         "<tr><th scope=\"row\">Verantwortlicher, Kontakt</th><td>" + (r.Kontakt.empty() ? std::string("(nicht eingetragen)") : Html(r.Kontakt)) + "</td></tr>"
         "<tr><th scope=\"row\">Zweck</th><td>Überblick über die Nutzung von KI-Diensten je Gruppe und Woche; keine Kontrolle Einzelner</td></tr>"
         "<tr><th scope=\"row\">Betroffene</th><td>Beschäftigte, die die Geräte nutzen</td></tr>"
         "<tr><th scope=\"row\">Datenkategorien</th><td>Zählungen von DNS-Anfragen je KI-Dienst und Woche, installierte KI-Programme, technische Gerätedaten (zufällige Kennung, Plattform, Version, Gruppe)</td></tr>"
         "<tr><th scope=\"row\">Empfänger</th><td>Verwalter und Leser der Agentenstelle (intern); keine Übermittlung an Dritte</td></tr>"
         "<tr><th scope=\"row\">Drittland</th><td>keine</td></tr>"
         "<tr><th scope=\"row\">Löschfristen</th><td>Zählungen je Gerät bis zur Freigabe ihrer Woche (" + N(r.VerzoegerungTage) +
         " Tage nach Wochenende); Wochenzahlen " + N(r.AufbewahrungWochen) + " Wochen; Geräte nach " + N(r.VeraltetTage) +
         " Tagen veraltet</td></tr>"
         "<tr><th scope=\"row\">Technische und organisatorische Maßnahmen</th><td>HTTPS, Mindestzahl " + N(r.Schwelle) +
         " Geräte je Zahl, p-%-Regel (p = " + N(r.P) + "), Freigabe einmal je Woche, Zahl „installiert“ mit einer "
         "kleinen festen Abweichung (höchstens 2 Geräte nach oben oder unten, Zellschlüsselverfahren), Rollen, "
         "unveränderliches Protokoll</td></tr>"
         "</tbody></table>";
  } else {
    return std::nullopt;
  }
  return s;
}

std::string DokumentDatei(const Dokument& d, const Rahmen& r, std::string_view stand) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Html(d.Titel) +
                  "</title>\n<style>body{font-family:sans-serif;max-width:48rem;margin:2rem auto;line-height:1.5}"
                  "table{border-collapse:collapse}th,td{border:1px solid #999;padding:.2rem .5rem;text-align:left}</style>\n"
                  "</head>\n<body>\n<h1>" + Html(d.Titel) + "</h1>\n<p>Stand: " + Html(stand) +
                  " (aus der laufenden Einstellung der Agentenstelle erzeugt)</p>\n";
  s += DokumentInhalt(d.Art, r).value_or("");
  return s + "\n</body>\n</html>\n";
}

}  // namespace trovik::seiten

// ------------------------------------------------------------- the pages

namespace trovik::seiten {

Rahmen RahmenAus(const stelle::Einstellungen& s, const Einstellungen& e) {
  Rahmen r;
  r.Schwelle = s.Schwelle;
  r.P = s.DominanzP;
  r.VerzoegerungTage = s.Verzoegerung / 86400;
  r.VeraltetTage = s.Fristen.VeraltetNach / 86400;
  r.AufbewahrungWochen = s.Fristen.AufbewahrungWochen;
  r.Kontakt = e.Kontakt;
  return r;
}

std::string TransparenzDokument(const stelle::Stelle& stelle, const Einstellungen& e) {
  return Seite("Was die KI-Erfassung erfasst", Navigation{}, TransparenzSeite(RahmenAus(stelle.Vorgaben(), e)));
}

netz::Antwort Transparenz(Zustand& z, const netz::Anfrage&) {
  return HtmlAntwort(200, TransparenzDokument(z.stelle, z.einstellungen));
}

netz::Antwort DokumenteSeite(Zustand&, const netz::Anfrage&, Kontext& k) {
  std::string s = "<p>Aus der laufenden Einstellung erzeugt: jedes Dokument nennt die Werte, mit denen die Stelle "
                  "gerade arbeitet. Zum Drucken die Seite öffnen; zum Ablegen herunterladen.</p><ul>";
  for (const auto& d : Dokumente()) {
    s += "<li><a href=\"/dokument?art=" + d.Art + "\">" + Html(d.Titel) + "</a> · <a href=\"/dokument?art=" + d.Art +
         "&amp;datei=1\" download>herunterladen</a></li>";
  }
  s += "</ul><p><a href=\"/transparenz\">Seite für Beschäftigte (ohne Anmeldung)</a></p>";
  return HtmlAntwort(200, Seite("Dokumente", k.Nav("/dokumente"), s));
}

netz::Antwort DokumentSeite(Zustand& z, const netz::Anfrage&, Kontext& k) {
  const std::string art = k.abfrage.Wert("art");
  const Dokument* d = nullptr;
  for (const auto& x : Dokumente()) {
    if (x.Art == art) d = &x;
  }
  if (d == nullptr) return FehlerSeite(k, 404, "Nicht gefunden", "Dieses Dokument gibt es nicht.");
  const Rahmen r = RahmenAus(z.stelle.Vorgaben(), z.einstellungen);
  if (k.abfrage.Hat("datei")) {
    netz::Antwort a = HtmlAntwort(200, DokumentDatei(*d, r, Zeitpunkt(z.stelle.Jetzt())));
    a.Kopf.emplace_back("Content-Disposition", "attachment; filename=\"" + d->Art + ".html\"");
    return a;
  }
  return HtmlAntwort(200, Seite(d->Titel, k.Nav("/dokumente"),
                                "<p class=\"leise\">Stand: " + Zeitpunkt(z.stelle.Jetzt()) + "</p>" + *DokumentInhalt(art, r)));
}

}  // namespace trovik::seiten
