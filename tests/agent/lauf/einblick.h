// The tests' view into the agent's private state, and their hands on its
// private operations. Snapshots are taken under the agent's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/lauf/agent.h"

namespace trovik::agent {

struct Bild {
  std::optional<zaehler::Zaehler> zaehler;
  bool abgleich = false;
  std::string listeFP;
  bool dnsAktiv = false;
  bool erfLaeuft = false;
  bool erfAbbruch = false;
  bool erfFertig = false;
  std::optional<zaehler::Zeitpunkt> letzteMeld;
  std::string letzterFehl;
  std::string erfFehl;
  std::int64_t ablehnungen = 0;
  std::optional<std::map<std::string, std::string>> browser;
  Uhr::time_point schlaeftBis;
  bool auftragAktiv = false;
  std::string token, schluessel, geraet;
};

struct Einblick {
  static Bild Sieh(Agent& a) {
    std::lock_guard lock(a.mu);
    Bild b;
    if (a.zaehler) b.zaehler = *a.zaehler;
    b.abgleich = a.abgleich != nullptr;
    b.listeFP = a.listeFP;
    b.dnsAktiv = a.dnsAktiv;
    b.erfLaeuft = a.erfLaeuft;
    b.erfAbbruch = static_cast<bool>(a.erfAbbruch);
    b.erfFertig = a.erfFertig != nullptr;
    b.letzteMeld = a.letzteMeld;
    b.letzterFehl = a.letzterFehl;
    b.erfFehl = a.erfFehl;
    b.ablehnungen = a.ablehnungen;
    b.browser = a.browser;
    b.schlaeftBis = a.schlaeftBis;
    b.auftragAktiv = a.auftragAktiv;
    if (a.konfig) {
      b.token = a.konfig->Token;
      b.schluessel = a.konfig->Schluessel;
      b.geraet = a.konfig->Geraet;
    }
    return b;
  }

  // The counter state itself, shared: after the agent has dropped it, no
  // one changes it any more and the test may read it.
  static std::shared_ptr<zaehler::Zaehler> Zaehler(Agent& a) {
    std::lock_guard lock(a.mu);
    return a.zaehler;
  }
  static const liste::Abgleich* Abgleich(Agent& a) {
    std::lock_guard lock(a.mu);
    return a.abgleich.get();
  }

  // Due times (main-loop state: call from the thread that drives the agent).
  static Uhr::time_point Faellig(Agent& a, std::string_view aufgabe) {
    auto it = a.faellig.find(aufgabe);
    return it == a.faellig.end() ? kNie : it->second;
  }
  static bool HatFaellig(Agent& a, std::string_view aufgabe) { return a.faellig.contains(aufgabe); }
  static void SetzeFaellig(Agent& a, std::string_view aufgabe, Uhr::time_point t) {
    a.setzeFaellig(aufgabe, t);
  }
  static bool IstFaellig(Agent& a, std::string_view aufgabe, Uhr::time_point t) {
    return a.istFaellig(aufgabe, t);
  }
  static void SetzeAblehnungen(Agent& a, std::int64_t n) {
    std::lock_guard lock(a.mu);
    a.ablehnungen = n;
  }
  static void SetzeSchlaeftBis(Agent& a, Uhr::time_point t) {
    std::lock_guard lock(a.mu);
    a.schlaeftBis = t;
  }

  static Dauer Zufall(Agent& a, Dauer bis) { return a.zufall(bis); }

  static Ergebnis<void> Starte(Agent& a, const Kontext&) { return a.starte(); }
  static void Beende(Agent& a) { a.beende(); }
  static void Schritt(Agent& a, const Kontext& k) { a.schritt(k); }
  static void Schlafe(Agent& a) { a.schlafe(); }
  static void Fehler(Agent& a, std::string_view phrase, const trovik::Fehler& f) { a.fehler(phrase, f); }
  static bool MeldeAn(Agent& a, const Kontext& k) { return a.meldeAn(k); }
  static void HoleAuftrag(Agent& a, const Kontext& k) { a.holeAuftrag(k); }
  static void BeendeAuftrag(Agent& a) { a.beendeAuftrag(); }
  static void LadeZwischenstand(Agent& a) { a.ladeZwischenstand(); }
  static bool StarteErfassung(Agent& a, const Kontext& k) { return a.starteErfassung(k); }
  static void StoppeErfassung(Agent& a) { a.stoppeErfassung(); }
  static void Anfrage(Agent& a, std::string_view name) { a.anfrage(name); }
  static void SucheProgramme(Agent& a) { a.sucheProgramme(); }
  static void Speichere(Agent& a) { a.speichere(); }
  static void Melde(Agent& a, const Kontext& k) { a.melde(k); }
  static void SchreibeStatus(Agent& a) { a.schreibeStatus(); }
};

}  // namespace trovik::agent
