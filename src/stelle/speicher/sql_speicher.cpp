// The storage's operations, written once for both engines over Verbindung.
//
// Each operation is one transaction run by Motor::Tu, which turns every
// failure of the engine into ErrSpeicher and runs a transaction that lost
// a race against another (PostgreSQL deadlock or serialisation failure)
// again, twice at most.
//
// A device's stored report is kept as its contribution (stelle::Beitrag:
// per service the name, the queries, whether the program is installed and
// the weeks), not as the report's text: the cells change by the difference
// of two contributions, and nothing else of the report is needed later.
#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "gemeinsam/kern/json.h"
#include "stelle/speicher/speicher.h"
#include "stelle/speicher/verbindung.h"
#include "stelle/fach/beitrag.h"

namespace trovik::speicher {
namespace {

using stelle::Zeit;

class Motor {
 public:
  Motor(Fabrik fabrik, std::size_t behalten) : pool_(std::move(fabrik), behalten) {}

  using Art = Verbindung::Art;

  template <class F>
  auto Tu(bool schreibend, F&& f) {
    return Lauf(schreibend ? Art::Schreiben : Art::Lesen, std::forward<F>(f));
  }

  // art: none when f runs its own transactions.
  template <class F>
  auto Lauf(std::optional<Art> art, F&& f) -> Ergebnis<std::invoke_result_t<F&, Verbindung&>> {
    using R = std::invoke_result_t<F&, Verbindung&>;
    std::string grund;
    for (int versuch = 0; versuch < 3; ++versuch) {
      std::unique_ptr<Verbindung> v;
      try {
        v = pool_.Hole();
        if (art) v->Beginne(*art);
        if constexpr (std::is_void_v<R>) {
          f(*v);
          if (art) v->Bestaetige();
          pool_.GibZurueck(std::move(v));
          return {};
        } else {
          R r = f(*v);
          if (art) v->Bestaetige();
          pool_.GibZurueck(std::move(v));
          return r;
        }
      } catch (const SpeicherAusnahme& e) {
        grund = e.what();
        if (v) {
          v->Verwirf();
          pool_.GibZurueck(std::move(v));
        }
        if (!e.Nochmal()) break;
      } catch (const std::exception& e) {
        grund = e.what();
        if (v) {
          v->Verwirf();
          pool_.GibZurueck(std::move(v));
        }
        break;
      }
    }
    return Fehlschlag(Fehler::MitUrsache("Datenbankfehler: " + grund, stelle::ErrSpeicher));
  }

 private:
  Pool pool_;
};

// ------------------------------------------------------- small helpers

Wert Opt(const std::optional<std::int64_t>& z) {
  if (z) return *z;
  return std::monostate{};
}

std::string Sperrend(const Verbindung& v, std::string sql, const char* art = " FOR UPDATE") {
  // SQLite has no row locks: its writing transactions hold the database's
  // write lock from their start, which serialises them anyway.
  if (v.Postgres()) sql += art;
  return sql;
}

std::string KodiereTexte(const std::vector<std::string>& texte) {
  json::Schreiber s;
  s.BeginFeld();
  for (const auto& t : texte) s.Text(t);
  s.EndeFeld();
  return s.Nimm();
}

std::vector<std::string> LiesTexte(const std::string& text) {
  std::vector<std::string> aus;
  if (!json::Dekodiere(text, aus)) throw SpeicherAusnahme("unlesbare Gruppen in der Datenbank");
  return aus;
}

std::string KodiereBrowser(const std::map<std::string, std::string>& b) {
  json::Schreiber s;
  s.Karte(b, [](json::Schreiber& w, const std::string& wert) { w.Text(wert); });
  return s.Nimm();
}

// The stored contribution: {"id":{"n":name,"a":queries,"i":true,"w":{week:n}}}.
std::string KodiereBeitrag(const stelle::Beitrag& b) {
  json::Schreiber s;
  s.Karte(b.Dienste, [](json::Schreiber& w, const stelle::Beitrag::Dienst& d) {
    w.BeginObjekt().Name("n").Text(d.Name).Name("a").Zahl(d.Anfragen).Name("i").Bool(d.Installiert);
    w.Name("w").Karte(d.Wochen, [](json::Schreiber& x, std::int64_t z) { x.Zahl(z); });
    w.EndeObjekt();
  });
  return s.Nimm();
}

}  // namespace
}  // namespace trovik::speicher

