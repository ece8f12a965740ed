// kopiere: a file replaced through a complete copy beside it, so that the
// target is either the old or the new file, never a half-written one.
#include <array>

#include "agent/dienst/installation.h"
#include "agent/dienst/kopie.h"

namespace trovik::dienst {

Ergebnis<void> kopiere(const std::string& quelle, const std::string& ziel, std::uint32_t bits) {
  // Started from the installed program itself: it is already in place. A
  // path that does not resolve (no target yet) only means copying.
  const auto von = datei::Endform(quelle);
  const auto nach = datei::Endform(ziel);
  if (von && nach && *von == *nach) return {};

  auto ein = datei::OeffneLesen(quelle);
  if (!ein) return Fehlschlag(ein.error());
  const std::string neu = ziel + ".neu";
  auto aus = datei::Erzeuge(neu, bits);
  if (!aus) return Fehlschlag(aus.error());

  std::array<std::byte, 64 * 1024> puffer;
  for (;;) {
    auto n = ein->Lies(puffer);
    if (!n) {
      (void)aus->Schliesse();
      (void)datei::Loesche(neu);
      return Fehlschlag(n.error());
    }
    if (*n == 0) break;
    auto geschrieben = aus->Schreibe(std::span<const std::byte>(puffer.data(), *n));
    if (!geschrieben) {
      (void)aus->Schliesse();
      (void)datei::Loesche(neu);
      return Fehlschlag(geschrieben.error());
    }
  }
  if (auto zu = aus->Schliesse(); !zu) {
    (void)datei::Loesche(neu);
    return Fehlschlag(zu.error());
  }
  return datei::Ersetze(neu, ziel);
}

namespace datei {

bool LohntNeuerVersuch(std::uint32_t code) {
  return code == kZugriffVerweigert || code == kTeilverletzung || code == kSperrverletzung;
}

std::uint32_t Wiederhole(const std::function<std::uint32_t()>& versuch,
                         const std::function<void()>& pause, int versuche) {
  std::uint32_t code = versuch();
  for (int n = 1; n < versuche && code != 0 && LohntNeuerVersuch(code); ++n) {
    pause();
    code = versuch();
  }
  return code;
}

}  // namespace datei

}  // namespace trovik::dienst
