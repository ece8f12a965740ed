// Released periods, and the per-device contributions of the weeks not yet
// released.
//
// A device's contribution to an open week is one row (geraet_woche), written
// from each report: a report is cumulative per week, so the row simply takes
// the newest value of that week, no difference to an older report needed.
// The row exists from the first report that falls into the week or counts
// queries in it; it is deleted in the transaction that releases the week.
// A longer period gathers its weeks' contributions (geraet_zeitraum) as
// each week is released, until it is released itself.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "gemeinsam/kern/json.h"
#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::stelle {
// Found by argument-dependent lookup from json::Dekodiere.
static bool LiesWert(const json::Wert& w, GeraeteBeitrag::Dienst& d) {
  return json::ObjektLeser(w)
      .Feld("a", d.Anfragen)
      .Feld("i", d.Installiert)
      .Feld("wa", d.WochenMitAnfragen)
      .Feld("wi", d.WochenInstalliert)
      .Ok();
}
static bool LiesWert(const json::Wert& w, GeraeteBeitrag& b) {
  return json::ObjektLeser(w).Feld("g", b.Gruppe).Feld("m", b.Gemeldet).Feld("d", b.Dienste).Ok();
}
static bool LiesWert(const json::Wert& w, Feld& f) {
  std::string grund;
  if (!json::ObjektLeser(w).Feld("w", f.Wert).Feld("g", grund).Ok()) return false;
  for (Grund g : {Grund::Gezeigt, Grund::ZuWenigeGeraete, Grund::SchuetztAndere, Grund::Dominiert,
                  Grund::NichtFreigegeben}) {
    if (GrundSchluessel(g) == grund) {
      f.Warum = g;
      return f.Wert.has_value() == (g == Grund::Gezeigt);
    }
  }
  return false;
}
static bool LiesWert(const json::Wert& w, DienstFelder& d) {
  return json::ObjektLeser(w).Feld("m", d.MitAnfragen).Feld("a", d.Anfragen).Feld("i", d.Installiert).Ok();
}
static bool LiesWert(const json::Wert& w, Abdeckung& a) {
  return json::ObjektLeser(w)
      .Feld("l", a.Laufend)
      .Feld("b", a.Bestaetigt)
      .Feld("e", a.BrowserEigen)
      .Feld("v", a.MitVerlust)
      .Feld("n", a.Verloren)
      .Ok();
}
// A week released before coverage was kept has no "e".
static bool LiesWert(const json::Wert& w, Partei& p) {
  return json::ObjektLeser(w).Feld("r", p.Gemeldet).Feld("d", p.Dienste).Feld("e", p.Erfassung).Ok();
}
static bool LiesWert(const json::Wert& w, Tabelle& t) {
  return json::ObjektLeser(w)
      .Feld("von", t.Von)
      .Feld("bis", t.Bis)
      .Feld("flotte", t.Flotte)
      .Feld("gruppen", t.Gruppen)
      .Ok();
}
static bool LiesWert(const json::Wert& w, Haltungstabelle& t) {
  return json::ObjektLeser(w).Feld("richtlinien", t.Richtlinien).Feld("erweiterungen", t.Erweiterungen).Ok();
}
}  // namespace trovik::stelle

