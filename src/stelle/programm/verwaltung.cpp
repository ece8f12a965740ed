// The administration commands: keys, lists, jobs, devices and users. Each
// opens the office's database for itself, so they work while the server
// runs (SQLite in WAL mode, or PostgreSQL), and the core writes the audit
// log with "kommandozeile" as who did it.
#include <fstream>
#include <limits>
#include <sstream>

#include "stelle/fach/texte.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

Fehler Aufruf(std::string text) { return Fehler::MitUrsache(std::move(text), ErrAufruf); }

// The second word of a command with sub-commands.
Ergebnis<std::pair<std::string, Argumente>> Unterbefehl(std::string_view befehl, const Argumente& a,
                                                         std::initializer_list<std::string_view> woerter,
                                                         const Konsole& k) {
  std::string liste;
  for (auto w : woerter) liste += (liste.empty() ? "" : "|") + std::string(w);
  if (a.empty() || a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
    const std::string nutzung = "Aufruf: trovik-stelle " + std::string(befehl) + " " + liste +
                                " … (jeweils mit --help für die Optionen)\n";
    if (a.empty()) {
      k.Fehl(nutzung);
      return Fehlschlag(Aufruf(std::string(befehl) + ": " + liste + " fehlt"));
    }
    k.Aus(nutzung);
    return Fehlschlag(ErrHilfe);
  }
  for (auto w : woerter) {
    if (a[0] == w) return std::pair{a[0], Argumente(a.begin() + 1, a.end())};
  }
  return Fehlschlag(Aufruf("unbekannter Befehl " + std::string(befehl) + " " + a[0] + " (" + liste + ")"));
}

std::string Gruppen(const std::vector<std::string>& g) {
  if (g.empty()) return "alle Geräte";
  std::string aus;
  for (const auto& n : g) aus += (aus.empty() ? "" : ", ") + n;
  return aus;
}

// ------------------------------------------------------------------ keys

Ergebnis<void> SchluesselNeu(const Argumente& a, const Konsole& k) {
  Optionen o("schluessel neu --daten ORDNER --gruppe NAME [--gueltig-bis JJJJ-MM-TT]",
             "Erzeugt einen Anmeldeschlüssel für die Geräte einer Gruppe. Er wird nur\n"
             "dieses eine Mal gezeigt, allein in der letzten Zeile der Ausgabe.");
  o.Daten();
  o.Text("gruppe", "", "Gruppe der damit angemeldeten Geräte (etwa eine Abteilung)");
  o.Text("gueltig-bis", "", "letzter Tag, an dem der Schlüssel anmeldet (UTC)");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  if (o.TextWert("gruppe").empty()) {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Aufruf("--gruppe fehlt"));
  }
  std::optional<stelle::Zeit> bis;
  if (o.Gegeben("gueltig-bis")) {
    bis = LiesTag(o.TextWert("gueltig-bis"));
    if (!bis) return Fehlschlag(Aufruf("--gueltig-bis \"" + o.TextWert("gueltig-bis") + "\" ist kein Tag der Form JJJJ-MM-TT"));
  }
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (bis && *bis < s->Kern->Jetzt()) {
    return Fehlschlag(Aufruf("--gueltig-bis " + o.TextWert("gueltig-bis") + " liegt in der Vergangenheit"));
  }
  auto neu = s->Kern->SchluesselNeu(o.TextWert("gruppe"), bis, kWer);
  if (!neu) return Fehlschlag(neu.error());
  k.Aus("Kennung: " + neu->Daten.Kennung + "\nGruppe: " + neu->Daten.Gruppe + "\ngültig bis: " +
        (bis ? Datum(bis) + " UTC" : std::string("unbegrenzt")) +
        "\nDer Schlüssel wird nur jetzt gezeigt; die Stelle hält nur seinen Hash:\n" + neu->Klartext + "\n");
  return {};
}

