#include "stelle/speicher/frische_datenbank.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <pqxx/pqxx>

namespace trovik::speicher::test {

Ergebnis<std::string> PostgresVerwaltung() {
  const char* datei = std::getenv("TROVIK_POSTGRESQL_URI_DATEI");
  if (datei == nullptr || *datei == '\0') datei = TROVIK_POSTGRESQL_URI_DATEI;
  std::ifstream ein(datei);
  std::string uri;
  if (!std::getline(ein, uri) || uri.empty()) {
    return Fehlschlag(std::string("keine URI in ") + datei + " (läuft der Server der ctest-Fixture postgresql?)");
  }
  return uri;
}

Ergebnis<std::string> FrischePostgres() {
  auto verwaltung = PostgresVerwaltung();
  if (!verwaltung) return verwaltung;
  static std::atomic<int> zaehler{0};
  // Unique across the test processes that share the server.
  const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(zaehler++);
  try {
    pqxx::connection c(*verwaltung);
    pqxx::nontransaction n(c);
    n.exec("CREATE DATABASE " + n.quote_name(name));
  } catch (const std::exception& e) {
    return Fehlschlag(std::string("Testdatenbank nicht angelegt: ") + e.what());
  }
  const std::string& v = *verwaltung;
  const auto pfad = v.find("/postgres?");
  if (pfad == std::string::npos) return Fehlschlag("unerwartete URI " + v);
  return v.substr(0, pfad + 1) + name + v.substr(pfad + 9);
}

}  // namespace trovik::speicher::test
