// api-klient neu | liste | sperren: the clients of the read-only API.
#include "stelle/fach/oidc.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

Fehler Aufruf(std::string text) { return Fehler::MitUrsache(std::move(text), ErrAufruf); }

constexpr std::int64_t kVorgabeTage = 90;

Ergebnis<void> Neu(const Argumente& a, const Konsole& k) {
  Optionen o("api-klient neu --daten ORDNER NAME --bereich zahlen|geraete|protokoll… [--gueltig-bis JJJJ-MM-TT]",
             "Legt einen Klienten der Lese-API an. Sein Token wird nur dieses eine Mal\n"
             "gezeigt, allein in der letzten Zeile der Ausgabe. Ohne --gueltig-bis gilt er\n"
             "90 Tage.");
  o.Daten();
  o.Liste("bereich", "was der Klient lesen darf: zahlen, geraete, protokoll (mehrfach möglich)");
  o.Text("gueltig-bis", "", "letzter Tag, an dem das Token gilt (UTC)");
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  std::uint8_t bereiche = 0;
  for (const auto& w : o.ListenWert("bereich")) {
    auto b = stelle::LiesBereich(w);
    if (!b) return Fehlschlag(Aufruf("unbekannter Bereich \"" + w + "\" (zahlen, geraete, protokoll)"));
    bereiche |= static_cast<std::uint8_t>(*b);
  }
  if (bereiche == 0) {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Aufruf("--bereich fehlt"));
  }
  std::optional<stelle::Zeit> bis;
  if (o.Gegeben("gueltig-bis")) {
    bis = LiesTag(o.TextWert("gueltig-bis"));
    if (!bis) return Fehlschlag(Aufruf("--gueltig-bis \"" + o.TextWert("gueltig-bis") + "\" ist kein Tag der Form JJJJ-MM-TT"));
  }
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  const stelle::Zeit jetzt = s->Kern->Jetzt();
  if (bis && *bis < jetzt) {
    return Fehlschlag(Aufruf("--gueltig-bis " + o.TextWert("gueltig-bis") + " liegt in der Vergangenheit"));
  }
  auto n = s->Api->Neu((*r)[0], bereiche, bis.value_or(jetzt + kVorgabeTage * 86400), kWer);
  if (!n) return Fehlschlag(n.error());
  k.Aus("Kennung: " + n->Daten.Kennung + "\nName: " + n->Daten.Name + "\nBereiche: " + n->Daten.BereichText() +
        "\ngültig bis: " + Datum(n->Daten.GueltigBis) +
        " UTC\nDas Token wird nur jetzt gezeigt; die Stelle hält nur seinen Hash:\n" + n->Klartext + "\n");
  return {};
}

Ergebnis<void> Liste(const Argumente& a, const Konsole& k) {
  Optionen o("api-klient liste --daten ORDNER", "Alle Klienten der Lese-API (ohne ihr Token).");
  o.Daten();
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto alle = s->Api->Alle();
  if (!alle) return Fehlschlag(alle.error());
  const stelle::Zeit jetzt = s->Kern->Jetzt();
  std::vector<std::vector<std::string>> t = {
      {"NAME", "KENNUNG", "BEREICHE", "ERSTELLT", "GÜLTIG BIS", "GESPERRT", "ZULETZT BENUTZT", "ZUSTAND"}};
  for (const auto& c : *alle) {
    t.push_back({c.Name, c.Kennung, c.BereichText(), Datum(c.Erstellt), Datum(c.GueltigBis), Datum(c.Gesperrt),
                 Datum(c.ZuletztBenutzt), c.Gesperrt ? "gesperrt" : jetzt > c.GueltigBis ? "abgelaufen" : "gültig"});
  }
  k.Aus(alle->empty() ? std::string("Keine API-Klienten.\n") : Tabelle(t));
  return {};
}

Ergebnis<void> Sperren(const Argumente& a, const Konsole& k) {
  Optionen o("api-klient sperren --daten ORDNER NAME|KENNUNG", "Sperrt den Klienten: sein Token gilt ab sofort nicht mehr.");
  o.Daten();
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (auto g = s->Api->Sperren((*r)[0], kWer); !g) return g;
  k.Aus("API-Klient " + (*r)[0] + " gesperrt.\n");
  return {};
}

}  // namespace