namespace trovik::stelle {
// Found by argument-dependent lookup from json::Dekodiere.
static bool LiesWert(const json::Wert& w, Beitrag::Dienst& d) {
  return json::ObjektLeser(w).Feld("n", d.Name).Feld("a", d.Anfragen).Feld("i", d.Installiert).Feld("w", d.Wochen).Ok();
}
}  // namespace trovik::stelle

namespace trovik::speicher {
namespace {

stelle::Beitrag LiesBeitrag(const std::string& text) {
  stelle::Beitrag b;
  if (!json::Dekodiere(text, b.Dienste)) throw SpeicherAusnahme("unlesbare Meldung in der Datenbank");
  return b;
}

bool IrgendeinProgramm(const stelle::Beitrag& b) {
  return std::ranges::any_of(b.Dienste, [](const auto& e) { return e.second.Installiert; });
}

// Applies a contribution's change to the cells of one group. A change that
// lowers a figure of a cell that no longer exists (a week the retention
// removed) creates nothing: there is nothing left to lower.
void Wende(Verbindung& v, const std::string& auftrag, const std::string& gruppe,
           const std::vector<stelle::Aenderung>& aenderungen) {
  for (const auto& a : aenderungen) {
    std::vector<Wert> w{auftrag, a.Woche, gruppe, a.DienstID, a.Name, a.Geraete, a.Anfragen, a.Installiert};
    if (a.Geraete >= 0 && a.Anfragen >= 0 && a.Installiert >= 0) {
      v.Frage(
          "INSERT INTO zelle (auftrag, woche, gruppe, dienst_id, name, geraete, anfragen, installiert) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
          "ON CONFLICT (auftrag, woche, gruppe, dienst_id) DO UPDATE SET name = excluded.name, "
          "geraete = zelle.geraete + excluded.geraete, anfragen = zelle.anfragen + excluded.anfragen, "
          "installiert = zelle.installiert + excluded.installiert",
          w);
    } else {
      v.Frage(
          "UPDATE zelle SET name = $5, geraete = geraete + $6, anfragen = anfragen + $7, "
          "installiert = installiert + $8 WHERE auftrag = $1 AND woche = $2 AND gruppe = $3 AND dienst_id = $4",
          w);
    }
  }
}

// ------------------------------------------------------------ records

constexpr const char* kSchluesselSpalten =
    "SELECT kennung, gruppe, hash, erstellt, gueltig_bis, gesperrt_ab, zuletzt_benutzt, geraete, nachfolger "
    "FROM schluessel ";

stelle::Schluessel SchluesselAus(const Zeile& z) {
  return {.Kennung = z.Text(0),
          .Gruppe = z.Text(1),
          .Hash = z.Text(2),
          .Erstellt = z.Zahl(3),
          .GueltigBis = z.OptZahl(4),
          .GesperrtAb = z.OptZahl(5),
          .ZuletztBenutzt = z.OptZahl(6),
          .Geraete = z.Zahl(7),
          .Nachfolger = z.Text(8)};
}

constexpr const char* kGeraetSpalten =
    "SELECT kennung, gruppe, schluessel, token_hash, plattform, version, erstmals, zuletzt, gesperrt, "
    "letzte_meldung, dns_erfassung, browser FROM geraet ";

stelle::Geraet GeraetAus(const Zeile& z) {
  stelle::Geraet g{.Kennung = z.Text(0),
                   .Gruppe = z.Text(1),
                   .SchluesselKennung = z.Text(2),
                   .TokenHash = z.Text(3),
                   .Plattform = z.Text(4),
                   .Version = z.Text(5),
                   .Erstmals = z.Zahl(6),
                   .Zuletzt = z.Zahl(7),
                   .Gesperrt = z.OptZahl(8),
                   .LetzteMeldung = z.OptZahl(9),
                   .DNSErfassung = std::nullopt,
                   .Browser = {}};
  if (auto d = z.OptZahl(10)) g.DNSErfassung = *d != 0;
  if (!json::Dekodiere(z.Text(11), g.Browser)) throw SpeicherAusnahme("unlesbare Browserangaben in der Datenbank");
  return g;
}

constexpr const char* kAuftragSpalten = "SELECT kennung, liste, gruppen, begonnen, beendet FROM auftrag ";

stelle::Auftrag AuftragAus(const Zeile& z) {
  return {.Kennung = z.Text(0),
          .Liste = z.Text(1),
          .Gruppen = LiesTexte(z.Text(2)),
          .Begonnen = z.Zahl(3),
          .Beendet = z.OptZahl(4)};
}

constexpr const char* kBenutzerSpalten = "SELECT name, recht, passwort_hash, erstellt, gesperrt FROM benutzer ";

stelle::Benutzer BenutzerAus(const Zeile& z) {
  return {.Name = z.Text(0),
          .Recht = z.Text(1) == "verwalter" ? stelle::Rolle::Verwalter : stelle::Rolle::Leser,
          .PasswortHash = z.Text(2),
          .Erstellt = z.Zahl(3),
          .Gesperrt = z.OptZahl(4)};
}

std::string RechtText(stelle::Rolle r) { return r == stelle::Rolle::Verwalter ? "verwalter" : "leser"; }

// ------------------------------------------------------------ the store

class SqlSpeicher final : public stelle::Speicher {
 public:
  SqlSpeicher(Fabrik fabrik, std::size_t behalten) : m_(std::move(fabrik), behalten) {}

