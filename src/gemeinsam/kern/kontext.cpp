#include "gemeinsam/kern/kontext.h"

#include <map>
#include <thread>
#include <vector>

namespace trovik {

struct Kontext::Zustand {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool abgebrochen = false;
  std::optional<Uhr::time_point> frist;
  std::vector<std::weak_ptr<Zustand>> kinder;
  std::map<std::uint64_t, std::function<void()>> beobachter;
  std::uint64_t naechsteId = 1;
  std::uint64_t laufend = 0;           // id of a callback being called now
  std::thread::id laufendAuf;
  std::condition_variable beobachterFertig;

  void Abbrechen() {
    std::vector<std::shared_ptr<Zustand>> zuKindern;
    std::unique_lock lock(mu);
    if (abgebrochen) return;
    abgebrochen = true;
    cv.notify_all();
    for (auto& k : kinder) {
      if (auto s = k.lock()) zuKindern.push_back(std::move(s));
    }
    kinder.clear();
    // Call the observers one by one without holding the lock, so that they
    // may use the context themselves.
    while (!beobachter.empty()) {
      auto it = beobachter.begin();
      auto f = std::move(it->second);
      laufend = it->first;
      laufendAuf = std::this_thread::get_id();
      beobachter.erase(it);
      lock.unlock();
      f();
      lock.lock();
      laufend = 0;
      beobachterFertig.notify_all();
    }
    lock.unlock();
    for (auto& k : zuKindern) k->Abbrechen();
  }
};

struct Kontext::Beobachter::Zustand {
  std::shared_ptr<Kontext::Zustand> kontext;
};

Kontext::Kontext() : z_(std::make_shared<Zustand>()) {}

std::pair<Kontext, std::function<void()>> Kontext::MitAbbruch(const Kontext& eltern) {
  auto kind = std::make_shared<Zustand>();
  bool sofort = false;
  {
    std::lock_guard lock(eltern.z_->mu);
    kind->frist = eltern.z_->frist;
    if (eltern.z_->abgebrochen) {
      sofort = true;
    } else {
      // Children that are gone are dropped here: a long-lived parent (the
      // agent's main loop) derives one for every capture start and every
      // request, and each entry would keep its child's whole block.
      std::erase_if(eltern.z_->kinder, [](const std::weak_ptr<Zustand>& k) { return k.expired(); });
      eltern.z_->kinder.push_back(kind);
    }
  }
  if (sofort) kind->Abbrechen();
  std::weak_ptr<Zustand> schwach = kind;
  return {Kontext(kind), [schwach] {
            if (auto s = schwach.lock()) s->Abbrechen();
          }};
}

std::pair<Kontext, std::function<void()>> Kontext::MitFrist(const Kontext& eltern,
                                                           Uhr::time_point frist) {
  auto paar = MitAbbruch(eltern);
  {
    std::lock_guard lock(paar.first.z_->mu);
    auto& f = paar.first.z_->frist;
    if (!f || frist < *f) f = frist;
  }
  return paar;
}

bool Kontext::Abgebrochen() const {
  std::lock_guard lock(z_->mu);
  return z_->abgebrochen || (z_->frist && Uhr::now() >= *z_->frist);
}

std::optional<Uhr::time_point> Kontext::Frist() const {
  std::lock_guard lock(z_->mu);
  return z_->frist;
}

bool Kontext::WarteBis(Uhr::time_point bis) const {
  std::unique_lock lock(z_->mu);
  const Uhr::time_point ende = z_->frist && *z_->frist < bis ? *z_->frist : bis;
  z_->cv.wait_until(lock, ende, [&] { return z_->abgebrochen; });
  return z_->abgebrochen || (z_->frist && Uhr::now() >= *z_->frist);
}

void Kontext::Warte() const {
  std::unique_lock lock(z_->mu);
  if (z_->frist) {
    z_->cv.wait_until(lock, *z_->frist, [&] { return z_->abgebrochen; });
  } else {
    z_->cv.wait(lock, [&] { return z_->abgebrochen; });
  }
}

Kontext::Beobachter Kontext::BeiAbbruch(std::function<void()> f) const {
  Beobachter b;
  {
    std::lock_guard lock(z_->mu);
    if (!z_->abgebrochen) {
      b.zustand_ = std::make_shared<Beobachter::Zustand>(Beobachter::Zustand{z_});
      b.id_ = z_->naechsteId++;
      z_->beobachter.emplace(b.id_, std::move(f));
      return b;
    }
  }
  f();
  return b;
}

Kontext::Beobachter::Beobachter(Beobachter&& o) noexcept
    : zustand_(std::move(o.zustand_)), id_(o.id_) {
  o.id_ = 0;
}

Kontext::Beobachter& Kontext::Beobachter::operator=(Beobachter&& o) noexcept {
  if (this != &o) {
    Beobachter alt(std::move(*this));
    zustand_ = std::move(o.zustand_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Kontext::Beobachter::~Beobachter() {
  if (!zustand_) return;
  auto& k = *zustand_->kontext;
  std::unique_lock lock(k.mu);
  k.beobachter.erase(id_);
  // A call that is running on another thread must end before the caller may
  // free what the callback uses.
  k.beobachterFertig.wait(lock, [&] {
    return k.laufend != id_ || k.laufendAuf == std::this_thread::get_id();
  });
}

void Signal::Feuere() {
  std::lock_guard lock(mu_);
  gefeuert_ = true;
  cv_.notify_all();
}

bool Signal::Gefeuert() const {
  std::lock_guard lock(mu_);
  return gefeuert_;
}

void Signal::Warte() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return gefeuert_; });
}

bool Signal::WarteBis(Uhr::time_point bis) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, bis, [&] { return gefeuert_; });
}

}  // namespace trovik