Ergebnis<void> SchluesselListe(const Argumente& a, const Konsole& k) {
  Optionen o("schluessel liste --daten ORDNER", "Alle Anmeldeschlüssel (ohne den Schlüssel selbst).");
  o.Daten();
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto alle = s->Kern->AlleSchluessel();
  if (!alle) return Fehlschlag(alle.error());
  const auto jetzt = s->Kern->Jetzt();
  std::vector<std::vector<std::string>> t = {
      {"KENNUNG", "GRUPPE", "ERSTELLT", "GÜLTIG BIS", "GESPERRT", "ZULETZT BENUTZT", "GERÄTE", "NACHFOLGER"}};
  for (const auto& sch : *alle) {
    std::string gesperrt = Datum(sch.GesperrtAb);
    if (sch.GesperrtAb && *sch.GesperrtAb > jetzt) gesperrt += " (Frist)";
    t.push_back({sch.Kennung, sch.Gruppe, Datum(sch.Erstellt), Datum(sch.GueltigBis), gesperrt,
                 Datum(sch.ZuletztBenutzt), std::to_string(sch.Geraete),
                 sch.Nachfolger.empty() ? "\u2013" : sch.Nachfolger});
  }
  k.Aus(alle->empty() ? std::string("Keine Anmeldeschlüssel.\n") : Tabelle(t));
  return {};
}

Ergebnis<void> SchluesselSperren(const Argumente& a, const Konsole& k) {
  Optionen o("schluessel sperren --daten ORDNER KENNUNG",
             "Sperrt den Schlüssel: er meldet kein Gerät mehr an. Angemeldete Geräte\n"
             "bleiben angemeldet.");
  o.Daten();
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (auto g = s->Kern->SchluesselSperren((*r)[0], kWer); !g) return g;
  k.Aus("Schlüssel " + (*r)[0] + " gesperrt.\n");
  return {};
}

Ergebnis<void> SchluesselRotieren(const Argumente& a, const Konsole& k) {
  Optionen o("schluessel rotieren --daten ORDNER KENNUNG [--frist TAGE]",
             "Erzeugt einen neuen Schlüssel derselben Gruppe; der alte meldet noch bis zum\n"
             "Ende der Frist an und ist dann gesperrt. Angemeldete Geräte brauchen nichts.");
  o.Daten();
  o.Text("frist", "7", "Tage, die der alte Schlüssel noch anmeldet");
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  const std::string& frist = o.TextWert("frist");
  std::int64_t tage = -1;
  if (!frist.empty() && frist.size() <= 4 && frist.find_first_not_of("0123456789") == std::string::npos) {
    tage = std::stoll(frist);
  }
  if (tage < 0 || tage > 3650) return Fehlschlag(Aufruf("--frist \"" + frist + "\" ist keine Zahl von Tagen (0 bis 3650)"));
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto neu = s->Kern->SchluesselRotieren((*r)[0], tage * 86400, kWer);
  if (!neu) return Fehlschlag(neu.error());
  k.Aus("Schlüssel " + (*r)[0] + " wird am " + Datum(s->Kern->Jetzt() + tage * 86400) +
        " UTC gesperrt.\nNeuer Schlüssel: Kennung " + neu->Daten.Kennung + ", Gruppe " + neu->Daten.Gruppe +
        "\nDer Schlüssel wird nur jetzt gezeigt; die Stelle hält nur seinen Hash:\n" + neu->Klartext + "\n");
  return {};
}

// ----------------------------------------------------------------- lists

Ergebnis<void> ListeLaden(const Argumente& a, const Konsole& k) {
  Optionen o("liste laden --daten ORDNER DATEI",
             "Prüft eine KI-Liste (JSON) und lädt sie; gibt ihren Fingerabdruck aus.\n"
             "Jeder Mangel wird mit Dienst und Feld genannt, einer pro Zeile.");
  o.Daten();
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  std::ifstream f((*r)[0], std::ios::binary);
  if (!f) return Fehlschlag((*r)[0] + " nicht lesbar");
  std::ostringstream inhalt;
  inhalt << f.rdbuf();
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto l = s->Kern->ListeLaden(inhalt.str(), kWer);
  if (!l) {
    if (l.error().Ist(stelle::ErrUngueltig)) {
      return Fehlschlag("KI-Liste " + (*r)[0] + " abgelehnt:\n" + l.error().Text());
    }
    return Fehlschlag(l.error());
  }
  k.Aus("KI-Liste " + l->Version + " mit " + std::to_string(l->Dienste) + " Diensten geladen.\n" +
        l->Fingerabdruck + "\n");
  return {};
}

