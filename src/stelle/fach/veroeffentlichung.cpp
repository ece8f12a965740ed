#include "stelle/fach/veroeffentlichung.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

#include "stelle/fach/zellschluessel.h"

namespace trovik::stelle {

namespace {

__extension__ using Gross = __int128;

Feld Gezeigt(std::int64_t wert) { return Feld{.Wert = wert, .Warum = Grund::Gezeigt}; }
Feld Verborgen(Grund g) { return Feld{.Wert = std::nullopt, .Warum = g}; }

// Sums of queries that do not fit stop at the largest value rather than
// wrap (no real fleet gets there; a broken report must not turn it negative).
std::int64_t Begrenzt(Gross x) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return x > kMax ? kMax : static_cast<std::int64_t>(x);
}

// A sum of queries as the dominance rules need it: the contributing devices,
// the sum and its largest contributions (as many as the rules look at).
struct Summe {
  std::int64_t geraete = 0;
  Gross summe = 0;
  std::vector<std::int64_t> oben;  // descending
};

std::size_t Oben(const Regeln& r) { return std::max<std::size_t>(2, r.N > 0 ? static_cast<std::size_t>(r.N) : 0); }

void Vereinige(Summe& ziel, const Summe& dazu, std::size_t oben) {
  ziel.geraete += dazu.geraete;
  ziel.summe += dazu.summe;
  ziel.oben.insert(ziel.oben.end(), dazu.oben.begin(), dazu.oben.end());
  std::ranges::sort(ziel.oben, std::greater<>());
  if (ziel.oben.size() > oben) ziel.oben.resize(oben);
}

bool SummeDominiert(const Summe& s, const Regeln& r) {
  if (s.oben.empty()) return false;
  if (r.P > 0) {
    const Gross x1 = s.oben[0];
    const Gross x2 = s.oben.size() > 1 ? s.oben[1] : 0;
    if ((s.summe - x1 - x2) * 100 < Gross{r.P} * x1) return true;
  }
  if (r.N > 0 && r.K > 0) {
    Gross n = 0;
    for (std::size_t i = 0; i < s.oben.size() && i < static_cast<std::size_t>(r.N); ++i) n += s.oben[i];
    if (n * 100 > Gross{r.K} * s.summe) return true;
  }
  return false;
}

// Why a sum of queries may not be shown, or Gezeigt.
Grund AnfragenGrund(const Summe& s, const Regeln& r) {
  if (s.geraete < r.Schwelle || s.geraete == 0) return Grund::ZuWenigeGeraete;
  if (SummeDominiert(s, r)) return Grund::Dominiert;
  return Grund::Gezeigt;
}

// A count of X devices out of R: both classes rest on at least schwelle.
bool ZaehlungSicher(std::int64_t x, std::int64_t r, const Regeln& regeln) {
  return x >= regeln.Schwelle && r - x >= regeln.Schwelle;
}

// One party's figures of one service, from its devices.
struct Posten {
  std::int64_t gemeldet = 0;
  std::int64_t mitAnfragen = 0;
  std::int64_t installiert = 0;
  Summe anfragen;
  // Gathered contributions of a longer period: devices counted in two weeks
  // or more.
  std::int64_t mehrfachAnfragen = 0;
  std::int64_t mehrfachInstalliert = 0;
  // The cell key of the devices with the program among the reporting ones.
  Zellschluessel zelleInstalliert;
};

void Vereinige(Posten& ziel, const Posten& dazu, std::size_t oben) {
  ziel.gemeldet += dazu.gemeldet;
  ziel.mitAnfragen += dazu.mitAnfragen;
  ziel.installiert += dazu.installiert;
  ziel.mehrfachAnfragen += dazu.mehrfachAnfragen;
  ziel.mehrfachInstalliert += dazu.mehrfachInstalliert;
  ziel.zelleInstalliert.Dazu(dazu.zelleInstalliert);
  Vereinige(ziel.anfragen, dazu.anfragen, oben);
}

using FeldZeiger = Feld DienstFelder::*;

std::int64_t Anzahl(const Posten& p, FeldZeiger f) {
  return f == &DienstFelder::MitAnfragen ? p.mitAnfragen : p.installiert;
}

// One figure of one service for the fleet and each group.
struct Reihe {
  Feld* flotte = nullptr;
  struct Eintrag {
    std::string gruppe;
    const Posten* posten = nullptr;
    Feld* feld = nullptr;
    const DienstFelder* felder = nullptr;  // all of the group's fields of the service
  };
  std::vector<Eintrag> gruppen;
};

// The values a reader still allows a withheld figure besides the equations,
// from the reason it reads and what else is shown: inclusive ranges.
struct Spanne {
  std::int64_t von = 0;
  std::int64_t bis = 0;
};
using Spielraum = std::vector<Spanne>;
constexpr std::int64_t kOffen = std::numeric_limits<std::int64_t>::max() / 4;

// Whether member j of a withheld set could take another value, traded
// against another member, both staying within their ranges. When no such
// pair exists the known sum (and the reasons) may pin it: then the set
// needs one more member. Trades among three or more are not searched, so
// this errs towards withholding.
bool Beweglich(const std::vector<std::int64_t>& wert, const std::vector<Spielraum>& raum, std::size_t j) {
  for (std::size_t k = 0; k < wert.size(); ++k) {
    if (k == j) continue;
    for (const Spanne& a : raum[j]) {
      for (const Spanne& b : raum[k]) {
        // j moves by d, k by -d.
        const std::int64_t von = std::max(a.von - wert[j], wert[k] - b.bis);
        const std::int64_t bis = std::min(a.bis - wert[j], wert[k] - b.von);
        if (von <= bis && !(von == 0 && bis == 0)) return true;
      }
    }
  }
  return false;
}

// Secondary suppression of one figure: while the fleet shows it and the
// withheld groups (with reporting devices) are exactly one, or together do
// not pass the rule of a single figure, or one of them could be pinned by
// the known sum and the ranges its reason leaves, the shown group with the
// fewest reporting devices that can cover (one whose reason would not give
// its value away) is withheld too; with none left, the fleet is.
void Ergaenze(Reihe& z, const std::function<bool(const Posten&)>& sicher,
              const std::function<Spielraum(const Reihe::Eintrag&)>& spielraum,
              const std::function<std::int64_t(const Reihe::Eintrag&)>& wertVon,
              const std::function<bool(const Reihe::Eintrag&)>& deckt, std::size_t oben) {
  if (!z.flotte->Wert) return;
  while (true) {
    Posten vereinigt;
    std::vector<std::int64_t> werte;
    std::vector<Spielraum> raeume;
    std::optional<std::size_t> kandidat;
    for (std::size_t i = 0; i < z.gruppen.size(); ++i) {
      const auto& e = z.gruppen[i];
      if (e.posten->gemeldet == 0) continue;  // known to be nothing: neither needs nor gives cover
      if (!e.feld->Wert) {
        Vereinige(vereinigt, *e.posten, oben);
        werte.push_back(wertVon(e));
        raeume.push_back(spielraum(e));
      } else if (!deckt(e)) {
        continue;  // its reason alone would give its value: it covers nothing
      } else if (!kandidat || std::tie(e.posten->gemeldet, e.gruppe) <
                                  std::tie(z.gruppen[*kandidat].posten->gemeldet, z.gruppen[*kandidat].gruppe)) {
        kandidat = i;
      }
    }
    if (werte.empty()) return;
    if (werte.size() >= 2 && sicher(vereinigt)) {
      bool fest = false;
      for (std::size_t j = 0; j < werte.size() && !fest; ++j) fest = !Beweglich(werte, raeume, j);
      if (!fest) return;
    }
    if (!kandidat) {
      *z.flotte = Verborgen(Grund::SchuetztAndere);
      return;
    }
    *z.gruppen[*kandidat].feld = Verborgen(Grund::SchuetztAndere);
  }
}

// A table under construction: its fields, and per service the figures of
// the fleet and of every group (a group with a device in the
// contributions, reporting or not).
struct Aufbau {
  Tabelle t;
  std::map<std::string, Posten> flotte;                          // by service
  std::map<std::string, std::map<std::string, Posten>> gruppen;  // by service, group
};

// One pass over the devices.
Aufbau Grundtabelle(std::string_view von, std::string_view bis, const Beitraege& beitraege,
                    const std::vector<std::string>& dienste, const Regeln& r, const Zellgeheimnis* geheimnis) {
  Aufbau a{.t = Tabelle{.Von = std::string(von), .Bis = std::string(bis), .Flotte = {}, .Gruppen = {}},
           .flotte = {}, .gruppen = {}};
  std::set<std::string> alle(dienste.begin(), dienste.end());
  std::map<std::string, std::int64_t> gemeldet;  // by group
  for (const auto& [kennung, b] : beitraege) {
    gemeldet[b.Gruppe] += b.Gemeldet ? 1 : 0;
    if (!b.Gemeldet) continue;
    for (const auto& [d, x] : b.Dienste) {
      alle.insert(d);
      Posten& p = a.gruppen[d][b.Gruppe];
      if (x.Anfragen > 0) {
        ++p.mitAnfragen;
        ++p.anfragen.geraete;
        p.anfragen.summe += x.Anfragen;
        p.anfragen.oben.push_back(x.Anfragen);
      }
      p.installiert += x.Installiert ? 1 : 0;
      p.mehrfachAnfragen += x.WochenMitAnfragen >= 2 ? 1 : 0;
      p.mehrfachInstalliert += x.WochenInstalliert >= 2 ? 1 : 0;
    }
  }
  const std::size_t oben = Oben(r);
  for (const auto& d : alle) {
    auto& jeGruppe = a.gruppen[d];
    Posten& f = a.flotte[d];
    for (const auto& [g, n] : gemeldet) {
      Posten& p = jeGruppe[g];
      p.gemeldet = n;
      std::ranges::sort(p.anfragen.oben, std::greater<>());
      if (p.anfragen.oben.size() > oben) p.anfragen.oben.resize(oben);
      Vereinige(f, p, oben);
    }
    a.t.Flotte.Dienste[d] = DienstFelder{};
    for (const auto& [g, n] : gemeldet) a.t.Gruppen[g].Dienste[d] = DienstFelder{};
  }
  for (const auto& [g, n] : gemeldet) {
    a.t.Gruppen[g].Gemeldet = n;
    a.t.Flotte.Gemeldet += n;
  }
  // Cell keys of the stable counts: every reporting device is among the
  // others in each service's cell of its group, and moved to the counted
  // ones where it has the program.
  if (geheimnis) {
    std::map<std::string, Zellschluessel> alleUebrig;  // by group
    std::map<std::string, std::map<std::string, Zellschluessel>> gezaehlt;  // by service, group
    for (const auto& [kennung, b] : beitraege) {
      if (!b.Gemeldet) continue;
      const Satzschluessel k = geheimnis->Von(kennung);
      alleUebrig[b.Gruppe].Dazu(k, false);
      for (const auto& [d, x] : b.Dienste) {
        if (x.Installiert) gezaehlt[d][b.Gruppe].Zaehle(k);
      }
    }
    for (const auto& d : alle) {
      Zellschluessel f;
      auto& jeGruppe = gezaehlt[d];
      for (const auto& [g, n] : gemeldet) {
        Zellschluessel z = alleUebrig[g];
        z.Dazu(jeGruppe[g]);
        a.gruppen[d][g].zelleInstalliert = z;
        f.Dazu(z);
      }
      a.flotte[d].zelleInstalliert = f;
    }
  }
  return a;
}

Reihe ReiheVon(Aufbau& a, const std::string& d, FeldZeiger f) {
  Reihe z{.flotte = &(a.t.Flotte.Dienste[d].*f), .gruppen = {}};
  for (auto& [g, p] : a.t.Gruppen) {
    z.gruppen.push_back({.gruppe = g, .posten = &a.gruppen[d][g], .feld = &(p.Dienste[d].*f), .felder = &p.Dienste[d]});
  }
  return z;
}

// A withheld count's range: "protects another figure" says it passes the
// rule itself, "too few devices" that it does not.
Spielraum ZaehlungsRaum(const Reihe::Eintrag& e, const Regeln& r) {
  const std::int64_t n = e.posten->gemeldet;
  if (e.feld->Warum == Grund::SchuetztAndere) return {{r.Schwelle, n - r.Schwelle}};
  return {{0, std::min(r.Schwelle - 1, n)}, {std::max<std::int64_t>(n - r.Schwelle + 1, 0), n}};
}

// Why a count that passes the rule itself is withheld for another figure's
// sake. "Protects another figure" says it lies in [schwelle, R - schwelle];
// for a party of exactly twice the threshold that is the threshold itself,
// so such a party's count gets "too few devices" instead (its party is too
// small to be withheld for another figure without giving its value away).
Grund SchutzGrund(std::int64_t gemeldet, const Regeln& r) {
  return gemeldet - 2 * r.Schwelle >= 1 ? Grund::SchuetztAndere : Grund::ZuWenigeGeraete;
}

void ErgaenzeZaehlung(Reihe& z, FeldZeiger f, const Regeln& r, std::int64_t flotteGemeldet) {
  Ergaenze(
      z, [&](const Posten& u) { return ZaehlungSicher(Anzahl(u, f), u.gemeldet, r); },
      [&](const Reihe::Eintrag& e) { return ZaehlungsRaum(e, r); },
      [&](const Reihe::Eintrag& e) { return Anzahl(*e.posten, f); },
      // A group of exactly twice the threshold shows only that count:
      // withheld as "protects another figure" it would still say it.
      [&](const Reihe::Eintrag& e) { return e.posten->gemeldet - 2 * r.Schwelle >= 1; }, Oben(r));
  if (z.flotte->Warum == Grund::SchuetztAndere) z.flotte->Warum = SchutzGrund(flotteGemeldet, r);
}

// A withheld sum of queries: at least the devices shown to have made some;
// "protects another figure" and "dominated" say they are at least schwelle.
Spielraum AnfragenRaum(const Reihe::Eintrag& e, const Regeln& r) {
  std::int64_t von = 0;
  if (e.feld->Warum == Grund::SchuetztAndere || e.feld->Warum == Grund::Dominiert) von = r.Schwelle;
  if (e.felder->MitAnfragen.Wert) von = std::max(von, *e.felder->MitAnfragen.Wert);
  return {{von, kOffen}};
}

// Counts: the rule for every party, then secondary suppression.
void Zaehlungen(Aufbau& a, const std::string& d, FeldZeiger f, const Regeln& r) {
  auto primaer = [&](Feld& feld, const Posten& p) {
    const std::int64_t x = Anzahl(p, f);
    feld = ZaehlungSicher(x, p.gemeldet, r) ? Gezeigt(x) : Verborgen(Grund::ZuWenigeGeraete);
  };
  primaer(a.t.Flotte.Dienste[d].*f, a.flotte[d]);
  for (auto& [g, p] : a.t.Gruppen) primaer(p.Dienste[d].*f, a.gruppen[d][g]);
  Reihe z = ReiheVon(a, d, f);
  ErgaenzeZaehlung(z, f, r, a.t.Flotte.Gemeldet);
}

// Counts of devices in a stable state (the program installed) get their
// cell key's deviation, once every suppression decision of the table is
// taken on the exact values.
void UeberlagereStabile(Aufbau& a, const std::string& d, const Regeln& r) {
  Ueberlagere(a.t.Flotte.Dienste[d].Installiert, a.flotte[d].zelleInstalliert, a.t.Flotte.Gemeldet, r);
  for (auto& [g, p] : a.t.Gruppen) Ueberlagere(p.Dienste[d].Installiert, a.gruppen[d][g].zelleInstalliert, p.Gemeldet, r);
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
  Summe s;
  for (std::int64_t x : beitraege) {
    if (x <= 0) continue;
    ++s.geraete;
    s.summe += x;
    s.oben.push_back(x);
  }
  std::ranges::sort(s.oben, std::greater<>());
  return SummeDominiert(s, r);
}

Tabelle WocheFreigeben(std::string_view woche, const Beitraege& beitraege,
                       const std::vector<std::string>& dienste, const Regeln& r, const Zellgeheimnis& geheimnis) {
  Aufbau a = Grundtabelle(woche, woche, beitraege, dienste, r, &geheimnis);
  for (auto& [d, flotte] : a.flotte) {
    Zaehlungen(a, d, &DienstFelder::MitAnfragen, r);
    Zaehlungen(a, d, &DienstFelder::Installiert, r);
    auto primaer = [&](Feld& feld, const Posten& p) {
      const Grund g = AnfragenGrund(p.anfragen, r);
      feld = g == Grund::Gezeigt ? Gezeigt(Begrenzt(p.anfragen.summe)) : Verborgen(g);
    };
    primaer(a.t.Flotte.Dienste[d].Anfragen, flotte);
    for (auto& [g, p] : a.t.Gruppen) primaer(p.Dienste[d].Anfragen, a.gruppen[d][g]);
    Reihe z = ReiheVon(a, d, &DienstFelder::Anfragen);
    Ergaenze(
        z, [&](const Posten& u) { return AnfragenGrund(u.anfragen, r) == Grund::Gezeigt; },
        [&](const Reihe::Eintrag& e) { return AnfragenRaum(e, r); },
        [&](const Reihe::Eintrag& e) { return Begrenzt(e.posten->anfragen.summe); },
        [](const Reihe::Eintrag&) { return true; }, Oben(r));
    UeberlagereStabile(a, d, r);
  }
  return a.t;
}

Tabelle WocheFreigeben(const std::optional<Tabelle>& bestehend, std::string_view woche,
                       const Beitraege& beitraege, const std::vector<std::string>& dienste,
                       const Regeln& r, const Zellgeheimnis& geheimnis) {
  if (bestehend) return *bestehend;
  return WocheFreigeben(woche, beitraege, dienste, r, geheimnis);
}

Tabelle Unveroeffentlicht(std::string_view woche, const Beitraege& beitraege,
                          const std::vector<std::string>& dienste) {
  // Grundtabelle leaves every field "not released".
  return Grundtabelle(woche, woche, beitraege, dienste, Regeln{}, nullptr).t;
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
                          const std::vector<std::string>& dienste, const Regeln& r,
                          const Zellgeheimnis& geheimnis) {
  const std::string von = wochen.empty() ? std::string() : wochen.front().Von;
  const std::string bis = wochen.empty() ? std::string() : wochen.back().Bis;
  Aufbau a = Grundtabelle(von, bis, gesammelt, dienste, r, &geheimnis);

  // A party's weekly tables, absent for a week in which it had no device.
  auto partei = [](const Tabelle& t, const std::string* gruppe) -> const Partei* {
    if (!gruppe) return &t.Flotte;
    auto it = t.Gruppen.find(*gruppe);
    return it == t.Gruppen.end() ? nullptr : &it->second;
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
  // The weekly counts' sum minus the period's (repeated weeks) rests on the
  // devices counted in two weeks or more: none, or enough.
  auto wiederholtSicher = [&](const Posten& p, FeldZeiger f) {
    const std::int64_t mehrfach = f == &DienstFelder::MitAnfragen ? p.mehrfachAnfragen : p.mehrfachInstalliert;
    return mehrfach == 0 || mehrfach >= r.Schwelle;
  };

  for (auto& eintrag : a.flotte) {
    const std::string& d = eintrag.first;
    Posten& flotte = eintrag.second;
    // The period's counts may not stand beside withheld weekly ones, nor
    // give by subtraction repeated weeks of too few devices; then secondary
    // suppression across the groups once more.
    for (FeldZeiger f : {&DienstFelder::MitAnfragen, &DienstFelder::Installiert}) {
      Zaehlungen(a, d, f, r);
      auto pruefe = [&](Feld& feld, const std::string* gruppe, const Posten& p) {
        if (feld.Wert && (!alleGezeigt(gruppe, d, f) || !wiederholtSicher(p, f))) {
          feld = Verborgen(SchutzGrund(p.gemeldet, r));
        }
      };
      pruefe(a.t.Flotte.Dienste[d].*f, nullptr, flotte);
      for (auto& [g, p] : a.t.Gruppen) pruefe(p.Dienste[d].*f, &g, a.gruppen[d][g]);
      Reihe z = ReiheVon(a, d, f);
      ErgaenzeZaehlung(z, f, r, a.t.Flotte.Gemeldet);
    }

    // Queries: the sum of the released weekly sums, or withheld.
    auto anfragen = [&](Feld& feld, const std::string* gruppe, const Posten& p) {
      if (p.anfragen.geraete < r.Schwelle || p.anfragen.geraete == 0) {
        feld = Verborgen(Grund::ZuWenigeGeraete);
        return;
      }
      if (!alleGezeigt(gruppe, d, &DienstFelder::Anfragen)) {
        feld = Verborgen(Grund::SchuetztAndere);
        return;
      }
      Gross summe = 0;
      for (const Tabelle& t : wochen) {
        const Partei* w = partei(t, gruppe);
        if (!w || w->Gemeldet == 0) continue;
        summe += *w->Dienste.at(d).Anfragen.Wert;
      }
      feld = Gezeigt(Begrenzt(summe));
    };
    anfragen(a.t.Flotte.Dienste[d].Anfragen, nullptr, flotte);
    for (auto& [g, p] : a.t.Gruppen) anfragen(p.Dienste[d].Anfragen, &g, a.gruppen[d][g]);
    UeberlagereStabile(a, d, r);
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
      if (ziel.Wert) ziel.Wert = Begrenzt(Gross{*ziel.Wert} + *quelle->Wert);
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

namespace trovik::stelle {

namespace {

// One party's split of its reporting devices into the classes of one
// partition, shown or withheld as a whole.
struct Teilung {
  std::string gruppe;             // "" for the fleet
  std::int64_t gemeldet = 0;
  std::vector<std::int64_t> x;    // devices per class
  bool gezeigt = false;
  Grund warum = Grund::ZuWenigeGeraete;
};

// Every class and its complement rest on at least schwelle devices.
bool TeilungSicher(const std::vector<std::int64_t>& x, std::int64_t gemeldet, const Regeln& r) {
  return std::ranges::all_of(x, [&](std::int64_t n) { return ZaehlungSicher(n, gemeldet, r); });
}

// Whether the withheld groups' splits can stand beside a shown fleet. The
// fleet minus the shown groups gives the withheld groups' split taken
// together (C, over U devices): it must be at least two groups whose joint
// split passes the rule itself. A reason says something too: "too few
// devices" that the group's own split fails the rule, which tells nothing
// only for a group of fewer than twice schwelle devices (every split of
// those fails); a larger one withheld as too small could be pinned by it
// beside the others, so it may not stand beside a shown fleet. "Protects
// another figure" says that each class of that group passes the rule, so
// it holds at least schwelle and at most its devices minus twice schwelle
// in each class: what that leaves of C for the groups withheld as too
// small must still leave every one of their classes open.
bool GedecktDurch(const std::vector<const Teilung*>& verborgen, const Regeln& r) {
  if (verborgen.empty()) return true;
  if (verborgen.size() < 2) return false;
  const std::size_t k = verborgen.front()->x.size();
  std::vector<std::int64_t> c(k, 0);
  std::int64_t u = 0, klein = 0, deckend = 0, deckendHoechstens = 0;
  for (const Teilung* t : verborgen) {
    for (std::size_t j = 0; j < k; ++j) c[j] += t->x[j];
    u += t->gemeldet;
    if (t->warum == Grund::SchuetztAndere) {
      ++deckend;
      deckendHoechstens += t->gemeldet - 2 * r.Schwelle;
    } else {
      if (t->gemeldet >= 2 * r.Schwelle) return false;
      klein += t->gemeldet;
    }
  }
  if (!TeilungSicher(c, u, r)) return false;
  if (deckend == 0) return true;
  // The small groups' classes taken together: each within [von, bis], and
  // all of them adding up to their devices.
  std::vector<std::int64_t> von(k), bis(k);
  std::int64_t summeVon = 0, summeBis = 0;
  for (std::size_t j = 0; j < k; ++j) {
    von[j] = std::max<std::int64_t>(0, c[j] - deckendHoechstens);
    bis[j] = std::min(klein, c[j] - deckend * r.Schwelle);
    summeVon += von[j];
    summeBis += bis[j];
  }
  for (std::size_t j = 0; j < k; ++j) {
    const std::int64_t mindestens = std::max(von[j], klein - (summeBis - bis[j]));
    const std::int64_t hoechstens = std::min(bis[j], klein - (summeVon - von[j]));
    if (mindestens >= hoechstens) return false;
  }
  return true;
}

// One partition for the fleet and every group: each party's split by the
// rule, then, while the fleet is shown and the withheld groups cannot
// stand beside it, the shown group with the fewest devices that can cover
// is withheld too; with none left, the fleet is. A group covers only with
// more than three times schwelle devices: with exactly three times, a split
// that passes the rule is schwelle in every class, and "protects another
// figure" would say so.
void TeileFrei(Aufbau& a, const std::vector<std::string>& teil, const Regeln& r) {
  const FeldZeiger f = &DienstFelder::Installiert;
  auto split = [&](const std::string& gruppe, std::int64_t gemeldet, const std::function<const Posten&(const std::string&)>& posten) {
    Teilung t{.gruppe = gruppe, .gemeldet = gemeldet, .x = {}, .gezeigt = false, .warum = Grund::ZuWenigeGeraete};
    for (const std::string& k : teil) t.x.push_back(Anzahl(posten(k), f));
    t.gezeigt = gemeldet > 0 && TeilungSicher(t.x, gemeldet, r);
    return t;
  };
  Teilung flotte = split("", a.t.Flotte.Gemeldet, [&](const std::string& k) -> const Posten& { return a.flotte[k]; });
  std::vector<Teilung> gruppen;
  for (const auto& [g, p] : a.t.Gruppen) {
    gruppen.push_back(
        split(g, p.Gemeldet, [&a, &gruppe = g](const std::string& k) -> const Posten& { return a.gruppen[k][gruppe]; }));
  }
  while (flotte.gezeigt) {
    std::vector<const Teilung*> verborgen;
    Teilung* kandidat = nullptr;
    for (Teilung& t : gruppen) {
      if (t.gemeldet == 0) continue;  // known to be nothing
      if (!t.gezeigt) {
        verborgen.push_back(&t);
      } else if (t.gemeldet > 3 * r.Schwelle &&
                 (!kandidat || std::tie(t.gemeldet, t.gruppe) < std::tie(kandidat->gemeldet, kandidat->gruppe))) {
        kandidat = &t;
      }
    }
    if (GedecktDurch(verborgen, r)) break;
    if (!kandidat) {
      // The fleet goes instead; beside a withheld fleet nothing is
      // subtracted, so the groups withheld to cover are shown again.
      flotte.gezeigt = false;
      flotte.warum = Grund::SchuetztAndere;
      for (Teilung& t : gruppen) {
        if (t.warum == Grund::SchuetztAndere) t.gezeigt = true;
      }
      break;
    }
    kandidat->gezeigt = false;
    kandidat->warum = Grund::SchuetztAndere;
  }
  auto schreibe = [&](Partei& p, const Teilung& t) {
    for (std::size_t j = 0; j < teil.size(); ++j) {
      p.Dienste[teil[j]].Installiert = t.gezeigt ? Gezeigt(t.x[j]) : Verborgen(t.warum);
    }
  };
  schreibe(a.t.Flotte, flotte);
  for (const Teilung& t : gruppen) schreibe(a.t.Gruppen.at(t.gruppe), t);
}

}  // namespace

Tabelle TeilungenFreigeben(std::string_view woche, const Beitraege& beitraege, const std::vector<std::string>& schluessel,
                           const std::vector<std::vector<std::string>>& teilungen, const Regeln& r,
                           const Zellgeheimnis& geheimnis) {
  Aufbau a = Grundtabelle(woche, woche, beitraege, schluessel, r, &geheimnis);
  std::set<std::string> geteilt;
  for (const auto& teil : teilungen) {
    geteilt.insert(teil.begin(), teil.end());
    TeileFrei(a, teil, r);
  }
  // Every other key is a count of devices as "installed" is.
  for (const std::string& k : schluessel) {
    if (!geteilt.contains(k)) Zaehlungen(a, k, &DienstFelder::Installiert, r);
  }
  // All withholding is decided, on the exact counts; now every shown count
  // gets its cell key's deviation, as "installed" does. A policy's three
  // states are perturbed each by its own cell, so they need not add up to
  // the reporting devices any more, which only hides more.
  for (const std::string& k : schluessel) UeberlagereStabile(a, k, r);
  return a.t;
}

}  // namespace trovik::stelle
