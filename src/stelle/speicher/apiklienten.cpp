// The API clients' store over Verbindung, each operation one transaction
// of the storage's runner (motor.h).
#include "stelle/speicher/apiklienten.h"

#include "stelle/speicher/motor.h"
#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {
namespace {

using stelle::Zeit;

Wert Opt(const std::optional<std::int64_t>& z) {
  if (z) return *z;
  return std::monostate{};
}

constexpr const char* kSpalten =
    "SELECT kennung, name, hash, bereiche, erstellt, gueltig_bis, gesperrt, zuletzt_benutzt FROM api_klient ";

stelle::ApiKlient LiesKlient(const Zeile& z) {
  return stelle::ApiKlient{.Kennung = z.Text(0),
                           .Name = z.Text(1),
                           .Hash = z.Text(2),
                           .Bereiche = static_cast<std::uint8_t>(z.Zahl(3) & 7),
                           .Erstellt = z.Zahl(4),
                           .GueltigBis = z.Zahl(5),
                           .Gesperrt = z.OptZahl(6),
                           .ZuletztBenutzt = z.OptZahl(7)};
}

std::string RechtText(stelle::Rolle r) { return r == stelle::Rolle::Verwalter ? "verwalter" : "leser"; }
stelle::Rolle LiesRecht(const std::string& s) {
  return s == "verwalter" ? stelle::Rolle::Verwalter : stelle::Rolle::Leser;
}

class ApiSqlSpeicher final : public stelle::ApiSpeicher {
 public:
  explicit ApiSqlSpeicher(Fabrik f) : m_(std::move(f), 4) {}

  Ergebnis<void> Migriere() {
    return m_.Lauf(std::nullopt, [](Verbindung& v) { speicher::Migriere(v); });
  }

  Ergebnis<bool> LegeKlientAn(const stelle::ApiKlient& k) override {
    return m_.Tu(true, [&](Verbindung& v) {
      auto da = v.Frage("SELECT 1 FROM api_klient WHERE name = $1", {k.Name});
      if (!da.zeilen.empty()) return false;
      v.Frage("INSERT INTO api_klient (kennung, name, hash, bereiche, erstellt, gueltig_bis, gesperrt, "
              "zuletzt_benutzt) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
              {k.Kennung, k.Name, k.Hash, std::int64_t{k.Bereiche}, k.Erstellt, k.GueltigBis, Opt(k.Gesperrt),
               Opt(k.ZuletztBenutzt)});
      return true;
    });
  }