Ergebnis<void> ListeZeigen(const Argumente& a, const Konsole& k) {
  Optionen o("liste zeigen --daten ORDNER [FINGERABDRUCK]",
             "Ohne Fingerabdruck: alle geladenen Listen. Mit: die Liste, wie die Agenten sie bekommen.");
  o.Daten();
  auto r = o.Lies(a, k);
  if (!r) return Fehlschlag(r.error());
  if (r->size() > 1) {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Aufruf("unerwartetes Argument " + (*r)[1]));
  }
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (r->size() == 1) {
    auto l = s->Kern->ListeNach((*r)[0]);
    if (!l) return Fehlschlag(l.error());
    if (!*l) return Fehlschlag(Fehler::MitUrsache("keine KI-Liste mit dem Fingerabdruck " + (*r)[0], stelle::ErrNichtGefunden));
    k.Aus((*l)->Json + "\n");
    return {};
  }
  auto alle = s->Kern->AlleListen();
  if (!alle) return Fehlschlag(alle.error());
  std::vector<std::vector<std::string>> t = {{"FINGERABDRUCK", "VERSION", "DIENSTE", "GELADEN"}};
  for (const auto& l : *alle) t.push_back({l.Fingerabdruck, l.Version, std::to_string(l.Dienste), Datum(l.Geladen)});
  k.Aus(alle->empty() ? std::string("Keine KI-Liste geladen.\n") : Tabelle(t));
  return {};
}

// ------------------------------------------------------------------ jobs

Ergebnis<void> AuftragStarten(const Argumente& a, const Konsole& k) {
  Optionen o("auftrag starten --daten ORDNER [--liste FINGERABDRUCK] [--gruppe NAME]…",
             "Beginnt einen Auftrag für alle Geräte oder die genannten Gruppen; gibt seine\n"
             "Kennung aus. Ohne --liste gilt die zuletzt geladene KI-Liste. Es ist\n"
             "höchstens ein Auftrag aktiv.");
  o.Daten();
  o.Text("liste", "", "Fingerabdruck der KI-Liste");
  o.Liste("gruppe", "nur Geräte dieser Gruppe");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  std::string liste = o.TextWert("liste");
  if (liste.empty()) {
    auto neueste = s->Kern->NeuesteListe();
    if (!neueste) {
      if (!neueste.error().Ist(stelle::ErrNichtGefunden)) return Fehlschlag(neueste.error());
      return Fehlschlag("keine KI-Liste geladen (zuerst: trovik-stelle liste laden DATEI)");
    }
    liste = neueste->Fingerabdruck;
  }
  auto auftrag = s->Kern->AuftragStarten(liste, o.ListenWert("gruppe"), kWer);
  if (!auftrag) {
    if (auftrag.error().Ist(stelle::ErrKonflikt)) {
      return Fehlschlag(Fehler::MitUrsache("es ist schon ein Auftrag aktiv (erst: trovik-stelle auftrag beenden)", auftrag.error()));
    }
    return Fehlschlag(auftrag.error());
  }
  k.Aus("Auftrag für " + Gruppen(auftrag->Gruppen) + " mit der KI-Liste " + auftrag->Liste + " begonnen.\n" +
        auftrag->Kennung + "\n");
  return {};
}

Ergebnis<void> AuftragBeenden(const Argumente& a, const Konsole& k) {
  Optionen o("auftrag beenden --daten ORDNER",
             "Beendet den aktiven Auftrag. Die Zählstände der Geräte werden gelöscht; jeder\n"
             "Agent löscht seine eigenen bei seiner nächsten Abfrage. Die Zahlen pro Dienst,\n"
             "Woche und Gruppe bleiben bis zum Ende der Aufbewahrung.");
  o.Daten();
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto auftrag = s->Kern->AuftragBeenden(kWer);
  if (!auftrag) {
    if (auftrag.error().Ist(stelle::ErrNichtGefunden)) return Fehlschlag(Fehler::MitUrsache("kein Auftrag aktiv", auftrag.error()));
    return Fehlschlag(auftrag.error());
  }
  k.Aus("Auftrag " + auftrag->Kennung + " beendet; die Agenten löschen ihre Zählstände bei der nächsten Abfrage.\n");
  return {};
}

