#include "agent/konfig/konfig.h"

#include "agent/konfig/intern.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::konfig {

std::string Pfade::Konfig() const { return Verbinde({Ordner, "konfig.json"}); }
std::string Pfade::Liste() const { return Verbinde({Ordner, "liste.json"}); }
std::string Pfade::Log() const { return Verbinde({Ordner, "agent.log"}); }
std::string Pfade::Status() const { return Verbinde({Ordner, "status.json"}); }
std::string Pfade::Zustand() const { return Verbinde({Ordner, "zustand.json"}); }

bool LiesWert(const json::Wert& w, Konfig& k) {
  return json::ObjektLeser(w)
      .Feld("url", k.URL)
      .Feld("http_erlaubt", k.HTTPErlaubt)
      .Feld("schluessel", k.Schluessel)
      .Feld("geraet", k.Geraet)
      .Feld("token", k.Token)
      .Ok();
}

std::string Kodiere(const Konfig& k) {
  json::Schreiber s(/*eingerueckt=*/true);
  s.BeginObjekt();
  s.Name("url").Text(k.URL);
  if (k.HTTPErlaubt) s.Name("http_erlaubt").Bool(true);
  if (!k.Schluessel.empty()) s.Name("schluessel").Text(k.Schluessel);
  if (!k.Geraet.empty()) s.Name("geraet").Text(k.Geraet);
  if (!k.Token.empty()) s.Name("token").Text(k.Token);
  s.EndeObjekt();
  return s.Nimm();
}

Ergebnis<Konfig> Lade(const Pfade& pfade) {
  auto inhalt = LiesDatei(pfade.Konfig());
  if (!inhalt) return Fehlschlag(inhalt.error());
  Konfig k;
  // The parser's own message is not passed on: it would only confuse the
  // person who reads the agent's log.
  if (!json::Dekodiere(*inhalt, k)) return Fehlschlag("konfig.json ist kein gültiges JSON");
  if (k.URL.empty()) return Fehlschlag("konfig.json ohne Adresse der Agentenstelle");
  if (k.Token.empty() && k.Schluessel.empty()) {
    return Fehlschlag("konfig.json ohne Anmeldeschlüssel und ohne Token");
  }
  return k;
}

Ergebnis<void> Speichere(const Pfade& pfade, const Konfig& k) {
  return zaehler::SchreibePrivat(pfade.Konfig(), Kodiere(k));
}

}  // namespace trovik::konfig
