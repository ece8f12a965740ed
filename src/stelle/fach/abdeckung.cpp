#include "stelle/fach/abdeckung.h"

#include <algorithm>
#include <limits>

namespace trovik::stelle {

namespace {

std::int64_t Plus(std::int64_t a, std::int64_t b) {
  // Loss counters come from devices: a broken one must not wrap the sum.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (b <= 0) return a;
  return a > kMax - b ? kMax : a + b;
}

bool MitAnfragen(const GeraeteBeitrag& b) {
  return std::ranges::any_of(b.Dienste, [](const auto& e) { return e.second.Anfragen > 0; });
}

const Wochenerfassung* Von(const Erfassungen& erfassungen, const std::string& kennung) {
  auto it = erfassungen.find(kennung);
  return it != erfassungen.end() ? &it->second : nullptr;
}

}  // namespace

bool ErfassungLief(const GeraeteBeitrag& b, const Wochenerfassung* e) {
  return e == nullptr || e->Lief || MitAnfragen(b);
}

Abdeckung AbdeckungVon(const Beitraege& beitraege, const Erfassungen& erfassungen, std::string_view gruppe,
                       bool flotte) {
  Abdeckung a;
  for (const auto& [kennung, b] : beitraege) {
    if (!b.Gemeldet || (!flotte && b.Gruppe != gruppe)) continue;
    const Wochenerfassung* x = Von(erfassungen, kennung);
    a.Laufend += ErfassungLief(b, x) ? 1 : 0;
    if (x == nullptr) continue;
    const Wochenerfassung& e = *x;
    a.Bestaetigt += e.Bestaetigt ? 1 : 0;
    a.BrowserEigen += e.BrowserEigen ? 1 : 0;
    a.MitVerlust += e.Ereignisse > 0 || e.Puffer > 0 ? 1 : 0;
    a.Verloren = Plus(a.Verloren, e.Ereignisse);
  }
  return a;
}

namespace {

// The blind devices leave the query figures' contributions; their group
// stays in them (with no device, every query figure of it is withheld), so
// both tables have the same parties and services.
Beitraege Sehend(const Beitraege& beitraege, const Erfassungen& erfassungen) {
  Beitraege sehend = beitraege;
  for (auto& [kennung, b] : sehend) {
    if (!ErfassungLief(b, Von(erfassungen, kennung))) {
      b.Gemeldet = false;
      b.Dienste.clear();
    }
  }
  return sehend;
}

// The query figures of `t` replaced by those of `abfragen`.
void Uebernimm(Tabelle& t, const Tabelle& abfragen) {
  auto partei = [](Partei& ziel, const Partei& von) {
    for (auto& [id, felder] : ziel.Dienste) {
      auto q = von.Dienste.find(id);
      if (q == von.Dienste.end()) {
        felder.MitAnfragen = Feld{.Wert = std::nullopt, .Warum = Grund::ZuWenigeGeraete};
        felder.Anfragen = felder.MitAnfragen;
        continue;
      }
      felder.MitAnfragen = q->second.MitAnfragen;
      felder.Anfragen = q->second.Anfragen;
    }
  };
  partei(t.Flotte, abfragen.Flotte);
  for (auto& [g, p] : t.Gruppen) {
    auto q = abfragen.Gruppen.find(g);
    partei(p, q != abfragen.Gruppen.end() ? q->second : Partei{});
  }
}

}  // namespace

Tabelle WocheMitAbdeckung(std::string_view woche, const Beitraege& beitraege, const Erfassungen& erfassungen,
                          const std::vector<std::string>& dienste, const Regeln& r,
                          const Zellgeheimnis& geheimnis) {
  Tabelle t = WocheFreigeben(woche, beitraege, dienste, r, geheimnis);
  Uebernimm(t, WocheFreigeben(woche, Sehend(beitraege, erfassungen), dienste, r, geheimnis));
  for (auto& [g, p] : t.Gruppen) p.Erfassung = AbdeckungVon(beitraege, erfassungen, g, false);
  t.Flotte.Erfassung = AbdeckungVon(beitraege, erfassungen, "", true);
  return t;
}

Tabelle ZeitraumMitAbdeckung(const std::vector<Tabelle>& wochen, const Beitraege& gesammelt,
                             const Erfassungen& erfassungen, const std::vector<std::string>& dienste,
                             const Regeln& r, const Zellgeheimnis& geheimnis) {
  Tabelle t = ZeitraumFreigeben(wochen, gesammelt, dienste, r, geheimnis);
  Uebernimm(t, ZeitraumFreigeben(wochen, Sehend(gesammelt, erfassungen), dienste, r, geheimnis));
  return t;
}

Grundlage GrundlageVon(const std::vector<Tabelle>& wochen, std::string_view gruppe) {
  Grundlage g;
  for (const Tabelle& t : wochen) {
    const Partei* p = &t.Flotte;
    if (!gruppe.empty()) {
      auto it = t.Gruppen.find(std::string(gruppe));
      if (it == t.Gruppen.end()) continue;
      p = &it->second;
    }
    if (!p->Erfassung) {
      ++g.Ohne;
      continue;
    }
    ++g.Wochen;
    g.Gemeldet += p->Gemeldet;
    g.Laufend += p->Erfassung->Laufend;
    g.Bestaetigt += p->Erfassung->Bestaetigt;
  }
  return g;
}

}  // namespace trovik::stelle