Ergebnis<void> AuftragZeigen(const Argumente& a, const Konsole& k) {
  Optionen o("auftrag zeigen --daten ORDNER", "Alle Aufträge, der neueste zuerst.");
  o.Daten();
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto alle = s->Kern->AlleAuftraege();
  if (!alle) return Fehlschlag(alle.error());
  std::vector<std::vector<std::string>> t = {{"KENNUNG", "STAND", "BEGONNEN", "BEENDET", "KI-LISTE", "GRUPPEN"}};
  for (const auto& au : *alle) {
    t.push_back({au.Kennung, au.Aktiv() ? "aktiv" : "beendet", Datum(au.Begonnen), Datum(au.Beendet), au.Liste,
                 Gruppen(au.Gruppen)});
  }
  k.Aus(alle->empty() ? std::string("Kein Auftrag.\n") : Tabelle(t));
  return {};
}

Ergebnis<void> AuftragListeErsetzen(const Argumente& a, const Konsole& k) {
  Optionen o("auftrag liste-ersetzen --daten ORDNER FINGERABDRUCK",
             "Der aktive Auftrag bekommt eine andere (geladene) KI-Liste; die Agenten holen\n"
             "sie bei ihrer nächsten Abfrage.");
  o.Daten();
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (auto e = s->Kern->ListeErsetzen((*r)[0], kWer); !e) return e;
  k.Aus("Der aktive Auftrag hat jetzt die KI-Liste " + (*r)[0] + ".\n");
  return {};
}

// --------------------------------------------------------------- devices

std::string Erfassung(const stelle::Geraet& g) {
  if (!g.DNSErfassung) return "\u2013";
  return *g.DNSErfassung ? "läuft" : "aus";
}

std::string Browser(const stelle::Geraet& g) {
  if (g.Browser.empty()) return "\u2013";
  std::string aus;
  for (const auto& [name, wie] : g.Browser) aus += (aus.empty() ? "" : ",") + name + ":" + wie;
  return aus;
}

// ------------------------------------------------------------- audit log

Ergebnis<std::int64_t> Zahl(const Optionen& o, std::string_view name, std::int64_t kleinste, std::int64_t groesste) {
  const std::string& w = o.TextWert(name);
  if (!w.empty() && w.size() <= 18 && w.find_first_not_of("0123456789") == std::string::npos) {
    const std::int64_t z = std::stoll(w);
    if (z >= kleinste && z <= groesste) return z;
  }
  return Fehlschlag(Aufruf("--" + std::string(name) + " \"" + w + "\" ist keine Zahl von " + std::to_string(kleinste) +
                           " bis " + std::to_string(groesste)));
}

}  // namespace

