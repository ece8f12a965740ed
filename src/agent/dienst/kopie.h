// The file operations under kopiere, one implementation per system. Errors
// name the path and carry the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "gemeinsam/kern/fehler.h"

namespace trovik::dienst::datei {

// The path's final form: links followed, each name as it is stored on disk.
Ergebnis<std::string> Endform(const std::string& pfad);

// An open file, closed when it goes (if Schliesse was not called).
class Datei {
 public:
  Datei() = default;
  Datei(std::intptr_t h, std::string pfad) : h_(h), pfad_(std::move(pfad)) {}
  Datei(Datei&& o) noexcept : h_(o.h_), pfad_(std::move(o.pfad_)) { o.h_ = kZu; }
  Datei& operator=(Datei&&) = delete;
  Datei(const Datei&) = delete;
  ~Datei();

  // Bytes read into `puffer`; 0 at the end of the file.
  Ergebnis<std::size_t> Lies(std::span<std::byte> puffer);
  Ergebnis<void> Schreibe(std::span<const std::byte> daten);
  Ergebnis<void> Schliesse();

 private:
  static constexpr std::intptr_t kZu = -1;
  std::intptr_t h_ = kZu;
  std::string pfad_;
};

Ergebnis<Datei> OeffneLesen(const std::string& pfad);
// Creates or empties the file, for writing only, with the permission bits
// (Windows: a file without the owner's write bit is made read-only).
Ergebnis<Datei> Erzeuge(const std::string& pfad, std::uint32_t bits);
Ergebnis<void> Loesche(const std::string& pfad);
// Renames `von` to `nach`, replacing a file that is there. On Windows a
// target still held by a process that is ending (a service reports itself
// stopped before its process has exited) is tried again for a few seconds.
Ergebnis<void> Ersetze(const std::string& von, const std::string& nach);

// The answers of a rename that may go away by themselves once the process
// holding the target has ended: sharing violation, access denied (a
// running program), lock violation.
inline constexpr std::uint32_t kZugriffVerweigert = 5;
inline constexpr std::uint32_t kTeilverletzung = 32;
inline constexpr std::uint32_t kSperrverletzung = 33;
bool LohntNeuerVersuch(std::uint32_t code);

// Twenty tries a quarter of a second apart: five seconds for a process to
// finish ending.
inline constexpr int kVersuche = 20;

// Calls `versuch` until it answers 0, answers something not worth another
// try, or has been called `versuche` times, with `pause` between two calls;
// the last answer.
std::uint32_t Wiederhole(const std::function<std::uint32_t()>& versuch,
                         const std::function<void()>& pause, int versuche = kVersuche);

}  // namespace trovik::dienst::datei
