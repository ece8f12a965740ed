// init: the data folder, stelle.json, the database and a first certificate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "stelle/speicher/speicher.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

// Days a certificate made by init holds: long enough for a first run, short
// enough that browsers still take it.
constexpr int kZertifikatTage = 825;

std::string Rechnername() {
  char puffer[256] = {};
  if (::gethostname(puffer, sizeof puffer - 1) != 0) return "localhost";
  return puffer;
}

bool Existiert(const std::string& pfad) {
  struct stat st{};
  return ::lstat(pfad.c_str(), &st) == 0;
}

// The configuration, written whole or not at all (rename), readable by its
// owner alone: it may hold the database's password.
Ergebnis<void> SchreibeAtomar(const std::string& pfad, const std::string& inhalt) {
  const std::string neu = pfad + ".neu";
  ::unlink(neu.c_str());
  const int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fehlschlag(neu + " nicht angelegt: " + std::strerror(errno));
  std::size_t geschrieben = 0;
  while (geschrieben < inhalt.size()) {
    const ssize_t n = ::write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(neu.c_str());
      return Fehlschlag(neu + " nicht geschrieben: " + std::strerror(e));
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(neu.c_str(), pfad.c_str()) != 0) {
    const int e = errno;
    ::unlink(neu.c_str());
    return Fehlschlag(pfad + " nicht geschrieben: " + std::strerror(e));
  }
  return {};
}

}  // namespace