Ergebnis<void> ApiKlientBefehl(const Argumente& a, const Konsole& k) {
  const std::string_view liste = "neu|liste|sperren";
  if (a.empty() || a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
    const std::string nutzung = "Aufruf: trovik-stelle api-klient " + std::string(liste) + " … (jeweils mit --help für die Optionen)\n";
    if (a.empty()) {
      k.Fehl(nutzung);
      return Fehlschlag(Aufruf("api-klient: " + std::string(liste) + " fehlt"));
    }
    k.Aus(nutzung);
    return Fehlschlag(ErrHilfe);
  }
  const Argumente rest(a.begin() + 1, a.end());
  if (a[0] == "neu") return Neu(rest, k);
  if (a[0] == "liste") return Liste(rest, k);
  if (a[0] == "sperren") return Sperren(rest, k);
  return Fehlschlag(Aufruf("unbekannter Befehl api-klient " + a[0] + " (" + std::string(liste) + ")"));
}

}  // namespace trovik::stelle_main

// oidc-person neu | liste | entfernen: people signing in through the
// identity provider who get their role by subject, not by a claim.
namespace trovik::stelle_main {
namespace {

Ergebnis<void> PersonNeu(const Argumente& a, const Konsole& k) {
  Optionen o("oidc-person neu --daten ORDNER SUBJEKT --rolle verwalter|leser",
             "Gibt der Person mit diesem Subjekt (\"sub\") beim Identitätsanbieter eine Rolle\n"
             "in den Verwaltungsseiten. Eine Rolle aus dem Rollen-Claim geht vor.");
  o.Daten();
  o.Text("rolle", "", "verwalter oder leser");
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  const std::string& rolle = o.TextWert("rolle");
  if (rolle != "verwalter" && rolle != "leser") return Fehlschlag(Aufruf("--rolle ist verwalter oder leser"));
  const std::string& sub = (*r)[0];
  if (sub.empty() || sub.size() > 255) return Fehlschlag(Aufruf("das Subjekt hat 1 bis 255 Bytes"));
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  const stelle::Rolle recht = rolle == "verwalter" ? stelle::Rolle::Verwalter : stelle::Rolle::Leser;
  if (auto neu = s->Api->PersonNeu(sub, recht, kWer); !neu) return neu;
  k.Aus("Subjekt " + sub + " als " + rolle + " eingetragen (Benutzer " + stelle::oidc::Benutzername(sub) + ").\n");
  return {};
}

Ergebnis<void> PersonListe(const Argumente& a, const Konsole& k) {
  Optionen o("oidc-person liste --daten ORDNER", "Die Personen mit einer Rolle nach Subjekt.");
  o.Daten();
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  auto alle = s->Api->AllePersonen();
  if (!alle) return Fehlschlag(alle.error());
  std::vector<std::vector<std::string>> t = {{"SUBJEKT", "ROLLE", "BENUTZER", "EINGETRAGEN"}};
  for (const auto& p : *alle) {
    t.push_back({p.Subjekt, p.Recht == stelle::Rolle::Verwalter ? "verwalter" : "leser",
                 stelle::oidc::Benutzername(p.Subjekt), Datum(p.Erstellt)});
  }
  k.Aus(alle->empty() ? std::string("Keine Personen eingetragen.\n") : Tabelle(t));
  return {};
}

Ergebnis<void> PersonEntfernen(const Argumente& a, const Konsole& k) {
  Optionen o("oidc-person entfernen --daten ORDNER SUBJEKT",
             "Nimmt der Person ihre Rolle nach Subjekt; ihre nächste Anmeldung hat nur noch,\n"
             "was der Rollen-Claim gibt. Laufende Sitzungen beendet \"benutzer\" auf den Seiten.");
  o.Daten();
  auto r = o.Lies(a, k, 1);
  if (!r) return Fehlschlag(r.error());
  auto s = OeffneStelle(o.TextWert("daten"));
  if (!s) return Fehlschlag(s.error());
  if (auto weg = s->Api->PersonEntfernen((*r)[0], kWer); !weg) return weg;
  k.Aus("Subjekt " + (*r)[0] + " ausgetragen.\n");
  return {};
}

}  // namespace

Ergebnis<void> OidcPersonBefehl(const Argumente& a, const Konsole& k) {
  const std::string_view liste = "neu|liste|entfernen";
  if (a.empty() || a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
    const std::string nutzung = "Aufruf: trovik-stelle oidc-person " + std::string(liste) + " … (jeweils mit --help für die Optionen)\n";
    if (a.empty()) {
      k.Fehl(nutzung);
      return Fehlschlag(Aufruf("oidc-person: " + std::string(liste) + " fehlt"));
    }
    k.Aus(nutzung);
    return Fehlschlag(ErrHilfe);
  }
  const Argumente rest(a.begin() + 1, a.end());
  if (a[0] == "neu") return PersonNeu(rest, k);
  if (a[0] == "liste") return PersonListe(rest, k);
  if (a[0] == "entfernen") return PersonEntfernen(rest, k);
  return Fehlschlag(Aufruf("unbekannter Befehl oidc-person " + a[0] + " (" + std::string(liste) + ")"));
}

}  // namespace trovik::stelle_main
