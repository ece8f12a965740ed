// status.json as the status command reads it: the report over the file's
// content, the time stamp reader and the age.
//
// Input: eight bytes for the current time (nanoseconds since 1970,
// little-endian), the rest is the file. The report comes exactly when the
// status file reads; its first line names the version. A moment taken from
// the same eight bytes, written as the agent writes "zeit" at any UTC
// offset, reads back to the same second.
#include <cstdint>
#include <cstring>
#include <string>

#include "agent/lauf/status.h"
#include "hilfe/pruefe.h"
#include "agent/main/befehle.h"

using namespace trovik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  if (n < 8) return 0;
  std::uint64_t roh = 0;
  for (int i = 7; i >= 0; --i) roh = (roh << 8) | daten[i];
  std::int64_t jetzt;
  std::memcpy(&jetzt, &roh, sizeof jetzt);
  const fuzz::Genau inhalt({daten + 8, n - 8});

  auto bericht = befehle::Statusbericht(inhalt.Text(), jetzt);
  auto status = agent::DekodiereStatus(inhalt.Text());
  TROVIK_PRUEFE(bericht.has_value() == status.has_value());
  if (!bericht) {
    TROVIK_PRUEFE(bericht.error().Text() == "status.json nicht lesbar");
  } else {
    TROVIK_PRUEFE(bericht->starts_with("trovik " + status->Version + ", Stand " + status->Zeit), *bericht);
    if (auto z = befehle::LiesRfc3339(status->Zeit)) {
      TROVIK_PRUEFE(z->nanos >= 0 && z->nanos < 1'000'000'000, status->Zeit);
    }
  }
  const std::string alter = befehle::Alter(inhalt.Text(), jetzt);
  TROVIK_PRUEFE(alter.empty() == !befehle::LiesRfc3339(inhalt.Text()).has_value());

  // Years 1 to 9999, offsets of whole minutes below a day.
  constexpr std::int64_t kAnfang = -62135596800, kEnde = 253402300799;
  const std::int64_t sekunden = kAnfang + static_cast<std::int64_t>(roh % static_cast<std::uint64_t>(kEnde - kAnfang + 1));
  const std::int64_t versatz = (static_cast<std::int64_t>((roh >> 40) % 2879) - 1439) * 60;
  const std::int64_t ort = sekunden + versatz;
  if (ort >= kAnfang && ort <= kEnde) {
    const std::string text = agent::ZeitText(sekunden, versatz);
    const auto z = befehle::LiesRfc3339(text);
    TROVIK_PRUEFE(z.has_value(), text);
    TROVIK_PRUEFE(z->sekunden == sekunden && z->nanos == 0, text);
  }
  return 0;
}
