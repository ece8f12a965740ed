// Reading zustand.json: Lade over a real file holding the input, then
// counting on the loaded state and building the report from it.
//
// Lade gives a state exactly when the lenient reader reads the bytes and
// names a job; the state has every map present. It is saved again, loads to
// the same state, and saving that gives the same bytes. Counting on it
// (numbers from the file may be anything, the largest included) adds one
// without running over, and the report built from it is valid JSON.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "hilfe/ordner.h"
#include "hilfe/pruefe.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "gemeinsam/zaehler/zaehler.h"

using namespace trovik;

namespace {

std::int64_t Plus1(std::int64_t z) { return z == std::numeric_limits<std::int64_t>::max() ? z : z + 1; }

std::string LiesDatei(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const std::string pfad = fuzz::EigenerOrdner() + "/zustand.json";
  const std::string_view eingabe = fuzz::Text(daten, n);
  fuzz::SchreibeDatei(pfad, eingabe);

  zaehler::Zaehler roh;
  const bool brauchbar = json::Dekodiere(eingabe, roh) && !roh.Auftrag.empty();
  auto z = zaehler::Lade(pfad);
  TROVIK_PRUEFE(z.has_value() == brauchbar);
  if (!z) return 0;
  TROVIK_PRUEFE(z->Auftrag == roh.Auftrag && z->Seit == roh.Seit && z->Bis == roh.Bis &&
                z->Gelesen == roh.Gelesen);
  TROVIK_PRUEFE(z->Dienste && z->Installiert);
  for (const auto& [id, stand] : *z->Dienste) {
    if (stand) TROVIK_PRUEFE(stand->Wochen.has_value(), id);
  }

  TROVIK_PRUEFE(z->Speichere(pfad).has_value());
  const std::string geschrieben = LiesDatei(pfad);
  TROVIK_PRUEFE(geschrieben == zaehler::Kodiere(*z));
  TROVIK_PRUEFE(text::Saeubere(geschrieben) == geschrieben, geschrieben);
  auto wieder = zaehler::Lade(pfad);
  TROVIK_PRUEFE(wieder.has_value() && *wieder == *z, geschrieben);
  TROVIK_PRUEFE(zaehler::Kodiere(*wieder) == geschrieben, geschrieben);

  // Counting goes on from whatever the file said, at a moment the clock can
  // hold (nanoseconds since 1970 in 64 bits reach to 2262).
  const std::int64_t sekunden = std::clamp<std::int64_t>(z->Bis, 0, 8'000'000'000);
  const zaehler::Zeitpunkt t{std::chrono::seconds(sekunden)};
  const std::string woche = zaehler::Woche(t);
  const std::string id = z->Dienste->empty() ? "neu" : z->Dienste->begin()->first;
  const auto& alt = (*z->Dienste)[id];
  const std::int64_t anfragen = alt ? Plus1(alt->Anfragen) : 1;
  const std::int64_t inWoche = alt && alt->Wochen && alt->Wochen->contains(woche) ? Plus1(alt->Wochen->at(woche)) : 1;
  const std::int64_t gelesen = Plus1(Plus1(z->Gelesen));
  z->Treffer(id, "Name", t);
  z->Gelesene(t);
  const auto& neu = (*z->Dienste)[id];
  TROVIK_PRUEFE(neu && neu->Anfragen == anfragen && neu->Wochen && neu->Wochen->at(woche) == inWoche);
  TROVIK_PRUEFE(z->Gelesen == gelesen && z->Bis == sekunden);

  const zaehler::Meldung m = z->Meldung("windows", "0.1.0", true, t);
  TROVIK_PRUEFE(m.ZeitraumTage >= 1);
  for (const auto& d : m.Dienste) TROVIK_PRUEFE(d.Wochen.size() <= 52, d.DienstID);
  const std::string bericht = zaehler::Kodiere(m);
  TROVIK_PRUEFE(json::Parse(bericht).has_value(), bericht);
  return 0;
}
