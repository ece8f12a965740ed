// Runs a program as a child process and collects what it wrote and its
// exit code (tests of the real executable, natively and under Wine).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace trovik::test {

struct Ausgang {
  std::string aus;   // standard output
  std::string fehl;  // standard error output
  int code = -1;     // exit code; -1 when it could not be run or did not exit
};

struct Aufruf {
  std::string programm;
  std::vector<std::string> argumente;
  // Environment variables set for the child (in addition to the parent's).
  std::map<std::string, std::string> umgebung;
  // Linux, as root: run the child as the user "nobody".
  bool alsNiemand = false;
  // Windows: the child's standard streams are this process's console
  // (CONIN$, CONOUT$); nothing is collected.
  bool aufDieKonsole = false;
};

Ausgang Fuehre(const Aufruf& a);

}  // namespace trovik::test
