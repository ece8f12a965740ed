#include "stelle/fach/freigabe.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace trovik::stelle {

namespace {

// One party's cell of a block (the fleet or a group) and which of its
// figures may be shown.
struct Posten {
  Zelle z;
  bool geraete = false;
  bool anfragen = false;
  bool installiert = false;
};

// One week (or the totals) and one service: the fleet and every group.
struct Block {
  Posten flotte;
  std::map<std::string, Posten> gruppen;
};

using Ort = std::pair<std::string, std::string>;  // week, service

// Secondary suppression of one figure of a block: while the fleet shows it
// and the groups withhold it in one cell alone or in cells of together
// fewer devices than the threshold, the group cell of fewest devices that
// still shows it is withheld too. Withheld cells of zero devices neither
// need cover nor give any: what the fleet minus the shown groups leaves is
// all in the others.
void Ergaenze(Block& b, bool Posten::*zeigt, std::int64_t Zelle::*basis, std::int64_t schwelle) {
  if (!(b.flotte.*zeigt)) return;
  while (true) {
    std::int64_t anzahl = 0;
    std::int64_t summe = 0;
    Posten* kleinster = nullptr;
    for (auto& [gruppe, p] : b.gruppen) {
      if (!(p.*zeigt)) {
        // A withheld zero hides nothing, and covers nothing either.
        if (p.z.*basis > 0) {
          ++anzahl;
          summe += p.z.*basis;
        }
      } else if (kleinster == nullptr || p.z.*basis < kleinster->z.*basis) {
        kleinster = &p;
      }
    }
    if (anzahl == 0 || (anzahl >= 2 && summe >= schwelle) || kleinster == nullptr) return;
    kleinster->*zeigt = false;
  }
}

}  // namespace

std::vector<Zeile> Schwellenzeilen(const std::vector<Zelle>& zellen, const Auswahl& a, std::int64_t schwelle) {
  std::map<Ort, Block> bloecke;
  for (const Zelle& z : zellen) {
    if (z.Geraete == 0 && z.Anfragen == 0 && z.Installiert == 0) continue;
    Block& b = bloecke[{z.Woche, z.DienstID}];
    auto [it, neu] = b.gruppen.try_emplace(z.Gruppe);
    Zelle& ziel = it->second.z;
    if (neu) {
      ziel = z;
    } else {
      ziel.Geraete += z.Geraete;
      ziel.Anfragen += z.Anfragen;
      ziel.Installiert += z.Installiert;
    }
    Zelle& f = b.flotte.z;
    if (f.DienstID.empty()) {
      f.Auftrag = z.Auftrag;
      f.Woche = z.Woche;
      f.DienstID = z.DienstID;
    }
    if (f.Name.empty()) f.Name = z.Name;
    f.Geraete += z.Geraete;
    f.Anfragen += z.Anfragen;
    f.Installiert += z.Installiert;
  }

  // The threshold, and secondary suppression of the devices (with their
  // queries) and of "installed".
  auto schwellen = [&](Posten& p, bool summe) {
    p.geraete = p.z.Geraete >= schwelle;
    p.anfragen = p.geraete;
    p.installiert = summe && p.z.Installiert >= schwelle;
  };
  for (auto& [k, b] : bloecke) {
    const bool summe = k.first.empty();
    schwellen(b.flotte, summe);
    for (auto& [g, p] : b.gruppen) schwellen(p, summe);
    Ergaenze(b, &Posten::geraete, &Zelle::Geraete, schwelle);
    for (auto& [g, p] : b.gruppen) p.anfragen = p.geraete;  // queries rest on the devices
    if (summe) Ergaenze(b, &Posten::installiert, &Zelle::Installiert, schwelle);
  }

  // Totals minus shown weeks: a service's total queries are withheld for a
  // party with any withheld week, then secondary suppression once more.
  std::set<std::pair<std::string, std::string>> wocheFehlt;  // service, group ("\x01" for the fleet)
  const std::string kFlotte("\x01", 1);
  for (const auto& [k, b] : bloecke) {
    if (k.first.empty()) continue;
    if (!b.flotte.geraete) wocheFehlt.emplace(k.second, kFlotte);
    for (const auto& [g, p] : b.gruppen) {
      if (!p.geraete) wocheFehlt.emplace(k.second, g);
    }
  }
  for (auto& [k, b] : bloecke) {
    if (!k.first.empty()) continue;
    if (wocheFehlt.contains({k.second, kFlotte})) b.flotte.anfragen = false;
    for (auto& [g, p] : b.gruppen) {
      if (wocheFehlt.contains({k.second, g})) p.anfragen = false;
    }
    Ergaenze(b, &Posten::anfragen, &Zelle::Geraete, schwelle);
  }

  std::vector<Zeile> aus;
  auto zeile = [&](const Posten& p, const std::string& gruppe) {
    const bool summe = p.z.Woche.empty();
    if (!summe && ((!a.VonWoche.empty() && p.z.Woche < a.VonWoche) ||
                   (!a.BisWoche.empty() && p.z.Woche > a.BisWoche))) {
      return;
    }
    if (a.Gruppe && *a.Gruppe != gruppe) return;
    Zeile r{.Auftrag = p.z.Auftrag, .Woche = p.z.Woche, .Gruppe = gruppe, .DienstID = p.z.DienstID,
            .Name = p.z.Name, .Geraete = {}, .Anfragen = {}, .Installiert = {}};
    if (p.geraete) r.Geraete = p.z.Geraete;
    if (p.geraete && p.anfragen) r.Anfragen = p.z.Anfragen;
    if (summe && p.installiert) r.Installiert = p.z.Installiert;
    if (!r.Geraete && !r.Anfragen && !r.Installiert) return;
    aus.push_back(std::move(r));
  };
  for (const auto& [k, b] : bloecke) {
    zeile(b.flotte, "");
    for (const auto& [g, p] : b.gruppen) zeile(p, g);
  }
  std::ranges::sort(aus, [](const Zeile& x, const Zeile& y) {
    return std::tie(x.Woche, x.Gruppe, x.DienstID) < std::tie(y.Woche, y.Gruppe, y.DienstID);
  });
  return aus;
}

}  // namespace trovik::stelle
