// The file operations of kopiere on Linux.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "agent/dienst/kopie.h"

namespace trovik::dienst::datei {
namespace {

int fd(std::intptr_t h) { return static_cast<int>(h); }

Fehler fehler(const std::string& pfad, std::string_view was, int nummer) {
  return Fehler(pfad + " " + std::string(was) + ": " + std::strerror(nummer));
}

}  // namespace

Ergebnis<std::string> Endform(const std::string& pfad) {
  char* echt = ::realpath(pfad.c_str(), nullptr);
  if (echt == nullptr) return Fehlschlag(fehler(pfad, "auflösen", errno));
  std::string aus(echt);
  std::free(echt);
  return aus;
}

Datei::~Datei() {
  if (h_ != kZu) ::close(fd(h_));
}

Ergebnis<std::size_t> Datei::Lies(std::span<std::byte> puffer) {
  for (;;) {
    const ssize_t n = ::read(fd(h_), puffer.data(), puffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fehlschlag(fehler(pfad_, "lesen", errno));
  }
}

Ergebnis<void> Datei::Schreibe(std::span<const std::byte> daten) {
  while (!daten.empty()) {
    const ssize_t n = ::write(fd(h_), daten.data(), daten.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fehlschlag(fehler(pfad_, "schreiben", errno));
    }
    daten = daten.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Ergebnis<void> Datei::Schliesse() {
  const int f = fd(h_);
  h_ = kZu;
  if (::close(f) != 0) return Fehlschlag(fehler(pfad_, "schließen", errno));
  return {};
}

Ergebnis<Datei> OeffneLesen(const std::string& pfad) {
  const int f = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return Fehlschlag(fehler(pfad, "öffnen", errno));
  return Datei(f, pfad);
}

Ergebnis<Datei> Erzeuge(const std::string& pfad, std::uint32_t bits) {
  const int f = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                       static_cast<mode_t>(bits));
  if (f < 0) return Fehlschlag(fehler(pfad, "anlegen", errno));
  return Datei(f, pfad);
}

Ergebnis<void> Loesche(const std::string& pfad) {
  if (::unlink(pfad.c_str()) != 0) return Fehlschlag(fehler(pfad, "löschen", errno));
  return {};
}

Ergebnis<void> Ersetze(const std::string& von, const std::string& nach) {
  if (std::rename(von.c_str(), nach.c_str()) != 0) {
    return Fehlschlag(fehler(von, "in " + nach + " umbenennen", errno));
  }
  return {};
}

}  // namespace trovik::dienst::datei
