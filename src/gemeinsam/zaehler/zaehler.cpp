// The counter state, its counting and the file zustand.json.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "gemeinsam/zaehler/intern.h"

namespace trovik::zaehler {
namespace {

// Adds one without running past the largest number (a state file may hold
// any number).
void Zaehle(std::int64_t& z) {
  if (z < std::numeric_limits<std::int64_t>::max()) ++z;
}

// A map field of a record as ObjektLeser reads it: null or a missing member
// leaves it absent, an object replaces it whole.
template <class T>
struct KartenFeld {
  std::optional<Karte<T>>& ziel;
};

template <class T>
bool LiesWert(const json::Wert& w, KartenFeld<T>& feld) {
  if (w.art == json::Wert::Art::Null) {
    feld.ziel.reset();
    return true;
  }
  if (w.art != json::Wert::Art::Objekt) return false;
  Karte<T> neu;
  for (const auto& [schluessel, wert] : w.member) {
    T element{};
    using json::LiesWert;
    if (!LiesWert(wert, element)) return false;
    neu.insert_or_assign(schluessel, std::move(element));
  }
  feld.ziel = std::move(neu);
  return true;
}

void SchreibeWochen(json::Schreiber& s, const Karte<std::int64_t>& wochen) {
  s.BeginObjekt();
  for (const auto& [woche, zahl] : wochen) s.Name(woche).Zahl(zahl);
  s.EndeObjekt();
}

std::optional<std::string> LiesDatei(const std::string& pfad) {
  try {
    std::ifstream ein(std::filesystem::path(std::u8string(pfad.begin(), pfad.end())),
                      std::ios::binary);
    if (!ein) return std::nullopt;
    std::ostringstream inhalt;
    inhalt << ein.rdbuf();
    if (ein.bad()) return std::nullopt;
    return std::move(inhalt).str();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

bool LiesWert(const json::Wert& w, DienstStand& d) {
  KartenFeld<std::int64_t> wochen{d.Wochen};
  return json::ObjektLeser(w)
      .Feld("name", d.Name)
      .Feld("anfragen", d.Anfragen)
      .Feld("wochen", wochen)
      .Ok();
}

bool LiesWert(const json::Wert& w, Zaehler& z) {
  KartenFeld<std::optional<DienstStand>> dienste{z.Dienste};
  KartenFeld<std::string> installiert{z.Installiert};
  return json::ObjektLeser(w)
      .Feld("auftrag", z.Auftrag)
      .Feld("seit", z.Seit)
      .Feld("bis", z.Bis)
      .Feld("gelesen", z.Gelesen)
      .Feld("dienste", dienste)
      .Feld("installiert", installiert)
      .Ok();
}

std::string Kodiere(const Zaehler& z) {
  json::Schreiber s;
  s.BeginObjekt();
  s.Name("auftrag").Text(z.Auftrag);
  s.Name("seit").Zahl(z.Seit);
  s.Name("bis").Zahl(z.Bis);
  s.Name("gelesen").Zahl(z.Gelesen);
  s.Name("dienste");
  if (!z.Dienste) {
    s.Null();
  } else {
    s.BeginObjekt();
    for (const auto& [id, stand] : *z.Dienste) {
      s.Name(id);
      if (!stand) {
        s.Null();
        continue;
      }
      s.BeginObjekt();
      s.Name("name").Text(stand->Name);
      s.Name("anfragen").Zahl(stand->Anfragen);
      s.Name("wochen");
      if (stand->Wochen) {
        SchreibeWochen(s, *stand->Wochen);
      } else {
        s.Null();
      }
      s.EndeObjekt();
    }
    s.EndeObjekt();
  }
  s.Name("installiert");
  if (!z.Installiert) {
    s.Null();
  } else {
    s.BeginObjekt();
    for (const auto& [id, name] : *z.Installiert) s.Name(id).Text(name);
    s.EndeObjekt();
  }
  s.EndeObjekt();
  return s.Nimm();
}

Zaehler Zaehler::Neu(std::string auftrag, Zeitpunkt t) {
  Zaehler z;
  z.Auftrag = std::move(auftrag);
  z.Seit = unixSekunden(t);
  z.Bis = z.Seit;
  z.Dienste.emplace();
  z.Installiert.emplace();
  return z;
}

void Zaehler::Treffer(std::string_view id, std::string_view name, Zeitpunkt t) {
  Zaehle(Gelesen);
  Bis = unixSekunden(t);
  if (!Dienste) Dienste.emplace();
  auto eintrag = Dienste->find(id);
  if (eintrag == Dienste->end()) {
    eintrag = Dienste->emplace(std::string(id), std::nullopt).first;
  }
  std::optional<DienstStand>& stand = eintrag->second;
  if (!stand) stand.emplace();
  if (!stand->Wochen) stand->Wochen.emplace();
  stand->Name.assign(name);
  Zaehle(stand->Anfragen);
  const std::string woche = Woche(t);
  auto w = stand->Wochen->find(woche);
  if (w == stand->Wochen->end()) w = stand->Wochen->emplace(woche, 0).first;
  Zaehle(w->second);
}

void Zaehler::Gelesene(Zeitpunkt t) {
  Zaehle(Gelesen);
  Bis = unixSekunden(t);
}

void Zaehler::SetzeInstalliert(Karte<std::string> installiert) {
  Installiert = std::move(installiert);
}

Ergebnis<void> Zaehler::Speichere(const std::string& pfad) const {
  return SchreibePrivat(pfad, Kodiere(*this));
}

std::optional<Zaehler> Lade(const std::string& pfad) {
  const std::optional<std::string> inhalt = LiesDatei(pfad);
  if (!inhalt) return std::nullopt;
  Zaehler z;
  if (!json::Dekodiere(*inhalt, z)) return std::nullopt;
  if (z.Auftrag.empty()) return std::nullopt;
  if (!z.Dienste) z.Dienste.emplace();
  for (auto& [id, stand] : *z.Dienste) {
    if (stand && !stand->Wochen) stand->Wochen.emplace();
  }
  if (!z.Installiert) z.Installiert.emplace();
  return z;
}

}  // namespace trovik::zaehler
