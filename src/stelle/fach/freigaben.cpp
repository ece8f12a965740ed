// Releasing the job's closed periods, and reading the figures back from
// what was released: nothing hands out a figure computed at the time of
// the view.
#include <algorithm>
#include <map>

#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"
#include "stelle/fach/abdeckung.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/pruefung.h"
#include "stelle/fach/stelle.h"
#include "stelle/fach/zellschluessel.h"

namespace trovik::stelle {

namespace {

constexpr std::string_view kStelle = "stelle";

// The job's list's services, by id, with their names.
Ergebnis<std::map<std::string, std::string>> Dienste(Speicher& s, const Auftrag& job) {
  std::map<std::string, std::string> aus;
  auto l = s.ListeNach(job.Liste);
  if (!l) return Fehlschlag(l.error());
  if (*l) {
    if (auto gelesen = liste::Dekodiere((*l)->Json); gelesen && gelesen->Dienste) {
      for (const liste::Dienst& d : *gelesen->Dienste) aus.emplace(d.ID, d.Name);
    }
  }
  return aus;
}

// The job's list's policies and its services with extensions, by id.
Ergebnis<std::pair<std::vector<std::string>, std::vector<std::string>>> Haltungsteile(Speicher& s, const Auftrag& job) {
  std::pair<std::vector<std::string>, std::vector<std::string>> aus;
  auto l = s.ListeNach(job.Liste);
  if (!l) return Fehlschlag(l.error());
  if (*l) {
    if (auto gelesen = liste::Dekodiere((*l)->Json)) {
      std::set<std::string> r, e;
      for (const liste::Richtlinie& x : gelesen->Richtlinien.value_or(std::vector<liste::Richtlinie>{})) r.insert(x.ID);
      for (const liste::Dienst& d : gelesen->Dienste.value_or(std::vector<liste::Dienst>{})) {
        if (d.Erweiterungen && !d.Erweiterungen->empty()) e.insert(d.ID);
      }
      aus.first.assign(r.begin(), r.end());
      aus.second.assign(e.begin(), e.end());
    }
  }
  return aus;
}

std::vector<std::string> Ids(const std::map<std::string, std::string>& dienste) {
  std::vector<std::string> aus;
  for (const auto& [id, name] : dienste) aus.push_back(id);
  return aus;
}

// "2027-W14" -> "2027-Q2"; week 53 belongs to the fourth quarter.
std::string QuartalVon(std::string_view woche) {
  const auto strich = woche.find("-W");
  const int n = std::stoi(std::string(woche.substr(strich + 2)));
  return std::string(woche.substr(0, strich)) + "-Q" + std::to_string(std::min(4, (n - 1) / 13 + 1));
}

// The weeks of a quarter that the job touches.
std::vector<std::string> QuartalImAuftrag(std::string_view quartal, const Auftrag& job) {
  std::vector<std::string> aus;
  for (const std::string& w : QuartalsWochen(quartal).value_or(std::vector<std::string>{})) {
    const std::int64_t beginn = *WochenBeginn(w);
    if (beginn + kWocheSekunden <= job.Begonnen) continue;
    if (job.Beendet && beginn >= *job.Beendet) continue;
    aus.push_back(w);
  }
  return aus;
}

std::string_view AbschlussText(Abschluss a) {
  switch (a) {
    case Abschluss::AuftragEnde: return "Auftragsende";
    case Abschluss::Befehl: return "Befehl";
    default: return "Frist";
  }
}

AbschlussLage LageVon(const Auftrag& job, Zeit jetzt, const Einstellungen& e) {
  return {.Jetzt = jetzt,
          .Verzoegerung = e.Verzoegerung,
          .AuftragBeginn = job.Begonnen,
          .AuftragEnde = job.Beendet,
          .Befohlen = {}};
}

// The secret of the cell keys, created by the first office that needs it.
Ergebnis<Zellgeheimnis> GeheimnisDerZellen(Speicher& s) {
  auto neu = NeuesGeheimnis();
  if (!neu) return Fehlschlag(neu.error());
  auto g = s.ZellschluesselGeheimnis(*neu);
  if (!g) return Fehlschlag(g.error());
  if (g->empty()) return Fehlschlag("leeres Geheimnis für die Zellschlüssel in der Datenbank");
  return Zellgeheimnis(std::move(*g));
}

// The range of a selection: each bound empty or an ISO week.
Ergebnis<void> PruefeWochen(const Auswahl& a) {
  for (const std::string* w : {&a.VonWoche, &a.BisWoche}) {
    if (!w->empty() && !GueltigeWoche(*w)) {
      return Fehlschlag(
          Fehler::MitUrsache(text::Zitiere(*w) + " ist keine gültige Woche (JJJJ-Www)", ErrUngueltig));
    }
  }
  return {};
}

}  // namespace

Ergebnis<std::vector<std::string>> Stelle::GibFrei(const Auftrag& job, const std::optional<std::string>& befohlen,
                                                   std::string_view wer) {
  const Zeit jetzt = Jetzt();
  auto bisher = s_.Freigaben(job.Kennung);
  if (!bisher) return Fehlschlag(bisher.error());
  std::set<std::string> freigegeben;
  for (const auto& f : *bisher) freigegeben.insert(f.Zeitraum);
  // An ended job with nothing released and no open week's row: a job of
  // before the upgrade (whose live figures were never released) or one
  // without any report. Releasing its weeks empty would claim that no
  // device reported.
  if (job.Beendet && freigegeben.empty()) {
    auto offen = s_.OffeneBeitraege(job.Kennung);
    if (!offen) return Fehlschlag(offen.error());
    if (offen->empty()) return std::vector<std::string>{};
  }
  auto dienste = Dienste(s_, job);
  if (!dienste) return Fehlschlag(dienste.error());
  const std::vector<std::string> ids = Ids(*dienste);
  const Regeln r = e_.Regel();
  auto haltung = Haltungsteile(s_, job);
  if (!haltung) return Fehlschlag(haltung.error());
  std::optional<Zellgeheimnis> geheimnis;
  auto holeGeheimnis = [&]() -> Ergebnis<void> {
    if (geheimnis) return {};
    auto g = GeheimnisDerZellen(s_);
    if (!g) return Fehlschlag(g.error());
    geheimnis.emplace(std::move(*g));
    return {};
  };

  AbschlussLage lage = LageVon(job, jetzt, e_);
  if (befohlen) lage.Befohlen.insert(*befohlen);
  std::vector<std::string> aus;
  for (const std::string& w : Freigebbar(lage, freigegeben)) {
    const Abschluss art = WocheAbgeschlossen(w, lage);
    Freigabeschritt f{.Auftrag = job.Kennung,
                      .Zeitraum = w,
                      .Wochen = {},
                      .Sammeln = e_.Quartale ? QuartalVon(w) : "",
                      .Art = art,
                      .Jetzt = jetzt,
                      .Wer = std::string(wer),
                      .Protokoll = "Woche " + w + " von Auftrag " + job.Kennung + " freigegeben (" +
                                   std::string(AbschlussText(art)) + ")",
                      .Regel = r,
                      .Haltung = [&](const Beitraege& b, const Haltungsbeitraege& h) {
                        return HaltungFreigeben(w, b, h, haltung->first, haltung->second, r, *geheimnis);
                      }};
    if (auto g = holeGeheimnis(); !g) return Fehlschlag(g.error());
    auto ok = s_.GibFrei(f, [&](const Beitraege& b, const Erfassungen& e, const std::vector<Tabelle>&) {
      return WocheMitAbdeckung(w, b, e, ids, r, *geheimnis);
    });
    if (!ok) return Fehlschlag(ok.error());
    freigegeben.insert(w);
    if (*ok) aus.push_back(w);
  }

  if (e_.Quartale) {
    std::set<std::string> quartale;
    for (const std::string& w : freigegeben) {
      if (w.find("-W") != std::string::npos) quartale.insert(QuartalVon(w));
    }
    for (const std::string& q : quartale) {
      if (freigegeben.contains(q)) continue;
      const std::vector<std::string> wochen = QuartalImAuftrag(q, job);
      if (!ZeitraumAbgeschlossen(wochen, freigegeben)) continue;
      Freigabeschritt f{.Auftrag = job.Kennung,
                        .Zeitraum = q,
                        .Wochen = wochen,
                        .Sammeln = "",
                        .Art = job.Beendet && wochen.back() >= WocheVon(*job.Beendet) ? Abschluss::AuftragEnde
                                                                                        : Abschluss::Frist,
                        .Jetzt = jetzt,
                        .Wer = std::string(wer),
                        .Protokoll = "Quartal " + q + " von Auftrag " + job.Kennung + " freigegeben",
                        .Regel = r,
                        .Haltung = {}};
      if (auto g = holeGeheimnis(); !g) return Fehlschlag(g.error());
      auto ok = s_.GibFrei(f, [&](const Beitraege& b, const Erfassungen& e, const std::vector<Tabelle>& t) {
        return ZeitraumMitAbdeckung(t, b, e, ids, r, *geheimnis);
      });
      if (!ok) return Fehlschlag(ok.error());
      if (*ok) aus.push_back(q);
    }
  }
  return aus;
}

Ergebnis<std::vector<std::string>> Stelle::GibFaelligesFrei() {
  auto jobs = s_.AlleAuftraege();
  if (!jobs) return Fehlschlag(jobs.error());
  std::vector<std::string> aus;
  for (const Auftrag& job : *jobs) {
    auto r = GibFrei(job, std::nullopt, kStelle);
    if (!r) return Fehlschlag(r.error());
    aus.insert(aus.end(), r->begin(), r->end());
  }
  return aus;
}

Ergebnis<std::string> Stelle::WocheAbschliessen(const std::optional<std::string>& woche, std::string_view wer) {
  auto job = AuftragNach("");
  if (!job) return Fehlschlag(job.error());
  if (!*job) return Fehlschlag(Fehler::MitUrsache("kein Auftrag", ErrNichtGefunden));
  auto bisher = s_.Freigaben((*job)->Kennung);
  if (!bisher) return Fehlschlag(bisher.error());
  std::set<std::string> freigegeben;
  for (const auto& f : *bisher) freigegeben.insert(f.Zeitraum);
  const Zeit jetzt = Jetzt();
  auto w = BefehlsWoche(woche, LageVon(**job, jetzt, e_), freigegeben);
  if (!w) return Fehlschlag(Fehler::MitUrsache(w.error().Text(), ErrUngueltig));
  if (auto p = s_.Protokolliere(jetzt, wer, "Woche " + *w + " von Auftrag " + (*job)->Kennung + " abgeschlossen");
      !p) {
    return Fehlschlag(p.error());
  }
  auto r = GibFrei(**job, *w, wer);
  if (!r) {
    (void)s_.Protokolliere(jetzt, wer, "Abschluss von Woche " + *w + " fehlgeschlagen");
    return Fehlschlag(r.error());
  }
  return *w;
}

Ergebnis<std::vector<Freigabe>> Stelle::Freigaben(std::string_view auftrag) const {
  auto f = s_.Freigaben(auftrag);
  if (!f) return Fehlschlag(f.error());
  std::vector<Freigabe> aus;
  for (auto& g : *f) aus.push_back({.Zahlen = std::move(g.Zahlen), .FreigegebenUm = g.FreigegebenUm, .Art = g.Art,
                   .Zeitraum = g.Zeitraum, .Haltung = std::move(g.Haltung)});
  return aus;
}

Ergebnis<std::vector<Tabelle>> Stelle::OffeneWochen(std::string_view auftrag) const {
  auto jobs = s_.AlleAuftraege();
  if (!jobs) return Fehlschlag(jobs.error());
  auto job = std::ranges::find(*jobs, auftrag, &Auftrag::Kennung);
  if (job == jobs->end()) return std::vector<Tabelle>{};
  auto freigaben = s_.Freigaben(auftrag);
  if (!freigaben) return Fehlschlag(freigaben.error());
  std::set<std::string> freigegeben;
  for (const auto& f : *freigaben) freigegeben.insert(f.Zeitraum);
  auto offen = s_.OffeneBeitraege(auftrag);
  if (!offen) return Fehlschlag(offen.error());
  auto dienste = Dienste(s_, *job);
  if (!dienste) return Fehlschlag(dienste.error());
  const std::vector<std::string> ids = Ids(*dienste);

  // Every week of the job up to now, also those nobody reported in yet,
  // and a week ahead that reports already count in (clocks differ).
  std::vector<Tabelle> aus;
  std::int64_t ende = Jetzt();
  if (job->Beendet && *job->Beendet < ende) ende = *job->Beendet;
  for (std::string w = WocheVon(job->Begonnen); *WochenBeginn(w) <= ende; w = NaechsteWoche(w)) {
    if (job->Beendet && *WochenBeginn(w) >= *job->Beendet && w != WocheVon(job->Begonnen)) break;
    if (freigegeben.contains(w)) continue;
    auto b = offen->find(w);
    aus.push_back(Unveroeffentlicht(w, b != offen->end() ? b->second : Beitraege{}, ids));
  }
  for (const auto& [w, b] : *offen) {
    if (!std::ranges::any_of(aus, [&woche = w](const Tabelle& t) { return t.Von == woche; })) {
      aus.push_back(Unveroeffentlicht(w, b, ids));
    }
  }
  std::ranges::sort(aus, {}, &Tabelle::Von);
  return aus;
}

Ergebnis<std::vector<Zeile>> Stelle::Zahlen(const Auswahl& a) {
  if (auto ok = PruefeWochen(a); !ok) return Fehlschlag(ok.error());
  auto gewaehlt = AuftragNach(a.Auftrag);
  if (!gewaehlt) return Fehlschlag(gewaehlt.error());
  if (!*gewaehlt) return std::vector<Zeile>{};
  const Auftrag& job = **gewaehlt;
  auto dienste = Dienste(s_, job);
  if (!dienste) return Fehlschlag(dienste.error());
  auto freigaben = Freigaben(job.Kennung);
  if (!freigaben) return Fehlschlag(freigaben.error());
  auto offen = OffeneWochen(job.Kennung);
  if (!offen) return Fehlschlag(offen.error());
  auto zulassungen = Zulassungen();
  if (!zulassungen) return Fehlschlag(zulassungen.error());

  auto imBereich = [&](const Tabelle& t) {
    return (a.VonWoche.empty() || t.Von >= a.VonWoche) && (a.BisWoche.empty() || t.Bis <= a.BisWoche);
  };
  std::vector<Zeile> aus;
  auto zeilen = [&](const Tabelle& t, const std::string& zeitraum, std::optional<Zeit> um) {
    const Tabelle sichtbar = Ausschnitt(t, a.Gruppe);
    auto partei = [&](const std::string& gruppe, const Partei& p) {
      for (const auto& [id, d] : p.Dienste) {
        auto n = dienste->find(id);
        auto st = zulassungen->find(id);
        aus.push_back(Zeile{.Auftrag = job.Kennung,
                            .Woche = zeitraum,
                            .Gruppe = gruppe,
                            .DienstID = id,
                            .Name = n != dienste->end() ? n->second : id,
                            .Geraete = d.MitAnfragen.Wert,
                            .Anfragen = d.Anfragen.Wert,
                            .Installiert = d.Installiert.Wert,
                            .Gemeldet = p.Gemeldet,
                            .GeraeteGrund = d.MitAnfragen.Warum,
                            .AnfragenGrund = d.Anfragen.Warum,
                            .InstalliertGrund = d.Installiert.Warum,
                            .FreigegebenUm = um,
                            .Status = st != zulassungen->end() ? st->second : Zulassung::Ungeprueft});
      }
    };
    partei("", sichtbar.Flotte);
    for (const auto& [g, p] : sichtbar.Gruppen) partei(g, p);
  };
  for (const Freigabe& f : *freigaben) {
    if (!imBereich(f.Zahlen)) continue;
    zeilen(f.Zahlen, f.Zeitraum, f.FreigegebenUm);
  }
  for (const Tabelle& t : *offen) {
    if (imBereich(t)) zeilen(t, t.Von, std::nullopt);
  }
  std::ranges::sort(aus, [](const Zeile& x, const Zeile& y) {
    return std::tie(x.Woche, x.Gruppe, x.DienstID) < std::tie(y.Woche, y.Gruppe, y.DienstID);
  });
  return aus;
}

Ergebnis<std::vector<Haltungszeile>> Stelle::Haltungszahlen(const Auswahl& a) {
  if (auto ok = PruefeWochen(a); !ok) return Fehlschlag(ok.error());
  auto gewaehlt = AuftragNach(a.Auftrag);
  if (!gewaehlt) return Fehlschlag(gewaehlt.error());
  if (!*gewaehlt) return std::vector<Haltungszeile>{};
  const Auftrag& job = **gewaehlt;
  auto l = s_.ListeNach(job.Liste);
  if (!l) return Fehlschlag(l.error());
  std::vector<std::pair<std::string, std::string>> richtlinien, erweiterungen;  // id, name
  if (*l) {
    if (auto gelesen = liste::Dekodiere((*l)->Json)) {
      for (const liste::Richtlinie& r : gelesen->Richtlinien.value_or(std::vector<liste::Richtlinie>{})) {
        richtlinien.emplace_back(r.ID, r.Name);
      }
      for (const liste::Dienst& d : gelesen->Dienste.value_or(std::vector<liste::Dienst>{})) {
        if (d.Erweiterungen && !d.Erweiterungen->empty()) erweiterungen.emplace_back(d.ID, d.Name);
      }
    }
  }
  auto freigaben = Freigaben(job.Kennung);
  if (!freigaben) return Fehlschlag(freigaben.error());
  std::vector<Haltungszeile> aus;
  for (const Freigabe& f : *freigaben) {
    if (!f.Haltung) continue;
    if ((!a.VonWoche.empty() && f.Zeitraum < a.VonWoche) || (!a.BisWoche.empty() && f.Zeitraum > a.BisWoche)) continue;
    auto zeilen = [&](const Tabelle& t, std::string_view art, const std::vector<std::pair<std::string, std::string>>& was,
                      bool zustaende) {
      const Tabelle sichtbar = Ausschnitt(t, a.Gruppe);
      auto partei = [&](const std::string& gruppe, const Partei& p) {
        for (const auto& eintrag : was) {
          const std::string& id = eintrag.first;
          const std::string& name = eintrag.second;
          auto zeile = [&](std::string_view zustand, const std::string& schluessel) {
            auto it = p.Dienste.find(schluessel);
            const Feld x = it == p.Dienste.end() ? Feld{std::nullopt, Grund::ZuWenigeGeraete} : it->second.Installiert;
            aus.push_back({.Auftrag = job.Kennung, .Woche = f.Zeitraum, .Gruppe = gruppe, .Art = std::string(art),
                           .Kennung = id, .Name = name, .Zustand = std::string(zustand), .Geraete = x.Wert,
                           .Gemeldet = p.Gemeldet, .GeraeteGrund = x.Warum, .FreigegebenUm = f.FreigegebenUm});
          };
          if (!zustaende) {
            zeile("", id);
            continue;
          }
          for (Zustand z : kZustaende) zeile(ZustandSchluessel(z), Klasse(id, z));
        }
      };
      partei("", sichtbar.Flotte);
      for (const auto& [g, p] : sichtbar.Gruppen) partei(g, p);
    };
    zeilen(f.Haltung->Richtlinien, "richtlinie", richtlinien, true);
    zeilen(f.Haltung->Erweiterungen, "erweiterung", erweiterungen, false);
  }
  return aus;
}

Ergebnis<std::vector<Abdeckungszeile>> Stelle::Abdeckungszahlen(const Auswahl& a) {
  if (auto ok = PruefeWochen(a); !ok) return Fehlschlag(ok.error());
  auto gewaehlt = AuftragNach(a.Auftrag);
  if (!gewaehlt) return Fehlschlag(gewaehlt.error());
  if (!*gewaehlt) return std::vector<Abdeckungszeile>{};
  const Auftrag& job = **gewaehlt;
  auto freigaben = Freigaben(job.Kennung);
  if (!freigaben) return Fehlschlag(freigaben.error());
  std::vector<Abdeckungszeile> aus;
  for (const Freigabe& f : *freigaben) {
    const Tabelle& t = f.Zahlen;
    // Coverage is kept per week only; a week of before has none at all.
    if (t.Von != t.Bis || !t.Flotte.Erfassung) continue;
    if ((!a.VonWoche.empty() && t.Von < a.VonWoche) || (!a.BisWoche.empty() && t.Bis > a.BisWoche)) continue;
    const Tabelle sichtbar = Ausschnitt(t, a.Gruppe);
    auto partei = [&](const std::string& gruppe, const Partei& p) {
      if (!p.Erfassung) return;
      aus.push_back({.Auftrag = job.Kennung, .Woche = f.Zeitraum, .Gruppe = gruppe, .Gemeldet = p.Gemeldet,
                     .Erfassung = *p.Erfassung, .FreigegebenUm = f.FreigegebenUm});
    };
    partei("", sichtbar.Flotte);
    for (const auto& [g, p] : sichtbar.Gruppen) partei(g, p);
  }
  std::ranges::sort(aus, [](const Abdeckungszeile& x, const Abdeckungszeile& y) {
    return std::tie(x.Woche, x.Gruppe) < std::tie(y.Woche, y.Gruppe);
  });
  return aus;
}

}  // namespace trovik::stelle
