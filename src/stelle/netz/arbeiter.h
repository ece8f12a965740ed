// The workers that run the handlers: a fixed number of threads and a
// bounded queue. What does not fit in the queue is refused at once, so a
// stuck database shows as quick 503 answers instead of a growing backlog.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trovik::netz {

class Arbeiter {
 public:
  Arbeiter(int threads, std::size_t wartende);
  ~Arbeiter();  // Halte()

  // Queues `aufgabe`; false when `wartende` tasks wait already (or the
  // pool has stopped). A task that an idle worker is about to take does
  // not wait: it counts only once no worker is left for it. A task must
  // not throw.
  bool Gib(std::function<void()> aufgabe);
  // Lets the running tasks finish, drops the queued ones, joins.
  void Halte();

 private:
  void Lauf();

  std::size_t wartende_;
  std::mutex mu_;
  std::condition_variable da_;
  std::deque<std::function<void()>> schlange_;
  std::size_t frei_ = 0;  // workers waiting for a task, not yet woken
  bool halt_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace trovik::netz
