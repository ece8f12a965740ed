// Enrolment keys.


#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

Ergebnis<void> SqlSpeicher::LegeSchluesselAn(const stelle::Schluessel& s) {
  return m_.Tu(true, [&](Verbindung& v) {
    v.Frage(
        "INSERT INTO schluessel (kennung, gruppe, hash, erstellt, gueltig_bis, gesperrt_ab, zuletzt_benutzt, "
        "geraete, nachfolger) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {s.Kennung, s.Gruppe, s.Hash, s.Erstellt, Opt(s.GueltigBis), Opt(s.GesperrtAb), Opt(s.ZuletztBenutzt),
         s.Geraete, s.Nachfolger});
  });
}

Ergebnis<std::vector<stelle::Schluessel>> SqlSpeicher::AlleSchluessel() {
  return m_.Tu(false, [&](Verbindung& v) {
    std::vector<stelle::Schluessel> aus;
    for (const auto& z : v.Frage(std::string(kSchluesselSpalten) + "ORDER BY erstellt DESC, kennung", {}).zeilen) {
      aus.push_back(SchluesselAus(z));
    }
    return aus;
  });
}

Ergebnis<std::optional<stelle::Schluessel>> SqlSpeicher::SchluesselNachHash(std::string_view hash) {
  return EinSchluessel("WHERE hash = $1", hash);
}

Ergebnis<std::optional<stelle::Schluessel>> SqlSpeicher::SchluesselNachKennung(std::string_view kennung) {
  return EinSchluessel("WHERE kennung = $1", kennung);
}

Ergebnis<bool> SqlSpeicher::SperreSchluessel(std::string_view kennung, Zeit ab, std::string_view nachfolger) {
  return m_.Tu(true, [&](Verbindung& v) {
    return v.Frage(
                "UPDATE schluessel SET gesperrt_ab = CASE WHEN gesperrt_ab IS NOT NULL AND gesperrt_ab <= $2 "
                "THEN gesperrt_ab ELSE $2 END, nachfolger = CASE WHEN $3 = '' THEN nachfolger ELSE $3 END "
                "WHERE kennung = $1",
                {std::string(kennung), ab, std::string(nachfolger)})
               .geaendert > 0;
  });
}

Ergebnis<std::optional<stelle::Schluessel>> SqlSpeicher::EinSchluessel(const char* wo, std::string_view wert) {
  return m_.Tu(false, [&](Verbindung& v) -> std::optional<stelle::Schluessel> {
    auto a = v.Frage(std::string(kSchluesselSpalten) + wo, {std::string(wert)});
    if (a.zeilen.empty()) return std::nullopt;
    return SchluesselAus(a.zeilen[0]);
  });
}

}  // namespace trovik::speicher
