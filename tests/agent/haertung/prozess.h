// A child process for the tests that kill the agent or read its output:
// started with its standard output and error going to one file, ended by
// force (SIGKILL, TerminateProcess), waited for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gemeinsam/kern/fehler.h"

namespace trovik::test {

class Prozess {
 public:
  // Starts `programm` with `argumente`; its standard output and error are
  // written to the file `ausgabe` (created or emptied).
  static Ergebnis<Prozess> Starte(const std::string& programm, const std::vector<std::string>& argumente,
                                  const std::string& ausgabe);

  Prozess(Prozess&&) noexcept;
  Prozess& operator=(Prozess&&) noexcept;
  ~Prozess();  // kills and waits for a process still running

  // Ends the process at once, wherever it is (no clean-up of its own runs).
  void Toete();
  // Waits for its end; its exit code, or -1 when it was killed.
  int Warte();
  // True while it has not ended.
  bool Laeuft();

 private:
  struct Daten;
  explicit Prozess(std::unique_ptr<Daten> d);
  std::unique_ptr<Daten> d_;
};

}  // namespace trovik::test
