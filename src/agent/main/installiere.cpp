// The commands install and uninstall.
#include "agent/main/installiere.h"

#include "agent/dienst/dienst.h"
#include "agent/dienst/installation.h"
#include "gemeinsam/kern/kontext.h"
#include "gemeinsam/kern/text.h"
#include "agent/konfig/intern.h"
#include "agent/konfig/konfig.h"

namespace trovik::befehle {
namespace {

constexpr const char* kUmgebungsschluessel = "TROVIK_SCHLUESSEL";

// The key from the environment, the option and the key file, the later
// replacing the earlier; untrimmed.
Ergebnis<std::string> schluessel(const Optionen& o, const Einrichtung& e) {
  std::string s;
  if (!o.Gegeben("schluessel")) s = e.umgebung(kUmgebungsschluessel);
  if (o.Gegeben("schluessel")) s = o.TextWert("schluessel");
  const std::string& datei = o.TextWert("schluessel-datei");
  if (!datei.empty()) {
    auto inhalt = konfig::LiesDatei(datei);
    if (!inhalt) return Fehlschlag(Fehler::Wickle("Schlüsseldatei", inhalt.error()));
    s = std::move(*inhalt);
  }
  return s;
}

Ergebnis<void> melde(const std::string& adresse, bool httpErlaubt, std::string key,
                     const Konsole& konsole, const Einrichtung& e) {
  // The address first, so that a bad one is reported before any prompt.
  auto basis = melder::PruefeURL(adresse, httpErlaubt);
  if (!basis) return Fehlschlag(basis.error());

  if (text::Trimme(key).empty()) {
    konsole.Aus("Anmeldeschlüssel: ");
    const Eingabe ein = e.frage();
    if (ein.konsole) konsole.Aus("\n");
    key = ein.zeile;
  }
  const std::string getrimmt(text::Trimme(key));
  if (getrimmt.empty()) return Fehlschlag("Anmeldeschlüssel fehlt");

  melder::Anmeldung anmeldung;
  {
    auto [kontext, gib] = Kontext::MitFrist(Kontext(), Uhr::now() + e.anmeldefrist);
    auto melder = melder::Melder::Neu(*basis, getrimmt, e.verbindung);
    auto a = melder->Anmelden(kontext, Plattform(), kVersion);
    gib();
    if (!a) return Fehlschlag(Fehler::Wickle("Anmeldung an " + *basis, a.error()));
    anmeldung = std::move(*a);
  }

  if (auto z = e.nimmLoeschungenZurueck(); !z) return z;
  if (auto d = e.bereiteDaten(e.daten); !d) {
    return Fehlschlag(Fehler::Wickle("Datenordner", d.error()));
  }
  konfig::Konfig k;
  k.URL = *basis;
  k.HTTPErlaubt = httpErlaubt;
  k.Geraet = std::move(anmeldung.Geraet);
  k.Token = std::move(anmeldung.Token);
  if (auto s = konfig::Speichere(konfig::Pfade{e.daten}, k); !s) return s;
  if (auto i = e.installiere(); !i) return i;

  konsole.Aus("trovik ist angemeldet und läuft als Dienst.\n");
  konsole.Aus("Stand: trovik status (die erste Meldung geht nach etwa einer Minute raus)\n");
  return {};
}

Ergebnis<void> aktualisiere(const Konsole& konsole, const Einrichtung& e) {
  bool angemeldet = false;
  if (e.pruefeDaten(e.daten)) {
    auto k = konfig::Lade(konfig::Pfade{e.daten});
    angemeldet = k && !k->Token.empty();
  }
  if (!angemeldet) {
    return Fehlschlag(
        "dieses Gerät ist noch nicht angemeldet: --url und Anmeldeschlüssel angeben");
  }
  if (auto i = e.installiere(); !i) return i;
  konsole.Aus("trovik ist aktualisiert und läuft; Anmeldung und Zählerstand sind geblieben.\n");
  return {};
}

}  // namespace

Einrichtung Maschine() {
  Einrichtung e;
  e.daten = konfig::Datenordner();
  e.istAdmin = [] { return dienst::IstAdmin(); };
  e.nimmLoeschungenZurueck = [] { return dienst::NimmNeustartLoeschungenZurueck(); };
  e.bereiteDaten = [](const std::string& pfad) { return dienst::BereiteDaten(pfad); };
  e.pruefeDaten = [](const std::string& pfad) { return dienst::PruefeDaten(pfad); };
  e.installiere = [] { return dienst::Installiere(); };
  e.deinstalliere = [] { return dienst::Deinstalliere(); };
  e.umgebung = [](const char* name) { return Umgebungswert(name); };
  e.frage = [] { return LiesZeile(); };
  return e;
}

std::string_view Plattform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

Ergebnis<void> installiere(const Argumente& argumente, const Konsole& konsole) {
  return installiere(argumente, konsole, Maschine());
}

Ergebnis<void> installiere(const Argumente& argumente, const Konsole& konsole,
                           const Einrichtung& e) {
  Optionen o = InstallOptionen();
  if (auto r = o.Lies(argumente, konsole.Fehl); !r) return Fehlschlag(r.error());

  if (!e.istAdmin()) return Fehlschlag(errAlsAdministrator());

  auto key = schluessel(o, e);
  if (!key) return Fehlschlag(key.error());

  const std::string& adresse = o.TextWert("url");
  if (!text::Trimme(*key).empty() || !adresse.empty()) {
    return melde(adresse, o.SchalterWert("http-erlauben"), std::move(*key), konsole, e);
  }
  return aktualisiere(konsole, e);
}

Ergebnis<void> deinstalliere(const Argumente&, const Konsole& konsole) {
  return deinstalliere(konsole, Maschine());
}

Ergebnis<void> deinstalliere(const Konsole& konsole, const Einrichtung& e) {
  if (!e.istAdmin()) return Fehlschlag(errAlsAdministrator());
  auto d = e.deinstalliere();
  if (!d) return Fehlschlag(d.error());
  for (const std::string& pfad : *d) konsole.Aus("Wird beim Neustart gelöscht: " + pfad + "\n");
  konsole.Aus("trovik ist entfernt (Dienst, Programm, Zählerstand und Zugangsdaten).\n");
  return {};
}

}  // namespace trovik::befehle