Ergebnis<void> ProtokollBefehl(const Argumente& a, const Konsole& k) {
  Optionen o("protokoll --daten ORDNER [--seit NR] [--art verwaltung|anmeldung|geraete|stelle] [--hoechstens N]",
             "Liest das Protokoll (ändert nichts): eine Zeile je Eintrag, der älteste zuerst,\n"
             "mit Nummer, Zeit (UTC), wer und was. --seit NR zeigt die Einträge ab dieser\n"
             "Nummer; --art nur Änderungen und Exporte (verwaltung), Anmeldungen an den\n"
             "Seiten (anmeldung), Anmeldungen von Geräten (geraete) oder die Aufbewahrung\n"
             "(stelle). Von mehr als --hoechstens Einträgen kommen die neuesten.");
  o.Daten();
  o.Text("seit", "1", "erste Nummer");
  o.Text("art", "", "verwaltung, anmeldung, geraete oder stelle");
  o.Text("hoechstens", "1000", "höchstens so viele Einträge (1 bis 10000)");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto seit = Zahl(o, "seit", 0, std::numeric_limits<std::int64_t>::max());
  if (!seit) return Fehlschlag(seit.error());
  auto hoechstens = Zahl(o, "hoechstens", 1, 10000);
  if (!hoechstens) return Fehlschlag(hoechstens.error());
  auto art = stelle::ArtNach(o.TextWert("art"));
  if (!art) {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Aufruf("--art muss verwaltung, anmeldung, geraete oder stelle sein"));
  }
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto p = s->Kern->Protokoll(stelle::ProtokollAuswahl{.Art = *art, .Seit = *seit, .Vor = 0, .Hoechstens = *hoechstens});
  if (!p) return Fehlschlag(p.error());
  if (p->Eintraege.empty()) {
    k.Aus("Keine Einträge.\n");
    return {};
  }
  std::vector<std::vector<std::string>> t = {{"NR", "ZEIT", "WER", "WAS"}};
  for (auto e = p->Eintraege.rbegin(); e != p->Eintraege.rend(); ++e) {
    t.push_back({std::to_string(e->Nummer), Datum(e->Zeitpunkt), stelle::Anzeigbar(e->Wer), stelle::Anzeigbar(e->Was)});
  }
  k.Aus(Tabelle(t));
  if (p->Weitere) {
    k.Fehl("Ältere Einträge vor Nr. " + std::to_string(p->Eintraege.back().Nummer) +
           " sind ausgelassen; mehr zeigt ein größeres --hoechstens.\n");
  }
  return {};
}

Ergebnis<void> SchluesselBefehl(const Argumente& a, const Konsole& k) {
  auto u = Unterbefehl("schluessel", a, {"neu", "liste", "sperren", "rotieren"}, k);
  if (!u) return Fehlschlag(u.error());
  if (u->first == "neu") return SchluesselNeu(u->second, k);
  if (u->first == "liste") return SchluesselListe(u->second, k);
  if (u->first == "sperren") return SchluesselSperren(u->second, k);
  return SchluesselRotieren(u->second, k);
}

Ergebnis<void> ListeBefehl(const Argumente& a, const Konsole& k) {
  auto u = Unterbefehl("liste", a, {"laden", "zeigen"}, k);
  if (!u) return Fehlschlag(u.error());
  if (u->first == "laden") return ListeLaden(u->second, k);
  return ListeZeigen(u->second, k);
}

Ergebnis<void> AuftragBefehl(const Argumente& a, const Konsole& k) {
  auto u = Unterbefehl("auftrag", a, {"starten", "beenden", "zeigen", "liste-ersetzen"}, k);
  if (!u) return Fehlschlag(u.error());
  if (u->first == "starten") return AuftragStarten(u->second, k);
  if (u->first == "beenden") return AuftragBeenden(u->second, k);
  if (u->first == "zeigen") return AuftragZeigen(u->second, k);
  return AuftragListeErsetzen(u->second, k);
}

Ergebnis<void> GeraeteBefehl(const Argumente& a, const Konsole& k) {
  Optionen o("geraete --daten ORDNER",
             "Alle angemeldeten Geräte, eines pro Zeile, die Kennung zuerst: Gruppe,\n"
             "Plattform, Version, erstmals und zuletzt gesehen, DNS-Erfassung und wie Edge\n"
             "und Chrome Namen auflösen (windows: über Windows, eigen: selbst). Keine\n"
             "KI-Zahlen eines Geräts.");
  o.Daten();
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto alle = s->Kern->AlleGeraete();
  if (!alle) return Fehlschlag(alle.error());
  const auto jetzt = s->Kern->Jetzt();
  const auto veraltet = s->Kern->Vorgaben().Fristen.VeraltetNach;
  std::vector<std::vector<std::string>> t = {{"KENNUNG", "GRUPPE", "PLATTFORM", "VERSION", "ERSTMALS", "ZULETZT",
                                              "ERFASSUNG", "BROWSER", "ZUSTAND"}};
  for (const auto& g : *alle) {
    std::string zustand = "aktiv";
    if (g.Gesperrt) {
      zustand = "gesperrt";
    } else if (jetzt - g.Zuletzt > veraltet) {
      zustand = "veraltet";
    }
    // Platform, version and browser state are what a device sent: never
    // written to a terminal as they are.
    t.push_back({g.Kennung, stelle::Anzeigbar(g.Gruppe), stelle::Anzeigbar(g.Plattform), stelle::Anzeigbar(g.Version),
                 Tag(g.Erstmals), Tag(g.Zuletzt), Erfassung(g), stelle::Anzeigbar(Browser(g)), zustand});
  }
  k.Aus(alle->empty() ? std::string("Keine Geräte angemeldet.\n") : Tabelle(t));
  return {};
}