  Ergebnis<void> Migriere() {
    return m_.Lauf(std::nullopt, [](Verbindung& v) { speicher::Migriere(v); });
  }

  // ------------------------------------------------------------- keys
  Ergebnis<void> LegeSchluesselAn(const stelle::Schluessel& s) override {
    return m_.Tu(true, [&](Verbindung& v) {
      v.Frage(
          "INSERT INTO schluessel (kennung, gruppe, hash, erstellt, gueltig_bis, gesperrt_ab, zuletzt_benutzt, "
          "geraete, nachfolger) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          {s.Kennung, s.Gruppe, s.Hash, s.Erstellt, Opt(s.GueltigBis), Opt(s.GesperrtAb), Opt(s.ZuletztBenutzt),
           s.Geraete, s.Nachfolger});
    });
  }

  Ergebnis<std::vector<stelle::Schluessel>> AlleSchluessel() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Schluessel> aus;
      for (const auto& z : v.Frage(std::string(kSchluesselSpalten) + "ORDER BY erstellt DESC, kennung", {}).zeilen) {
        aus.push_back(SchluesselAus(z));
      }
      return aus;
    });
  }

  Ergebnis<std::optional<stelle::Schluessel>> SchluesselNachHash(std::string_view hash) override {
    return EinSchluessel("WHERE hash = $1", hash);
  }

  Ergebnis<std::optional<stelle::Schluessel>> SchluesselNachKennung(std::string_view kennung) override {
    return EinSchluessel("WHERE kennung = $1", kennung);
  }

  Ergebnis<bool> SperreSchluessel(std::string_view kennung, Zeit ab, std::string_view nachfolger) override {
    return m_.Tu(true, [&](Verbindung& v) {
      return v.Frage(
                  "UPDATE schluessel SET gesperrt_ab = CASE WHEN gesperrt_ab IS NOT NULL AND gesperrt_ab <= $2 "
                  "THEN gesperrt_ab ELSE $2 END, nachfolger = CASE WHEN $3 = '' THEN nachfolger ELSE $3 END "
                  "WHERE kennung = $1",
                  {std::string(kennung), ab, std::string(nachfolger)})
                 .geaendert > 0;
    });
  }

  // ---------------------------------------------------------- devices
  Ergebnis<bool> MeldeAn(const stelle::Geraet& g, Zeit jetzt) override {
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

  Ergebnis<std::optional<stelle::Geraet>> GeraetNachToken(std::string_view tokenHash) override {
    return EinGeraet("WHERE token_hash = $1", tokenHash);
  }

  Ergebnis<std::optional<stelle::Geraet>> GeraetNachKennung(std::string_view kennung) override {
    return EinGeraet("WHERE kennung = $1", kennung);
  }

  Ergebnis<std::vector<stelle::Geraet>> AlleGeraete() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Geraet> aus;
      for (const auto& z : v.Frage(std::string(kGeraetSpalten) + "ORDER BY erstmals, kennung", {}).zeilen) {
        aus.push_back(GeraetAus(z));
      }
      return aus;
    });
  }

  Ergebnis<stelle::GeraeteSeite> SucheGeraete(const stelle::GeraeteAuswahl& a, Zeit jetzt,
                                              Zeit veraltetNach) override {
    using A = stelle::GeraeteAuswahl;
    return m_.Tu(false, [&](Verbindung& v) {
      // Only fixed texts are put together here; every value is a parameter.
      // Text is compared byte by byte on both engines (PostgreSQL would
      // otherwise sort by the database's locale).
      const char* bytes = v.Postgres() ? " COLLATE \"C\"" : "";
      std::vector<Wert> werte{a.Gruppe, a.Plattform, a.Suche};
      std::string wo = std::string("WHERE ($1 = '' OR gruppe = $1) AND ($2 = '' OR plattform = $2) AND ($3 = '' OR ") +
                       (v.Postgres() ? "strpos" : "instr") + "(kennung, $3) > 0)";
      switch (a.Art) {
        case A::Zustand::Alle: break;
        case A::Zustand::Aktiv: wo += " AND gesperrt IS NULL AND zuletzt > $4"; break;
        case A::Zustand::Gesperrt: wo += " AND gesperrt IS NOT NULL"; break;
        case A::Zustand::Veraltet: wo += " AND gesperrt IS NULL AND zuletzt <= $4"; break;
        case A::Zustand::OhneErfassung: wo += " AND dns_erfassung = 0"; break;
      }
      if (a.Art == A::Zustand::Aktiv || a.Art == A::Zustand::Veraltet) werte.emplace_back(jetzt - veraltetNach);

      stelle::GeraeteSeite seite;
      seite.Treffer = v.Frage("SELECT count(*) FROM geraet " + wo, werte).zeilen.at(0).Zahl(0);
      const std::int64_t je = std::max<std::int64_t>(a.JeSeite, 1);
      const std::int64_t letzte = seite.Treffer == 0 ? 0 : (seite.Treffer - 1) / je;
      seite.Seite = std::clamp<std::int64_t>(a.Seite, 0, letzte);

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
      const std::string n = std::to_string(werte.size() + 1), m = std::to_string(werte.size() + 2);
      werte.emplace_back(je);
      werte.emplace_back(seite.Seite * je);
      for (const auto& z : v.Frage(std::string(kGeraetSpalten) + wo + " ORDER BY " + spalte + (text ? bytes : "") +
                                       (a.Absteigend ? " DESC" : " ASC") + ", kennung" + bytes + " ASC LIMIT $" + n +
                                       " OFFSET $" + m,
                                   werte)
                               .zeilen) {
        seite.Zeilen.push_back(GeraetAus(z));
      }

      for (const auto& z : v.Frage("SELECT gruppe, count(*) FROM geraet GROUP BY gruppe", {}).zeilen) {
        seite.Gruppen.push_back(z.Text(0));
        seite.Gesamt += z.Zahl(1);
      }
      for (const auto& z : v.Frage("SELECT DISTINCT plattform FROM geraet", {}).zeilen) {
        seite.Plattformen.push_back(z.Text(0));
      }
      std::sort(seite.Gruppen.begin(), seite.Gruppen.end());
      std::sort(seite.Plattformen.begin(), seite.Plattformen.end());
      return seite;
    });
  }

  Ergebnis<bool> SperreGeraet(std::string_view kennung, Zeit jetzt) override {
    return m_.Tu(true, [&](Verbindung& v) {
      return v.Frage("UPDATE geraet SET gesperrt = CASE WHEN gesperrt IS NULL THEN $2 ELSE gesperrt END "
                     "WHERE kennung = $1",
                     {std::string(kennung), jetzt})
                 .geaendert > 0;
    });
  }

  Ergebnis<void> Gesehen(std::string_view kennung, Zeit jetzt) override {
    return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
      v.Frage("UPDATE geraet SET zuletzt = $2 WHERE kennung = $1 AND zuletzt <= $3",
              {std::string(kennung), jetzt, jetzt - 60});
    });
  }

  Ergebnis<stelle::Lage> Flottenlage(Zeit jetzt, Zeit veraltetNach) override {
    return m_.Tu(false, [&](Verbindung& v) {
      const Zeit grenze = jetzt - veraltetNach;
      stelle::Lage l;
      // One pass over the devices; the per-group sums add up to the fleet's.
      auto a = v.Frage(
          "SELECT gruppe, "
          "sum(CASE WHEN zuletzt >= $1 THEN 1 ELSE 0 END), "
          "sum(CASE WHEN zuletzt >= $1 AND letzte_meldung >= $2 THEN 1 ELSE 0 END), "
          "sum(CASE WHEN zuletzt >= $1 AND dns_erfassung = 0 THEN 1 ELSE 0 END), "
          "sum(CASE WHEN zuletzt >= $1 THEN browser_eigen ELSE 0 END), "
          "sum(CASE WHEN zuletzt < $1 THEN 1 ELSE 0 END) "
          "FROM geraet WHERE gesperrt IS NULL GROUP BY gruppe",
          {grenze, jetzt - 86400});
      for (const auto& z : a.zeilen) {
        const std::int64_t aktuell = z.Zahl(1);
        l.Geraete += aktuell;
        l.Gemeldet24h += z.Zahl(2);
        l.OhneErfassung += z.Zahl(3);
        l.BrowserEigen += z.Zahl(4);
        l.Veraltet += z.Zahl(5);
        if (aktuell > 0) l.ProGruppe[z.Text(0)] = aktuell;
      }
      return l;
    });
  }

  // ------------------------------------------------------------ lists
  Ergebnis<bool> LegeListeAn(const stelle::Liste& l) override {
    return m_.Tu(true, [&](Verbindung& v) {
      return v.Frage("INSERT INTO liste (fingerabdruck, version, json, dienste, geladen) VALUES ($1, $2, $3, $4, $5) "
                     "ON CONFLICT DO NOTHING",
                     {l.Fingerabdruck, l.Version, l.Json, l.Dienste, l.Geladen})
                 .geaendert > 0;
    });
  }

  Ergebnis<std::optional<stelle::Liste>> ListeNach(std::string_view fingerabdruck) override {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Liste> {
      auto a = v.Frage("SELECT fingerabdruck, version, json, dienste, geladen FROM liste WHERE fingerabdruck = $1",
                       {std::string(fingerabdruck)});
      if (a.zeilen.empty()) return std::nullopt;
      const Zeile& z = a.zeilen[0];
      return stelle::Liste{z.Text(0), z.Text(1), z.Text(2), z.Zahl(3), z.Zahl(4)};
    });
  }

  Ergebnis<std::vector<stelle::Liste>> AlleListen() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Liste> aus;
      for (const auto& z :
           v.Frage("SELECT fingerabdruck, version, dienste, geladen FROM liste ORDER BY geladen DESC, fingerabdruck",
                   {})
               .zeilen) {
        aus.push_back(stelle::Liste{z.Text(0), z.Text(1), "", z.Zahl(2), z.Zahl(3)});
      }
      return aus;
    });
  }

  // ------------------------------------------------------------- jobs
  Ergebnis<bool> StarteAuftrag(const stelle::Auftrag& a) override {
    return m_.Tu(true, [&](Verbindung& v) {
      // The unique index on active jobs refuses a second one, also when
      // two offices start one at the same moment.
      return v.Frage("INSERT INTO auftrag (kennung, liste, gruppen, begonnen, beendet) VALUES ($1, $2, $3, $4, $5) "
                     "ON CONFLICT DO NOTHING",
                     {a.Kennung, a.Liste, KodiereTexte(a.Gruppen), a.Begonnen, Opt(a.Beendet)})
                 .geaendert > 0;
    });
  }

  Ergebnis<std::optional<stelle::Auftrag>> AktiverAuftrag() override {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Auftrag> {
      auto a = v.Frage(std::string(kAuftragSpalten) + "WHERE beendet IS NULL", {});
      if (a.zeilen.empty()) return std::nullopt;
      return AuftragAus(a.zeilen[0]);
    });
  }

  Ergebnis<std::vector<stelle::Auftrag>> AlleAuftraege() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Auftrag> aus;
      for (const auto& z : v.Frage(std::string(kAuftragSpalten) + "ORDER BY begonnen DESC, kennung DESC", {}).zeilen) {
        aus.push_back(AuftragAus(z));
      }
      return aus;
    });
  }

  Ergebnis<std::optional<stelle::Auftrag>> BeendeAuftrag(Zeit jetzt) override {
    return m_.Tu(true, [&](Verbindung& v) -> std::optional<stelle::Auftrag> {
      // Reports hold the job's row shared while they are taken; this
      // transaction waits for them, and the delete below then sees what they
      // stored. On PostgreSQL a row lock alone would wait for ever under a
      // steady stream of reports (each new share joins the ones held), so
      // the table lock is queued first: reports that come after it wait
      // behind it, plain reads of the job go on.
      if (v.Postgres()) v.Frage("LOCK TABLE auftrag IN EXCLUSIVE MODE", {});
      auto a = v.Frage("UPDATE auftrag SET beendet = $1 WHERE beendet IS NULL "
                       "RETURNING kennung, liste, gruppen, begonnen, beendet",
                       {jetzt});
      if (a.zeilen.empty()) return std::nullopt;
      auto auftrag = AuftragAus(a.zeilen[0]);
      v.Frage("DELETE FROM meldung WHERE auftrag = $1", {auftrag.Kennung});
      return auftrag;
    });
  }

  Ergebnis<bool> ErsetzeListe(std::string_view fingerabdruck) override {
    auto r = m_.Tu(true, [&](Verbindung& v) -> std::optional<bool> {
      if (v.Frage("SELECT 1 FROM liste WHERE fingerabdruck = $1", {std::string(fingerabdruck)}).zeilen.empty()) {
        return std::nullopt;
      }
      // Queued before the row lock, as in BeendeAuftrag.
      if (v.Postgres()) v.Frage("LOCK TABLE auftrag IN EXCLUSIVE MODE", {});
      return v.Frage("UPDATE auftrag SET liste = $1 WHERE beendet IS NULL", {std::string(fingerabdruck)}).geaendert > 0;
    });
    if (!r) return Fehlschlag(r.error());
    if (!*r) return Fehlschlag("Liste " + std::string(fingerabdruck) + " ist unbekannt");
    return **r;
  }

  // ---------------------------------------------------------- reports
  Ergebnis<stelle::Annahme> NimmAn(const stelle::Geraet& g, const zaehler::Meldung& m, Zeit jetzt) override {
    return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
      // The device's row lock serialises its reports, in every office.
      auto geraet = v.Frage(Sperrend(v, "SELECT gruppe FROM geraet WHERE kennung = $1"), {g.Kennung});
      if (geraet.zeilen.empty()) return stelle::Annahme::FalscherAuftrag;
      const std::string gruppe = geraet.zeilen[0].Text(0);

      auto auftrag = v.Frage(Sperrend(v, std::string(kAuftragSpalten) + "WHERE kennung = $1 AND beendet IS NULL",
                                      " FOR SHARE"),
                             {m.Auftrag});
      if (auftrag.zeilen.empty() || !AuftragAus(auftrag.zeilen[0]).Umfasst(gruppe)) {
        return stelle::Annahme::FalscherAuftrag;
      }

      auto alt = v.Frage("SELECT stand, json FROM meldung WHERE auftrag = $1 AND geraet = $2", {m.Auftrag, g.Kennung});
      stelle::Beitrag vorher;
      if (!alt.zeilen.empty()) {
        if (alt.zeilen[0].Zahl(0) >= m.Stand) return stelle::Annahme::Veraltet;
        vorher = LiesBeitrag(alt.zeilen[0].Text(1));
      }
      stelle::Beitrag neu = stelle::BeitragAus(m);
      Wende(v, m.Auftrag, gruppe, stelle::Differenz(vorher, neu));
      v.Frage(
          "INSERT INTO meldung (auftrag, geraet, stand, installiert, json) VALUES ($1, $2, $3, $4, $5) "
          "ON CONFLICT (auftrag, geraet) DO UPDATE SET stand = excluded.stand, installiert = excluded.installiert, "
          "json = excluded.json",
          {m.Auftrag, g.Kennung, m.Stand, std::int64_t{IrgendeinProgramm(neu) ? 1 : 0}, KodiereBeitrag(neu)});

      std::map<std::string, std::string> browser;
      if (m.Browser) browser.insert(m.Browser->begin(), m.Browser->end());
      v.Frage(
          "UPDATE geraet SET letzte_meldung = $2, zuletzt = CASE WHEN zuletzt < $2 THEN $2 ELSE zuletzt END, "
          "dns_erfassung = $3, browser = $4, browser_eigen = $5, "
          "plattform = CASE WHEN $6 = '' THEN plattform ELSE $6 END, "
          "version = CASE WHEN $7 = '' THEN version ELSE $7 END WHERE kennung = $1",
          {g.Kennung, jetzt, std::int64_t{m.DNSErfassung ? 1 : 0}, KodiereBrowser(browser), BrowserEigen(browser),
           m.Plattform, m.Version});
      return stelle::Annahme::Gespeichert;
    });
  }

  // ---------------------------------------------------------- figures
  Ergebnis<std::vector<stelle::Zelle>> Zellen(std::string_view auftrag) override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Zelle> aus;
      // Cells a leaving contribution brought back to nothing are not figures.
      for (const auto& z : v.Frage("SELECT auftrag, woche, gruppe, dienst_id, name, geraete, anfragen, installiert "
                                   "FROM zelle WHERE auftrag = $1 "
                                   "AND (geraete <> 0 OR anfragen <> 0 OR installiert <> 0) "
                                   "ORDER BY woche, gruppe, dienst_id",
                                   {std::string(auftrag)})
                               .zeilen) {
        aus.push_back(stelle::Zelle{z.Text(0), z.Text(1), z.Text(2), z.Text(3), z.Text(4), z.Zahl(5), z.Zahl(6),
                                    z.Zahl(7)});
      }
      return aus;
    });
  }

  // -------------------------------------------------------- retention
  Ergebnis<stelle::Aufgeraeumt> RaeumeAuf(const stelle::Fristen& f, Zeit jetzt) override {
    return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
      stelle::Aufgeraeumt r;
      const Zeit aufbewahrung = f.AufbewahrungWochen * 7 * 86400;
      const std::string grenzwoche =
          zaehler::Woche(std::chrono::system_clock::time_point(std::chrono::seconds(jetzt - aufbewahrung)));

      // Programs of devices that turned stale leave the active job's totals;
      // their weeks stay, and a later report adds the programs back.
      auto veraltet = v.Frage(
          "SELECT m.auftrag, m.geraet, g.gruppe, m.json FROM meldung m JOIN geraet g ON g.kennung = m.geraet "
          "JOIN auftrag a ON a.kennung = m.auftrag "
          "WHERE a.beendet IS NULL AND m.installiert = 1 AND g.zuletzt < $1 ORDER BY m.geraet",
          {jetzt - f.VeraltetNach});
      for (const auto& z : veraltet.zeilen) {
        // Locked and read again: the device may have reported meanwhile.
        auto noch = v.Frage(Sperrend(v, "SELECT 1 FROM geraet WHERE kennung = $1 AND zuletzt < $2"),
                            {z.Text(1), jetzt - f.VeraltetNach});
        if (noch.zeilen.empty()) continue;
        auto m = v.Frage("SELECT json FROM meldung WHERE auftrag = $1 AND geraet = $2 AND installiert = 1",
                         {z.Text(0), z.Text(1)});
        if (m.zeilen.empty()) continue;
        stelle::Beitrag vorher = LiesBeitrag(m.zeilen[0].Text(0));
        stelle::Beitrag ohne = vorher;
        for (auto& [id, d] : ohne.Dienste) d.Installiert = false;
        Wende(v, z.Text(0), z.Text(2), stelle::Differenz(vorher, ohne));
        v.Frage("UPDATE meldung SET installiert = 0, json = $3 WHERE auftrag = $1 AND geraet = $2",
                {z.Text(0), z.Text(1), KodiereBeitrag(ohne)});
        ++r.NeuVeraltet;
      }

      r.Wochenzellen = v.Frage("DELETE FROM zelle WHERE woche <> '' AND woche < $1", {grenzwoche}).geaendert;
      r.Geraete = v.Frage("DELETE FROM geraet WHERE zuletzt < $1", {jetzt - aufbewahrung}).geaendert;
      r.Sitzungen = v.Frage("DELETE FROM sitzung WHERE zuletzt + $2 <= $1 OR beginn + $3 <= $1",
                            {jetzt, f.SitzungLeerlauf, f.SitzungHoechstens})
                        .geaendert;
      return r;
    });
  }

  // ------------------------------------------------------------ pages
  Ergebnis<bool> LegeBenutzerAn(const stelle::Benutzer& b) override {
    return m_.Tu(true, [&](Verbindung& v) {
      return v.Frage("INSERT INTO benutzer (name, recht, passwort_hash, erstellt, gesperrt) "
                     "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                     {b.Name, RechtText(b.Recht), b.PasswortHash, b.Erstellt, Opt(b.Gesperrt)})
                 .geaendert > 0;
    });
  }

  Ergebnis<std::optional<stelle::Benutzer>> BenutzerNach(std::string_view name) override {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Benutzer> {
      auto a = v.Frage(std::string(kBenutzerSpalten) + "WHERE name = $1", {std::string(name)});
      if (a.zeilen.empty()) return std::nullopt;
      return BenutzerAus(a.zeilen[0]);
    });
  }

  Ergebnis<std::vector<stelle::Benutzer>> AlleBenutzer() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Benutzer> aus;
      for (const auto& z : v.Frage(std::string(kBenutzerSpalten) + "ORDER BY name", {}).zeilen) {
        aus.push_back(BenutzerAus(z));
      }
      return aus;
    });
  }

  Ergebnis<bool> SetzePasswort(std::string_view name, std::string_view hash) override {
    return m_.Tu(true, [&](Verbindung& v) {
      return v.Frage("UPDATE benutzer SET passwort_hash = $2 WHERE name = $1", {std::string(name), std::string(hash)})
                 .geaendert > 0;
    });
  }

  Ergebnis<bool> SperreBenutzer(std::string_view name, Zeit jetzt) override {
    return m_.Tu(true, [&](Verbindung& v) {
      bool da = v.Frage("UPDATE benutzer SET gesperrt = CASE WHEN gesperrt IS NULL THEN $2 ELSE gesperrt END "
                        "WHERE name = $1",
                        {std::string(name), jetzt})
                    .geaendert > 0;
      v.Frage("DELETE FROM sitzung WHERE benutzer = $1", {std::string(name)});
      return da;
    });
  }

  Ergebnis<void> LegeSitzungAn(const stelle::Sitzung& s) override {
    return m_.Tu(true, [&](Verbindung& v) {
      v.Frage("INSERT INTO sitzung (hash, benutzer, beginn, zuletzt) VALUES ($1, $2, $3, $4)",
              {s.Hash, s.Benutzer, s.Beginn, s.Zuletzt});
    });
  }

  Ergebnis<std::optional<stelle::Sitzung>> BeruehreSitzung(std::string_view hash, Zeit jetzt,
                                                           const stelle::Fristen& f) override {
    return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) -> std::optional<stelle::Sitzung> {
      auto a = v.Frage(
          "UPDATE sitzung SET zuletzt = CASE WHEN zuletzt < $2 THEN $2 ELSE zuletzt END "
          "WHERE hash = $1 AND zuletzt + $3 > $2 AND beginn + $4 > $2 RETURNING hash, benutzer, beginn, zuletzt",
          {std::string(hash), jetzt, f.SitzungLeerlauf, f.SitzungHoechstens});
      if (a.zeilen.empty()) return std::nullopt;
      const Zeile& z = a.zeilen[0];
      return stelle::Sitzung{z.Text(0), z.Text(1), z.Zahl(2), z.Zahl(3)};
    });
  }

  Ergebnis<void> BeendeSitzung(std::string_view hash) override {
    return m_.Tu(true, [&](Verbindung& v) { v.Frage("DELETE FROM sitzung WHERE hash = $1", {std::string(hash)}); });
  }

  Ergebnis<void> Protokolliere(Zeit zeitpunkt, std::string_view wer, std::string_view was) override {
    return m_.Tu(true, [&](Verbindung& v) {
      v.Frage("INSERT INTO protokoll (zeitpunkt, wer, was) VALUES ($1, $2, $3)",
              {zeitpunkt, std::string(wer), std::string(was)});
    });
  }

  Ergebnis<std::vector<stelle::Protokolleintrag>> Protokoll(std::int64_t hoechstens) override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Protokolleintrag> aus;
      for (const auto& z :
           v.Frage("SELECT nummer, zeitpunkt, wer, was FROM protokoll ORDER BY nummer DESC LIMIT $1",
                   {std::max<std::int64_t>(hoechstens, 0)})
               .zeilen) {
        aus.push_back(stelle::Protokolleintrag{z.Zahl(0), z.Zahl(1), z.Text(2), z.Text(3)});
      }
      return aus;
    });
  }

 private:
  static std::int64_t BrowserEigen(const std::map<std::string, std::string>& b) {
    return std::ranges::any_of(b, [](const auto& e) { return e.second == "eigen"; }) ? 1 : 0;
  }

  Ergebnis<std::optional<stelle::Schluessel>> EinSchluessel(const char* wo, std::string_view wert) {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Schluessel> {
      auto a = v.Frage(std::string(kSchluesselSpalten) + wo, {std::string(wert)});
      if (a.zeilen.empty()) return std::nullopt;
      return SchluesselAus(a.zeilen[0]);
    });
  }

  Ergebnis<std::optional<stelle::Geraet>> EinGeraet(const char* wo, std::string_view wert) {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Geraet> {
      auto a = v.Frage(std::string(kGeraetSpalten) + wo, {std::string(wert)});
      if (a.zeilen.empty()) return std::nullopt;
      return GeraetAus(a.zeilen[0]);
    });
  }

  Motor m_;
};

bool IstPostgres(const std::string& adresse) {
  return adresse.starts_with("postgresql://") || adresse.starts_with("postgres://");
}

}  // namespace

Ergebnis<std::unique_ptr<stelle::Speicher>> Oeffne(const std::string& adresse, std::size_t verbindungen) {
  Fabrik fabrik;
  if (IstPostgres(adresse)) {
    fabrik = [adresse] { return OeffnePostgres(adresse); };
  } else {
    if (adresse.empty()) return Fehlschlag("Speicher: keine Datenbank angegeben");
    fabrik = [adresse] { return OeffneSqlite(adresse); };
  }
  // More connections than the callers' threads are closed when they come back.
  auto s = std::make_unique<SqlSpeicher>(std::move(fabrik), std::max<std::size_t>(verbindungen, 1));
  if (auto r = s->Migriere(); !r) return Fehlschlag(r.error());
  return std::unique_ptr<stelle::Speicher>(std::move(s));
}

}  // namespace trovik::speicher
