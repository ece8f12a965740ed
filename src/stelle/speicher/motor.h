// The transaction runner of the storage's operations.
//
// Each operation is one transaction run by Motor::Tu, which turns every
// failure of the engine (SpeicherAusnahme) into ErrSpeicher and every other
// exception, a fault of this code, into ErrIntern, and runs a transaction
// that lost a race against another (PostgreSQL deadlock or serialisation
// failure) again, twice at most.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/speicher.h"
#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {

class Motor {
 public:
  Motor(Fabrik fabrik, std::size_t behalten) : pool_(std::move(fabrik), behalten) {}

  using Art = Verbindung::Art;

  template <class F>
  auto Tu(bool schreibend, F&& f) {
    return Lauf(schreibend ? Art::Schreiben : Art::Lesen, std::forward<F>(f));
  }

  // art: none when f runs its own transactions.
  template <class F>
  auto Lauf(std::optional<Art> art, F&& f) -> Ergebnis<std::invoke_result_t<F&, Verbindung&>> {
    using R = std::invoke_result_t<F&, Verbindung&>;
    std::string grund;
    for (int versuch = 0; versuch < 3; ++versuch) {
      std::unique_ptr<Verbindung> v;
      std::unique_lock<std::mutex> sperre;  // held until the transaction has ended, either way
      auto verwirf = [&] {
        if (v) {
          v->Verwirf();
          pool_.GibZurueck(std::move(v));
        }
        if (sperre.owns_lock()) sperre.unlock();
      };
      try {
        v = pool_.Hole();
        if (art && *art != Art::Lesen) {
          if (std::mutex* m = v->Schreibsperre()) sperre = std::unique_lock(*m);
        }
        if (art) v->Beginne(*art);
        if constexpr (std::is_void_v<R>) {
          f(*v);
          if (art) v->Bestaetige();
          if (sperre.owns_lock()) sperre.unlock();
          pool_.GibZurueck(std::move(v));
          return {};
        } else {
          R r = f(*v);
          if (art) v->Bestaetige();
          if (sperre.owns_lock()) sperre.unlock();
          pool_.GibZurueck(std::move(v));
          return r;
        }
      } catch (const SpeicherAusnahme& e) {
        grund = e.what();
        verwirf();
        if (!e.Nochmal()) break;
      } catch (const std::exception& e) {
        verwirf();
        return Fehlschlag(Fehler::MitUrsache(std::string("Fehler im Speicher: ") + e.what(), stelle::ErrIntern));
      } catch (...) {
        verwirf();
        return Fehlschlag(Fehler::MitUrsache("Fehler im Speicher: unbekannte Ausnahme", stelle::ErrIntern));
      }
    }
    return Fehlschlag(Fehler::MitUrsache("Datenbankfehler: " + grund, stelle::ErrSpeicher));
  }

 private:
  Pool pool_;
};

}  // namespace trovik::speicher
