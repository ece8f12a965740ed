// Reading konfig.json: Lade over a real file holding the input.
//
// Lade must give exactly what the lenient reader gives for the same bytes,
// with the checks in their order ("kein gültiges JSON" before the missing
// address before the missing key and token). A configuration that loads is
// saved again, loads to the same record, and saving that gives the same
// bytes: the indented form, valid UTF-8, "}" at the end and no line break.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "hilfe/ordner.h"
#include "hilfe/pruefe.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/kern/text.h"
#include "agent/konfig/konfig.h"

using namespace trovik;

namespace {

bool Gleich(const konfig::Konfig& a, const konfig::Konfig& b) {
  return a.URL == b.URL && a.HTTPErlaubt == b.HTTPErlaubt && a.Schluessel == b.Schluessel &&
         a.Geraet == b.Geraet && a.Token == b.Token;
}

std::string LiesDatei(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const konfig::Pfade pfade{fuzz::EigenerOrdner()};
  const std::string_view eingabe = fuzz::Text(daten, n);
  fuzz::SchreibeDatei(pfade.Konfig(), eingabe);

  konfig::Konfig erwartet;
  const bool lesbar = json::Dekodiere(eingabe, erwartet);
  auto k = konfig::Lade(pfade);
  if (!lesbar) {
    TROVIK_PRUEFE(!k && k.error().Text() == "konfig.json ist kein gültiges JSON");
    return 0;
  }
  if (erwartet.URL.empty()) {
    TROVIK_PRUEFE(!k && k.error().Text() == "konfig.json ohne Adresse der Agentenstelle");
    return 0;
  }
  if (erwartet.Token.empty() && erwartet.Schluessel.empty()) {
    TROVIK_PRUEFE(!k && k.error().Text() == "konfig.json ohne Anmeldeschlüssel und ohne Token");
    return 0;
  }
  TROVIK_PRUEFE(k.has_value());
  TROVIK_PRUEFE(Gleich(*k, erwartet));

  TROVIK_PRUEFE(konfig::Speichere(pfade, *k).has_value());
  const std::string geschrieben = LiesDatei(pfade.Konfig());
  TROVIK_PRUEFE(geschrieben == konfig::Kodiere(*k));
  TROVIK_PRUEFE(geschrieben.starts_with("{\n  \"url\": \"") && geschrieben.ends_with("\n}"), geschrieben);
  TROVIK_PRUEFE(text::Saeubere(geschrieben) == geschrieben, geschrieben);
  auto wieder = konfig::Lade(pfade);
  TROVIK_PRUEFE(wieder.has_value(), geschrieben);
  TROVIK_PRUEFE(Gleich(*wieder, *k), geschrieben);
  TROVIK_PRUEFE(konfig::Kodiere(*wieder) == geschrieben, geschrieben);
  return 0;
}
