// Enrolment, the devices, and the fleet's state for the overview.
#include <algorithm>

#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

Ergebnis<bool> SqlSpeicher::MeldeAn(const stelle::Geraet& g, Zeit jetzt) {
  return m_.Tu(true, [&](Verbindung& v) {
    auto a = v.Frage(
        "UPDATE schluessel SET geraete = geraete + 1, zuletzt_benutzt = $2 WHERE kennung = $1 "
        "AND (gesperrt_ab IS NULL OR gesperrt_ab > $2) AND (gueltig_bis IS NULL OR gueltig_bis >= $2)",
        {g.SchluesselKennung, jetzt});
    if (a.geaendert == 0) return false;
    v.Frage(
        "INSERT INTO geraet (kennung, gruppe, schluessel, token_hash, plattform, version, erstmals, zuletzt, "
        "gesperrt, letzte_meldung, dns_erfassung, browser, browser_eigen) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
        {g.Kennung, g.Gruppe, g.SchluesselKennung, g.TokenHash, g.Plattform, g.Version, g.Erstmals, g.Zuletzt,
         Opt(g.Gesperrt), Opt(g.LetzteMeldung),
         g.DNSErfassung ? Wert(std::int64_t{*g.DNSErfassung ? 1 : 0}) : Wert(std::monostate{}),
         KodiereBrowser(g.Browser), BrowserEigen(g.Browser)});
    return true;
  });
}

Ergebnis<std::optional<stelle::Geraet>> SqlSpeicher::GeraetNachToken(std::string_view tokenHash) {
  return EinGeraet("WHERE token_hash = $1", tokenHash);
}

Ergebnis<std::optional<stelle::Speicher::GeraetMitAuftrag>> SqlSpeicher::GeraetMitAuftragNachToken(
    std::string_view tokenHash) {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<GeraetMitAuftrag> {
    auto a = v.Frage("SELECT g.*, a.kennung, a.liste, a.gruppen, a.begonnen, a.beendet FROM (" +
                         std::string(kGeraetSpalten) +
                         "WHERE token_hash = $1) g LEFT JOIN auftrag a ON a.beendet IS NULL",
                     {std::string(tokenHash)});
    if (a.zeilen.empty()) return std::nullopt;
    const Zeile& z = a.zeilen[0];
    GeraetMitAuftrag r{.G = GeraetAus(z), .Aktiv = std::nullopt};
    const std::size_t job = z.spalten.size() - 5;
    if (!z.Null(job)) r.Aktiv = AuftragAus(z, job);
    return r;
  });
}

Ergebnis<std::optional<stelle::Geraet>> SqlSpeicher::GeraetNachKennung(std::string_view kennung) {
  return EinGeraet("WHERE kennung = $1", kennung);
}

Ergebnis<std::vector<stelle::Geraet>> SqlSpeicher::AlleGeraete() {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Geraet> aus;
    for (const auto& z : v.Frage(std::string(kGeraetSpalten) + "ORDER BY erstmals, kennung", {}).zeilen) {
      aus.push_back(GeraetAus(z));
    }
    return aus;
  });
}

