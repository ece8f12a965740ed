#include "stelle/fach/veroeffentlichung.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

namespace trovik::stelle {

namespace {

__extension__ using Gross = __int128;

Feld Gezeigt(std::int64_t wert) { return Feld{.Wert = wert, .Warum = Grund::Gezeigt}; }
Feld Verborgen(Grund g) { return Feld{.Wert = std::nullopt, .Warum = g}; }

// The reporting devices of one party (the fleet or a group).
struct Kreis {
  std::vector<const GeraeteBeitrag*> mitglieder;
};

std::int64_t Zahl(const Kreis& k, const std::function<bool(const GeraeteBeitrag&)>& f) {
  return static_cast<std::int64_t>(std::ranges::count_if(k.mitglieder, [&](const auto* b) { return f(*b); }));
}

// A count of X devices out of R: both classes rest on at least schwelle.
bool ZaehlungSicher(std::int64_t x, std::int64_t r, const Regeln& regeln) {
  return x >= regeln.Schwelle && r - x >= regeln.Schwelle;
}

bool AnfragenSicher(const std::vector<std::int64_t>& beitraege, const Regeln& regeln, Grund* grund) {
  const auto geraete = std::ranges::count_if(beitraege, [](std::int64_t x) { return x > 0; });
  if (geraete < regeln.Schwelle || geraete == 0) {
    if (grund) *grund = Grund::ZuWenigeGeraete;
    return false;
  }
  if (Dominiert(beitraege, regeln)) {
    if (grund) *grund = Grund::Dominiert;
    return false;
  }
  return true;
}

// One figure of one service for the fleet and each group, with what its
// secondary suppression needs: the group's reporting devices and a test of
// whether the union of some groups passes the rule of a single figure.
struct Reihe {
  Feld* flotte = nullptr;
  struct Eintrag {
    std::string gruppe;
    std::int64_t gemeldet = 0;
    Feld* feld = nullptr;
  };
  std::vector<Eintrag> gruppen;
};

// Secondary suppression of one figure: while the fleet shows it and the
// withheld groups (with reporting devices) are exactly one, or together do
// not pass the rule of a single figure, the shown group with the fewest
// reporting devices is withheld too; with none left, the fleet is.
void Ergaenze(Reihe& z, const std::function<bool(const std::vector<std::size_t>&)>& sicher) {
  if (!z.flotte->Wert) return;
  while (true) {
    std::vector<std::size_t> zurueck;
    std::optional<std::size_t> kandidat;
    for (std::size_t i = 0; i < z.gruppen.size(); ++i) {
      const auto& e = z.gruppen[i];
      if (e.gemeldet == 0) continue;  // known to be nothing: neither needs nor gives cover
      if (!e.feld->Wert) {
        zurueck.push_back(i);
      } else if (!kandidat || std::tie(e.gemeldet, e.gruppe) <
                                  std::tie(z.gruppen[*kandidat].gemeldet, z.gruppen[*kandidat].gruppe)) {
        kandidat = i;
      }
    }
    if (zurueck.empty() || (zurueck.size() >= 2 && sicher(zurueck))) return;
    if (!kandidat) {
      *z.flotte = Verborgen(Grund::SchuetztAndere);
      return;
    }
    *z.gruppen[*kandidat].feld = Verborgen(Grund::SchuetztAndere);
  }
}

std::set<std::string> Dienstliste(const Beitraege& beitraege, const std::vector<std::string>& dienste) {
  std::set<std::string> alle(dienste.begin(), dienste.end());
  for (const auto& [kennung, b] : beitraege) {
    if (!b.Gemeldet) continue;
    for (const auto& [d, _] : b.Dienste) alle.insert(d);
  }
  return alle;
}

// The parties of the contributions: the fleet and every group with a device
// in them (reporting or not).
struct Kreise {
  Kreis flotte;
  std::map<std::string, Kreis> gruppen;
};

Kreise Ordne(const Beitraege& beitraege) {
  Kreise k;
  for (const auto& [kennung, b] : beitraege) {
    Kreis& g = k.gruppen[b.Gruppe];
    if (!b.Gemeldet) continue;
    g.mitglieder.push_back(&b);
    k.flotte.mitglieder.push_back(&b);
  }
  return k;
}

const GeraeteBeitrag::Dienst* DienstVon(const GeraeteBeitrag& b, const std::string& d) {
  auto it = b.Dienste.find(d);
  return it == b.Dienste.end() ? nullptr : &it->second;
}

bool MitAnfragen(const GeraeteBeitrag& b, const std::string& d) {
  const auto* x = DienstVon(b, d);
  return x && x->Anfragen > 0;
}
bool MitProgramm(const GeraeteBeitrag& b, const std::string& d) {
  const auto* x = DienstVon(b, d);
  return x && x->Installiert;
}
std::vector<std::int64_t> AnfragenVon(const Kreis& k, const std::string& d) {
  std::vector<std::int64_t> aus;
  for (const auto* b : k.mitglieder) {
    if (const auto* x = DienstVon(*b, d); x && x->Anfragen > 0) aus.push_back(x->Anfragen);
  }
  return aus;
}

// Primary and secondary suppression of the device counts (with queries,
// installed) of one table. With `zeitraum`, also the queries are left to the
// caller.
struct Aufbau {
  Tabelle t;
  Kreise k;
  std::set<std::string> dienste;
};

Aufbau Grundtabelle(std::string_view von, std::string_view bis, const Beitraege& beitraege,
                    const std::vector<std::string>& dienste) {
  Aufbau a{.t = Tabelle{.Von = std::string(von), .Bis = std::string(bis), .Flotte = {}, .Gruppen = {}},
           .k = Ordne(beitraege), .dienste = Dienstliste(beitraege, dienste)};
  auto fuelle = [&](Partei& p, const Kreis& k) {
    p.Gemeldet = static_cast<std::int64_t>(k.mitglieder.size());
    for (const auto& d : a.dienste) p.Dienste[d] = DienstFelder{};
  };
  fuelle(a.t.Flotte, a.k.flotte);
  for (const auto& [g, k] : a.k.gruppen) fuelle(a.t.Gruppen[g], k);
  return a;
}

using FeldZeiger = Feld DienstFelder::*;

Reihe ZeileVon(Tabelle& t, const std::string& d, FeldZeiger f) {
  Reihe z{.flotte = &(t.Flotte.Dienste[d].*f), .gruppen = {}};
  for (auto& [g, p] : t.Gruppen) {
    z.gruppen.push_back({.gruppe = g, .gemeldet = p.Gemeldet, .feld = &(p.Dienste[d].*f)});
  }
  return z;
}

// Counts: primary rule for every party, then secondary suppression.
void Zaehlungen(Aufbau& a, const std::string& d, FeldZeiger f,
                bool (*merkmal)(const GeraeteBeitrag&, const std::string&), const Regeln& r) {
  auto zaehle = [&](const Kreis& k) { return Zahl(k, [&](const GeraeteBeitrag& b) { return merkmal(b, d); }); };
  auto primaer = [&](Feld& feld, const Kreis& k) {
    const std::int64_t x = zaehle(k);
    feld = ZaehlungSicher(x, static_cast<std::int64_t>(k.mitglieder.size()), r) ? Gezeigt(x)
                                                                               : Verborgen(Grund::ZuWenigeGeraete);
  };
  primaer(a.t.Flotte.Dienste[d].*f, a.k.flotte);
  for (auto& [g, p] : a.t.Gruppen) primaer(p.Dienste[d].*f, a.k.gruppen[g]);
  Reihe z = ZeileVon(a.t, d, f);
  Ergaenze(z, [&](const std::vector<std::size_t>& idx) {
    std::int64_t x = 0;
    std::int64_t n = 0;
    for (std::size_t i : idx) {
      const Kreis& k = a.k.gruppen[z.gruppen[i].gruppe];
      x += zaehle(k);
      n += static_cast<std::int64_t>(k.mitglieder.size());
    }
    return ZaehlungSicher(x, n, r);
  });
}

}  // namespace

std::string_view GrundText(Grund g) {
  switch (g) {
    case Grund::Gezeigt: return "";
    case Grund::ZuWenigeGeraete: return "verborgen: zu wenige Geräte";
    case Grund::SchuetztAndere: return "verborgen: schützt andere Zahlen";
    case Grund::Dominiert: return "verborgen: von einzelnen Geräten bestimmt";
    case Grund::NichtFreigegeben: return "noch nicht freigegeben";
  }
  return "verborgen";
}

std::string_view GrundSchluessel(Grund g) {
  switch (g) {
    case Grund::Gezeigt: return "";
    case Grund::ZuWenigeGeraete: return "zu_wenige_geraete";
    case Grund::SchuetztAndere: return "schuetzt_andere";
    case Grund::Dominiert: return "dominiert";
    case Grund::NichtFreigegeben: return "nicht_freigegeben";
  }
  return "verborgen";
}

bool Dominiert(std::vector<std::int64_t> beitraege, const Regeln& r) {
  std::erase_if(beitraege, [](std::int64_t x) { return x <= 0; });
  if (beitraege.empty()) return false;
  std::ranges::sort(beitraege, std::greater<>());
  Gross summe = 0;
  for (std::int64_t x : beitraege) summe += x;
  if (r.P > 0) {
    const Gross x1 = beitraege[0];
    const Gross x2 = beitraege.size() > 1 ? beitraege[1] : 0;
    if ((summe - x1 - x2) * 100 < Gross{r.P} * x1) return true;
  }
  if (r.N > 0 && r.K > 0) {
    Gross oben = 0;
    for (std::size_t i = 0; i < beitraege.size() && i < static_cast<std::size_t>(r.N); ++i) oben += beitraege[i];
    if (oben * 100 > Gross{r.K} * summe) return true;
  }
  return false;
}

Tabelle WocheFreigeben(std::string_view woche, const Beitraege& beitraege,
                       const std::vector<std::string>& dienste, const Regeln& r) {
  Aufbau a = Grundtabelle(woche, woche, beitraege, dienste);
  for (const auto& d : a.dienste) {
    Zaehlungen(a, d, &DienstFelder::MitAnfragen, MitAnfragen, r);
    Zaehlungen(a, d, &DienstFelder::Installiert, MitProgramm, r);

    auto primaer = [&](Feld& feld, const Kreis& k) {
      const auto werte = AnfragenVon(k, d);
      Grund g = Grund::Gezeigt;
      if (!AnfragenSicher(werte, r, &g)) {
        feld = Verborgen(g);
        return;
      }
      std::int64_t summe = 0;
      for (std::int64_t x : werte) summe += x;
      feld = Gezeigt(summe);
    };
    primaer(a.t.Flotte.Dienste[d].Anfragen, a.k.flotte);
    for (auto& [g, p] : a.t.Gruppen) primaer(p.Dienste[d].Anfragen, a.k.gruppen[g]);
    Reihe z = ZeileVon(a.t, d, &DienstFelder::Anfragen);
    Ergaenze(z, [&](const std::vector<std::size_t>& idx) {
      std::vector<std::int64_t> werte;
      for (std::size_t i : idx) {
        const auto w = AnfragenVon(a.k.gruppen[z.gruppen[i].gruppe], d);
        werte.insert(werte.end(), w.begin(), w.end());
      }
      return AnfragenSicher(werte, r, nullptr);
    });
  }
  return a.t;
}

Tabelle WocheFreigeben(const std::optional<Tabelle>& bestehend, std::string_view woche,
                       const Beitraege& beitraege, const std::vector<std::string>& dienste,
                       const Regeln& r) {
  if (bestehend) return *bestehend;
  return WocheFreigeben(woche, beitraege, dienste, r);
}

Tabelle Unveroeffentlicht(std::string_view woche, const Beitraege& beitraege,
                          const std::vector<std::string>& dienste) {
  // Grundtabelle leaves every field "not released".
  return Grundtabelle(woche, woche, beitraege, dienste).t;
}

void Sammle(Beitraege& zeitraum, const Beitraege& woche) {
  for (const auto& [kennung, b] : woche) {
    auto [it, neu] = zeitraum.try_emplace(kennung);
    GeraeteBeitrag& z = it->second;
    if (neu || b.Gemeldet || !z.Gemeldet) z.Gruppe = b.Gruppe;
    if (!b.Gemeldet) continue;
    z.Gemeldet = true;
    for (const auto& [d, x] : b.Dienste) {
      auto& ziel = z.Dienste[d];
      ziel.Anfragen += x.Anfragen;
      ziel.Installiert = ziel.Installiert || x.Installiert;
      ziel.WochenMitAnfragen += x.Anfragen > 0 ? 1 : 0;
      ziel.WochenInstalliert += x.Installiert ? 1 : 0;
    }
  }
}

Tabelle ZeitraumFreigeben(const std::vector<Tabelle>& wochen, const Beitraege& gesammelt,
                          const std::vector<std::string>& dienste, const Regeln& r) {
  const std::string von = wochen.empty() ? std::string() : wochen.front().Von;
  const std::string bis = wochen.empty() ? std::string() : wochen.back().Bis;
  Aufbau a = Grundtabelle(von, bis, gesammelt, dienste);

  // A party's weekly tables, absent for a week in which it had no device.
  auto partei = [](const Tabelle& t, const std::string* gruppe) -> const Partei* {
    if (!gruppe) return &t.Flotte;
    auto it = t.Gruppen.find(*gruppe);
    return it == t.Gruppen.end() ? nullptr : &it->second;
  };
  // Devices counted in two weeks or more: what the weekly counts' sum minus
  // the period's rests on.
  auto wiederholtSicher = [&](const Kreis& k, const std::string& d, FeldZeiger f) {
    std::int64_t mehrfach = 0;
    for (const auto* b : k.mitglieder) {
      const auto* x = DienstVon(*b, d);
      if (!x) continue;
      const std::int64_t gezaehlt = f == &DienstFelder::MitAnfragen ? x->WochenMitAnfragen : x->WochenInstalliert;
      if (gezaehlt >= 2) ++mehrfach;
    }
    return mehrfach == 0 || mehrfach >= r.Schwelle;
  };
  // Every weekly figure of the party shown (weeks without reports are known
  // to be nothing).
  auto alleGezeigt = [&](const std::string* gruppe, const std::string& d, FeldZeiger f) {
    return std::ranges::all_of(wochen, [&](const Tabelle& t) {
      const Partei* p = partei(t, gruppe);
      if (!p || p->Gemeldet == 0) return true;
      auto it = p->Dienste.find(d);
      return it != p->Dienste.end() && (it->second.*f).Wert.has_value();
    });
  };

  for (const auto& d : a.dienste) {
    Zaehlungen(a, d, &DienstFelder::MitAnfragen, MitAnfragen, r);
    Zaehlungen(a, d, &DienstFelder::Installiert, MitProgramm, r);
    // The period's counts may not stand beside withheld weekly ones, nor
    // give by subtraction repeated weeks of too few devices; then secondary
    // suppression across the groups once more.
    for (FeldZeiger f : {&DienstFelder::MitAnfragen, &DienstFelder::Installiert}) {
      auto pruefe = [&](Feld& feld, const std::string* gruppe, const Kreis& k) {
        if (!feld.Wert) return;
        if (!alleGezeigt(gruppe, d, f) || !wiederholtSicher(k, d, f)) feld = Verborgen(Grund::SchuetztAndere);
      };
      pruefe(a.t.Flotte.Dienste[d].*f, nullptr, a.k.flotte);
      for (auto& [g, p] : a.t.Gruppen) pruefe(p.Dienste[d].*f, &g, a.k.gruppen[g]);
      Reihe z = ZeileVon(a.t, d, f);
      auto merkmal = f == &DienstFelder::MitAnfragen ? MitAnfragen : MitProgramm;
      Ergaenze(z, [&](const std::vector<std::size_t>& idx) {
        std::int64_t x = 0;
        std::int64_t n = 0;
        for (std::size_t i : idx) {
          const Kreis& k = a.k.gruppen[z.gruppen[i].gruppe];
          x += Zahl(k, [&](const GeraeteBeitrag& b) { return merkmal(b, d); });
          n += static_cast<std::int64_t>(k.mitglieder.size());
        }
        return ZaehlungSicher(x, n, r);
      });
    }

    // Queries: the sum of the released weekly sums, or withheld.
    auto anfragen = [&](Feld& feld, const std::string* gruppe, const Kreis& k) {
      if (static_cast<std::int64_t>(AnfragenVon(k, d).size()) < r.Schwelle) {
        feld = Verborgen(Grund::ZuWenigeGeraete);
        return;
      }
      if (!alleGezeigt(gruppe, d, &DienstFelder::Anfragen)) {
        feld = Verborgen(Grund::SchuetztAndere);
        return;
      }
      std::int64_t summe = 0;
      for (const Tabelle& t : wochen) {
        const Partei* p = partei(t, gruppe);
        if (!p || p->Gemeldet == 0) continue;
        summe += *p->Dienste.at(d).Anfragen.Wert;
      }
      feld = Gezeigt(summe);
    };
    anfragen(a.t.Flotte.Dienste[d].Anfragen, nullptr, a.k.flotte);
    for (auto& [g, p] : a.t.Gruppen) anfragen(p.Dienste[d].Anfragen, &g, a.k.gruppen[g]);
  }
  return a.t;
}

Mehrwochen UeberWochen(const std::vector<std::optional<Tabelle>>& wochen, std::string_view gruppe,
                       std::string_view dienst) {
  Mehrwochen m{.Anfragen = Gezeigt(0), .GeraeteWochen = Gezeigt(0),
               .Wochen = static_cast<std::int64_t>(wochen.size())};
  auto verberge = [](Feld& f, Grund g) {
    // "not released" is the more telling reason: it will change.
    if (f.Wert || (g == Grund::NichtFreigegeben)) f = Verborgen(g);
  };
  bool gesehen = false;
  for (const auto& t : wochen) {
    if (!t) {
      verberge(m.Anfragen, Grund::NichtFreigegeben);
      verberge(m.GeraeteWochen, Grund::NichtFreigegeben);
      continue;
    }
    const Partei* p = &t->Flotte;
    if (!gruppe.empty()) {
      auto it = t->Gruppen.find(std::string(gruppe));
      if (it == t->Gruppen.end()) continue;  // no device of the group that week: known to be nothing
      p = &it->second;
    }
    if (p->Gemeldet == 0) continue;
    gesehen = true;
    const DienstFelder* felder = nullptr;
    if (auto it = p->Dienste.find(std::string(dienst)); it != p->Dienste.end()) felder = &it->second;
    auto addiere = [&](Feld& ziel, const Feld* quelle) {
      if (!quelle || !quelle->Wert) {
        // A service the week's table lacks had no contribution that week.
        const Grund g = !quelle                                    ? Grund::ZuWenigeGeraete
                        : quelle->Warum == Grund::NichtFreigegeben ? Grund::NichtFreigegeben
                                                                   : Grund::SchuetztAndere;
        verberge(ziel, g);
        return;
      }
      if (ziel.Wert) ziel.Wert = *ziel.Wert + *quelle->Wert;
    };
    addiere(m.Anfragen, felder ? &felder->Anfragen : nullptr);
    addiere(m.GeraeteWochen, felder ? &felder->MitAnfragen : nullptr);
  }
  if (!gesehen) {
    // A party without a reporting device in the range has no figure to show.
    verberge(m.Anfragen, Grund::ZuWenigeGeraete);
    verberge(m.GeraeteWochen, Grund::ZuWenigeGeraete);
  }
  return m;
}

Tabelle Ausschnitt(const Tabelle& t, const std::optional<std::string>& gruppe) {
  Tabelle aus = t;
  if (gruppe) {
    std::erase_if(aus.Gruppen, [&](const auto& e) { return e.first != *gruppe; });
  }
  return aus;
}

}  // namespace trovik::stelle
