#include "stelle/netz/arbeiter.h"

namespace trovik::netz {

Arbeiter::Arbeiter(int threads, std::size_t wartende) : wartende_(wartende) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Lauf(); });
}

Arbeiter::~Arbeiter() { Halte(); }

bool Arbeiter::Gib(std::function<void()> aufgabe) {
  {
    std::lock_guard l(mu_);
    // Between the notify and the worker's wake-up the task sits in the
    // queue; refusing it then would give 503 with a worker free (and
    // with wartende 0 refuse everything).
    if (halt_ || schlange_.size() >= wartende_ + frei_) return false;
    schlange_.push_back(std::move(aufgabe));
  }
  da_.notify_one();
  return true;
}

void Arbeiter::Halte() {
  std::deque<std::function<void()>> verworfen;
  {
    std::lock_guard l(mu_);
    halt_ = true;
    verworfen.swap(schlange_);
  }
  da_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  // Dropped outside the lock: a task's captures may end a session.
  verworfen.clear();
}

void Arbeiter::Lauf() {
  for (;;) {
    std::function<void()> aufgabe;
    {
      std::unique_lock l(mu_);
      ++frei_;
      da_.wait(l, [&] { return halt_ || !schlange_.empty(); });
      --frei_;
      if (halt_) return;
      aufgabe = std::move(schlange_.front());
      schlange_.pop_front();
    }
    aufgabe();
  }
}

}  // namespace trovik::netz