namespace {

// A group's counts among its devices that are not revoked, for a limit
// (current: last seen at or after it).
struct Stand {
  std::int64_t Alle = 0;          // every device, revoked ones included
  std::int64_t NichtGesperrt = 0;
  std::int64_t Aktuell = 0;
  std::int64_t OhneErfassung = 0, ErfassungLaeuft = 0, BrowserEigen = 0;
  std::int64_t Bestaetigt = 0, Unbestaetigt = 0, NichtPruefbar = 0, MitVerlusten = 0;
  std::int64_t Gemeldet24h = 0, Gemeldet7t = 0;
  std::int64_t OhneErfassungAlle = 0;  // every device without capture, stale and revoked ones too
};

std::int64_t Stunde(stelle::Zeit t) { return t < 0 ? 0 : t / 3600; }

// The fleet state per group from the maintained counts (geraet_stunde,
// geraet_bestand; schema.cpp): the hours after the one each limit falls in
// are added up, and the devices of that one hour are counted from the
// indexes by last seen and by the latest report. One statement, so that
// PostgreSQL reads every part in one snapshot. The reports' windows are
// counted by the latest report alone: a report's time is never after the
// device's last seen, so a device that reported since a window start at or
// after the limit is current (the caller keeps to that).
//
// mitOhneErfassung: also every device without capture (the devices page's
// filter), from every hour of the tally and the revoked devices' index.
std::map<std::string, Stand> ZaehleStand(Verbindung& v, stelle::Zeit grenze, stelle::Zeit jetzt,
                                         bool mitOhneErfassung = false) {
  const std::int64_t h = Stunde(grenze), h24 = Stunde(jetzt - 86400), h7 = Stunde(jetzt - 7 * 86400);
  const std::string flaggen =
      "count(*) FILTER (WHERE dns_erfassung = 0), count(*) FILTER (WHERE dns_erfassung <> 0), "
      "count(*) FILTER (WHERE browser_eigen <> 0), count(*) FILTER (WHERE erfassung_pruefung = 'bestaetigt'), "
      "count(*) FILTER (WHERE erfassung_pruefung = 'unbestaetigt'), "
      "count(*) FILTER (WHERE erfassung_pruefung = 'nicht_pruefbar'), "
      "count(*) FILTER (WHERE ereignisse_verloren > 0 OR puffer_verloren > 0)";
  auto a = v.Frage(
      // the hours after the limits
      "SELECT gruppe, 0, sum(geraete) FILTER (WHERE stunde = -1), sum(geraete) FILTER (WHERE stunde > $1), "
      "sum(ohne_erfassung) FILTER (WHERE stunde > $1), sum(erfassung_laeuft) FILTER (WHERE stunde > $1), "
      "sum(browser_eigen) FILTER (WHERE stunde > $1), sum(bestaetigt) FILTER (WHERE stunde > $1), "
      "sum(unbestaetigt) FILTER (WHERE stunde > $1), sum(nicht_pruefbar) FILTER (WHERE stunde > $1), "
      "sum(mit_verlusten) FILTER (WHERE stunde > $1), sum(gemeldet) FILTER (WHERE stunde > $2), "
      "sum(gemeldet) FILTER (WHERE stunde > $3), 0 "
      "FROM geraet_stunde WHERE stunde = -1 OR stunde > $1 GROUP BY gruppe "
      // the hour the stale limit falls in
      "UNION ALL SELECT gruppe, 0, 0, count(*), " + flaggen + ", 0, 0, 0 FROM geraet "
      "WHERE zuletzt >= $4 AND zuletzt < $5 AND gesperrt IS NULL GROUP BY gruppe "
      // the hours the reports' windows begin in
      "UNION ALL SELECT gruppe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
      "count(*) FILTER (WHERE letzte_meldung >= $6 AND letzte_meldung < $7), "
      "count(*) FILTER (WHERE letzte_meldung >= $8 AND letzte_meldung < $9), 0 FROM geraet "
      "WHERE ((letzte_meldung >= $6 AND letzte_meldung < $7) OR (letzte_meldung >= $8 AND letzte_meldung < $9)) "
      "AND gesperrt IS NULL GROUP BY gruppe "
      // every device of the group
      "UNION ALL SELECT gruppe, sum(anzahl), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 FROM geraet_bestand GROUP BY gruppe" +
          std::string(mitOhneErfassung
                          ? " UNION ALL SELECT gruppe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, sum(ohne_erfassung) "
                            "FROM geraet_stunde WHERE stunde >= 0 GROUP BY gruppe "
                            "UNION ALL SELECT gruppe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, count(*) FROM geraet "
                            "WHERE gesperrt IS NOT NULL AND dns_erfassung = 0 GROUP BY gruppe"
                          : ""),
      {h, h24, h7, grenze, (h + 1) * 3600, jetzt - 86400, (h24 + 1) * 3600, jetzt - 7 * 86400, (h7 + 1) * 3600});
  std::map<std::string, Stand> aus;
  for (const auto& z : a.zeilen) {
    Stand& s = aus[z.Text(0)];
    s.Alle += z.Zahl(1);
    s.NichtGesperrt += z.Zahl(2);
    s.Aktuell += z.Zahl(3);
    s.OhneErfassung += z.Zahl(4);
    s.ErfassungLaeuft += z.Zahl(5);
    s.BrowserEigen += z.Zahl(6);
    s.Bestaetigt += z.Zahl(7);
    s.Unbestaetigt += z.Zahl(8);
    s.NichtPruefbar += z.Zahl(9);
    s.MitVerlusten += z.Zahl(10);
    s.Gemeldet24h += z.Zahl(11);
    s.Gemeldet7t += z.Zahl(12);
    s.OhneErfassungAlle += z.Zahl(13);
  }
  return aus;
}

// The maintained counts answer for windows of reports that begin at or
// after the stale limit; a shorter stale period is counted in one pass.
bool StandReicht(stelle::Zeit veraltetNach) { return veraltetNach >= 7 * 86400; }

}  // namespace

