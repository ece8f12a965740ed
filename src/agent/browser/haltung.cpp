// The posture's logic over given readers; the platform's readers are in
// haltung_windows.cpp and haltung_posix.cpp.
#include "agent/browser/haltung.h"

#include "agent/programme/pfad.h"
#include "agent/programme/programme.h"
#include "agent/programme/verzeichnis.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"

namespace trovik::browser {
namespace {

bool IstKennung(std::string_view k) {
  if (k.size() != 32) return false;
  for (const char c : k) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

// A folder below a root, in this system's path form ("\\"-separated in
// the table).
std::string Pfad(std::string_view wurzel, std::string rel) {
  namespace pfad = programme::pfad;
  if (pfad::kStil == pfad::Stil::windows) return pfad::Verbinde({wurzel, rel});
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return pfad::Anhaengen(wurzel, rel, pfad::kStil);
}

std::string_view Beschnitten(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<zaehler::Richtlinienwert> Meldbar(std::optional<zaehler::Richtlinienwert> w) {
  if (w && w->Text && (!text::OhneSteuerzeichen(*w->Text) || !text::GueltigesUtf8(*w->Text))) return std::nullopt;
  return w;
}

Richtlinienwerte LiesRichtlinien(const std::vector<liste::Richtlinie>& richtlinien, const Werteleser& lies) {
  Richtlinienwerte werte;
  try {
    for (const liste::Richtlinie& r : richtlinien) {
      // The list was checked when it came; a key outside the two trees is
      // not read all the same.
      const auto schluessel = liste::RichtlinienSchluessel(r.Schluessel);
      std::optional<zaehler::Richtlinienwert> w;
      if (schluessel && lies) w = Meldbar(lies(*schluessel, r.Wert));
      werte.insert_or_assign(r.ID, std::move(w));
    }
  } catch (...) {
    // Out of memory: what was read stays.
  }
  return werte;
}

std::optional<std::string> KennungAusEintrag(std::string_view eintrag) {
  const std::string_view k = Beschnitten(eintrag.substr(0, eintrag.find(';')));
  if (!IstKennung(k)) return std::nullopt;
  return std::string(k);
}

std::set<std::string> KennungenAusEinstellungen(std::string_view text) {
  std::set<std::string> kennungen;
  if (text.size() > kHoechstEinstellungen) return kennungen;
  auto w = json::Parse(text);
  if (!w || w->art != json::Wert::Art::Objekt) return kennungen;
  for (const auto& [schluessel, eintrag] : w->member) {
    if (eintrag.art != json::Wert::Art::Objekt) continue;
    std::string modus;
    for (const auto& [name, wert] : eintrag.member) {
      if (name == "installation_mode" && wert.art == json::Wert::Art::Text) modus = wert.text;
    }
    if (modus != "force_installed" && modus != "normal_installed" && modus != "allowed") continue;
    std::string_view rest = schluessel;
    for (;;) {
      const std::size_t komma = rest.find(',');
      const std::string_view k = Beschnitten(rest.substr(0, komma));
      if (IstKennung(k)) kennungen.emplace(k);
      if (komma == std::string_view::npos) break;
      rest.remove_prefix(komma + 1);
    }
  }
  return kennungen;
}

const std::vector<Browserorte>& Orte() {
  static const std::vector<Browserorte> kOrte = {
      {"SOFTWARE\\Policies\\Google\\Chrome", "Google\\Chrome\\User Data"},
      {"SOFTWARE\\Policies\\Microsoft\\Edge", "Microsoft\\Edge\\User Data"},
  };
  return kOrte;
}

std::set<std::string> FindeErweiterungen(const std::set<std::string>& gesucht, const Werteleser& werte,
                                         const Listenleser& listen, const std::vector<std::string>& lokal) {
  std::set<std::string> da;
  try {
    if (gesucht.empty()) return da;
    const auto merke = [&](const std::string& k) {
      if (gesucht.contains(k)) da.insert(k);
    };
    for (const Browserorte& b : Orte()) {
      if (listen) {
        const std::string liste = std::string(b.richtlinie) + "\\ExtensionInstallForcelist";
        for (const std::string& eintrag : listen(liste)) {
          if (auto k = KennungAusEintrag(eintrag)) merke(*k);
        }
      }
      if (werte) {
        if (auto e = werte(b.richtlinie, "ExtensionSettings"); e && e->Text) {
          for (const std::string& k : KennungenAusEinstellungen(*e->Text)) merke(k);
        }
      }
    }
    // Folder names only: "<profile>\Extensions\<id>" of any profile.
    for (const std::string& id : gesucht) {
      if (da.contains(id)) continue;
      for (const std::string& l : lokal) {
        bool gefunden = false;
        for (const Browserorte& b : Orte()) {
          const std::string muster = Pfad(l, std::string(b.nutzerdaten) + "\\*\\Extensions\\" + id);
          // A folder of that name; a file of that name is no extension.
          programme::Ordnerliste inhalt;
          for (const std::string& treffer : programme::Erweitere(muster)) {
            if (programme::ListeOrdner(treffer, false, inhalt)) {
              gefunden = true;
              break;
            }
          }
          if (gefunden) break;
        }
        if (gefunden) {
          da.insert(id);
          break;
        }
      }
    }
  } catch (...) {
    // Out of memory: what was found stays.
  }
  return da;
}

Richtlinienwerte LiesRichtlinien(const std::vector<liste::Richtlinie>& richtlinien) {
  return LiesRichtlinien(richtlinien, LiesRegisterwert);
}

std::set<std::string> FindeErweiterungen(const std::set<std::string>& gesucht) {
  return FindeErweiterungen(gesucht, LiesRegisterwert, LiesRegisterliste, LokaleOrdner());
}

}  // namespace trovik::browser
