// The administrators' pages: devices, keys, lists, jobs, users and the
// audit log. Every change goes through Stelle, which writes the audit log
// first. A change answers with a redirect, so reloading a page never
// sends a form twice.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "gemeinsam/liste/liste.h"
#include "stelle/seiten/seiten_intern.h"

namespace trovik::seiten {

using netz::Anfrage;
using netz::Antwort;
using stelle::Zeit;

namespace {

std::string Option(std::string_view wert, std::string_view text, bool gewaehlt) {
  return "<option value=\"" + Html(wert) + "\"" + (gewaehlt ? " selected" : "") + ">" + Html(text) + "</option>";
}

std::string Wann(const std::optional<Zeit>& t, std::string_view sonst = "–") {
  return t ? Zeitpunkt(*t) : std::string(sonst);
}

std::string Dateiteil(std::string_view s) {
  std::string aus;
  for (const char c : s) {
    aus += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ? c : '_';
  }
  return aus;
}

std::string Knopf(std::string_view aktion, std::string_view csrf,
                  std::vector<std::pair<std::string, std::string>> felder, std::string_view text,
                  bool gefahr = false) {
  std::string s = "<form class=\"zeile\" method=\"post\" action=\"" + Html(aktion) + "\">" + TokenFeld(csrf);
  for (const auto& [n, w] : felder) {
    s += "<input type=\"hidden\" name=\"" + Html(n) + "\" value=\"" + Html(w) + "\">";
  }
  s += std::string("<button type=\"submit\"") + (gefahr ? " class=\"gefahr\"" : "") + ">" + Html(text) +
       "</button></form>";
  return s;
}

std::string Erfassung(const stelle::Geraet& g) {
  if (!g.DNSErfassung) return "noch keine Meldung";
  return *g.DNSErfassung ? "läuft" : "läuft nicht";
}

// Whether the capture proved that it sees the machine's queries, by day.
std::string Bestaetigung(const stelle::Geraet& g) {
  const std::string tag = g.ErfassungBestaetigt ? Tag(*g.ErfassungBestaetigt) : std::string();
  if (g.ErfassungPruefung == "bestaetigt") return tag.empty() ? "ja" : "ja, " + tag;
  if (g.ErfassungPruefung == "nicht_pruefbar") return "nicht prüfbar";
  if (g.ErfassungPruefung == "unbestaetigt") return tag.empty() ? "nein" : "nein, zuletzt " + tag;
  return "–";
}

std::string Verluste(const stelle::Geraet& g) {
  if (g.EreignisseVerloren == 0 && g.PufferVerloren == 0) return g.LetzteMeldung ? "0" : "–";
  std::string s = Zahl(g.EreignisseVerloren);
  if (g.PufferVerloren > 0) s += " (" + Zahl(g.PufferVerloren) + " Puffer)";
  return s;
}

std::string BrowserText(const stelle::Geraet& g) {
  if (g.Browser.empty()) return "–";
  std::string s;
  for (const auto& [b, art] : g.Browser) {
    if (!s.empty()) s += ", ";
    s += (b == "edge" ? "Edge" : b == "chrome" ? "Chrome" : b) + ": " +
         (art == "windows" ? "über Windows" : art == "eigen" ? "eigene Auflösung" : art);
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------- devices

Antwort Geraete(Zustand& z, const Anfrage&, Kontext& k) {
  using A = stelle::GeraeteAuswahl;
  const Zeit jetzt = z.stelle.Jetzt();
  const Zeit veraltetNach = z.stelle.Vorgaben().Fristen.VeraltetNach;

  const std::string gruppe = k.abfrage.Wert("gruppe");
  const std::string plattform = k.abfrage.Wert("plattform");
  const std::string zustand = k.abfrage.Wert("zustand");
  const std::string suche = k.abfrage.Wert("suche");
  std::string sortierung = k.abfrage.Wert("sortierung");
  static const std::vector<std::tuple<std::string, std::string, A::Spalte>> kSpalten = {
      {"kennung", "Kennung", A::Spalte::Kennung},       {"gruppe", "Gruppe", A::Spalte::Gruppe},
      {"plattform", "Plattform", A::Spalte::Plattform}, {"version", "Version", A::Spalte::Version},
      {"erstmals", "Zuerst gesehen", A::Spalte::Erstmals}, {"zuletzt", "Zuletzt gesehen", A::Spalte::Zuletzt}};
  static const std::map<std::string, A::Zustand> kZustaende = {{"aktiv", A::Zustand::Aktiv},
                                                               {"gesperrt", A::Zustand::Gesperrt},
                                                               {"veraltet", A::Zustand::Veraltet},
                                                               {"ohne-erfassung", A::Zustand::OhneErfassung}};
  A auswahl{.Gruppe = gruppe, .Plattform = plattform, .Suche = suche, .Absteigend = k.abfrage.Wert("richtung") != "auf"};
  if (auto it = kZustaende.find(zustand); it != kZustaende.end()) auswahl.Art = it->second;
  auto spalte = std::find_if(kSpalten.begin(), kSpalten.end(), [&](const auto& t) { return std::get<0>(t) == sortierung; });
  if (spalte == kSpalten.end()) {
    sortierung = "zuletzt";
  } else {
    auswahl.Sortierung = std::get<2>(*spalte);
  }
  const bool ab = auswahl.Absteigend;
  constexpr std::int64_t kJeSeite = 200;
  auswahl.JeSeite = kJeSeite;
  try {
    // Anything unreadable is the first page; anything too large the last.
    const std::string w = k.abfrage.Wert("seite");
    if (!w.empty() && w.find_first_not_of("0123456789") == std::string::npos) {
      auswahl.Seite = static_cast<std::int64_t>(std::min<unsigned long long>(std::stoull(w), 1'000'000'000ULL));
    }
  } catch (const std::exception&) {
    auswahl.Seite = 1'000'000'000;
  }
  auto gefunden = z.stelle.SucheGeraete(auswahl);
  if (!gefunden) return FehlerSeite(k, gefunden.error());
  const stelle::GeraeteSeite& ergebnis = *gefunden;
  const std::size_t seite = static_cast<std::size_t>(ergebnis.Seite);
  const std::size_t seiten = static_cast<std::size_t>((ergebnis.Treffer + kJeSeite - 1) / kJeSeite);

  auto abfrage = [&](std::string_view sort, bool abw, std::size_t s) {
    std::string q = "sortierung=" + UrlTeil(sort) + "&richtung=" + (abw ? "ab" : "auf");
    if (!gruppe.empty()) q += "&gruppe=" + UrlTeil(gruppe);
    if (!plattform.empty()) q += "&plattform=" + UrlTeil(plattform);
    if (!zustand.empty()) q += "&zustand=" + UrlTeil(zustand);
    if (!suche.empty()) q += "&suche=" + UrlTeil(suche);
    if (s > 0) q += "&seite=" + std::to_string(s);
    return q;
  };

  std::string s;
  if (k.abfrage.Hat("gesperrt")) s += Meldung("Gerät „" + k.abfrage.Wert("gesperrt") + "“ ist gesperrt; sein Agent wird abgewiesen.");
  s += "<p>Was die Flotte über ihre Geräte sehen lässt. Zahlen zur KI-Nutzung gibt es nur je Dienst, Woche und "
       "Gruppe in der Übersicht, nie je Gerät.</p>";
  s += "<form class=\"feld\" method=\"get\" action=\"/geraete\">";
  s += "<label for=\"f-gruppe\">Gruppe</label><select id=\"f-gruppe\" name=\"gruppe\">" + Option("", "alle", gruppe.empty());
  for (const auto& g : ergebnis.Gruppen) s += Option(g, g.empty() ? "(ohne Gruppe)" : g, g == gruppe);
  s += "</select><label for=\"f-plattform\">Plattform</label><select id=\"f-plattform\" name=\"plattform\">" +
       Option("", "alle", plattform.empty());
  for (const auto& p : ergebnis.Plattformen) s += Option(p, p, p == plattform);
  s += "</select><label for=\"f-zustand\">Zustand</label><select id=\"f-zustand\" name=\"zustand\">";
  for (const auto& [w, t] : std::vector<std::pair<std::string, std::string>>{
           {"", "alle"}, {"aktiv", "aktiv"}, {"gesperrt", "gesperrt"}, {"veraltet", "veraltet"},
           {"ohne-erfassung", "DNS-Erfassung läuft nicht"}}) {
    s += Option(w, t, w == zustand);
  }
  s += "</select><label for=\"f-suche\">Kennung beginnt mit</label><input id=\"f-suche\" name=\"suche\" type=\"search\" value=\"" +
       Html(suche) + "\"><input type=\"hidden\" name=\"sortierung\" value=\"" + Html(sortierung) +
       "\"><input type=\"hidden\" name=\"richtung\" value=\"" + (ab ? "ab" : "auf") +
       "\"><button type=\"submit\">Filtern</button></form>";

  s += "<p>" + std::to_string(ergebnis.Treffer) + " von " + std::to_string(ergebnis.Gesamt) + " Geräten.</p>";
  s += "<table class=\"geraete\"><caption class=\"leise\">Spaltenköpfe sortieren</caption><thead><tr>";
  for (const auto& [schl, titel, art] : kSpalten) {
    const bool diese = schl == sortierung;
    s += "<th scope=\"col\"";
    if (diese) s += std::string(" aria-sort=\"") + (ab ? "descending" : "ascending") + "\"";
    s += "><a href=\"/geraete?" + Html(abfrage(schl, diese ? !ab : false, 0)) + "\">" + Html(titel) +
         (diese ? (ab ? " ▼" : " ▲") : "") + "</a></th>";
  }
  s += "<th scope=\"col\">Letzte Meldung</th><th scope=\"col\">DNS-Erfassung</th><th scope=\"col\">Erfassung bestätigt</th>"
       "<th scope=\"col\">Verlorene Ereignisse</th><th scope=\"col\">Browser</th>"
       "<th scope=\"col\">Zustand</th><th scope=\"col\">Aktion</th></tr></thead><tbody>";
  for (const stelle::Geraet& g : ergebnis.Zeilen) {
    const bool veraltet = !g.Gesperrt && jetzt - g.Zuletzt >= veraltetNach;
    s += "<tr><th scope=\"row\"><code>" + Html(g.Kennung) + "</code></th><td>" + Html(g.Gruppe) + "</td><td>" +
         Html(g.Plattform) + "</td><td>" + Html(g.Version) + "</td><td>" + Tag(g.Erstmals) + "</td><td>" +
         Tag(g.Zuletzt) + "</td><td>" + (g.LetzteMeldung ? Tag(*g.LetzteMeldung) : std::string("–")) + "</td><td>" + Html(Erfassung(g)) +
         "</td><td>" + Html(Bestaetigung(g)) + "</td><td class=\"zahl\">" + Html(Verluste(g)) + "</td><td>" +
         Html(BrowserText(g)) + "</td><td>" +
         (g.Gesperrt ? "gesperrt seit " + Zeitpunkt(*g.Gesperrt) : veraltet ? std::string("veraltet") : std::string("aktiv")) +
         "</td><td>";
    if (!g.Gesperrt && k.Verwalter()) s += "<a href=\"/geraete/sperren?geraet=" + Html(UrlTeil(g.Kennung)) + "\">Sperren…</a>";
    s += "</td></tr>";
  }
  s += "</tbody></table>";
  if (seiten > 1) {
    s += "<nav aria-label=\"Seiten\"><p>Seite " + std::to_string(seite + 1) + " von " + std::to_string(seiten);
    if (seite > 0) s += " · <a href=\"/geraete?" + Html(abfrage(sortierung, ab, seite - 1)) + "\">vorige</a>";
    if (seite + 1 < seiten) s += " · <a href=\"/geraete?" + Html(abfrage(sortierung, ab, seite + 1)) + "\">nächste</a>";
    s += "</p></nav>";
  }
  return HtmlAntwort(200, Seite("Geräte", k.Nav("/geraete"), s));
}

Antwort GeraetSperrenFrage(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string kennung = k.abfrage.Wert("geraet");
  auto g = z.stelle.GeraetNach(kennung);
  if (!g) return FehlerSeite(k, g.error());
  if (!*g) return FehlerSeite(k, 404, "Nicht gefunden", "Kein Gerät mit dieser Kennung.");
  std::string s = "<p>Soll das Gerät <code>" + Html(kennung) + "</code> (Gruppe „" + Html((*g)->Gruppe) + "“, " +
                  Html((*g)->Plattform) + " " + Html((*g)->Version) + ", zuletzt gesehen " + Tag((*g)->Zuletzt) +
                  ") gesperrt werden?</p><p>Sein Agent wird danach bei jeder Anfrage abgewiesen und kann sich nur mit "
                  "einem gültigen Schlüssel neu anmelden. Die Sperre lässt sich nicht zurücknehmen.</p>";
  s += Knopf("/geraete/sperren", k.csrf, {{"geraet", kennung}}, "Gerät endgültig sperren", true);
  s += " <a href=\"/geraete\">Abbrechen</a>";
  return HtmlAntwort(200, Seite("Gerät sperren", k.Nav("/geraete"), s));
}

Antwort GeraetSperren(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string kennung = k.form.Wert("geraet");
  if (auto ok = z.stelle.GeraetSperren(kennung, k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  return Weiter("/geraete?gesperrt=" + UrlTeil(kennung));
}

// ------------------------------------------------------------------- keys

Antwort Schluessel(Zustand& z, const Anfrage&, Kontext& k) {
  auto alle = z.stelle.AlleSchluessel();
  if (!alle) return FehlerSeite(k, alle.error());
  const Zeit jetzt = z.stelle.Jetzt();
  std::string s;
  if (k.abfrage.Hat("gesperrt")) s += Meldung("Schlüssel „" + k.abfrage.Wert("gesperrt") + "“ ist gesperrt.");
  s += "<h2>Neuer Schlüssel</h2><p>Jedes Gerät, das sich mit dem Schlüssel anmeldet, gehört zu dessen Gruppe.</p>";
  s += "<form class=\"feld\" method=\"post\" action=\"/schluessel/neu\">" + TokenFeld(k.csrf) +
       "<label for=\"gruppe\">Gruppe</label><input id=\"gruppe\" name=\"gruppe\" type=\"text\" required "
       "maxlength=\"64\">"
       "<label for=\"tage\">Gültig für Tage (leer: unbegrenzt)</label><input id=\"tage\" name=\"tage\" "
       "type=\"number\" min=\"1\" max=\"3650\">"
       "<button type=\"submit\">Schlüssel erzeugen</button></form>";
  s += "<h2>Schlüssel</h2>";
  if (alle->empty()) {
    s += "<p>Noch keine Schlüssel.</p>";
  } else {
    s += "<table><thead><tr><th scope=\"col\">Kennung</th><th scope=\"col\">Gruppe</th><th scope=\"col\">Erzeugt</th>"
         "<th scope=\"col\">Gültig bis</th><th scope=\"col\">Gesperrt ab</th><th scope=\"col\">Zuletzt benutzt</th>"
         "<th scope=\"col\" class=\"zahl\">Geräte</th><th scope=\"col\">Nachfolger</th><th scope=\"col\">Aktion</th>"
         "</tr></thead><tbody>";
    for (const auto& x : *alle) {
      const bool gesperrt = x.GesperrtAb && *x.GesperrtAb <= jetzt;
      s += "<tr><th scope=\"row\"><code>" + Html(x.Kennung) + "</code></th><td>" + Html(x.Gruppe) + "</td><td>" +
           Zeitpunkt(x.Erstellt) + "</td><td>" + Wann(x.GueltigBis, "unbegrenzt") + "</td><td>" + Wann(x.GesperrtAb) +
           "</td><td>" + Wann(x.ZuletztBenutzt, "nie") + "</td><td class=\"zahl\">" + Zahl(x.Geraete) + "</td><td>" +
           Html(x.Nachfolger) + "</td><td>";
      if (!gesperrt) {
        s += Knopf("/schluessel/sperren", k.csrf, {{"kennung", x.Kennung}}, "Sperren", true);
        if (!x.GesperrtAb) {
          const std::string id = "gnade-" + x.Kennung;
          s += " <form class=\"zeile\" method=\"post\" action=\"/schluessel/rotieren\">" + TokenFeld(k.csrf) +
               "<input type=\"hidden\" name=\"kennung\" value=\"" + Html(x.Kennung) + "\"><label for=\"" + Html(id) +
               "\">alter gilt noch</label> <select id=\"" + Html(id) + "\" name=\"gnade\">" +
               Option("0", "nicht mehr", false) + Option("86400", "1 Tag", false) + Option("604800", "7 Tage", true) +
               Option("2592000", "30 Tage", false) + "</select> <button type=\"submit\">Rotieren</button></form>";
        }
      }
      s += "</td></tr>";
    }
    s += "</tbody></table>";
  }
  return HtmlAntwort(200, Seite("Schlüssel", k.Nav("/schluessel"), s));
}

namespace {

Antwort NeuerSchluesselSeite(Zustand& z, Kontext& k, const stelle::NeuerSchluessel& n, std::string_view titel) {
  const std::string url = z.einstellungen.AgentenUrl.empty() ? "https://agentenstelle.example" : z.einstellungen.AgentenUrl;
  std::string s = "<p>Schlüssel <code>" + Html(n.Daten.Kennung) + "</code> für die Gruppe „" + Html(n.Daten.Gruppe) +
                  "“. <strong>Er wird nur jetzt gezeigt</strong>; die Agentenstelle bewahrt nur seinen Hash auf.</p>";
  s += "<p class=\"geheim\" id=\"schluessel-text\">" + Html(n.Klartext) + "</p>";
  s += "<h2>Verteilen</h2><p>Den Schlüssel in eine Datei legen, die nur die Computerkonten lesen dürfen (etwa auf "
       "einer Freigabe), und das Paket so installieren:</p>";
  s += "<pre>msiexec /i trovik.msi /qn TROVIK_URL=" + Html(url) +
       " TROVIK_SCHLUESSELDATEI=\\\\server\\freigabe\\trovik-schluessel.txt</pre>";
  s += "<p>Die Schlüsseldatei ist dem Eigenschaftswert <code>TROVIK_SCHLUESSEL=…</code> vorzuziehen: der steht "
       "während der Installation in der Prozessliste.</p><p><a href=\"/schluessel\">Zurück zu den Schlüsseln</a></p>";
  return HtmlAntwort(200, Seite(titel, k.Nav("/schluessel"), s));
}

}  // namespace

Antwort SchluesselNeu(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string gruppe = k.form.Wert("gruppe");
  const std::string tage = k.form.Wert("tage");
  std::optional<Zeit> bis;
  if (!tage.empty()) {
    long t = 0;
    try {
      std::size_t n = 0;
      t = std::stol(tage, &n);
      if (n != tage.size()) t = 0;
    } catch (const std::exception&) {
    }
    if (t < 1 || t > 3650) return FehlerSeite(k, 400, "Ungültige Eingabe", "Gültigkeit: 1 bis 3650 Tage.");
    bis = z.stelle.Jetzt() + t * 86400;
  }
  auto n = z.stelle.SchluesselNeu(gruppe, bis, k.benutzer.Name);
  if (!n) return FehlerSeite(k, n.error());
  return NeuerSchluesselSeite(z, k, *n, "Neuer Schlüssel");
}

Antwort SchluesselSperren(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string kennung = k.form.Wert("kennung");
  if (auto ok = z.stelle.SchluesselSperren(kennung, k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  return Weiter("/schluessel?gesperrt=" + UrlTeil(kennung));
}

Antwort SchluesselRotieren(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string gnade = k.form.Wert("gnade");
  Zeit frist = -1;
  for (const Zeit erlaubt : {Zeit{0}, Zeit{86400}, Zeit{604800}, Zeit{2592000}}) {
    if (gnade == std::to_string(erlaubt)) frist = erlaubt;
  }
  if (frist < 0) return FehlerSeite(k, 400, "Ungültige Eingabe", "Unbekannte Frist für den alten Schlüssel.");
  auto n = z.stelle.SchluesselRotieren(k.form.Wert("kennung"), frist, k.benutzer.Name);
  if (!n) return FehlerSeite(k, n.error());
  return NeuerSchluesselSeite(z, k, *n, "Schlüssel rotiert");
}

// ------------------------------------------------------------------ lists

Antwort Listen(Zustand& z, const Anfrage&, Kontext& k) {
  auto alle = z.stelle.AlleListen();
  if (!alle) return FehlerSeite(k, alle.error());
  auto namen = z.stelle.Namen(stelle::Benannt::Liste);
  if (!namen) return FehlerSeite(k, namen.error());
  auto auftragsnamen = z.stelle.Namen(stelle::Benannt::Auftrag);
  if (!auftragsnamen) return FehlerSeite(k, auftragsnamen.error());
  auto zulassung = z.stelle.Zulassungen();
  if (!zulassung) return FehlerSeite(k, zulassung.error());
  auto auftraege = z.stelle.AlleAuftraege();
  if (!auftraege) return FehlerSeite(k, auftraege.error());
  std::string s;
  if (k.abfrage.Hat("geladen")) s += Meldung("Liste „" + k.abfrage.Wert("geladen") + "“ ist geladen.");
  if (k.abfrage.Hat("status")) s += Meldung("Der Status von „" + k.abfrage.Wert("status") + "“ ist gesetzt.");
  if (k.abfrage.Hat("benannt")) s += Meldung("Der Name ist gesetzt.");
  s += "<h2>Liste laden</h2><form class=\"feld\" method=\"post\" action=\"/listen/laden\" "
       "enctype=\"multipart/form-data\">" +
       TokenFeld(k.csrf) +
       "<label for=\"datei\">KI-Liste (JSON-Datei)</label><input id=\"datei\" name=\"datei\" type=\"file\" "
       "accept=\".json,application/json\" required><button type=\"submit\">Laden</button></form>";
  s += "<h2>Listen</h2>";
  if (alle->empty()) {
    s += "<p>Noch keine Listen.</p>";
  } else {
    s += "<div class=\"rollen\"><table><thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Fingerabdruck</th>"
         "<th scope=\"col\">Version</th><th scope=\"col\" class=\"zahl\">Dienste</th><th scope=\"col\">Geladen</th>"
         "<th scope=\"col\">Aktion</th></tr></thead><tbody>";
    int i = 0;
    for (const auto& l : *alle) {
      const std::string q = "liste=" + UrlTeil(l.Fingerabdruck);
      const std::string id = "lname-" + std::to_string(++i);
      auto n = namen->find(l.Fingerabdruck);
      s += "<tr><td><form class=\"zeile\" method=\"post\" action=\"/listen/name\">" + TokenFeld(k.csrf) +
           "<input type=\"hidden\" name=\"liste\" value=\"" + Html(l.Fingerabdruck) + "\"><label class=\"leise\" for=\"" + id +
           "\">Name</label> <input id=\"" + id + "\" name=\"name\" maxlength=\"80\" value=\"" +
           Html(n == namen->end() ? std::string() : n->second) +
           "\"> <button type=\"submit\">Speichern</button></form></td><th scope=\"row\"><code>" + Html(l.Fingerabdruck) +
           "</code></th><td>" + Html(l.Version) + "</td><td class=\"zahl\">" + Zahl(l.Dienste) + "</td><td>" +
           Zeitpunkt(l.Geladen) + "</td><td><a href=\"/listen/ansehen?" + Html(q) +
           "\">Ansehen</a> · <a href=\"/listen/herunterladen?" + Html(q) + "\" download>Herunterladen</a></td></tr>";
    }
    s += "</tbody></table></div>";
  }

  // Every service of every list, once, with its approval.
  std::map<std::string, std::string> dienste;
  for (const auto& l : *alle) {
    if (auto li = z.stelle.ListeNach(l.Fingerabdruck); li && *li) {
      if (auto inhalt = liste::Dekodiere((*li)->Json); inhalt && inhalt->Dienste) {
        for (const auto& d : *inhalt->Dienste) dienste.emplace(d.ID, d.Name);
      }
    }
  }
  s += "<h2>Status der Dienste</h2><p>Ob die Organisation einen Dienst erlaubt. Der Status bleibt in der "
       "Agentenstelle (die Agenten erhalten ihn nicht); die Übersicht zeigt genutzte Dienste, die nicht "
       "freigegeben sind, als Schatten-KI.</p>";
  if (dienste.empty()) {
    s += "<p>Noch keine Dienste.</p>";
  } else {
    s += "<div class=\"rollen\"><table class=\"status\"><thead><tr><th scope=\"col\">Dienst</th><th scope=\"col\">Kennung</th>"
         "<th scope=\"col\">Status</th></tr></thead><tbody>";
    int i = 0;
    for (const auto& [id, name] : dienste) {
      auto it = zulassung->find(id);
      const auto jetzt = it == zulassung->end() ? stelle::Zulassung::Ungeprueft : it->second;
      const std::string fid = "status-" + std::to_string(++i);
      s += "<tr><th scope=\"row\">" + Html(name) + "</th><td><code>" + Html(id) +
           "</code></td><td><form class=\"zeile\" method=\"post\" action=\"/listen/status\">" + TokenFeld(k.csrf) +
           "<input type=\"hidden\" name=\"dienst\" value=\"" + Html(id) + "\"><label class=\"leise\" for=\"" + fid +
           "\">Status von " + Html(name) + "</label> <select id=\"" + fid + "\" name=\"status\">";
      for (const auto zz : {stelle::Zulassung::Ungeprueft, stelle::Zulassung::Freigegeben, stelle::Zulassung::Geduldet,
                            stelle::Zulassung::NichtFreigegeben}) {
        s += Option(stelle::ZulassungSchluessel(zz), stelle::ZulassungText(zz), zz == jetzt);
      }
      s += "</select> <button type=\"submit\">Setzen</button></form></td></tr>";
    }
    s += "</tbody></table></div>";
  }

  s += "<h2>Namen der Aufträge</h2>";
  if (auftraege->empty()) {
    s += "<p>Noch keine Aufträge.</p>";
  } else {
    s += "<div class=\"rollen\"><table><thead><tr><th scope=\"col\">Kennung</th><th scope=\"col\">Begonnen</th>"
         "<th scope=\"col\">Name</th></tr></thead><tbody>";
    int i = 0;
    for (const auto& a : *auftraege) {
      const std::string id = "aname-" + std::to_string(++i);
      auto n = auftragsnamen->find(a.Kennung);
      s += "<tr><th scope=\"row\"><code>" + Html(a.Kennung) + "</code></th><td>" + Tag(a.Begonnen) +
           "</td><td><form class=\"zeile\" method=\"post\" action=\"/listen/auftragsname\">" + TokenFeld(k.csrf) +
           "<input type=\"hidden\" name=\"auftrag\" value=\"" + Html(a.Kennung) + "\"><label class=\"leise\" for=\"" + id +
           "\">Name</label> <input id=\"" + id + "\" name=\"name\" maxlength=\"80\" value=\"" +
           Html(n == auftragsnamen->end() ? std::string() : n->second) +
           "\"> <button type=\"submit\">Speichern</button></form></td></tr>";
    }
    s += "</tbody></table></div>";
  }
  return HtmlAntwort(200, Seite("Listen", k.Nav("/listen"), s));
}

Antwort DienstStatus(Zustand& z, const Anfrage&, Kontext& k) {
  const auto zz = stelle::ZulassungNach(k.form.Wert("status"));
  if (!zz) return FehlerSeite(k, 400, "Ungültige Eingabe", "Unbekannter Status.");
  const std::string dienst = k.form.Wert("dienst");
  if (auto ok = z.stelle.SetzeZulassung(dienst, *zz, k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  return Weiter("/listen?status=" + UrlTeil(dienst));
}

Antwort ListenName(Zustand& z, const Anfrage&, Kontext& k) {
  if (auto ok = z.stelle.Benenne(stelle::Benannt::Liste, k.form.Wert("liste"), k.form.Wert("name"), k.benutzer.Name); !ok) {
    return FehlerSeite(k, ok.error());
  }
  return Weiter("/listen?benannt=1");
}

Antwort AuftragsName(Zustand& z, const Anfrage&, Kontext& k) {
  if (auto ok = z.stelle.Benenne(stelle::Benannt::Auftrag, k.form.Wert("auftrag"), k.form.Wert("name"), k.benutzer.Name);
      !ok) {
    return FehlerSeite(k, ok.error());
  }
  return Weiter("/listen?benannt=1");
}

Antwort ListeLaden(Zustand& z, const Anfrage&, Kontext& k) {
  const Teil* datei = nullptr;
  for (const Teil& t : k.dateien) {
    if (t.Name == "datei") datei = &t;
  }
  if (datei == nullptr || (datei->Dateiname.empty() && datei->Inhalt.empty())) {
    return FehlerSeite(k, 400, "Ungültige Eingabe", "Keine Datei gewählt.");
  }
  auto l = z.stelle.ListeLaden(datei->Inhalt, k.benutzer.Name);
  if (!l) {
    if (StatusFuer(l.error()) != 400) return FehlerSeite(k, l.error());
    std::string s = "<p class=\"fehler\" role=\"alert\">Die Liste „" + Html(datei->Dateiname) +
                    "“ wurde nicht geladen:</p><pre>" + Html(l.error().Text()) +
                    "</pre><p><a href=\"/listen\">Zurück zu den Listen</a></p>";
    return HtmlAntwort(400, Seite("Liste nicht geladen", k.Nav("/listen"), s));
  }
  return Weiter("/listen?geladen=" + UrlTeil(l->Fingerabdruck));
}

Antwort ListeAnsehen(Zustand& z, const Anfrage&, Kontext& k) {
  auto l = z.stelle.ListeNach(k.abfrage.Wert("liste"));
  if (!l) return FehlerSeite(k, l.error());
  if (!*l) return FehlerSeite(k, 404, "Nicht gefunden", "Keine Liste mit diesem Fingerabdruck.");
  auto inhalt = liste::Dekodiere((*l)->Json);
  std::string s = "<p>Fingerabdruck <code>" + Html((*l)->Fingerabdruck) + "</code>, Version „" + Html((*l)->Version) +
                  "“, geladen " + Zeitpunkt((*l)->Geladen) + ". <a href=\"/listen/herunterladen?liste=" +
                  Html(UrlTeil((*l)->Fingerabdruck)) + "\" download>Herunterladen</a></p>";
  if (!inhalt || !inhalt->Dienste) {
    s += "<p class=\"fehler\">Die gespeicherte Liste lässt sich nicht lesen.</p>";
  } else {
    s += "<table><thead><tr><th scope=\"col\">ID</th><th scope=\"col\">Name</th><th scope=\"col\">Domains</th>"
         "<th scope=\"col\">Programme</th></tr></thead><tbody>";
    auto liste = [](const std::optional<std::vector<std::string>>& v) {
      std::string t;
      for (const auto& x : v.value_or(std::vector<std::string>{})) t += (t.empty() ? "" : ", ") + x;
      return Html(t);
    };
    for (const auto& d : *inhalt->Dienste) {
      s += "<tr><th scope=\"row\"><code>" + Html(d.ID) + "</code></th><td>" + Html(d.Name) + "</td><td>" +
           liste(d.Domains) + "</td><td>" + liste(d.Programme) + "</td></tr>";
    }
    s += "</tbody></table>";
  }
  return HtmlAntwort(200, Seite("Liste " + (*l)->Version, k.Nav("/listen"), s));
}

Antwort ListeHerunterladen(Zustand& z, const Anfrage&, Kontext& k) {
  auto l = z.stelle.ListeNach(k.abfrage.Wert("liste"));
  if (!l) return FehlerSeite(k, l.error());
  if (!*l) return FehlerSeite(k, 404, "Nicht gefunden", "Keine Liste mit diesem Fingerabdruck.");
  if (auto p = z.stelle.Protokolliere(k.benutzer.Name, "Liste " + (*l)->Fingerabdruck + " heruntergeladen");
      !p) {
    return FehlerSeite(k, p.error());
  }
  Antwort r;
  r.Kopf.emplace_back("Content-Type", "application/json");
  r.Kopf.emplace_back("Content-Disposition", "attachment; filename=\"ki-liste-" + Dateiteil((*l)->Version) + ".json\"");
  r.Koerper = (*l)->Json;
  return r;
}

// ------------------------------------------------------------------- jobs

Antwort Auftraege(Zustand& z, const Anfrage&, Kontext& k) {
  auto auftraege = z.stelle.AlleAuftraege();
  if (!auftraege) return FehlerSeite(k, auftraege.error());
  auto listen = z.stelle.AlleListen();
  if (!listen) return FehlerSeite(k, listen.error());
  auto schluessel = z.stelle.AlleSchluessel();
  if (!schluessel) return FehlerSeite(k, schluessel.error());
  std::set<std::string> gruppen;
  for (const auto& x : *schluessel) gruppen.insert(x.Gruppe);

  std::string s;
  if (k.abfrage.Hat("gestartet")) s += Meldung("Der Auftrag ist gestartet. Die Agenten holen ihn bei ihrer nächsten Abfrage.");
  if (k.abfrage.Hat("beendet")) {
    s += Meldung("Der Auftrag ist beendet. Die Agenten löschen ihre Zählungen bei ihrer nächsten Abfrage.");
  }
  if (k.abfrage.Hat("ersetzt")) s += Meldung("Der Auftrag hat eine neue Liste; die Agenten holen sie bei ihrer nächsten Abfrage.");
  const auto aktiv = std::find_if(auftraege->begin(), auftraege->end(), [](const auto& a) { return a.Aktiv(); });
  if (aktiv != auftraege->end()) {
    s += "<h2>Aktiver Auftrag</h2><p>Auftrag <code>" + Html(aktiv->Kennung) + "</code> mit Liste <code>" +
         Html(aktiv->Liste) + "</code>, seit " + Zeitpunkt(aktiv->Begonnen) + ", für ";
    if (aktiv->Gruppen.empty()) {
      s += "alle Geräte";
    } else {
      std::string g;
      for (const auto& x : aktiv->Gruppen) g += (g.empty() ? "" : ", ") + x;
      s += "die Gruppen " + Html(g);
    }
    s += ".</p><p><a href=\"/auftraege/beenden\">Auftrag beenden…</a></p>";
    if (!listen->empty()) {
      s += "<form class=\"feld\" method=\"post\" action=\"/auftraege/liste\">" + TokenFeld(k.csrf) +
           "<label for=\"neue-liste\">Andere Liste</label><select id=\"neue-liste\" name=\"liste\">";
      for (const auto& l : *listen) s += Option(l.Fingerabdruck, l.Version + " (" + l.Fingerabdruck + ")", l.Fingerabdruck == aktiv->Liste);
      s += "</select><button type=\"submit\">Liste ersetzen</button></form>";
    }
  } else {
    s += "<h2>Auftrag starten</h2>";
    if (listen->empty()) {
      s += "<p>Zuerst unter <a href=\"/listen\">Listen</a> eine KI-Liste laden.</p>";
    } else {
      s += "<form method=\"post\" action=\"/auftraege/starten\">" + TokenFeld(k.csrf) +
           "<p><label for=\"liste\">Liste</label> <select id=\"liste\" name=\"liste\">";
      for (const auto& l : *listen) s += Option(l.Fingerabdruck, l.Version + " (" + l.Fingerabdruck + ")", false);
      s += "</select></p><fieldset><legend>Gruppen (keine gewählt: alle Geräte)</legend>";
      int i = 0;
      for (const auto& g : gruppen) {
        const std::string id = "gruppe-" + std::to_string(++i);
        s += "<p><input type=\"checkbox\" id=\"" + id + "\" name=\"gruppe\" value=\"" + Html(g) + "\"> <label for=\"" +
             id + "\">" + Html(g) + "</label></p>";
      }
      if (gruppen.empty()) s += "<p>Noch keine Gruppen (sie entstehen mit den Schlüsseln).</p>";
      s += "</fieldset><p><button type=\"submit\">Auftrag starten</button></p></form>";
    }
  }
  s += "<h2>Alle Aufträge</h2>";
  if (auftraege->empty()) {
    s += "<p>Noch keine.</p>";
  } else {
    s += "<table><thead><tr><th scope=\"col\">Kennung</th><th scope=\"col\">Liste</th><th scope=\"col\">Gruppen</th>"
         "<th scope=\"col\">Begonnen</th><th scope=\"col\">Beendet</th><th scope=\"col\">Zahlen</th></tr></thead><tbody>";
    for (const auto& a : *auftraege) {
      std::string g;
      for (const auto& x : a.Gruppen) g += (g.empty() ? "" : ", ") + x;
      s += "<tr><th scope=\"row\"><code>" + Html(a.Kennung) + "</code></th><td><code>" + Html(a.Liste) + "</code></td><td>" +
           (a.Gruppen.empty() ? std::string("alle Geräte") : Html(g)) + "</td><td>" + Zeitpunkt(a.Begonnen) +
           "</td><td>" + Wann(a.Beendet, "aktiv") + "</td><td><a href=\"/?auftrag=" + Html(UrlTeil(a.Kennung)) +
           "\">Übersicht</a></td></tr>";
    }
    s += "</tbody></table>";
  }
  return HtmlAntwort(200, Seite("Aufträge", k.Nav("/auftraege"), s));
}

Antwort AuftragStarten(Zustand& z, const Anfrage&, Kontext& k) {
  auto a = z.stelle.AuftragStarten(k.form.Wert("liste"), k.form.Alle("gruppe"), k.benutzer.Name);
  if (!a) return FehlerSeite(k, a.error());
  return Weiter("/auftraege?gestartet=1");
}

Antwort AuftragBeendenFrage(Zustand& z, const Anfrage&, Kontext& k) {
  auto a = z.stelle.AktiverAuftrag();
  if (!a) return FehlerSeite(k, a.error());
  if (!*a) return FehlerSeite(k, 404, "Nicht gefunden", "Kein Auftrag ist aktiv.");
  std::string s = "<p>Soll der Auftrag <code>" + Html((*a)->Kennung) + "</code> beendet werden?</p>"
                  "<p>Die Agenten löschen dann bei ihrer nächsten Abfrage ihre Zählungen, und die Agentenstelle "
                  "löscht die Meldungen der einzelnen Geräte. Die Zahlen je Dienst, Woche und Gruppe bleiben in der "
                  "Übersicht, bis die Aufbewahrungsfrist sie löscht.</p>";
  s += Knopf("/auftraege/beenden", k.csrf, {}, "Auftrag beenden", true) + " <a href=\"/auftraege\">Abbrechen</a>";
  return HtmlAntwort(200, Seite("Auftrag beenden", k.Nav("/auftraege"), s));
}

Antwort AuftragBeenden(Zustand& z, const Anfrage&, Kontext& k) {
  auto a = z.stelle.AuftragBeenden(k.benutzer.Name);
  if (!a) return FehlerSeite(k, a.error());
  return Weiter("/auftraege?beendet=1");
}

Antwort ListeErsetzen(Zustand& z, const Anfrage&, Kontext& k) {
  if (auto ok = z.stelle.ListeErsetzen(k.form.Wert("liste"), k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  return Weiter("/auftraege?ersetzt=1");
}

// ------------------------------------------------------------------ users

Antwort BenutzerSeite(Zustand& z, const Anfrage&, Kontext& k) {
  auto alle = z.stelle.AlleBenutzer();
  if (!alle) return FehlerSeite(k, alle.error());
  std::string s;
  if (k.abfrage.Hat("angelegt")) s += Meldung("Benutzer „" + k.abfrage.Wert("angelegt") + "“ ist angelegt.");
  if (k.abfrage.Hat("gesperrt")) s += Meldung("Benutzer „" + k.abfrage.Wert("gesperrt") + "“ ist gesperrt und abgemeldet.");
  s += "<h2>Neuer Benutzer</h2><form class=\"feld\" method=\"post\" action=\"/benutzer/neu\">" + TokenFeld(k.csrf) +
       "<label for=\"b-name\">Benutzername</label><input id=\"b-name\" name=\"name\" type=\"text\" required "
       "maxlength=\"64\" autocomplete=\"off\">"
       "<label for=\"b-rolle\">Rolle</label><select id=\"b-rolle\" name=\"rolle\">" +
       Option("leser", "Leser (Zahlen und Exporte)", true) +
       Option("verwalter", "Verwalter (alles)", false) +
       "</select><label for=\"b-passwort\">Passwort (mindestens 10 Zeichen)</label><input id=\"b-passwort\" "
       "name=\"passwort\" type=\"password\" required minlength=\"10\" autocomplete=\"new-password\">"
       "<button type=\"submit\">Anlegen</button></form>";
  s += "<h2>Benutzer</h2><table><thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Rolle</th><th "
       "scope=\"col\">Angelegt</th><th scope=\"col\">Gesperrt</th><th scope=\"col\">Aktion</th></tr></thead><tbody>";
  for (const auto& b : *alle) {
    s += "<tr><th scope=\"row\">" + Html(b.Name) + "</th><td>" +
         (b.Recht == stelle::Rolle::Verwalter ? "Verwalter" : "Leser") + "</td><td>" + Zeitpunkt(b.Erstellt) +
         "</td><td>" + Wann(b.Gesperrt, "nein") + "</td><td>";
    if (!b.Gesperrt && b.Name != k.benutzer.Name) {
      s += Knopf("/benutzer/sperren", k.csrf, {{"name", b.Name}}, "Sperren", true);
    }
    s += "</td></tr>";
  }
  s += "</tbody></table>";
  return HtmlAntwort(200, Seite("Benutzer", k.Nav("/benutzer"), s));
}

Antwort BenutzerAnlegen(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string name = k.form.Wert("name");
  const std::string rolle = k.form.Wert("rolle");
  if (rolle != "leser" && rolle != "verwalter") return FehlerSeite(k, 400, "Ungültige Eingabe", "Unbekannte Rolle.");
  auto ok = z.stelle.BenutzerNeu(name, rolle == "verwalter" ? stelle::Rolle::Verwalter : stelle::Rolle::Leser,
                                 k.form.Wert("passwort"), k.benutzer.Name);
  if (!ok) return FehlerSeite(k, ok.error());
  return Weiter("/benutzer?angelegt=" + UrlTeil(name));
}

Antwort BenutzerSperren(Zustand& z, const Anfrage&, Kontext& k) {
  const std::string name = k.form.Wert("name");
  if (name == k.benutzer.Name) {
    return FehlerSeite(k, 409, "Nicht möglich", "Das eigene Konto lässt sich hier nicht sperren.");
  }
  if (auto ok = z.stelle.BenutzerSperren(name, k.benutzer.Name); !ok) return FehlerSeite(k, ok.error());
  return Weiter("/benutzer?gesperrt=" + UrlTeil(name));
}

// -------------------------------------------------------------- audit log

Antwort ProtokollSeite(Zustand& z, const Anfrage&, Kontext& k) {
  constexpr std::int64_t kJeSeite = 200;
  stelle::ProtokollAuswahl auswahl;
  auswahl.Hoechstens = kJeSeite;
  const std::string art = k.abfrage.Wert("art");
  std::string hinweis;
  if (auto a = stelle::ArtNach(art)) {
    auswahl.Art = *a;
  } else {
    hinweis = "Unbekannte Art; gezeigt werden alle Einträge.";
  }
  // Readers see every enrolment of a device (so that made-up devices do
  // not go unnoticed), not the administration.
  if (!k.Verwalter()) {
    auswahl.Art = stelle::Protokollart::Geraete;
    hinweis.clear();
  }
  // "vor": the page of entries older than that number (the link of the
  // page before); anything unreadable is the newest page.
  const std::string vor = k.abfrage.Wert("vor");
  if (!vor.empty() && vor.size() <= 18 && vor.find_first_not_of("0123456789") == std::string::npos) {
    auswahl.Vor = std::stoll(vor);
  }
  auto p = z.stelle.Protokoll(auswahl);
  if (!p) return FehlerSeite(k, p.error());

  auto verweis = [&](stelle::Protokollart a, std::int64_t vorNummer) {
    std::string q;
    if (a != stelle::Protokollart::Alle) q = "art=" + std::string(stelle::ArtName(a));
    if (vorNummer > 0) q += (q.empty() ? "" : "&") + std::string("vor=") + std::to_string(vorNummer);
    return "/protokoll" + (q.empty() ? std::string() : "?" + q);
  };
  std::string s;
  if (!hinweis.empty()) s += Meldung(hinweis);
  s += "<p>Wer wann was geändert, exportiert oder sich angemeldet hat, neueste zuerst, " + std::to_string(kJeSeite) +
       " Einträge je Seite. Das Protokoll lässt sich nicht ändern; auf der Kommandozeile liest es "
       "<code>trovik-stelle protokoll</code>.</p>";
  s += "<nav aria-label=\"Art\"><p>Zeigen: ";
  std::vector<std::pair<stelle::Protokollart, std::string>> arten = {
      {stelle::Protokollart::Alle, "alles"},
      {stelle::Protokollart::Verwaltung, "Änderungen und Exporte"},
      {stelle::Protokollart::Anmeldung, "Anmeldungen an den Seiten"},
      {stelle::Protokollart::Geraete, "Anmeldungen von Geräten"},
      {stelle::Protokollart::Stelle, "Aufbewahrung"}};
  if (!k.Verwalter()) arten = {{stelle::Protokollart::Geraete, "Anmeldungen von Geräten"}};
  for (std::size_t i = 0; i < arten.size(); ++i) {
    if (i > 0) s += " · ";
    if (arten[i].first == auswahl.Art) {
      s += "<strong aria-current=\"page\">" + Html(arten[i].second) + "</strong>";
    } else {
      s += "<a href=\"" + Html(verweis(arten[i].first, 0)) + "\">" + Html(arten[i].second) + "</a>";
    }
  }
  s += "</p></nav>";
  if (p->Eintraege.empty()) {
    s += "<p>Keine Einträge.</p>";
  } else {
    s += "<table class=\"protokoll\"><thead><tr><th scope=\"col\" class=\"zahl\">Nr.</th><th scope=\"col\">Zeit</th>"
         "<th scope=\"col\">Wer</th><th scope=\"col\">Was</th></tr></thead><tbody>";
    for (const auto& e : p->Eintraege) {
      s += "<tr><th scope=\"row\" class=\"zahl\">" + std::to_string(e.Nummer) + "</th><td>" + Zeitpunkt(e.Zeitpunkt) +
           "</td><td>" + Html(e.Wer) + "</td><td>" + Html(e.Was) + "</td></tr>";
    }
    s += "</tbody></table>";
  }
  if (auswahl.Vor > 0 || p->Weitere) {
    s += "<nav aria-label=\"Seiten\"><p>";
    if (auswahl.Vor > 0) s += "<a href=\"" + Html(verweis(auswahl.Art, 0)) + "\">neueste</a>";
    if (p->Weitere) {
      s += std::string(auswahl.Vor > 0 ? " · " : "") + "<a href=\"" +
           Html(verweis(auswahl.Art, p->Eintraege.back().Nummer)) + "\">ältere</a>";
    }
    s += "</p></nav>";
  }
  return HtmlAntwort(200, Seite("Protokoll", k.Nav("/protokoll"), s));
}

}  // namespace trovik::seiten