Ergebnis<stelle::GeraeteSeite> SqlSpeicher::SucheGeraete(const stelle::GeraeteAuswahl& a, Zeit jetzt, Zeit veraltetNach) {
  using A = stelle::GeraeteAuswahl;
  return m_.Tu(false, [&](Verbindung& v) {
    // Only fixed texts are put together here; every value is a parameter.
    // A filter not in use is left out of the statement (not written as
    // "$1 = '' OR …"), so that the engines can count and order by an index.
    // Text is compared byte by byte on both engines (PostgreSQL would
    // otherwise sort by the database's locale).
    const char* bytes = v.Postgres() ? " COLLATE \"C\"" : "";
    std::vector<Wert> werte;
    std::string wo;
    auto bedingung = [&](const std::string& text) { wo += (wo.empty() ? " WHERE " : " AND ") + text; };
    auto parameter = [&](Wert w) {
      werte.push_back(std::move(w));
      return "$" + std::to_string(werte.size());
    };
    if (!a.Gruppe.empty()) bedingung("gruppe = " + parameter(a.Gruppe));
    if (!a.Plattform.empty()) bedingung("plattform = " + parameter(a.Plattform));
    if (!a.Suche.empty()) {
      // The identifier's beginning, as a range in byte order that an index
      // reads (the primary key; on PostgreSQL geraet_kennung_bytes): a
      // substring would need a pass over every identifier. Identifiers are
      // printable ASCII, so a text with other bytes begins none of them.
      const bool lesbar = std::all_of(a.Suche.begin(), a.Suche.end(),
                                      [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
      if (!lesbar) {
        bedingung("1 = 0");
      } else {
        std::string bis = a.Suche;
        bis.back() = static_cast<char>(bis.back() + 1);
        bedingung(std::string("kennung") + bytes + " >= " + parameter(a.Suche) + " AND kennung" + bytes + " < " +
                  parameter(bis));
      }
    }
    switch (a.Art) {
      case A::Zustand::Alle: break;
      case A::Zustand::Aktiv: bedingung("gesperrt IS NULL AND zuletzt > " + parameter(jetzt - veraltetNach)); break;
      case A::Zustand::Gesperrt: bedingung("gesperrt IS NOT NULL"); break;
      case A::Zustand::Veraltet: bedingung("gesperrt IS NULL AND zuletzt <= " + parameter(jetzt - veraltetNach)); break;
      case A::Zustand::OhneErfassung: bedingung("dns_erfassung = 0"); break;
    }

    // The filters' choices and the fleet's size from the devices' tally
    // (one row per group and platform, kept by triggers).
    stelle::GeraeteSeite seite;
    std::int64_t imBestand = 0;  // devices of the chosen group and platform
    for (const auto& z : v.Frage("SELECT gruppe, plattform, anzahl FROM geraet_bestand", {}).zeilen) {
      seite.Gruppen.push_back(z.Text(0));
      seite.Plattformen.push_back(z.Text(1));
      seite.Gesamt += z.Zahl(2);
      if ((a.Gruppe.empty() || z.Text(0) == a.Gruppe) && (a.Plattform.empty() || z.Text(1) == a.Plattform)) {
        imBestand += z.Zahl(2);
      }
    }
    std::sort(seite.Gruppen.begin(), seite.Gruppen.end());
    seite.Gruppen.erase(std::unique(seite.Gruppen.begin(), seite.Gruppen.end()), seite.Gruppen.end());
    std::sort(seite.Plattformen.begin(), seite.Plattformen.end());
    seite.Plattformen.erase(std::unique(seite.Plattformen.begin(), seite.Plattformen.end()), seite.Plattformen.end());

    // Filtered by group and state only, the count comes from the
    // maintained counts too (the page itself reads an index in order).
    const bool ausStand = !wo.empty() && a.Plattform.empty() && a.Suche.empty();
    if (a.Suche.empty() && a.Art == A::Zustand::Alle) {
      seite.Treffer = imBestand;
    } else if (ausStand) {
      // Active here means seen after the limit, as the filter above says.
      for (const auto& [gruppe, s] :
           ZaehleStand(v, jetzt - veraltetNach + 1, jetzt, a.Art == A::Zustand::OhneErfassung)) {
        if (!a.Gruppe.empty() && gruppe != a.Gruppe) continue;
        switch (a.Art) {
          case A::Zustand::Aktiv: seite.Treffer += s.Aktuell; break;
          case A::Zustand::Veraltet: seite.Treffer += s.NichtGesperrt - s.Aktuell; break;
          case A::Zustand::Gesperrt: seite.Treffer += s.Alle - s.NichtGesperrt; break;
          case A::Zustand::OhneErfassung: seite.Treffer += s.OhneErfassungAlle; break;
          case A::Zustand::Alle: seite.Treffer += s.Alle; break;
        }
      }
    } else {
      seite.Treffer = v.Frage("SELECT count(*) FROM geraet" + wo, werte).zeilen.at(0).Zahl(0);
    }
    const std::int64_t je = std::max<std::int64_t>(a.JeSeite, 1);
    const std::int64_t letzte = seite.Treffer == 0 ? 0 : (seite.Treffer - 1) / je;
    seite.Seite = std::clamp<std::int64_t>(a.Seite, 0, letzte);
    const std::int64_t ab = seite.Seite * je;
    const std::int64_t anzahl = std::min(je, seite.Treffer - ab);
    if (anzahl <= 0) return seite;

    const char* spalte = "zuletzt";
    bool text = false;
    switch (a.Sortierung) {
      case A::Spalte::Kennung: spalte = "kennung"; text = true; break;
      case A::Spalte::Gruppe: spalte = "gruppe"; text = true; break;
      case A::Spalte::Plattform: spalte = "plattform"; text = true; break;
      case A::Spalte::Version: spalte = "version"; text = true; break;
      case A::Spalte::Erstmals: spalte = "erstmals"; break;
      case A::Spalte::Zuletzt: break;
    }
    // A page in the back half is read from the end in the opposite order
    // (and turned round), so that the last page is as quick as the first:
    // an OFFSET walks every row it skips.
    const bool vonHinten = ab > seite.Treffer / 2;
    const bool absteigend = a.Absteigend != vonHinten;
    const std::int64_t ueberspringen = vonHinten ? seite.Treffer - ab - anzahl : ab;
    const std::string ordnung = std::string(" ORDER BY ") + spalte + (text ? bytes : "") +
                                (absteigend ? " DESC" : " ASC") + ", kennung" + bytes + (vonHinten ? " DESC" : " ASC");
    const std::string n = parameter(anzahl), m = parameter(ueberspringen);
    for (const auto& z : v.Frage(std::string(kGeraetSpalten) + wo + ordnung + " LIMIT " + n + " OFFSET " + m, werte)
                             .zeilen) {
      seite.Zeilen.push_back(GeraetAus(z));
    }
    if (vonHinten) std::reverse(seite.Zeilen.begin(), seite.Zeilen.end());
    return seite;
  });
}

Ergebnis<bool> SqlSpeicher::SperreGeraet(std::string_view kennung, Zeit jetzt) {
  return m_.Tu(true, [&](Verbindung& v) {
    return v.Frage("UPDATE geraet SET gesperrt = CASE WHEN gesperrt IS NULL THEN $2 ELSE gesperrt END "
                   "WHERE kennung = $1",
                   {std::string(kennung), jetzt})
               .geaendert > 0;
  });
}

Ergebnis<void> SqlSpeicher::Gesehen(std::string_view kennung, Zeit jetzt) {
  // The caller found the time stale, but another office may have written
  // it since: it is read first, so that a fresh one takes no write lock
  // (SQLite) and writes nothing.
  const Zeit grenze = jetzt - stelle::kGesehenGenauigkeit;
  auto frisch = m_.Tu(false, [&](Verbindung& v) {
    return !v.Frage("SELECT 1 FROM geraet WHERE kennung = $1 AND zuletzt > $2", {std::string(kennung), grenze})
                .zeilen.empty();
  });
  if (!frisch) return Fehlschlag(frisch.error());
  if (*frisch) return {};
  return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
    v.Frage("UPDATE geraet SET zuletzt = $2 WHERE kennung = $1 AND zuletzt <= $3",
            {std::string(kennung), jetzt, grenze});
  });
}