Ergebnis<void> GeraetBefehl(const Argumente& a, const Konsole& k) {
  auto u = Unterbefehl("geraet", a, {"sperren"}, k);
  if (!u) return Fehlschlag(u.error());
  Optionen o("geraet sperren --daten ORDNER KENNUNG",
             "Sperrt ein Gerät: sein Agent bekommt von nun an 401 und ruht.");
  o.Daten();
  auto r = o.Lies(u->second, k, 1);
  if (!r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (auto e = s->Kern->GeraetSperren((*r)[0], kWer); !e) return e;
  k.Aus("Gerät " + (*r)[0] + " gesperrt.\n");
  return {};
}

Ergebnis<void> BenutzerBefehl(const Argumente& a, const Konsole& k) {
  auto u = Unterbefehl("benutzer", a, {"neu"}, k);
  if (!u) return Fehlschlag(u.error());
  Optionen o("benutzer neu --daten ORDNER NAME --rolle verwalter|leser",
             "Legt einen Benutzer der Verwaltungsseiten an; das Passwort (mindestens 10\n"
             "Zeichen) kommt als eine Zeile von der Standardeingabe.");
  o.Daten();
  o.Text("rolle", "", "verwalter (alles) oder leser (Zahlen und Export)");
  auto r = o.Lies(u->second, k, 1);
  if (!r) return Fehlschlag(r.error());
  stelle::Rolle rolle;
  if (o.TextWert("rolle") == "verwalter") {
    rolle = stelle::Rolle::Verwalter;
  } else if (o.TextWert("rolle") == "leser") {
    rolle = stelle::Rolle::Leser;
  } else {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Aufruf("--rolle muss verwalter oder leser sein"));
  }
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto passwort = k.Zeile ? k.Zeile() : std::nullopt;
  if (!passwort || passwort->empty()) return Fehlschlag("kein Passwort auf der Standardeingabe");
  if (auto e = s->Kern->BenutzerNeu((*r)[0], rolle, *passwort, kWer); !e) return e;
  k.Aus("Benutzer " + (*r)[0] + " (" + o.TextWert("rolle") + ") angelegt.\n");
  return {};
}

// woche abschliessen: closes a week of the active (else the latest) job
// before its delay has passed, and releases its figures.
static Ergebnis<void> WocheAbschliessenBefehl(const Argumente& a, const Konsole& k) {
  Optionen o("woche abschliessen --daten ORDNER [--woche JJJJ-Www]",
             "Schließt eine Woche des aktiven (sonst des letzten) Auftrags vor Ablauf ihrer\n"
             "Frist ab (Vorgabe: die laufende Woche) und gibt ihre Zahlen frei. Freigegebene\n"
             "Zahlen ändern sich danach nie mehr: später eintreffende Meldungen für diese\n"
             "Woche ändern nichts. Die Zählungen der einzelnen Geräte für die Woche werden\n"
             "dabei gelöscht. Steht im Protokoll, bevor es geschieht.");
  o.Daten();
  o.Text("woche", "", "Kalenderwoche wie 2027-W01");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  std::optional<std::string> woche;
  if (o.Gegeben("woche")) woche = o.TextWert("woche");
  auto w = s->Kern->WocheAbschliessen(woche, kWer);
  if (!w) return Fehlschlag(w.error());
  k.Aus("Woche " + *w + " abgeschlossen und freigegeben.\n");
  return {};
}

Ergebnis<void> WocheBefehl(const Argumente& a, const Konsole& k) {
  auto u = Unterbefehl("woche", a, {"abschliessen"}, k);
  if (!u) return Fehlschlag(u.error());
  return WocheAbschliessenBefehl(u->second, k);
}

}  // namespace trovik::stelle_main
