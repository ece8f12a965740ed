// Users of the pages, their sessions, and the audit log.
#include <algorithm>

#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

Ergebnis<bool> SqlSpeicher::LegeBenutzerAn(const stelle::Benutzer& b) {
  return m_.Tu(true, [&](Verbindung& v) {
    return v.Frage("INSERT INTO benutzer (name, recht, passwort_hash, erstellt, gesperrt) "
                   "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                   {b.Name, RechtText(b.Recht), b.PasswortHash, b.Erstellt, Opt(b.Gesperrt)})
               .geaendert > 0;
  });
}

Ergebnis<std::optional<stelle::Benutzer>> SqlSpeicher::BenutzerNach(std::string_view name) {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Benutzer> {
    auto a = v.Frage(std::string(kBenutzerSpalten) + "WHERE name = $1", {std::string(name)});
    if (a.zeilen.empty()) return std::nullopt;
    return BenutzerAus(a.zeilen[0]);
  });
}

Ergebnis<std::vector<stelle::Benutzer>> SqlSpeicher::AlleBenutzer() {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Benutzer> aus;
    for (const auto& z : v.Frage(std::string(kBenutzerSpalten) + "ORDER BY name", {}).zeilen) {
      aus.push_back(BenutzerAus(z));
    }
    return aus;
  });
}

Ergebnis<bool> SqlSpeicher::SetzePasswort(std::string_view name, std::string_view hash) {
  return m_.Tu(true, [&](Verbindung& v) {
    return v.Frage("UPDATE benutzer SET passwort_hash = $2 WHERE name = $1", {std::string(name), std::string(hash)})
               .geaendert > 0;
  });
}

Ergebnis<bool> SqlSpeicher::SperreBenutzer(std::string_view name, Zeit jetzt) {
  return m_.Tu(true, [&](Verbindung& v) {
    bool da = v.Frage("UPDATE benutzer SET gesperrt = CASE WHEN gesperrt IS NULL THEN $2 ELSE gesperrt END "
                      "WHERE name = $1",
                      {std::string(name), jetzt})
                  .geaendert > 0;
    v.Frage("DELETE FROM sitzung WHERE benutzer = $1", {std::string(name)});
    return da;
  });
}

Ergebnis<void> SqlSpeicher::LegeSitzungAn(const stelle::Sitzung& s) {
  return m_.Tu(true, [&](Verbindung& v) {
    v.Frage("INSERT INTO sitzung (hash, benutzer, beginn, zuletzt) VALUES ($1, $2, $3, $4)",
            {s.Hash, s.Benutzer, s.Beginn, s.Zuletzt});
  });
}

Ergebnis<std::optional<stelle::Sitzung>> SqlSpeicher::BeruehreSitzung(std::string_view hash, Zeit jetzt, const stelle::Fristen& f) {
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

Ergebnis<void> SqlSpeicher::BeendeSitzung(std::string_view hash) {
  return m_.Tu(true, [&](Verbindung& v) { v.Frage("DELETE FROM sitzung WHERE hash = $1", {std::string(hash)}); });
}

Ergebnis<void> SqlSpeicher::Protokolliere(Zeit zeitpunkt, std::string_view wer, std::string_view was) {
  return m_.Tu(true, [&](Verbindung& v) {
    v.Frage("INSERT INTO protokoll (zeitpunkt, wer, was) VALUES ($1, $2, $3)",
            {zeitpunkt, std::string(wer), std::string(was)});
  });
}

Ergebnis<std::vector<stelle::Protokolleintrag>> SqlSpeicher::Protokoll(std::int64_t hoechstens) {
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

}  // namespace trovik::speicher
