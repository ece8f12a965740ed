// Helpers of the counter tests: records as the reference cases write them,
// and a scratch folder per test.
#pragma once

#include <filesystem>
#include <string>

#include "gemeinsam/kern/json.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::zaehler::test {

// The reference cases write records with their field names (Auftrag, Seit,
// ...). These build the record from those names alone, without the readers
// under test.
Zaehler ZaehlerAus(const json::Wert& w);
Meldung MeldungAus(const json::Wert& w);

Zeitpunkt AusUnix(std::int64_t sekunden);

// A fresh folder below the system's temporary folder, removed at the end.
class Ordner {
 public:
  Ordner();
  ~Ordner();
  Ordner(const Ordner&) = delete;
  Ordner& operator=(const Ordner&) = delete;

  // The UTF-8 path of `name` inside the folder.
  std::string Pfad(const std::string& name) const;
  const std::filesystem::path& Wurzel() const { return wurzel_; }

 private:
  std::filesystem::path wurzel_;
};

// The whole content of a file, or "<fehlt>" when it cannot be read.
std::string LiesDatei(const std::string& pfad);
void SchreibeDatei(const std::string& pfad, const std::string& inhalt);

}  // namespace trovik::zaehler::test
