#include "stelle/seiten/bericht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "stelle/fach/abdeckung.h"
#include "stelle/seiten/html.h"

namespace trovik::seiten {

namespace {

const stelle::Partei kKeine{};

const stelle::Partei& ParteiVon(const stelle::Tabelle& t, const std::string& gruppe) {
  if (gruppe.empty()) return t.Flotte;
  auto it = t.Gruppen.find(gruppe);
  return it == t.Gruppen.end() ? kKeine : it->second;
}

const stelle::DienstFelder* FelderVon(const stelle::Partei& p, const std::string& dienst) {
  auto it = p.Dienste.find(dienst);
  return it == p.Dienste.end() ? nullptr : &it->second;
}

// Every service of the list, then those only the tables name.
std::vector<Dienstname> AlleDienste(const Bericht& b) {
  std::vector<Dienstname> aus = b.Dienste;
  std::set<std::string> da;
  for (const auto& d : aus) da.insert(d.ID);
  for (const auto& t : b.Freigegeben) {
    for (const auto& [id, f] : t.Flotte.Dienste) {
      if (da.insert(id).second) aus.push_back({id, id});
    }
  }
  return aus;
}

std::string Prozent(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  std::string s = b;
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s + "\u00a0%";
}

std::string Dezimal(double v) {
  char b[32];
  std::snprintf(b, sizeof b, v < 10 ? "%.1f" : "%.0f", v);
  std::string s = b;
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

std::string Z(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// One point of the trend: a share or a rate, or the reason it is missing.
struct Punkt {
  std::optional<double> Wert;
  std::string Warum;     // when Wert is absent
};

Punkt TrendPunkt(const stelle::Tabelle& t, const Bericht& b, const std::string& dienst) {
  const stelle::Partei& p = ParteiVon(t, b.Gruppe);
  const stelle::DienstFelder* f = FelderVon(p, dienst);
  if (p.Gemeldet == 0) return {std::nullopt, "keine Meldung"};
  if (f == nullptr) return {std::nullopt, std::string(stelle::GrundText(stelle::Grund::ZuWenigeGeraete))};
  const stelle::Feld& feld = b.JeGeraet ? f->Anfragen : f->MitAnfragen;
  if (!feld.Wert) return {std::nullopt, std::string(stelle::GrundText(feld.Warum))};
  const double wert = static_cast<double>(*feld.Wert) / static_cast<double>(p.Gemeldet);
  return {b.JeGeraet ? wert : 100.0 * wert, ""};
}

std::string PunktText(const Punkt& p, bool jeGeraet) {
  if (!p.Wert) return p.Warum;
  return jeGeraet ? Dezimal(*p.Wert) : Prozent(*p.Wert);
}

struct Woche {
  const stelle::Tabelle* Tabelle;
  bool Freigegeben;
};

std::vector<Woche> Wochen(const Bericht& b) {
  std::vector<Woche> w;
  for (const auto& t : b.Freigegeben) w.push_back({&t, true});
  for (const auto& t : b.Offen) w.push_back({&t, false});
  std::stable_sort(w.begin(), w.end(), [](const Woche& x, const Woche& y) { return x.Tabelle->Von < y.Tabelle->Von; });
  return w;
}

constexpr int kReihen = 8;  // colours in the style sheet, then repeated

std::string TrendSvg(const Bericht& b, const std::vector<Dienstname>& dienste, const std::vector<Woche>& wochen,
                     std::string_view id, const std::string& titel) {
  constexpr int kBreite = 560, kHoehe = 300, kLinks = 52, kRechts = 12, kOben = 14, kUnten = 62;
  const int flaecheB = kBreite - kLinks - kRechts;
  const int flaecheH = kHoehe - kOben - kUnten;
  double hoechst = 0;
  std::vector<std::vector<Punkt>> punkte;
  for (const auto& d : dienste) {
    std::vector<Punkt> reihe;
    for (const auto& w : wochen) {
      reihe.push_back(w.Freigegeben ? TrendPunkt(*w.Tabelle, b, d.ID)
                                    : Punkt{std::nullopt, std::string(stelle::GrundText(stelle::Grund::NichtFreigegeben))});
      if (reihe.back().Wert) hoechst = std::max(hoechst, *reihe.back().Wert);
    }
    punkte.push_back(std::move(reihe));
  }
  // The axis starts at 0 and ends at a round value: shares in steps of 10 %
  // (at most 100 %), rates by the bar charts' steps.
  double ende, schritt;
  if (b.JeGeraet) {
    const auto h = static_cast<std::int64_t>(std::ceil(hoechst));
    const std::int64_t s = Schritt(std::max<std::int64_t>(h, 1));
    schritt = static_cast<double>(s);
    ende = static_cast<double>(std::max<std::int64_t>(((h + s - 1) / s) * s, s));
  } else {
    ende = std::clamp(std::ceil(hoechst / 10.0) * 10.0, 10.0, 100.0);
    schritt = ende <= 20 ? 2.0 : ende <= 50 ? 10.0 : 20.0;
  }
  const std::size_t n = std::max<std::size_t>(wochen.size(), 1);
  const double spalte = static_cast<double>(flaecheB) / static_cast<double>(n);
  auto x = [&](std::size_t i) { return kLinks + (static_cast<double>(i) + 0.5) * spalte; };
  auto y = [&](double v) { return kOben + flaecheH * (1.0 - v / ende); };

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + Html(id) + "-diagramm\" class=\"diagramm trend\" role=\"img\" viewBox=\"0 0 " +
                  std::to_string(kBreite) + " " + std::to_string(kHoehe) + "\" aria-label=\"" + Html(titel) + "\" aria-labelledby=\"" + Html(id) + "-titel " + Html(id) + "-text\">";
  s += "<title id=\"" + Html(id) + "-titel\">" + Html(titel) + "</title>";
  // The figures in words: each service's latest released week.
  std::string text;
  for (std::size_t d = 0; d < dienste.size(); ++d) {
    for (std::size_t i = wochen.size(); i-- > 0;) {
      if (!wochen[i].Freigegeben) continue;
      text += dienste[d].Name + " in " + KW(wochen[i].Tabelle->Von) + ": " + PunktText(punkte[d][i], b.JeGeraet) + "; ";
      break;
    }
  }
  s += "<desc id=\"" + Html(id) + "-text\">" + Html(text) + "</desc>";
  const int unten = kOben + flaecheH;
  for (std::size_t i = 0; i < wochen.size(); ++i) {
    if (wochen[i].Freigegeben) continue;
    s += "<rect class=\"offen\" x=\"" + Z(kLinks + static_cast<double>(i) * spalte) + "\" y=\"" + std::to_string(kOben) +
         "\" width=\"" + Z(spalte) + "\" height=\"" + std::to_string(flaecheH) + "\"/>";
    s += "<text class=\"offen-text\" x=\"" + Z(x(i)) + "\" y=\"" + std::to_string(kOben + 14) +
         "\" text-anchor=\"middle\">offen</text>";
  }
  for (double v = 0; v <= ende + 1e-9; v += schritt) {
    const std::string ys = Z(y(v));
    s += "<line class=\"gitter\" x1=\"" + std::to_string(kLinks) + "\" y1=\"" + ys + "\" x2=\"" +
         std::to_string(kLinks + flaecheB) + "\" y2=\"" + ys + "\"/>";
    s += "<text class=\"skala\" x=\"" + std::to_string(kLinks - 5) + "\" y=\"" + Z(y(v) + 4) + "\" text-anchor=\"end\">" +
         (b.JeGeraet ? Zahl(static_cast<std::int64_t>(v)) : Zahl(static_cast<std::int64_t>(v)) + " %") + "</text>";
  }
  s += "<line class=\"achse\" x1=\"" + std::to_string(kLinks) + "\" y1=\"" + std::to_string(unten) + "\" x2=\"" +
       std::to_string(kLinks + flaecheB) + "\" y2=\"" + std::to_string(unten) + "\"/>";
  s += "<line class=\"achse\" x1=\"" + std::to_string(kLinks) + "\" y1=\"" + std::to_string(kOben) + "\" x2=\"" +
       std::to_string(kLinks) + "\" y2=\"" + std::to_string(unten) + "\"/>";
  // Week labels: every one while they fit, else every k-th.
  const std::size_t jede = std::max<std::size_t>(1, (wochen.size() + 7) / 8);
  for (std::size_t i = 0; i < wochen.size(); i += jede) {
    s += "<text class=\"skala\" x=\"" + Z(x(i)) + "\" y=\"" + std::to_string(unten + 16) + "\" text-anchor=\"middle\">" +
         Html(KW(wochen[i].Tabelle->Von)) + "</text>";
  }
  s += "<text class=\"achsentitel\" x=\"" + std::to_string(kLinks + flaecheB / 2) + "\" y=\"" +
       std::to_string(kHoehe - 8) + "\" text-anchor=\"middle\">" +
       (b.JeGeraet ? "DNS-Anfragen je meldendem Gerät und Woche"
                   : "Anteil der meldenden Geräte mit DNS-Anfragen je Woche") +
       "</text>";
  for (std::size_t d = 0; d < punkte.size(); ++d) {
    const std::string klasse = "reihe r" + std::to_string(d % kReihen);
    // A withheld or open week breaks the line: nothing is drawn across it.
    std::string strecke;
    auto schliesse = [&]() {
      if (std::count(strecke.begin(), strecke.end(), ' ') >= 1) {
        s += "<polyline class=\"" + klasse + "\" points=\"" + strecke + "\"/>";
      }
      strecke.clear();
    };
    for (std::size_t i = 0; i < punkte[d].size(); ++i) {
      const Punkt& p = punkte[d][i];
      if (!p.Wert) {
        schliesse();
        continue;
      }
      if (!strecke.empty()) strecke += ' ';
      strecke += Z(x(i)) + "," + Z(y(*p.Wert));
      s += "<circle class=\"" + klasse + "\" cx=\"" + Z(x(i)) + "\" cy=\"" + Z(y(*p.Wert)) + "\" r=\"3\"/>";
    }
    schliesse();
  }
  s += "</svg>";
  return s;
}

// The legend names the services drawn (a line or a point); the table
// beside the chart has every service.
std::string Legende(const Bericht& b, const std::vector<Dienstname>& dienste) {
  std::string s = "<ul class=\"legende\">";
  for (std::size_t d = 0; d < dienste.size(); ++d) {
    bool gezeichnet = false;
    for (const auto& t : b.Freigegeben) gezeichnet = gezeichnet || TrendPunkt(t, b, dienste[d].ID).Wert.has_value();
    if (!gezeichnet) continue;
    s += "<li><span class=\"farbe r" + std::to_string(d % kReihen) + "\" aria-hidden=\"true\"></span>" +
         Html(dienste[d].Name) + "</li>";
  }
  return s + "</ul>";
}

std::string ZulassungsText(const Bericht& b, const std::string& id) {
  auto it = b.Zulassung.find(id);
  return std::string(stelle::ZulassungText(it == b.Zulassung.end() ? stelle::Zulassung::Ungeprueft : it->second));
}

std::string TrendTeil(const Bericht& b, const std::vector<Dienstname>& dienste, std::string_view id,
                      const std::string& titel) {
  const auto wochen = Wochen(b);
  if (wochen.empty()) return "<p>Noch keine Woche dieses Auftrags.</p>";
  std::string s = "<div class=\"paar\"><figure class=\"trend\">" + TrendSvg(b, dienste, wochen, id, titel) +
                  Legende(b, dienste) + "</figure>";
  s += "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"" + Html(titel) + " als Tabelle\"><table>";
  s += "<caption>" + Html(titel) + "</caption><thead><tr><th scope=\"col\">Woche</th>"
       "<th scope=\"col\" class=\"zahl\">meldende Geräte</th>";
  for (const auto& d : dienste) s += "<th scope=\"col\" class=\"zahl\">" + Html(d.Name) + "</th>";
  s += "</tr></thead><tbody>";
  for (const auto& w : wochen) {
    const stelle::Partei& p = ParteiVon(*w.Tabelle, b.Gruppe);
    s += std::string("<tr") + (w.Freigegeben ? "" : " class=\"offen\"") + "><th scope=\"row\">" +
         Html(KW(w.Tabelle->Von)) + (w.Freigegeben ? "" : " <span class=\"leise\">(noch nicht freigegeben)</span>") +
         "</th><td class=\"zahl\">" + Zahl(p.Gemeldet) + "</td>";
    for (const auto& d : dienste) {
      if (!w.Freigegeben) {
        s += "<td class=\"zahl verborgen\">" + Html(stelle::GrundText(stelle::Grund::NichtFreigegeben)) + "</td>";
        continue;
      }
      const Punkt pt = TrendPunkt(*w.Tabelle, b, d.ID);
      s += std::string("<td class=\"zahl") + (pt.Wert ? "" : " verborgen") + "\">" + Html(PunktText(pt, b.JeGeraet)) +
           "</td>";
    }
    s += "</tr>";
  }
  return s + "</tbody></table></div></div>";
}

}  // namespace

std::string KW(std::string_view woche) {
  if (woche.size() != 8 || woche.substr(4, 2) != "-W") return std::string(woche);
  std::string nummer(woche.substr(6, 2));
  if (nummer[0] == '0') nummer.erase(0, 1);
  return "KW " + nummer + "/" + std::string(woche.substr(0, 4));
}

std::string FeldText(const stelle::Feld& f) {
  if (f.Wert) return Zahl(*f.Wert);
  return std::string(stelle::GrundText(f.Warum));
}

std::vector<Dienstname> NachGroesse(const Bericht& b) {
  // By devices with queries, then by queries (shown figures only).
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, Dienstname>> g;
  for (auto& d : AlleDienste(b)) {
    std::pair<std::int64_t, std::int64_t> summe{0, 0};
    for (const auto& t : b.Freigegeben) {
      if (const auto* f = FelderVon(ParteiVon(t, b.Gruppe), d.ID)) {
        if (f->MitAnfragen.Wert) summe.first += *f->MitAnfragen.Wert;
        if (f->Anfragen.Wert) summe.second += *f->Anfragen.Wert;
      }
    }
    g.emplace_back(summe, std::move(d));
  }
  std::stable_sort(g.begin(), g.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : x.second.Name < y.second.Name;
  });
  std::vector<Dienstname> aus;
  for (auto& [n, d] : g) aus.push_back(std::move(d));
  return aus;
}

std::string Trend(const Bericht& b, std::string_view id) {
  const std::string wer = b.Gruppe.empty() ? std::string("ganze Flotte") : "Gruppe „" + b.Gruppe + "“";
  const std::string titel = (b.JeGeraet ? "DNS-Anfragen je meldendem Gerät und Woche, " : "Anteil der meldenden Geräte mit DNS-Anfragen je Woche, ") + wer;
  return TrendTeil(b, NachGroesse(b), id, titel);
}

std::string DiensteNachGruppen(const Bericht& b) {
  if (b.Freigegeben.empty()) return "<p>Im gewählten Zeitraum ist noch keine Woche freigegeben.</p>";
  std::set<std::string> gruppen;
  for (const auto& t : b.Freigegeben) {
    for (const auto& [g, p] : t.Gruppen) gruppen.insert(g);
  }
  std::vector<std::optional<stelle::Tabelle>> wochen(b.Freigegeben.begin(), b.Freigegeben.end());
  std::vector<std::string> parteien{""};
  parteien.insert(parteien.end(), gruppen.begin(), gruppen.end());
  std::map<std::string, std::int64_t> gemeldet;  // reporting device-weeks per party
  for (const auto& t : b.Freigegeben) {
    for (const auto& g : parteien) gemeldet[g] += ParteiVon(t, g).Gemeldet;
  }
  std::string zeitraum = KW(b.Freigegeben.front().Von);
  if (b.Freigegeben.size() > 1) zeitraum += " bis " + KW(b.Freigegeben.back().Bis);
  std::string s = "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"Dienste nach Gruppen\"><table class=\"gruppen\">";
  s += "<caption>Dienste nach Gruppen, " + Html(zeitraum) +
       ": Anteil der meldenden Geräte mit DNS-Anfragen (im Mittel der Wochen) und DNS-Anfragen</caption>";
  s += "<thead><tr><th scope=\"col\">Dienst</th><th scope=\"col\">Status</th>";
  for (const auto& g : parteien) {
    s += "<th scope=\"col\" class=\"zahl\">" + Html(g.empty() ? std::string("ganze Flotte") : g) + "<br><span class=\"leise\">" +
         Zahl(gemeldet[g]) + " Gerätewochen</span></th>";
  }
  s += "</tr></thead><tbody>";
  for (const auto& d : NachGroesse(Bericht{b.Freigegeben, {}, b.Dienste, {}, "", false, {}, {}, {}})) {
    s += "<tr><th scope=\"row\">" + Html(d.Name) + "</th><td>" + Html(ZulassungsText(b, d.ID)) + "</td>";
    for (const auto& g : parteien) {
      // One week: its own fields with their own reasons; several: the sums
      // built from released figures only.
      stelle::Mehrwochen m;
      if (b.Freigegeben.size() == 1) {
        const stelle::DienstFelder* f = FelderVon(ParteiVon(b.Freigegeben.front(), g), d.ID);
        m.GeraeteWochen = f ? f->MitAnfragen : stelle::Feld{std::nullopt, stelle::Grund::ZuWenigeGeraete};
        m.Anfragen = f ? f->Anfragen : stelle::Feld{std::nullopt, stelle::Grund::ZuWenigeGeraete};
      } else {
        m = stelle::UeberWochen(wochen, g, d.ID);
      }
      if (gemeldet[g] == 0) {
        s += "<td class=\"zahl verborgen\">keine Meldung</td>";
        continue;
      }
      std::string zelle;
      bool verborgen = false;
      if (m.GeraeteWochen.Wert) {
        zelle += Prozent(100.0 * static_cast<double>(*m.GeraeteWochen.Wert) / static_cast<double>(gemeldet[g]));
      } else {
        zelle += Html(stelle::GrundText(m.GeraeteWochen.Warum));
        verborgen = true;
      }
      zelle += "<br><span class=\"klein\">";
      zelle += m.Anfragen.Wert ? Zahl(*m.Anfragen.Wert) + " DNS-Anfragen"
                               : "DNS-Anfragen " + Html(stelle::GrundText(m.Anfragen.Warum));
      zelle += "</span>";
      s += std::string("<td class=\"zahl") + (verborgen ? " verborgen" : "") + "\">" + zelle + "</td>";
    }
    s += "</tr>";
  }
  return s + "</tbody></table></div>";
}

namespace {

// A released count over several weeks: the weekly values summed, with the
// party's reporting devices of those weeks. Withheld when any week with
// reporting devices withholds it: with its own reason when that is the
// only week, else as protecting another figure (the shown weeks would
// narrow it).
struct Summe {
  stelle::Feld Wert{.Wert = 0, .Warum = stelle::Grund::Gezeigt};
  std::int64_t Gemeldet = 0;
  int Wochen = 0;
};

void Addiere(Summe& s, const stelle::Tabelle& t, const std::string& gruppe, const std::string& schluessel) {
  const stelle::Partei& p = ParteiVon(t, gruppe);
  if (p.Gemeldet == 0) return;
  s.Gemeldet += p.Gemeldet;
  ++s.Wochen;
  const stelle::DienstFelder* f = FelderVon(p, schluessel);
  const stelle::Feld x = f ? f->Installiert : stelle::Feld{std::nullopt, stelle::Grund::ZuWenigeGeraete};
  if (!x.Wert) {
    s.Wert = {std::nullopt, s.Wochen == 1 ? x.Warum : stelle::Grund::SchuetztAndere};
  } else if (s.Wert.Wert) {
    s.Wert.Wert = *s.Wert.Wert + *x.Wert;
  } else if (s.Wochen > 1) {
    s.Wert.Warum = stelle::Grund::SchuetztAndere;
  }
}

std::string Anteil(const Summe& s) {
  if (!s.Wert.Wert) return "<span class=\"verborgen\">" + Html(stelle::GrundText(s.Wert.Warum)) + "</span>";
  return Prozent(100.0 * static_cast<double>(*s.Wert.Wert) / static_cast<double>(s.Gemeldet));
}

}  // namespace

std::string Haltung(const Bericht& b) {
  std::vector<const stelle::Haltungstabelle*> wochen;
  std::string von, bis;
  for (std::size_t i = 0; i < b.Freigegeben.size() && i < b.Haltung.size(); ++i) {
    if (!b.Haltung[i]) continue;
    wochen.push_back(&*b.Haltung[i]);
    if (von.empty()) von = b.Freigegeben[i].Von;
    bis = b.Freigegeben[i].Bis;
  }
  if (b.Richtlinien.empty() && b.MitErweiterungen.empty()) {
    return "<p>Die KI-Liste des Auftrags nennt keine Richtlinien und keine Browser-Erweiterungen.</p>";
  }
  if (wochen.empty()) return "<p>Im gewählten Zeitraum ist noch keine Woche mit KI-Einstellungen freigegeben.</p>";
  std::set<std::string> gruppen;
  for (const auto* h : wochen) {
    for (const auto& [g, p] : h->Erweiterungen.Gruppen) gruppen.insert(g);
    for (const auto& [g, p] : h->Richtlinien.Gruppen) gruppen.insert(g);
  }
  std::vector<std::string> parteien{""};
  parteien.insert(parteien.end(), gruppen.begin(), gruppen.end());
  const std::string zeitraum = von == bis ? KW(von) : KW(von) + " bis " + KW(bis);
  auto kopf = [&](std::string_view erste, auto gemeldet) {
    std::string s = "<thead><tr><th scope=\"col\">" + Html(erste) + "</th>";
    for (const auto& g : parteien) {
      s += "<th scope=\"col\" class=\"zahl\">" + Html(g.empty() ? std::string("ganze Flotte") : g) +
           "<br><span class=\"leise\">" + Zahl(gemeldet(g)) + " Gerätewochen</span></th>";
    }
    return s + "</tr></thead><tbody>";
  };
  std::string s;
  if (!b.Richtlinien.empty()) {
    s += "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"Richtlinien nach Gruppen\">"
         "<table class=\"gruppen haltung\"><caption>Richtlinien der Geräte, " +
         Html(zeitraum) + ": Anteil der meldenden Geräte, bei denen die KI-Funktion an, aus oder nicht gesetzt ist</caption>";
    s += kopf("Richtlinie", [&](const std::string& g) {
      std::int64_t n = 0;
      for (const auto* h : wochen) n += ParteiVon(h->Richtlinien, g).Gemeldet;
      return n;
    });
    for (const auto& r : b.Richtlinien) {
      s += "<tr><th scope=\"row\">" + Html(r.Name) + "</th>";
      for (const auto& g : parteien) {
        std::string zelle;
        std::int64_t gemeldet = 0;
        std::set<stelle::Grund> gruende;  // of the withheld states; Gezeigt for a shown one
        for (stelle::Zustand z : stelle::kZustaende) {
          Summe x;
          for (const auto* h : wochen) Addiere(x, h->Richtlinien, g, stelle::Klasse(r.ID, z));
          gemeldet = x.Gemeldet;
          gruende.insert(x.Wert.Warum);
          zelle += std::string(zelle.empty() ? "" : "<br>") + Html(stelle::ZustandText(z)) + ": " + Anteil(x);
        }
        if (gemeldet == 0) {
          s += "<td class=\"zahl verborgen\">keine Meldung</td>";
        } else if (gruende.size() == 1 && *gruende.begin() != stelle::Grund::Gezeigt) {
          // The whole split withheld for one reason: said once.
          s += "<td class=\"zahl verborgen\">" + Html(stelle::GrundText(*gruende.begin())) + "</td>";
        } else {
          s += "<td class=\"zahl\">" + zelle + "</td>";
        }
      }
      s += "</tr>";
    }
    s += "</tbody></table></div>";
  }
  if (!b.MitErweiterungen.empty()) {
    s += "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"KI-Erweiterungen nach Gruppen\">"
         "<table class=\"gruppen haltung\"><caption>KI-Erweiterungen in Edge und Chrome, " +
         Html(zeitraum) + ": Anteil der meldenden Geräte mit einer Erweiterung des Dienstes aus der KI-Liste</caption>";
    s += kopf("Dienst", [&](const std::string& g) {
      std::int64_t n = 0;
      for (const auto* h : wochen) n += ParteiVon(h->Erweiterungen, g).Gemeldet;
      return n;
    });
    for (const auto& d : b.MitErweiterungen) {
      s += "<tr><th scope=\"row\">" + Html(d.Name) + "</th>";
      for (const auto& g : parteien) {
        Summe x;
        for (const auto* h : wochen) Addiere(x, h->Erweiterungen, g, d.ID);
        s += x.Gemeldet == 0 ? "<td class=\"zahl verborgen\">keine Meldung</td>" : "<td class=\"zahl\">" + Anteil(x) + "</td>";
      }
      s += "</tr>";
    }
    s += "</tbody></table></div>";
  }
  return s;
}

std::string SchattenKi(const Bericht& b) {
  std::vector<Dienstname> schatten;
  for (const auto& d : NachGroesse(b)) {
    auto it = b.Zulassung.find(d.ID);
    if (!stelle::Schatten(it == b.Zulassung.end() ? stelle::Zulassung::Ungeprueft : it->second)) continue;
    bool genutzt = false;
    for (const auto& t : b.Freigegeben) {
      const auto* f = FelderVon(ParteiVon(t, b.Gruppe), d.ID);
      if (f && ((f->MitAnfragen.Wert && *f->MitAnfragen.Wert > 0) || (f->Anfragen.Wert && *f->Anfragen.Wert > 0))) {
        genutzt = true;
      }
    }
    if (genutzt) schatten.push_back(d);
  }
  if (schatten.empty()) {
    return "<p>In den freigegebenen Wochen zeigt keine Zahl die Nutzung eines Dienstes, der nicht freigegeben ist.</p>";
  }
  std::string s = "<ul class=\"schatten\">";
  for (const auto& d : schatten) s += "<li>" + Html(d.Name) + " (" + Html(ZulassungsText(b, d.ID)) + ")</li>";
  s += "</ul>";
  const std::string wer = b.Gruppe.empty() ? std::string("ganze Flotte") : "Gruppe „" + b.Gruppe + "“";
  return s + TrendTeil(b, schatten, "schatten",
                       "Schatten-KI: Anteil der meldenden Geräte mit DNS-Anfragen je Woche, " + wer);
}

std::vector<Abdeckung> Abdeckungen(const stelle::Lage& l) {
  std::vector<Abdeckung> aus(1);
  aus[0].Erfassung = l.Abdeckung;
  for (const auto& [name, g] : l.Gruppen) {
    Abdeckung a{name, g.Geraete, g.Gemeldet24h, g.Gemeldet7t, g.ErfassungLaeuft, g.BrowserEigen, g.Veraltet, {}};
    if (auto e = l.AbdeckungProGruppe.find(name); e != l.AbdeckungProGruppe.end()) a.Erfassung = e->second;
    for (auto [summe, teil] : {std::pair{&aus[0].Angemeldet, a.Angemeldet}, {&aus[0].Gemeldet24h, a.Gemeldet24h},
                               {&aus[0].Gemeldet7t, a.Gemeldet7t}, {&aus[0].ErfassungLaeuft, a.ErfassungLaeuft},
                               {&aus[0].BrowserEigen, a.BrowserEigen}, {&aus[0].Veraltet, a.Veraltet}}) {
      *summe += teil;
    }
    aus.push_back(std::move(a));
  }
  return aus;
}

std::string AbdeckungsTabelle(const std::vector<Abdeckung>& liste) {
  auto anteil = [](std::int64_t x, std::int64_t von) {
    return von == 0 ? std::string() : " <span class=\"leise\">(" + Prozent(100.0 * static_cast<double>(x) / static_cast<double>(von)) + ")</span>";
  };
  std::string s = "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"Abdeckung\"><table class=\"abdeckung\">"
                  "<caption>Abdeckung: Geräte je Gruppe (Anteile an den angemeldeten Geräten)</caption><thead><tr>"
                  "<th scope=\"col\">Gruppe</th><th scope=\"col\" class=\"zahl\">angemeldet</th>"
                  "<th scope=\"col\" class=\"zahl\">gemeldet in 24 Stunden</th><th scope=\"col\" class=\"zahl\">gemeldet in 7 Tagen</th>"
                  "<th scope=\"col\" class=\"zahl\">DNS-Erfassung läuft</th>"
                  "<th scope=\"col\" class=\"zahl\">Browser lösen selbst auf (ungesehen)</th>"
                  "<th scope=\"col\" class=\"zahl\">Erfassung bestätigt</th>"
                  "<th scope=\"col\" class=\"zahl\">nicht bestätigt</th>"
                  "<th scope=\"col\" class=\"zahl\">nicht prüfbar</th>"
                  "<th scope=\"col\" class=\"zahl\">mit verlorenen Ereignissen</th>"
                  "<th scope=\"col\" class=\"zahl\">veraltet</th></tr></thead><tbody>";
  for (const auto& a : liste) {
    const std::string q = a.Gruppe.empty() && &a == &liste.front() ? "" : "gruppe=" + UrlTeil(a.Gruppe) + "&";
    auto verweis = [&](std::string_view zustand, std::int64_t n, std::int64_t von) {
      return "<td class=\"zahl\"><a href=\"/geraete?" + Html(q) + "zustand=" + std::string(zustand) + "\">" + Zahl(n) +
             "</a>" + anteil(n, von) + "</td>";
    };
    s += "<tr><th scope=\"row\">" +
         Html(&a == &liste.front() ? std::string("ganze Flotte") : a.Gruppe.empty() ? std::string("(ohne Gruppe)") : a.Gruppe) +
         "</th>" + verweis("aktiv", a.Angemeldet, 0) + "<td class=\"zahl\">" + Zahl(a.Gemeldet24h) +
         anteil(a.Gemeldet24h, a.Angemeldet) + "</td><td class=\"zahl\">" + Zahl(a.Gemeldet7t) +
         anteil(a.Gemeldet7t, a.Angemeldet) + "</td><td class=\"zahl\">" + Zahl(a.ErfassungLaeuft) +
         anteil(a.ErfassungLaeuft, a.Angemeldet) + "</td><td class=\"zahl\">" + Zahl(a.BrowserEigen) +
         anteil(a.BrowserEigen, a.Angemeldet) + "</td>";
    for (const std::int64_t n : {a.Erfassung.Bestaetigt, a.Erfassung.Unbestaetigt, a.Erfassung.NichtPruefbar,
                                 a.Erfassung.MitVerlusten}) {
      s += "<td class=\"zahl\">" + Zahl(n) + anteil(n, a.Angemeldet) + "</td>";
    }
    s += verweis("veraltet", a.Veraltet, 0) + "</tr>";
  }
  return s + "</tbody></table></div>";
}

namespace {

// Devices per week on average, rounded to the nearest device.
std::int64_t Mittel(std::int64_t summe, std::int64_t wochen) { return wochen <= 0 ? 0 : (summe + wochen / 2) / wochen; }

std::string ParteiName(const std::string& gruppe) {
  return gruppe.empty() ? std::string("ganze Flotte") : "Gruppe „" + gruppe + "“";
}

}  // namespace

std::string GrundlageSatz(const Bericht& b) {
  const stelle::Grundlage g = stelle::GrundlageVon(b.Freigegeben, b.Gruppe);
  const std::string wer = Html(ParteiName(b.Gruppe));
  if (g.Wochen == 0) {
    if (b.Freigegeben.empty()) {
      return "<p class=\"grundlage\">In den gewählten Wochen ist noch keine Woche freigegeben (" + wer +
             "). Offene Wochen zeigen nur, wie viele Geräte gemeldet haben.</p>";
    }
    return "<p class=\"grundlage\">Die gewählten Wochen (" + wer +
           ") wurden freigegeben, bevor die Agentenstelle die Bestätigung der DNS-Erfassung je Woche festhielt; "
           "wie viele der meldenden Geräte bestätigt waren, ist für sie nicht bekannt.</p>";
  }
  const bool eine = g.Wochen == 1;
  std::string s = "<p class=\"grundlage\">";
  if (eine) {
    const stelle::Tabelle* t = nullptr;
    for (const auto& x : b.Freigegeben) {
      if (ParteiVon(x, b.Gruppe).Erfassung) t = &x;
    }
    s += "Die Zahlen von " + Html(KW(t->Von)) + " (" + wer + ") beruhen auf " + Zahl(g.Gemeldet) +
         (g.Gemeldet == 1 ? " meldenden Gerät" : " meldenden Geräten") + "; bei " + Zahl(g.Bestaetigt) +
         " davon war die DNS-Erfassung bestätigt.";
  } else {
    s += "Die Zahlen der gewählten Wochen (" + wer + ") beruhen auf " + Zahl(Mittel(g.Gemeldet, g.Wochen)) +
         " meldenden Geräten je Woche im Mittel; bei " + Zahl(Mittel(g.Bestaetigt, g.Wochen)) +
         " davon war die DNS-Erfassung bestätigt.";
  }
  if (g.Laufend < g.Gemeldet) {
    const std::int64_t ohne = eine ? g.Gemeldet - g.Laufend : Mittel(g.Gemeldet - g.Laufend, g.Wochen);
    s += " Geräte mit DNS-Anfragen und DNS-Anfragen zählen nur Geräte, deren Erfassung lief: " + Zahl(ohne) +
         (eine ? "" : " je Woche im Mittel") + (ohne == 1 ? " Gerät ohne" : " Geräte ohne") +
         " laufende Erfassung " + (ohne == 1 ? "ist" : "sind") + " darin nicht enthalten.";
  }
  if (g.Ohne > 0) {
    s += " " + Zahl(g.Ohne) + (g.Ohne == 1 ? " Woche wurde" : " Wochen wurden") +
         " freigegeben, bevor die Bestätigung festgehalten wurde, und " + (g.Ohne == 1 ? "zählt" : "zählen") +
         " hier nicht mit.";
  }
  return s + " Offene Wochen zeigen nur, wie viele Geräte gemeldet haben.</p>";
}

std::string WochenAbdeckung(const Bericht& b) {
  if (b.Freigegeben.empty()) return "";
  auto kopf = [](std::string_view erste) {
    return "<thead><tr><th scope=\"col\">" + std::string(erste) +
           "</th><th scope=\"col\" class=\"zahl\">meldende Geräte</th>"
           "<th scope=\"col\" class=\"zahl\">DNS-Erfassung lief</th>"
           "<th scope=\"col\" class=\"zahl\">Erfassung in der Woche bestätigt</th>"
           "<th scope=\"col\" class=\"zahl\">Browser lösen selbst auf (ungesehen)</th>"
           "<th scope=\"col\" class=\"zahl\">Geräte mit verlorenen Ereignissen</th>"
           "<th scope=\"col\" class=\"zahl\">verlorene Ereignisse</th></tr></thead><tbody>";
  };
  auto anteil = [](std::int64_t x, std::int64_t von) {
    return von == 0 ? std::string()
                    : " <span class=\"leise\">(" +
                          Prozent(100.0 * static_cast<double>(x) / static_cast<double>(von)) + ")</span>";
  };
  auto zellen = [&](std::int64_t gemeldet, const stelle::Abdeckung& a) {
    std::string z = "<td class=\"zahl\">" + Zahl(gemeldet) + "</td>";
    for (const std::int64_t n : {a.Laufend, a.Bestaetigt, a.BrowserEigen, a.MitVerlust}) {
      z += "<td class=\"zahl\">" + Zahl(n) + anteil(n, gemeldet) + "</td>";
    }
    return z + "<td class=\"zahl\">" + Zahl(a.Verloren) + "</td>";
  };
  std::string s = "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"Abdeckung der gewählten Wochen\">"
                  "<table class=\"abdeckung abdeckung-wochen\"><caption>Abdeckung der gewählten Wochen, " +
                  Html(ParteiName(b.Gruppe)) + " (Anteile an den meldenden Geräten)</caption>" + kopf("Woche");
  for (const auto& t : b.Freigegeben) {
    const stelle::Partei& p = ParteiVon(t, b.Gruppe);
    s += "<tr><th scope=\"row\">" + Html(KW(t.Von)) + "</th>";
    if (p.Gemeldet == 0) {
      s += "<td class=\"zahl\">0</td><td colspan=\"5\">kein meldendes Gerät</td>";
    } else if (p.Erfassung) {
      s += zellen(p.Gemeldet, *p.Erfassung);
    } else {
      s += "<td class=\"zahl\">" + Zahl(p.Gemeldet) +
           "</td><td colspan=\"5\">vor der Bestätigung der Erfassung freigegeben</td>";
    }
    s += "</tr>";
  }
  s += "</tbody></table></div>";
  if (!b.Gruppe.empty()) return s;

  // The groups over the range: per week on average, from the weeks with
  // coverage in which the group had devices.
  std::set<std::string> gruppen;
  for (const auto& t : b.Freigegeben) {
    for (const auto& [g, p] : t.Gruppen) gruppen.insert(g);
  }
  std::string zeilen;
  for (const std::string& g : gruppen) {
    std::int64_t wochen = 0, gemeldet = 0;
    stelle::Abdeckung summe;
    for (const auto& t : b.Freigegeben) {
      auto it = t.Gruppen.find(g);
      if (it == t.Gruppen.end() || !it->second.Erfassung) continue;
      ++wochen;
      gemeldet += it->second.Gemeldet;
      const stelle::Abdeckung& a = *it->second.Erfassung;
      summe.Laufend += a.Laufend;
      summe.Bestaetigt += a.Bestaetigt;
      summe.BrowserEigen += a.BrowserEigen;
      summe.MitVerlust += a.MitVerlust;
      constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
      summe.Verloren = a.Verloren > kMax - summe.Verloren ? kMax : summe.Verloren + a.Verloren;
    }
    if (wochen == 0) continue;
    const stelle::Abdeckung mittel{.Laufend = Mittel(summe.Laufend, wochen),
                                   .Bestaetigt = Mittel(summe.Bestaetigt, wochen),
                                   .BrowserEigen = Mittel(summe.BrowserEigen, wochen),
                                   .MitVerlust = Mittel(summe.MitVerlust, wochen),
                                   .Verloren = summe.Verloren};
    zeilen += "<tr><th scope=\"row\">" + Html(g.empty() ? std::string("(ohne Gruppe)") : g) + "</th>" +
              zellen(Mittel(gemeldet, wochen), mittel) + "</tr>";
  }
  if (zeilen.empty()) return s;
  return s + "<div class=\"rollen\" tabindex=\"0\" role=\"region\" aria-label=\"Abdeckung je Gruppe\">"
             "<table class=\"abdeckung abdeckung-gruppen\"><caption>Abdeckung je Gruppe in den gewählten Wochen (Geräte je "
             "Woche im Mittel, verlorene Ereignisse zusammen)</caption>" +
         kopf("Gruppe") + zeilen + "</tbody></table></div>";
}

std::vector<Haeufung> Haeufungen(const std::vector<stelle::Anmeldevorgang>& anmeldungen, stelle::Zeit jetzt,
                                 std::int64_t anzahl, stelle::Zeit fenster, stelle::Zeit zurueck) {
  std::map<std::string, std::vector<const stelle::Anmeldevorgang*>> je;
  for (const auto& g : anmeldungen) {
    if (jetzt - g.Erstmals <= zurueck) je[g.Schluessel].push_back(&g);
  }
  std::vector<Haeufung> aus;
  for (auto& [schluessel, liste] : je) {
    std::sort(liste.begin(), liste.end(), [](auto* a, auto* b) { return a->Erstmals < b->Erstmals; });
    // The largest run within the window.
    std::size_t beste = 0, von = 0, bestVon = 0;
    for (std::size_t bis = 0; bis < liste.size(); ++bis) {
      while (liste[bis]->Erstmals - liste[von]->Erstmals > fenster) ++von;
      if (bis - von + 1 > beste) {
        beste = bis - von + 1;
        bestVon = von;
      }
    }
    if (static_cast<std::int64_t>(beste) >= anzahl) {
      aus.push_back({schluessel, liste[bestVon]->Gruppe, static_cast<std::int64_t>(beste), liste[bestVon]->Erstmals,
                     liste[bestVon + beste - 1]->Erstmals});
    }
  }
  return aus;
}

std::string HaeufungsHinweis(const Haeufung& h) {
  const std::string von = Tag(h.Von), bis = Tag(h.Bis);
  const std::string wann = von == bis ? "am " + von : "zwischen dem " + von + " und dem " + bis;
  return "<p class=\"hinweis\" role=\"status\">Auffällig: " + Zahl(h.Anzahl) + " Geräte wurden " + Html(wann) +
         " kurz nacheinander mit dem Schlüssel <code>" + Html(h.Schluessel) + "</code> (Gruppe „" + Html(h.Gruppe) +
         "“) angemeldet. Viele Anmeldungen in kurzer Zeit können Geräte sein, die bekannte Zahlen melden, um "
         "Einzelne herauszurechnen; das Protokoll nennt jede Anmeldung.</p>";
}

}  // namespace trovik::seiten
