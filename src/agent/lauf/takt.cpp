// The default intervals and the grid of the main loop's timer.
#include "agent/lauf/agent.h"

namespace trovik::agent {

using namespace std::chrono_literals;

Abstaende Vorgabe() {
  return Abstaende{
      .Takt = 30s,
      .Auftrag = 5min,
      .Speichern = 5min,
      .Melden = 15min,
      .ErsteMeldung = 60s,
      .Programme = 6h,
      .Erfassung = 5min,
      .Abgelehnt = 24h,
  };
}

Uhr::time_point NaechsterTakt(Uhr::time_point start, Dauer takt, Uhr::time_point jetzt) {
  if (takt <= Dauer::zero()) takt = Dauer(1);
  if (jetzt < start) return start + takt;
  const auto vergangen = std::chrono::duration_cast<Dauer>(jetzt - start);
  return start + (vergangen / takt + 1) * takt;
}

}  // namespace trovik::agent