namespace trovik::speicher {

namespace {

using stelle::GeraeteBeitrag;

void Schreibe(json::Schreiber& s, const GeraeteBeitrag::Dienst& d) {
  s.BeginObjekt().Name("a").Zahl(d.Anfragen).Name("i").Bool(d.Installiert);
  if (d.WochenMitAnfragen != 0) s.Name("wa").Zahl(d.WochenMitAnfragen);
  if (d.WochenInstalliert != 0) s.Name("wi").Zahl(d.WochenInstalliert);
  s.EndeObjekt();
}

std::string KodiereDienste(const std::map<std::string, GeraeteBeitrag::Dienst>& d) {
  json::Schreiber s;
  s.Karte(d, [](json::Schreiber& w, const GeraeteBeitrag::Dienst& x) { Schreibe(w, x); });
  return s.Nimm();
}

std::string KodiereGeraeteBeitrag(const GeraeteBeitrag& b) {
  json::Schreiber s;
  s.BeginObjekt().Name("g").Text(b.Gruppe).Name("m").Bool(b.Gemeldet).Name("d");
  s.Karte(b.Dienste, [](json::Schreiber& w, const GeraeteBeitrag::Dienst& x) { Schreibe(w, x); });
  s.EndeObjekt();
  return s.Nimm();
}

void Schreibe(json::Schreiber& s, const stelle::Feld& f) {
  s.BeginObjekt().Name("w");
  if (f.Wert) s.Zahl(*f.Wert);
  else s.Null();
  s.Name("g").Text(stelle::GrundSchluessel(f.Warum)).EndeObjekt();
}

void Schreibe(json::Schreiber& s, const stelle::Partei& p) {
  s.BeginObjekt().Name("r").Zahl(p.Gemeldet).Name("d");
  s.Karte(p.Dienste, [](json::Schreiber& w, const stelle::DienstFelder& d) {
    w.BeginObjekt().Name("m");
    Schreibe(w, d.MitAnfragen);
    w.Name("a");
    Schreibe(w, d.Anfragen);
    w.Name("i");
    Schreibe(w, d.Installiert);
    w.EndeObjekt();
  });
  if (p.Erfassung) {
    const stelle::Abdeckung& a = *p.Erfassung;
    s.Name("e").BeginObjekt().Name("l").Zahl(a.Laufend).Name("b").Zahl(a.Bestaetigt).Name("e").Zahl(a.BrowserEigen);
    s.Name("v").Zahl(a.MitVerlust).Name("n").Zahl(a.Verloren).EndeObjekt();
  }
  s.EndeObjekt();
}

std::string KodiereTabelle(const stelle::Tabelle& t) {
  json::Schreiber s;
  s.BeginObjekt().Name("von").Text(t.Von).Name("bis").Text(t.Bis).Name("flotte");
  Schreibe(s, t.Flotte);
  s.Name("gruppen");
  s.Karte(t.Gruppen, [](json::Schreiber& w, const stelle::Partei& p) { Schreibe(w, p); });
  s.EndeObjekt();
  return s.Nimm();
}

}  // namespace

std::string KodiereHaltungstabelle(const stelle::Haltungstabelle& t) {
  return "{\"richtlinien\":" + KodiereTabelle(t.Richtlinien) + ",\"erweiterungen\":" + KodiereTabelle(t.Erweiterungen) +
         "}";
}

namespace {

template <class T>
T Lies(const std::string& text, const char* was) {
  T t{};
  if (!json::Dekodiere(text, t)) throw SpeicherAusnahme(std::string("unlesbare ") + was + " in der Datenbank");
  return t;
}

const char* AbschlussText(stelle::Abschluss a) {
  switch (a) {
    case stelle::Abschluss::AuftragEnde: return "auftragsende";
    case stelle::Abschluss::Befehl: return "befehl";
    default: return "frist";
  }
}

stelle::Abschluss AbschlussAus(const std::string& t) {
  if (t == "auftragsende") return stelle::Abschluss::AuftragEnde;
  if (t == "befehl") return stelle::Abschluss::Befehl;
  return stelle::Abschluss::Frist;
}

}  // namespace

stelle::Haltungstabelle LiesHaltungstabelle(const std::string& text) {
  return Lies<stelle::Haltungstabelle>(text, "Haltungsfreigabe");
}

std::optional<Anweisung> WochenAnweisung(const Wochenlage& lage, const std::string& auftrag, stelle::Zeit begonnen,
                                         const std::string& geraet, const std::string& gruppe,
                                         const zaehler::Meldung& m, std::size_t erster) {
  const std::string standWoche = stelle::WocheVon(m.Stand);
  // The weeks this report says something about: the one it was made in,
  // and every one with queries. Weeks before the job are not the job's.
  std::map<std::string, std::map<std::string, GeraeteBeitrag::Dienst>> wochen;
  wochen[standWoche];
  for (const auto& d : m.Dienste) {
    for (const auto& [w, n] : d.Wochen) {
      if (n > 0) wochen[w][d.DienstID].Anfragen = n;
    }
  }
  for (const auto& d : m.Dienste) {
    if (d.Installiert) wochen[standWoche][d.DienstID].Installiert = true;
  }
  std::erase_if(wochen, [&](const auto& e) {
    const auto beginn = stelle::WochenBeginn(e.first);
    return !beginn || *beginn + stelle::kWocheSekunden <= begonnen;
  });
  if (wochen.empty()) return std::nullopt;

  // The newest report wins whole: an open week the device had counts in
  // and this report leaves out has none now (agents only drop weeks long
  // released).
  for (const auto& [w, zeile] : lage.Bisher) {
    const auto beginn = stelle::WochenBeginn(w);
    if (beginn && *beginn + stelle::kWocheSekunden > begonnen) wochen[w];
  }
  // Every week that changes in one statement; a week whose row stays as it
  // is costs no write.
  auto nr = [&](std::size_t i) { return "$" + std::to_string(erster + i); };
  std::string sql = "INSERT INTO geraet_woche (auftrag, woche, geraet, gruppe, werte) VALUES ";
  std::vector<Wert> werte{auftrag, geraet, gruppe};
  for (auto& [w, dienste] : wochen) {
    // A released week is handed out: nothing that comes later changes it.
    if (lage.Freigegeben.contains(w)) continue;
    const auto alt = lage.Bisher.find(w);
    // The program found once in a week stays found in it; queries are the
    // newest count of the week.
    if (alt != lage.Bisher.end()) {
      for (const auto& [id, d] : Lies<std::map<std::string, GeraeteBeitrag::Dienst>>(alt->second.Werte, "Wochenwerte")) {
        if (d.Installiert) dienste[id].Installiert = true;
      }
    }
    std::erase_if(dienste, [](const auto& e) { return e.second.Anfragen <= 0 && !e.second.Installiert; });
    std::string neu = KodiereDienste(dienste);
    if (alt != lage.Bisher.end() && alt->second.Gruppe == gruppe && alt->second.Werte == neu) continue;
    if (werte.size() > 3) sql += ", ";
    sql += "(" + nr(0) + ", " + nr(werte.size()) + ", " + nr(1) + ", " + nr(2) + ", " + nr(werte.size() + 1) + ")";
    werte.emplace_back(w);
    werte.emplace_back(std::move(neu));
  }
  if (werte.size() == 3) return std::nullopt;
  sql += " ON CONFLICT (auftrag, woche, geraet) DO UPDATE SET gruppe = excluded.gruppe, werte = excluded.werte";
  return Anweisung{std::move(sql), std::move(werte)};
}

Ergebnis<bool> SqlSpeicher::GibFrei(const stelle::Freigabeschritt& f, const stelle::Rechnung& rechne) {
  return m_.Tu(true, [&](Verbindung& v) {
    // Intake holds this lock shared while it writes a week's rows: the
    // release waits for the reports under way, and the reports after it
    // see the week released.
    if (v.Postgres()) v.Frage("SELECT pg_advisory_xact_lock($1)", {kFreigabeSperre});
    const bool woche = f.Wochen.empty();
    const std::string von = woche ? f.Zeitraum : f.Wochen.front();
    const std::string bis = woche ? f.Zeitraum : f.Wochen.back();
    // Released already (by this office or another): nothing changes. The
    // lock above (SQLite: the write lock) keeps a second release from
    // passing this check before the first has committed.
    if (!v.Frage("SELECT 1 FROM freigabe WHERE auftrag = $1 AND zeitraum = $2", {f.Auftrag, f.Zeitraum})
             .zeilen.empty()) {
      return false;
    }
    stelle::Beitraege beitraege;
    stelle::Erfassungen erfassungen;
    std::vector<stelle::Tabelle> tabellen;
    if (woche) {
      for (const auto& z : v.Frage("SELECT geraet, gruppe, werte FROM geraet_woche WHERE auftrag = $1 AND woche = $2",
                                   {f.Auftrag, f.Zeitraum})
                               .zeilen) {
        GeraeteBeitrag b{.Gruppe = z.Text(1), .Gemeldet = true,
                         .Dienste = Lies<std::map<std::string, GeraeteBeitrag::Dienst>>(z.Text(2), "Wochenwerte")};
        beitraege.emplace(z.Text(0), std::move(b));
      }
      for (const auto& z : v.Frage("SELECT geraet, lief, bestaetigt, browser_eigen, ereignisse, puffer "
                                   "FROM geraet_woche_erfassung WHERE auftrag = $1 AND woche = $2",
                                   {f.Auftrag, f.Zeitraum})
                               .zeilen) {
        if (!beitraege.contains(z.Text(0))) continue;
        erfassungen[z.Text(0)] = stelle::Wochenerfassung{.Lief = z.Zahl(1) != 0,
                                                      .Bestaetigt = z.Zahl(2) != 0,
                                                      .BrowserEigen = z.Zahl(3) != 0,
                                                      .Ereignisse = z.Zahl(4),
                                                      .Puffer = z.Zahl(5)};
      }
    } else {
      for (const auto& z :
           v.Frage("SELECT geraet, werte, lief FROM geraet_zeitraum WHERE auftrag = $1 AND zeitraum = $2",
                   {f.Auftrag, f.Zeitraum})
               .zeilen) {
        beitraege.emplace(z.Text(0), Lies<GeraeteBeitrag>(z.Text(1), "gesammelte Werte"));
        // Whether the capture ran in one of the period's weeks; rows
        // gathered before that was kept say nothing.
        if (!z.Null(2)) erfassungen[z.Text(0)] = stelle::Wochenerfassung{.Lief = z.Zahl(2) != 0};
      }
      for (const std::string& w : f.Wochen) {
        auto t = v.Frage("SELECT tabelle FROM freigabe WHERE auftrag = $1 AND zeitraum = $2", {f.Auftrag, w});
        if (t.zeilen.empty()) throw std::logic_error("Zeitraum " + f.Zeitraum + " vor seiner Woche " + w + " freigegeben");
        tabellen.push_back(Lies<stelle::Tabelle>(t.zeilen[0].Text(0), "Freigabe"));
      }
    }
    const stelle::Tabelle t = rechne(beitraege, erfassungen, tabellen);
    // Written once, never updated (the engines refuse UPDATE on it); the
    // primary key is the last guard against a second release.
    auto neu = v.Frage(
        "INSERT INTO freigabe (auftrag, zeitraum, art, von, bis, freigegeben_um, abschluss, wer, schwelle, p, n, k, "
        "tabelle) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
        "ON CONFLICT (auftrag, zeitraum) DO NOTHING RETURNING 1",
        {f.Auftrag, f.Zeitraum, std::string(woche ? "woche" : "quartal"), von, bis, f.Jetzt,
         std::string(AbschlussText(f.Art)), f.Wer, f.Regel.Schwelle, f.Regel.P, f.Regel.N, f.Regel.K,
         KodiereTabelle(t)});
    if (neu.zeilen.empty()) return false;
    v.Frage("INSERT INTO protokoll (zeitpunkt, wer, was) VALUES ($1, $2, $3)", {f.Jetzt, f.Wer, f.Protokoll});
    if (woche && f.Haltung) {
      const stelle::Haltungstabelle h = f.Haltung(beitraege, LiesHaltung(v, f.Auftrag, f.Zeitraum));
      v.Frage("INSERT INTO freigabe_haltung (auftrag, zeitraum, tabelle) VALUES ($1, $2, $3)",
              {f.Auftrag, f.Zeitraum, KodiereHaltungstabelle(h)});
    }

    if (woche && !f.Sammeln.empty()) {
      stelle::Beitraege gesammelt;
      for (const auto& z : v.Frage("SELECT geraet, werte FROM geraet_zeitraum WHERE auftrag = $1 AND zeitraum = $2",
                                   {f.Auftrag, f.Sammeln})
                               .zeilen) {
        gesammelt.emplace(z.Text(0), Lies<GeraeteBeitrag>(z.Text(1), "gesammelte Werte"));
      }
      stelle::Sammle(gesammelt, beitraege);
      for (const auto& [geraet, b] : gesammelt) {
        if (!beitraege.contains(geraet)) continue;
        auto e = erfassungen.find(geraet);
        const bool lief = stelle::ErfassungLief(beitraege.at(geraet), e != erfassungen.end() ? &e->second : nullptr);
        v.Frage("INSERT INTO geraet_zeitraum (auftrag, zeitraum, geraet, werte, lief) VALUES ($1, $2, $3, $4, $5) "
                "ON CONFLICT (auftrag, zeitraum, geraet) DO UPDATE SET werte = excluded.werte, "
                "lief = CASE WHEN geraet_zeitraum.lief IS NULL THEN NULL WHEN excluded.lief = 1 THEN 1 "
                "ELSE geraet_zeitraum.lief END",
                {f.Auftrag, f.Sammeln, geraet, KodiereGeraeteBeitrag(b), std::int64_t{lief ? 1 : 0}});
      }
    }
    if (woche) {
      v.Frage("DELETE FROM geraet_woche WHERE auftrag = $1 AND woche = $2", {f.Auftrag, f.Zeitraum});
      v.Frage("DELETE FROM geraet_woche_erfassung WHERE auftrag = $1 AND woche = $2", {f.Auftrag, f.Zeitraum});
      v.Frage("DELETE FROM geraet_woche_haltung WHERE auftrag = $1 AND woche = $2", {f.Auftrag, f.Zeitraum});
    } else {
      v.Frage("DELETE FROM geraet_zeitraum WHERE auftrag = $1 AND zeitraum = $2", {f.Auftrag, f.Zeitraum});
    }
    return true;
  });
}

Ergebnis<std::vector<stelle::GespeicherteFreigabe>> SqlSpeicher::Freigaben(std::string_view auftrag) {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::GespeicherteFreigabe> aus;
    for (const auto& z : v.Frage("SELECT f.zeitraum, f.freigegeben_um, f.abschluss, f.tabelle, h.tabelle FROM freigabe f "
                                 "LEFT JOIN freigabe_haltung h ON h.auftrag = f.auftrag AND h.zeitraum = f.zeitraum "
                                 "WHERE f.auftrag = $1 ORDER BY f.bis, f.von DESC, f.zeitraum",
                                 {std::string(auftrag)})
                             .zeilen) {
      aus.push_back({.Zeitraum = z.Text(0),
                     .Zahlen = Lies<stelle::Tabelle>(z.Text(3), "Freigabe"),
                     .FreigegebenUm = z.Zahl(1),
                     .Art = AbschlussAus(z.Text(2)),
                     .Haltung = z.Null(4) ? std::nullopt : std::optional(LiesHaltungstabelle(z.Text(4)))});
    }
    return aus;
  });
}

