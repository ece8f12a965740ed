#include "stelle/fach/beitrag.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace trovik::stelle {

Beitrag BeitragAus(const zaehler::Meldung& m) {
  Beitrag b;
  for (const zaehler::MeldungDienst& d : m.Dienste) {
    Beitrag::Dienst& ziel = b.Dienste[d.DienstID];
    ziel.Name = d.Name;
    ziel.Anfragen = d.Anfragen;
    ziel.Installiert = d.Installiert;
    ziel.Wochen.clear();
    for (const auto& [woche, zahl] : d.Wochen) {
      if (zahl > 0) ziel.Wochen.emplace(woche, zahl);
    }
  }
  return b;
}

namespace {

std::int64_t Hat(std::int64_t anfragen) { return anfragen > 0 ? 1 : 0; }

std::int64_t WocheVon(const Beitrag::Dienst* d, const std::string& woche) {
  if (d == nullptr) return 0;
  auto it = d->Wochen.find(woche);
  return it == d->Wochen.end() ? 0 : it->second;
}

}  // namespace

std::vector<Aenderung> Differenz(const Beitrag& alt, const Beitrag& neu) {
  std::set<std::string> ids;
  for (const auto& [id, d] : alt.Dienste) ids.insert(id);
  for (const auto& [id, d] : neu.Dienste) ids.insert(id);

  std::vector<Aenderung> aus;
  for (const std::string& id : ids) {
    auto a = alt.Dienste.find(id);
    auto n = neu.Dienste.find(id);
    const Beitrag::Dienst* va = a == alt.Dienste.end() ? nullptr : &a->second;
    const Beitrag::Dienst* vn = n == neu.Dienste.end() ? nullptr : &n->second;
    const std::string& name = vn != nullptr ? vn->Name : va->Name;

    const std::int64_t anfA = va != nullptr ? va->Anfragen : 0;
    const std::int64_t anfN = vn != nullptr ? vn->Anfragen : 0;
    Aenderung summe{.Woche = "",
                    .DienstID = id,
                    .Name = name,
                    .Geraete = Hat(anfN) - Hat(anfA),
                    .Anfragen = anfN - anfA,
                    .Installiert = (vn != nullptr && vn->Installiert ? 1 : 0) -
                                   (va != nullptr && va->Installiert ? 1 : 0)};
    if (summe.Geraete != 0 || summe.Anfragen != 0 || summe.Installiert != 0) {
      aus.push_back(std::move(summe));
    }

    std::set<std::string> wochen;
    if (va != nullptr) {
      for (const auto& [w, z] : va->Wochen) wochen.insert(w);
    }
    if (vn != nullptr) {
      for (const auto& [w, z] : vn->Wochen) wochen.insert(w);
    }
    // The agent sends a service's latest kAgentWochen weeks with hits at
    // most: when the new report is full, its older weeks were cut, not
    // undone, and stay as they are.
    std::string abgeschnitten;  // weeks below this one were cut
    if (vn != nullptr && vn->Wochen.size() >= kAgentWochen) abgeschnitten = vn->Wochen.begin()->first;
    for (const std::string& w : wochen) {
      const std::int64_t wa = WocheVon(va, w);
      const std::int64_t wn = WocheVon(vn, w);
      if (wa == wn) continue;
      if (w < abgeschnitten) continue;
      aus.push_back(Aenderung{.Woche = w,
                              .DienstID = id,
                              .Name = name,
                              .Geraete = Hat(wn) - Hat(wa),
                              .Anfragen = wn - wa,
                              .Installiert = 0});
    }
  }
  std::ranges::sort(aus, [](const Aenderung& x, const Aenderung& y) {
    return std::tie(x.Woche, x.DienstID) < std::tie(y.Woche, y.DienstID);
  });
  return aus;
}

}  // namespace trovik::stelle