Ergebnis<stelle::Lage> SqlSpeicher::Flottenlage(Zeit jetzt, Zeit veraltetNach) {
  return m_.Tu(false, [&](Verbindung& v) {
    const Zeit grenze = jetzt - veraltetNach;
    stelle::Lage l;
    if (!StandReicht(veraltetNach)) return FlottenlageInEinemDurchgang(v, jetzt, veraltetNach);
    for (const auto& [gruppe, s] : ZaehleStand(v, grenze, jetzt)) {
      if (s.NichtGesperrt <= 0) continue;  // only revoked devices (or none left)
      const std::int64_t aktuell = s.Aktuell;
      const std::int64_t veraltet = s.NichtGesperrt - aktuell;
      l.Geraete += aktuell;
      l.Gemeldet24h += s.Gemeldet24h;
      l.OhneErfassung += s.OhneErfassung;
      l.BrowserEigen += s.BrowserEigen;
      l.Veraltet += veraltet;
      if (aktuell > 0) l.ProGruppe[gruppe] = aktuell;
      const stelle::Lage::Erfassung e{s.Bestaetigt, s.Unbestaetigt, s.NichtPruefbar, s.MitVerlusten};
      l.Abdeckung.Bestaetigt += e.Bestaetigt;
      l.Abdeckung.Unbestaetigt += e.Unbestaetigt;
      l.Abdeckung.NichtPruefbar += e.NichtPruefbar;
      l.Abdeckung.MitVerlusten += e.MitVerlusten;
      if (e != stelle::Lage::Erfassung{}) l.AbdeckungProGruppe[gruppe] = e;
      l.Gruppen[gruppe] =
          stelle::Lage::Gruppe{aktuell, s.Gemeldet24h, s.Gemeldet7t, s.ErfassungLaeuft, s.BrowserEigen, veraltet};
    }
    return l;
  });
}

