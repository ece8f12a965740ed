#include "agent/dienst/dienstlauf.h"

#include <thread>

#include "gemeinsam/kern/text.h"

namespace trovik::dienst {

std::pair<bool, std::uint32_t> behandler::Execute(const std::vector<std::string>& /*argumente*/,
                                                  Kanal<Anfrage>& anfragen,
                                                  Kanal<Stand>& staende) const {
  staende.Sende(kStartStand);

  auto [kontext, abbrechen] = Kontext::MitAbbruch(Kontext());
  struct BeimVerlassen {
    std::function<void()> f;
    ~BeimVerlassen() { f(); }
  } abbruch{abbrechen};

  // The run's result shares the Wecker of the control requests, so that one
  // wait sees whichever comes first. The queue never blocks its sender, so
  // the run can deliver its result even after Execute has returned; the
  // task owns copies of everything it touches.
  // The run's error, or nullptr when it ended without one.
  Kanal<std::shared_ptr<const Fehler>> ergebnis(anfragen.wecker());
  std::thread([lauf = lauf, kontext = kontext, ergebnis]() mutable {
    auto e = lauf(kontext);
    ergebnis.Sende(e ? nullptr : std::make_shared<const Fehler>(e.error()));
  }).detach();

  // Running at once, not when the agent is ready: the agent's start may
  // wait on the network.
  staende.Sende(kLaufStand);

  Wecker& w = *anfragen.wecker();
  for (;;) {
    std::optional<std::shared_ptr<const Fehler>> ende;
    std::optional<Anfrage> anfrage;
    {
      std::unique_lock lock(w.mu);
      w.cv.wait(lock, [&] { return !ergebnis.LeerGesperrt() || !anfragen.LeerGesperrt(); });
      ende = ergebnis.NimmGesperrt();
      if (!ende) anfrage = anfragen.NimmGesperrt();
    }
    if (ende) {
      if (*ende == nullptr) return {false, 0u};
      if (beiFehler) beiFehler(**ende);
      return {false, 1u};
    }
    switch (anfrage->code) {
      case kStopp:
      case kHerunterfahren:
        staende.Sende(kStoppStand);
        abbrechen();
        // The run's own error is not reported on this path, and a run that
        // does not wind down in time is left behind.
        ergebnis.EmpfangeBis(Uhr::now() + frist);
        return {false, 0u};
      case kAbfrage:
        staende.Sende(anfrage->aktuell);
        break;
      default:
        break;
    }
  }
}

bool IstDienstStart(std::uint64_t eltern, const std::vector<Prozess>& prozesse) {
  for (const Prozess& p : prozesse) {
    if (p.kennung != eltern) continue;
    return text::Klein(p.name) == "services.exe" && p.sitzung == 0;
  }
  return false;
}

}  // namespace trovik::dienst