Ergebnis<void> Init(const Argumente& a, const Konsole& k) {
  Optionen o("init --daten ORDNER [--datenbank postgresql://…]",
             "Legt den Datenordner an (nur für seinen Besitzer lesbar), darin stelle.json,\n"
             "die Datenbank (SQLite stelle.db, oder PostgreSQL mit --datenbank) und, wenn\n"
             "kein Zertifikat genannt ist, ein selbst signiertes Zertifikat. Ein zweiter\n"
             "Aufruf ändert nichts.");
  o.Daten();
  o.Text("datenbank", "", "PostgreSQL-Adresse (postgresql://…) statt SQLite im Datenordner");
  o.Text("zertifikat", "", "vorhandenes Zertifikat (PEM-Kette) statt eines selbst signierten");
  o.Text("schluessel", "", "der private Schlüssel zu --zertifikat (PEM)");
  o.Text("agenten-url", "", "Adresse, unter der die Agenten die Stelle erreichen (https://…)");
  auto rest = o.Lies(a, k, 0);
  if (!rest) return Fehlschlag(rest.error());
  const std::string ordner = o.TextWert("daten");
  if (ordner.empty()) return Fehlschlag(Fehler::MitUrsache("--daten ist leer", ErrAufruf));
  if (o.Gegeben("zertifikat") != o.Gegeben("schluessel")) {
    return Fehlschlag(Fehler::MitUrsache("--zertifikat und --schluessel nur zusammen", ErrAufruf));
  }
  if (o.Gegeben("datenbank") && !IstPostgres(o.TextWert("datenbank"))) {
    return Fehlschlag(Fehler::MitUrsache("--datenbank muss mit postgresql:// beginnen", ErrAufruf));
  }

  std::vector<std::string> geaendert;
  if (!Existiert(ordner)) {
    if (::mkdir(ordner.c_str(), 0700) != 0) {
      return Fehlschlag("Datenordner " + ordner + " nicht angelegt: " + std::strerror(errno));
    }
    geaendert.push_back("Datenordner " + ordner + " angelegt");
  }
  if (auto p = PruefeOrdner(ordner); !p) return p;
  struct stat st{};
  ::lstat(ordner.c_str(), &st);
  if ((st.st_mode & 07777) != 0700) {
    if (::chmod(ordner.c_str(), 0700) != 0) {
      return Fehlschlag("Rechte von " + ordner + " nicht gesetzt: " + std::strerror(errno));
    }
    geaendert.push_back("Rechte von " + ordner + " auf 0700 gesetzt");
  }

  const std::string konfigPfad = ordner + "/" + std::string(kKonfigDatei);
  Konfig konfig;
  if (Existiert(konfigPfad)) {
    auto alt = LiesKonfig(ordner);
    if (!alt) return Fehlschlag(alt.error());
    konfig = std::move(*alt);
    if (o.Gegeben("datenbank") && o.TextWert("datenbank") != konfig.Datenbank) {
      return Fehlschlag(konfigPfad + " nennt schon eine andere Datenbank (" + OhnePasswort(konfig.Datenbank) +
                        "); die Datei ändern oder einen neuen Datenordner nehmen");
    }
    if (o.Gegeben("zertifikat") &&
        (o.TextWert("zertifikat") != konfig.Zertifikat || o.TextWert("schluessel") != konfig.Schluessel)) {
      return Fehlschlag(konfigPfad + " nennt schon ein anderes Zertifikat; die Datei ändern");
    }
  } else {
    if (o.Gegeben("datenbank")) konfig.Datenbank = o.TextWert("datenbank");
    if (o.Gegeben("zertifikat")) {
      konfig.Zertifikat = o.TextWert("zertifikat");
      konfig.Schluessel = o.TextWert("schluessel");
    }
    auto hoerer = LiesAdresse(konfig.Adresse);
    konfig.AgentenUrl = o.Gegeben("agenten-url")
                            ? o.TextWert("agenten-url")
                            : "https://" + Rechnername() + ":" + std::to_string(hoerer ? hoerer->Port : 8443);
    if (auto s = SchreibeAtomar(konfigPfad, SchreibeKonfig(konfig)); !s) return s;
    geaendert.push_back(konfigPfad + " geschrieben");
  }

  // The database: made, or brought to the program's schema.
  const std::string datenbank = IstPostgres(konfig.Datenbank) ? konfig.Datenbank : Pfad(ordner, konfig.Datenbank);
  const bool neueDatei = !IstPostgres(konfig.Datenbank) && !Existiert(datenbank);
  {
    auto s = speicher::Oeffne(datenbank);
    if (!s) {
      return Fehlschlag(Fehler::Wickle("Datenbank " + OhnePasswort(datenbank) + " nicht geöffnet", s.error()));
    }
  }
  if (neueDatei) geaendert.push_back("Datenbank " + datenbank + " angelegt");

  const std::string zert = Pfad(ordner, konfig.Zertifikat);
  const std::string schluessel = Pfad(ordner, konfig.Schluessel);
  const bool zertDa = Existiert(zert), schluesselDa = Existiert(schluessel);
  if (!zertDa && !schluesselDa) {
    if (o.Gegeben("zertifikat")) return Fehlschlag("Zertifikat " + zert + " nicht gefunden");
    if (auto m = MacheZertifikat(zert, schluessel, Rechnername(), kZertifikatTage); !m) {
      ::unlink(zert.c_str());
      ::unlink(schluessel.c_str());
      return m;
    }
    geaendert.push_back("selbst signiertes Zertifikat " + zert + " angelegt (" + std::to_string(kZertifikatTage) +
                        " Tage gültig)");
  } else if (zertDa != schluesselDa) {
    return Fehlschlag("von Zertifikat und Schlüssel ist nur eines da: " + (zertDa ? schluessel : zert) +
                      " fehlt");
  }
  auto abdruck = Fingerabdruck(zert);
  if (!abdruck) return Fehlschlag(abdruck.error());

  std::string aus;
  if (geaendert.empty()) {
    aus += "Die Agentenstelle in " + ordner + " ist schon eingerichtet; nichts geändert.\n";
  } else {
    for (const auto& g : geaendert) aus += g + "\n";
  }
  aus += "Datenbank: " + OhnePasswort(datenbank) + "\n";
  aus += "Agenten: " + konfig.Adresse + " (" + konfig.AgentenUrl + "), Seiten: https://" + konfig.SeitenAdresse +
         "\n";
  aus += "Zertifikat: " + zert + "\n";
  aus += "SHA-256-Fingerabdruck: " + *abdruck + "\n";
  k.Aus(aus);
  return {};
}

}  // namespace trovik::stelle_main
