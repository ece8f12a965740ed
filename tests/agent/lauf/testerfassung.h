// A capture source for the tests: it delivers the names a test gives it, on
// the thread that runs Lauf (as the trace session delivers on a thread of its
// own), and fails when and how the test says.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/erfassung/erfassung.h"

namespace trovik::agent {

class TestErfassung : public erfassung::Erfassung {
 public:
  std::string Art() const override { return "Testerfassung"; }

  Ergebnis<void> Lauf(const Kontext& kontext, const erfassung::Bereit& bereit,
                      const erfassung::AnfrageRueckruf& anfrage) override {
    {
      std::lock_guard lock(mu_);
      ++starts_;
      laeuft_ = true;
      cv_.notify_all();
      if (startFehler_) {
        laeuft_ = false;
        cv_.notify_all();
        return Fehlschlag(*startFehler_);
      }
    }
    auto wecker = kontext.BeiAbbruch([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    bereit();
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !posten_.empty() || fehler_ || kontext.Abgebrochen(); });
      if (!posten_.empty()) {
        Posten p = std::move(posten_.front());
        posten_.pop_front();
        ausgegeben_ += p.anzahl;
        lock.unlock();
        for (std::uint64_t i = 0; i < p.anzahl; ++i) anfrage(p.name(i));
        lock.lock();
        geliefert_ += p.anzahl;
        cv_.notify_all();
        continue;
      }
      laeuft_ = false;
      cv_.notify_all();
      if (fehler_) {
        std::string text = std::move(*fehler_);
        fehler_.reset();
        return Fehlschlag(std::move(text));
      }
      return {};
    }
  }

  // Names to deliver, in this order, on the capture's thread.
  void Liefere(std::vector<std::string> namen) {
    std::lock_guard lock(mu_);
    for (auto& n : namen) {
      posten_.push_back({1, [n = std::move(n)](std::uint64_t) { return n; }});
    }
    cv_.notify_all();
  }
  // `anzahl` names made by `name` from their number.
  void Liefere(std::uint64_t anzahl, std::function<std::string(std::uint64_t)> name) {
    std::lock_guard lock(mu_);
    posten_.push_back({anzahl, std::move(name)});
    cv_.notify_all();
  }

  // The running capture fails with this text (after what is queued).
  void Scheitere(std::string text) {
    std::lock_guard lock(mu_);
    fehler_ = std::move(text);
    cv_.notify_all();
  }
  // Every later start fails at once with this text; none: starts succeed.
  void StartScheitert(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    startFehler_ = std::move(text);
  }

  // Waits until every queued name has been delivered and counted.
  void WarteBisGeliefert() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return posten_.empty() && inArbeit() == 0; });
  }
  // Waits until Lauf runs (true) or does not run (false).
  void WarteBisLaeuft(bool laeuft) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return laeuft_ == laeuft; });
  }

  // What Verloren reports from now on: the events and buffers the platform
  // lost.
  void SetzeVerloren(std::uint64_t ereignisse, std::uint64_t puffer = 0) {
    std::lock_guard lock(mu_);
    verloren_ = {ereignisse, puffer};
  }
  erfassung::Verlust Verloren() override {
    std::lock_guard lock(mu_);
    return verloren_;
  }

  std::uint64_t Geliefert() {
    std::lock_guard lock(mu_);
    return geliefert_;
  }
  int Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  struct Posten {
    std::uint64_t anzahl;
    std::function<std::string(std::uint64_t)> name;
  };
  // Names taken from the queue but not yet delivered are accounted for by
  // the delivery loop itself, which notifies after each batch.
  std::uint64_t inArbeit() const { return ausgegeben_ - geliefert_; }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Posten> posten_;
  std::optional<std::string> fehler_;
  std::optional<std::string> startFehler_;
  bool laeuft_ = false;
  int starts_ = 0;
  std::uint64_t geliefert_ = 0;
  std::uint64_t ausgegeben_ = 0;
  erfassung::Verlust verloren_;
};

}  // namespace trovik::agent