stelle::Lage SqlSpeicher::FlottenlageInEinemDurchgang(Verbindung& v, Zeit jetzt, Zeit veraltetNach) {
  const Zeit grenze = jetzt - veraltetNach;
  stelle::Lage l;
  // One pass over every device (the table); the per-group counts add up
  // to the fleet's. (Filtered counts cost both
  // engines less than sums of CASE.)
  auto a = v.Frage(
      "SELECT gruppe, "
      "count(*) FILTER (WHERE zuletzt >= $1), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND letzte_meldung >= $2), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND dns_erfassung = 0), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND browser_eigen <> 0), "
      "count(*) FILTER (WHERE zuletzt < $1), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND erfassung_pruefung = 'bestaetigt'), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND erfassung_pruefung = 'unbestaetigt'), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND erfassung_pruefung = 'nicht_pruefbar'), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND (ereignisse_verloren > 0 OR puffer_verloren > 0)), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND letzte_meldung >= $3), "
      "count(*) FILTER (WHERE zuletzt >= $1 AND dns_erfassung <> 0) "
      "FROM geraet WHERE gesperrt IS NULL GROUP BY gruppe",
      {grenze, jetzt - 86400, jetzt - 7 * 86400});
  for (const auto& z : a.zeilen) {
    const std::int64_t aktuell = z.Zahl(1);
    l.Geraete += aktuell;
    l.Gemeldet24h += z.Zahl(2);
    l.OhneErfassung += z.Zahl(3);
    l.BrowserEigen += z.Zahl(4);
    l.Veraltet += z.Zahl(5);
    if (aktuell > 0) l.ProGruppe[z.Text(0)] = aktuell;
    const stelle::Lage::Erfassung e{z.Zahl(6), z.Zahl(7), z.Zahl(8), z.Zahl(9)};
    l.Abdeckung.Bestaetigt += e.Bestaetigt;
    l.Abdeckung.Unbestaetigt += e.Unbestaetigt;
    l.Abdeckung.NichtPruefbar += e.NichtPruefbar;
    l.Abdeckung.MitVerlusten += e.MitVerlusten;
    if (e != stelle::Lage::Erfassung{}) l.AbdeckungProGruppe[z.Text(0)] = e;
    l.Gruppen[z.Text(0)] = stelle::Lage::Gruppe{aktuell, z.Zahl(2), z.Zahl(10), z.Zahl(11), z.Zahl(4), z.Zahl(5)};
  }
  return l;
}

Ergebnis<std::vector<stelle::Anmeldevorgang>> SqlSpeicher::Anmeldungen(Zeit seit) {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Anmeldevorgang> aus;
    for (const auto& z : v.Frage("SELECT schluessel, gruppe, erstmals FROM geraet WHERE erstmals >= $1 "
                                 "ORDER BY erstmals",
                                 {seit})
                             .zeilen) {
      aus.push_back({z.Text(0), z.Text(1), z.Zahl(2)});
    }
    return aus;
  });
}

Ergebnis<std::optional<stelle::Geraet>> SqlSpeicher::EinGeraet(const char* wo, std::string_view wert) {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Geraet> {
    auto a = v.Frage(std::string(kGeraetSpalten) + wo, {std::string(wert)});
    if (a.zeilen.empty()) return std::nullopt;
    return GeraetAus(a.zeilen[0]);
  });
}

}  // namespace trovik::speicher