Ergebnis<std::map<std::string, stelle::Beitraege>> SqlSpeicher::OffeneBeitraege(std::string_view auftrag) {
  return m_.Tu(false, [&](Verbindung& v) {
    std::map<std::string, stelle::Beitraege> aus;
    for (const auto& z : v.Frage("SELECT w.woche, w.geraet, w.gruppe, w.werte FROM geraet_woche w "
                                 "WHERE w.auftrag = $1 AND NOT EXISTS (SELECT 1 FROM freigabe f "
                                 "WHERE f.auftrag = w.auftrag AND f.zeitraum = w.woche)",
                                 {std::string(auftrag)})
                             .zeilen) {
      aus[z.Text(0)].emplace(
          z.Text(1), GeraeteBeitrag{.Gruppe = z.Text(2), .Gemeldet = true,
                                    .Dienste = Lies<std::map<std::string, GeraeteBeitrag::Dienst>>(z.Text(3),
                                                                                                   "Wochenwerte")});
    }
    return aus;
  });
}

Ergebnis<std::string> SqlSpeicher::ZellschluesselGeheimnis(std::string_view neu) {
  auto lies = [&]() {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<std::string> {
      auto z = v.Frage("SELECT wert FROM merkmal WHERE art = 'zellschluessel' AND schluessel = 'geheimnis'", {});
      if (z.zeilen.empty()) return std::nullopt;
      return z.zeilen[0].Text(0);
    });
  };
  auto da = lies();
  if (!da) return Fehlschlag(da.error());
  if (*da) return **da;
  if (neu.empty()) return Fehlschlag("kein Geheimnis für die Zellschlüssel");
  // Insert if absent, then read in a transaction of its own: whoever
  // committed first wins, and everyone reads that one.
  auto ok = m_.Tu(true, [&](Verbindung& v) {
    v.Frage("INSERT INTO merkmal (art, schluessel, wert) VALUES ('zellschluessel', 'geheimnis', $1) "
            "ON CONFLICT (art, schluessel) DO NOTHING",
            {std::string(neu)});
  });
  if (!ok) return Fehlschlag(ok.error());
  da = lies();
  if (!da) return Fehlschlag(da.error());
  if (!*da) return Fehlschlag("Geheimnis für die Zellschlüssel nicht gespeichert");
  return **da;
}

}  // namespace trovik::speicher
