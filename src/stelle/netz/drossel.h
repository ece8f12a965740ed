// Log lines for failures that come in bursts (a database outage fails every
// request): one line when failures of a kind start, at most one further
// line per interval while they go on, and a count of the lines held back
// when they have stopped. Safe from several threads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace trovik::netz {

class Drossel {
 public:
  using Ausgabe = std::function<void(std::string_view)>;
  explicit Drossel(Ausgabe aus, std::chrono::steady_clock::duration abstand = std::chrono::seconds(10));
  ~Drossel();  // writes the counts still held

  // `art` names the kind of failure (its route and status); `zeile` is the
  // line as it would be logged alone.
  void Melde(const std::string& art, std::string_view zeile);
  // Writes the counts of the kinds quiet for an interval and forgets them.
  // Called now and then (the server's housekeeping timer).
  void Takt();

 private:
  using Uhr = std::chrono::steady_clock;
  struct Stoss {
    Uhr::time_point ausgabe;  // last line written
    Uhr::time_point letzte;   // last failure
    std::size_t zurueck = 0;  // failures since that line, not written
  };
  void Schliesse(const std::string& art, const Stoss& s);

  Ausgabe aus_;
  Uhr::duration abstand_;
  std::mutex mu_;
  std::map<std::string, Stoss> stoesse_;
};

}  // namespace trovik::netz