  Ergebnis<std::vector<stelle::ApiKlient>> AlleKlienten() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::ApiKlient> aus;
      for (const auto& z : v.Frage(std::string(kSpalten) + "ORDER BY name", {}).zeilen) aus.push_back(LiesKlient(z));
      return aus;
    });
  }

  Ergebnis<std::optional<stelle::ApiKlient>> KlientNachHash(std::string_view hash) override {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::ApiKlient> {
      auto a = v.Frage(std::string(kSpalten) + "WHERE hash = $1", {std::string(hash)});
      if (a.zeilen.empty()) return std::nullopt;
      return LiesKlient(a.zeilen[0]);
    });
  }

  Ergebnis<std::optional<stelle::ApiKlient>> SperreKlient(std::string_view kennungOderName, Zeit jetzt) override {
    return m_.Tu(true, [&](Verbindung& v) -> std::optional<stelle::ApiKlient> {
      const std::string k(kennungOderName);
      v.Frage("UPDATE api_klient SET gesperrt = $2 WHERE (kennung = $1 OR name = $1) AND gesperrt IS NULL",
              {k, jetzt});
      auto a = v.Frage(std::string(kSpalten) + "WHERE kennung = $1 OR name = $1", {k});
      if (a.zeilen.empty()) return std::nullopt;
      return LiesKlient(a.zeilen[0]);
    });
  }

  Ergebnis<void> Benutzt(std::string_view kennung, Zeit jetzt) override {
    return m_.Lauf(Motor::Art::Ersetzbar, [&](Verbindung& v) {
      v.Frage("UPDATE api_klient SET zuletzt_benutzt = $2 WHERE kennung = $1 AND "
              "(zuletzt_benutzt IS NULL OR zuletzt_benutzt < $3)",
              {std::string(kennung), jetzt, jetzt - 60});
    });
  }

  Ergebnis<std::vector<stelle::Protokolleintrag>> ProtokollSeit(std::int64_t nach, std::int64_t hoechstens) override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::Protokolleintrag> aus;
      auto a = v.Frage("SELECT nummer, zeitpunkt, wer, was FROM protokoll WHERE nummer > $1 ORDER BY nummer LIMIT $2",
                       {nach, hoechstens});
      for (const auto& z : a.zeilen) aus.push_back({z.Zahl(0), z.Zahl(1), z.Text(2), z.Text(3)});
      return aus;
    });
  }

  Ergebnis<bool> LegePersonAn(const stelle::OidcPerson& p) override {
    return m_.Tu(true, [&](Verbindung& v) {
      if (!v.Frage("SELECT 1 FROM oidc_person WHERE subjekt = $1", {p.Subjekt}).zeilen.empty()) return false;
      v.Frage("INSERT INTO oidc_person (subjekt, recht, erstellt) VALUES ($1, $2, $3)",
              {p.Subjekt, RechtText(p.Recht), p.Erstellt});
      return true;
    });
  }

  Ergebnis<std::optional<stelle::OidcPerson>> PersonNach(std::string_view subjekt) override {
    return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::OidcPerson> {
      auto a = v.Frage("SELECT subjekt, recht, erstellt FROM oidc_person WHERE subjekt = $1", {std::string(subjekt)});
      if (a.zeilen.empty()) return std::nullopt;
      const auto& z = a.zeilen[0];
      return stelle::OidcPerson{z.Text(0), LiesRecht(z.Text(1)), z.Zahl(2)};
    });
  }

  Ergebnis<std::vector<stelle::OidcPerson>> AllePersonen() override {
    return m_.Tu(false, [&](Verbindung& v) {
      std::vector<stelle::OidcPerson> aus;
      for (const auto& z : v.Frage("SELECT subjekt, recht, erstellt FROM oidc_person ORDER BY subjekt", {}).zeilen) {
        aus.push_back({z.Text(0), LiesRecht(z.Text(1)), z.Zahl(2)});
      }
      return aus;
    });
  }

  Ergebnis<bool> EntfernePerson(std::string_view subjekt) override {
    return m_.Tu(true, [&](Verbindung& v) {
      return v.Frage("DELETE FROM oidc_person WHERE subjekt = $1", {std::string(subjekt)}).geaendert > 0;
    });
  }

  Ergebnis<bool> SetzeOidcBenutzer(std::string_view name, stelle::Rolle recht, Zeit jetzt) override {
    return m_.Tu(true, [&](Verbindung& v) {
      const std::string n(name);
      auto a = v.Frage("SELECT passwort_hash FROM benutzer WHERE name = $1", {n});
      if (a.zeilen.empty()) {
        v.Frage("INSERT INTO benutzer (name, recht, passwort_hash, erstellt, gesperrt) VALUES ($1, $2, $3, $4, NULL)",
                {n, RechtText(recht), std::string(stelle::kOidcHash), jetzt});
        return true;
      }
      if (a.zeilen[0].Text(0) != stelle::kOidcHash) return false;
      // The provider decides the role at every sign-in; a lock set by an
      // administrator stays.
      v.Frage("UPDATE benutzer SET recht = $2 WHERE name = $1", {n, RechtText(recht)});
      return true;
    });
  }

 private:
  Motor m_;
};

}  // namespace

Ergebnis<std::unique_ptr<stelle::ApiSpeicher>> OeffneApiSpeicher(const std::string& adresse) {
  Fabrik fabrik;
  if (adresse.starts_with("postgresql://") || adresse.starts_with("postgres://")) {
    fabrik = [adresse] { return OeffnePostgres(adresse); };
  } else {
    fabrik = [adresse] { return OeffneSqlite(adresse); };
  }
  auto s = std::make_unique<ApiSqlSpeicher>(std::move(fabrik));
  if (auto r = s->Migriere(); !r) return Fehlschlag(r.error());
  return std::unique_ptr<stelle::ApiSpeicher>(std::move(s));
}

}  // namespace trovik::speicher
