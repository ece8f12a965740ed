// Opening a storage: the engine named by the address, its migrations.
#include "stelle/speicher/speicher.h"

#include "stelle/speicher/sql_speicher.h"

namespace trovik::speicher {

Ergebnis<void> SqlSpeicher::Migriere() {
  return m_.Lauf(std::nullopt, [](Verbindung& v) { speicher::Migriere(v); });
}

namespace {

bool IstPostgres(const std::string& adresse) {
  return adresse.starts_with("postgresql://") || adresse.starts_with("postgres://");
}

}  // namespace

Ergebnis<std::unique_ptr<stelle::Speicher>> Oeffne(const std::string& adresse) {
  Fabrik fabrik;
  if (IstPostgres(adresse)) {
    fabrik = [adresse] { return OeffnePostgres(adresse); };
  } else {
    if (adresse.empty()) return Fehlschlag("Speicher: keine Datenbank angegeben");
    fabrik = [adresse] { return OeffneSqlite(adresse); };
  }
  // The HTTP server calls from a few threads; more connections than that
  // are closed when they come back.
  auto s = std::make_unique<SqlSpeicher>(std::move(fabrik), 8);
  if (auto r = s->Migriere(); !r) return Fehlschlag(r.error());
  return std::unique_ptr<stelle::Speicher>(std::move(s));
}

}  // namespace trovik::speicher
