// sicherung and wiederherstellen: an online backup of the office in one
// file, and its restore into an empty data folder.
//
// The file:
//
//   TROVIK-STELLE-SICHERUNG 1\n        format marker and version
//   {…}\n                              the manifest, JSON on one line
//   <groesse bytes>                    the database: an SQLite file, or a
//                                      pg_dump archive in custom format
//   SHA256 <64 hex>\n                  over every byte before this line
//
// The manifest holds when and from what it was taken, the engine, the
// schema, stelle.json without the database's password, and the office's
// certificate (public). What is secret stays out and is named in the
// manifest and in the command's output: the certificate's private key and
// the database's password. A restore checks the marker, the length, the
// checksum and (SQLite) PRAGMA integrity_check before anything lands in the
// data folder; it refuses a folder that is not empty and, on PostgreSQL, a
// database that is not empty.
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "gemeinsam/kern/json.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/texte.h"
#include "stelle/programm/befehle.h"
#include "stelle/speicher/sicherung.h"

extern char** environ;

namespace trovik::stelle_main {
namespace {

constexpr std::string_view kKennung = "TROVIK-STELLE-SICHERUNG";
constexpr std::int64_t kFormat = 1;
// The manifest is small; a longer first line is no backup of ours.
constexpr std::size_t kManifestHoechstens = 1 << 20;

std::string Fehlertext() { return std::strerror(errno); }

bool Existiert(const std::string& pfad) {
  struct stat st{};
  return ::lstat(pfad.c_str(), &st) == 0;
}

std::string Ordner(const std::string& pfad) {
  const auto schraeg = pfad.rfind('/');
  if (schraeg == std::string::npos) return ".";
  return schraeg == 0 ? "/" : pfad.substr(0, schraeg);
}

// A file of our own, new, readable by its owner alone.
Ergebnis<int> NeueDatei(const std::string& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fehlschlag(pfad + " nicht angelegt: " + Fehlertext());
  return fd;
}

Ergebnis<void> SchreibeAlles(int fd, std::string_view daten, const std::string& pfad) {
  while (!daten.empty()) {
    const ssize_t n = ::write(fd, daten.data(), daten.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fehlschlag(pfad + " nicht geschrieben: " + Fehlertext());
    daten.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Ergebnis<void> SchreibeDatei(const std::string& pfad, std::string_view inhalt) {
  auto fd = NeueDatei(pfad);
  if (!fd) return Fehlschlag(fd.error());
  auto s = SchreibeAlles(*fd, inhalt, pfad);
  if (s && ::fsync(*fd) != 0) s = Fehlschlag(pfad + " nicht geschrieben: " + Fehlertext());
  ::close(*fd);
  if (!s) ::unlink(pfad.c_str());
  return s;
}

Ergebnis<std::string> LiesKlein(const std::string& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fehlschlag(pfad + " nicht lesbar: " + Fehlertext());
  std::string inhalt;
  char puffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Fehlschlag(pfad + " nicht lesbar: " + Fehlertext());
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
    if (inhalt.size() > kManifestHoechstens) break;
  }
  ::close(fd);
  return inhalt;
}

// An SQLite file and what SQLite may have put beside it.
void EntferneSqlite(const std::string& pfad) {
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) ::unlink((pfad + endung).c_str());
}

// Removes a file when it goes out of scope, unless kept.
struct Aufraeumen {
  std::string pfad;
  bool behalten = false;
  ~Aufraeumen() {
    if (!behalten && !pfad.empty()) EntferneSqlite(pfad);
  }
};

class Pruefsumme {
 public:
  Pruefsumme() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Dazu(std::string_view d) { EVP_DigestUpdate(ctx_.get(), d.data(), d.size()); }
  std::string Hex() {
    unsigned char roh[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), roh, &n);
    return stelle::Hex(std::string_view(reinterpret_cast<const char*>(roh), n));
  }

 private:
  struct Frei {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Frei> ctx_;
};

// ---------------------------------------------------- PostgreSQL addresses

struct PgAdresse {
  std::string ohnePasswort;  // the URI as pg_dump gets it on its command line
  std::string passwort;      // for PGPASSWORD (decoded); empty: .pgpass or none
};

std::string Entschluessele(std::string_view s) {
  std::string aus;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      auto wert = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int h = wert(s[i + 1]), l = wert(s[i + 2]);
      if (h >= 0 && l >= 0) {
        aus += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    aus += s[i];
  }
  return aus;
}

// postgresql://user:password@host/db: the password lies between the first
// ':' after the scheme and the '@' (as OhnePasswort reads it).
PgAdresse TeileAdresse(std::string_view uri) {
  PgAdresse a{std::string(uri), {}};
  const std::size_t anfang = uri.find("://") + 3;
  const std::size_t at = uri.find('@', anfang);
  if (at == std::string_view::npos) return a;
  const std::size_t doppelpunkt = uri.find(':', anfang);
  if (doppelpunkt == std::string_view::npos || doppelpunkt > at) return a;
  a.ohnePasswort = std::string(uri.substr(0, doppelpunkt)) + std::string(uri.substr(at));
  a.passwort = Entschluessele(uri.substr(doppelpunkt + 1, at - doppelpunkt - 1));
  return a;
}

// Runs a PostgreSQL client program (pg_dump, pg_restore), its messages on
// our standard error, the password in its environment alone.
// With `aus` >= 0, its standard output goes to that file.
Ergebnis<void> RufeAuf(const std::vector<std::string>& argumente, const std::string& passwort, int aus = -1) {
  std::vector<std::string> umgebung;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("PGPASSWORD=")) continue;
    umgebung.emplace_back(*e);
  }
  if (!passwort.empty()) umgebung.push_back("PGPASSWORD=" + passwort);
  std::vector<char*> argv, envp;
  for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : umgebung) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  if (aus >= 0) posix_spawn_file_actions_adddup2(&aktionen, aus, STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &aktionen, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&aktionen);
  if (rc != 0) {
    return Fehlschlag(argumente[0] + " lässt sich nicht starten: " + std::strerror(rc) +
                      " (Paket postgresql-client installieren)");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fehlschlag(argumente[0] + ": " + Fehlertext());
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fehlschlag(argumente[0] + " ist fehlgeschlagen (" +
                    (WIFEXITED(status) ? "Code " + std::to_string(WEXITSTATUS(status))
                                       : "Signal " + std::to_string(WTERMSIG(status))) +
                    "; seine Meldungen stehen darüber)");
}

// A path of stelle.json that stays inside the data folder: relative, and
// never through "..". A restore writes nowhere else.
bool ImOrdner(std::string_view pfad) {
  if (pfad.empty() || pfad.front() == '/') return false;
  std::size_t anfang = 0;
  while (anfang <= pfad.size()) {
    const std::size_t ende = std::min(pfad.find('/', anfang), pfad.size());
    if (pfad.substr(anfang, ende - anfang) == "..") return false;
    anfang = ende + 1;
  }
  return true;
}

// ------------------------------------------------------------ the manifest

struct Manifest {
  std::int64_t Format = 0;
  std::int64_t Erstellt = 0;
  std::string Programm;
  std::string Motor;  // "sqlite" | "postgresql"
  std::int64_t Schema = 0;
  std::int64_t Groesse = -1;
  std::string Konfig;       // stelle.json without the database's password
  std::string Zertifikat;   // PEM, public
  std::vector<std::string> NichtEnthalten;
};

bool LiesWert(const json::Wert& w, Manifest& m) {
  return json::ObjektLeser(w)
      .Feld("format", m.Format)
      .Feld("erstellt", m.Erstellt)
      .Feld("programm", m.Programm)
      .Feld("motor", m.Motor)
      .Feld("schema", m.Schema)
      .Feld("groesse", m.Groesse)
      .Feld("konfig", m.Konfig)
      .Feld("zertifikat", m.Zertifikat)
      .Feld("nicht_enthalten", m.NichtEnthalten)
      .Ok();
}

std::string SchreibeManifest(const Manifest& m) {
  json::Schreiber s;
  s.BeginObjekt()
      .Name("format").Zahl(m.Format)
      .Name("erstellt").Zahl(m.Erstellt)
      .Name("erstellt_utc").Text(stelle::Sekundengenau(m.Erstellt))
      .Name("programm").Text(m.Programm)
      .Name("motor").Text(m.Motor)
      .Name("schema").Zahl(m.Schema)
      .Name("groesse").Zahl(m.Groesse)
      .Name("konfig").Text(m.Konfig)
      .Name("zertifikat").Text(m.Zertifikat)
      .Name("nicht_enthalten").BeginFeld();
  for (const auto& n : m.NichtEnthalten) s.Text(n);
  s.EndeFeld().EndeObjekt();
  return s.Nimm();
}

// ---------------------------------------------------------------- sicherung

Ergebnis<void> Sicherung(const Argumente& a, const Konsole& k) {
  Optionen o("sicherung --daten ORDNER --ziel DATEI",
             "Sichert die Agentenstelle im laufenden Betrieb in eine Datei: die Datenbank\n"
             "(SQLite über ihre Online-Sicherung, PostgreSQL mit pg_dump im Custom-Format),\n"
             "stelle.json ohne das Passwort der Datenbank und das Zertifikat. Nicht darin und\n"
             "getrennt aufzubewahren: der private Schlüssel des Zertifikats und das Passwort\n"
             "der Datenbank. Eine vorhandene DATEI wird nicht überschrieben.");
  o.Daten();
  o.Text("ziel", "", "die neue Sicherungsdatei");
  if (auto r = o.Lies(a, k, 0); !r) return Fehlschlag(r.error());
  const std::string ordner = o.TextWert("daten");
  const std::string ziel = o.TextWert("ziel");
  if (ziel.empty()) {
    k.Fehl(o.Nutzung());
    return Fehlschlag(Fehler::MitUrsache("--ziel fehlt", ErrAufruf));
  }
  if (Existiert(ziel)) return Fehlschlag(ziel + " gibt es schon; eine Sicherung überschreibt nichts");
  if (auto p = PruefeOrdner(ordner); !p) return Fehlschlag(p.error());
  auto konfig = LiesKonfig(ordner);
  if (!konfig) return Fehlschlag(konfig.error());
  const bool postgres = IstPostgres(konfig->Datenbank);
  const std::string datenbank = postgres ? konfig->Datenbank : Pfad(ordner, konfig->Datenbank);

  Manifest m;
  m.Format = kFormat;
  m.Erstellt = static_cast<std::int64_t>(std::time(nullptr));
  m.Programm = TROVIK_STELLE_VERSION;
  m.Motor = postgres ? "postgresql" : "sqlite";
  m.NichtEnthalten.push_back("privater Schlüssel des Zertifikats (" + Pfad(ordner, konfig->Schluessel) + ")");
  PgAdresse pg;
  if (postgres) {
    pg = TeileAdresse(konfig->Datenbank);
    m.NichtEnthalten.push_back("Passwort der Datenbank (in stelle.json, ~/.pgpass oder PGPASSFILE)");
  }
  Konfig ohne = *konfig;
  ohne.Datenbank = postgres ? pg.ohnePasswort : konfig->Datenbank;
  m.Konfig = SchreibeKonfig(ohne);
  if (auto z = LiesKlein(Pfad(ordner, konfig->Zertifikat)); z && z->size() < kManifestHoechstens / 2) {
    m.Zertifikat = *z;
  }

  // The database first into a file of its own beside the target.
  const std::string roh = ziel + ".db.teil";
  Aufraeumen rohWeg{roh};
  {
    auto fd = NeueDatei(roh);
    if (!fd) return Fehlschlag(fd.error());
    Ergebnis<void> s;
    if (postgres) {
      // The archive on pg_dump's standard output, into our file (0600 from
      // its first byte).
      s = RufeAuf({"pg_dump", "--no-password", "--format=custom", "--no-owner", "--no-privileges",
                   "--dbname=" + pg.ohnePasswort},
                  pg.passwort, *fd);
      if (s && ::fsync(*fd) != 0) s = Fehlschlag(roh + " nicht geschrieben: " + Fehlertext());
    }
    ::close(*fd);
    if (!s) return Fehlschlag(s.error());
  }
  if (postgres) {
    auto stand = speicher::Schemastand(konfig->Datenbank);
    if (!stand) return Fehlschlag(stand.error());
    m.Schema = *stand;
  } else {
    if (!Existiert(datenbank)) return Fehlschlag("Datenbank " + datenbank + " fehlt");
    if (auto s = speicher::SichereSqlite(datenbank, roh); !s) return Fehlschlag(s.error());
    auto stand = speicher::PruefeSqlite(roh);
    if (!stand) return Fehlschlag(Fehler::Wickle("Kopie der Datenbank", stand.error()));
    m.Schema = *stand;
  }
  struct stat st{};
  if (::stat(roh.c_str(), &st) != 0) return Fehlschlag(roh + ": " + Fehlertext());
  m.Groesse = static_cast<std::int64_t>(st.st_size);

  // Then the file, whole or not at all.
  const std::string teil = ziel + ".teil";
  Aufraeumen teilWeg{teil};
  auto fd = NeueDatei(teil);
  if (!fd) return Fehlschlag(fd.error());
  struct Zu {
    int fd;
    ~Zu() { ::close(fd); }
  } zu{*fd};
  Pruefsumme summe;
  auto schreibe = [&](std::string_view d) -> Ergebnis<void> {
    summe.Dazu(d);
    return SchreibeAlles(*fd, d, teil);
  };
  if (auto s = schreibe(std::string(kKennung) + " " + std::to_string(kFormat) + "\n" + SchreibeManifest(m) + "\n");
      !s) {
    return s;
  }
  {
    const int in = ::open(roh.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fehlschlag(roh + ": " + Fehlertext());
    struct Zu2 {
      int fd;
      ~Zu2() { ::close(fd); }
    } zuIn{in};
    std::string puffer(1 << 16, '\0');
    std::int64_t kopiert = 0;
    for (;;) {
      const ssize_t n = ::read(in, puffer.data(), puffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fehlschlag(roh + ": " + Fehlertext());
      if (n == 0) break;
      if (auto s = schreibe(std::string_view(puffer.data(), static_cast<std::size_t>(n))); !s) return s;
      kopiert += n;
    }
    if (kopiert != m.Groesse) return Fehlschlag(roh + " änderte sich beim Kopieren");
  }
  if (auto s = SchreibeAlles(*fd, "SHA256 " + summe.Hex() + "\n", teil); !s) return s;
  if (::fsync(*fd) != 0) return Fehlschlag(teil + " nicht geschrieben: " + Fehlertext());
  // No overwrite, even of a file that appeared meanwhile.
  if (::link(teil.c_str(), ziel.c_str()) != 0) return Fehlschlag(ziel + " nicht angelegt: " + Fehlertext());
  if (const int d = ::open(Ordner(ziel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }

  std::string aus = "Sicherung " + ziel + " geschrieben (" + stelle::Sekundengenau(m.Erstellt) + "):\n";
  aus += "  Datenbank: " + std::string(postgres ? "PostgreSQL " + OhnePasswort(konfig->Datenbank)
                                                : "SQLite " + datenbank) +
         ", Schema " + std::to_string(m.Schema) + ", " + std::to_string(m.Groesse) + " Bytes\n";
  aus += "  Konfiguration: stelle.json ohne Passwort\n";
  if (!m.Zertifikat.empty()) aus += "  Zertifikat: " + Pfad(ordner, konfig->Zertifikat) + "\n";
  aus += "Nicht enthalten, getrennt und sicher aufbewahren:\n";
  for (const auto& n : m.NichtEnthalten) aus += "  " + n + "\n";
  k.Aus(aus);
  // A backup changes nothing, and opening the office migrates its
  // database: so the line follows the copy, which keeps the schema it
  // was taken at.
  if (auto s = OeffneStelle(ordner); s) (void)s->Kern->Protokolliere(kWer, "Sicherung nach " + ziel);
  return {};
}

// --------------------------------------------------------- wiederherstellen

Ergebnis<bool> OrdnerLeer(const std::string& ordner) {
  DIR* d = ::opendir(ordner.c_str());
  if (!d) return Fehlschlag("Datenordner " + ordner + " nicht lesbar: " + Fehlertext());
  bool leer = true;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      leer = false;
      break;
    }
  }
  ::closedir(d);
  return leer;
}

// Reads and checks the file: marker, manifest, the database into `roh`
// (exactly Groesse bytes), the checksum over everything, nothing after it.
Ergebnis<Manifest> LiesSicherung(const std::string& datei, const std::string& roh) {
  const int in = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fehlschlag(datei + " nicht lesbar: " + Fehlertext());
  struct Zu {
    int fd;
    ~Zu() { ::close(fd); }
  } zu{in};
  std::string puffer;  // read but not yet used
  bool ende = false;
  auto nachlesen = [&]() -> Ergebnis<bool> {
    char b[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fehlschlag(datei + " nicht lesbar: " + Fehlertext());
      if (n == 0) ende = true;
      puffer.append(b, static_cast<std::size_t>(n));
      return n > 0;
    }
  };
  Pruefsumme summe;
  auto zeile = [&](std::size_t hoechstens) -> Ergebnis<std::optional<std::string>> {
    for (;;) {
      if (auto p = puffer.find('\n'); p != std::string::npos) {
        std::string z = puffer.substr(0, p);
        summe.Dazu(std::string_view(puffer).substr(0, p + 1));
        puffer.erase(0, p + 1);
        return std::optional<std::string>(std::move(z));
      }
      if (puffer.size() > hoechstens || ende) return std::optional<std::string>();
      if (auto r = nachlesen(); !r) return Fehlschlag(r.error());
    }
  };
  const std::string fremd = datei + " ist keine Sicherung der Agentenstelle";
  auto kopf = zeile(64);
  if (!kopf) return Fehlschlag(kopf.error());
  if (!*kopf || !(*kopf)->starts_with(std::string(kKennung) + " ")) {
    return Fehlschlag(fremd + " (Formatkennung " + std::string(kKennung) + " fehlt)");
  }
  const std::string version = (*kopf)->substr(kKennung.size() + 1);
  if (version != std::to_string(kFormat)) {
    return Fehlschlag(datei + " hat das Sicherungsformat " + version + ", dieses Programm kennt nur " +
                      std::to_string(kFormat) + " (mit einer neueren Version wiederherstellen)");
  }
  auto mzeile = zeile(kManifestHoechstens);
  if (!mzeile) return Fehlschlag(mzeile.error());
  const std::string abgeschnitten = datei + " ist unvollständig (abgeschnitten?)";
  if (!*mzeile) return Fehlschlag(abgeschnitten + ": Inhaltsangabe fehlt");
  Manifest m;
  if (!json::Dekodiere(**mzeile, m) || m.Groesse < 0 || (m.Motor != "sqlite" && m.Motor != "postgresql") ||
      m.Konfig.empty()) {
    return Fehlschlag(fremd + " (Inhaltsangabe unlesbar)");
  }

  auto fd = NeueDatei(roh);
  if (!fd) return Fehlschlag(fd.error());
  struct Zu2 {
    int fd;
    ~Zu2() { ::close(fd); }
  } zuRoh{*fd};
  std::int64_t offen = m.Groesse;
  while (offen > 0) {
    if (puffer.empty()) {
      auto r = nachlesen();
      if (!r) return Fehlschlag(r.error());
      if (!*r) {
        return Fehlschlag(abgeschnitten + ": " + std::to_string(m.Groesse - offen) + " von " +
                          std::to_string(m.Groesse) + " Bytes der Datenbank");
      }
    }
    const std::size_t n = std::min<std::size_t>(puffer.size(), static_cast<std::size_t>(offen));
    const std::string_view stueck(puffer.data(), n);
    summe.Dazu(stueck);
    if (auto s = SchreibeAlles(*fd, stueck, roh); !s) return Fehlschlag(s.error());
    puffer.erase(0, n);
    offen -= static_cast<std::int64_t>(n);
  }
  if (::fsync(*fd) != 0) return Fehlschlag(roh + " nicht geschrieben: " + Fehlertext());
  const std::string erwartet = summe.Hex();
  while (!ende && puffer.size() < 200) {
    if (auto r = nachlesen(); !r) return Fehlschlag(r.error());
  }
  if (puffer.empty()) return Fehlschlag(abgeschnitten + ": Prüfsumme fehlt");
  if (puffer != "SHA256 " + erwartet + "\n") {
    if (!puffer.starts_with("SHA256 ") || puffer.size() != 7 + 64 + 1) {
      return Fehlschlag(datei + " ist beschädigt: nach der Datenbank steht nicht ihre Prüfsumme");
    }
    return Fehlschlag(datei + " ist beschädigt: die Prüfsumme stimmt nicht (SHA-256 " + erwartet + ")");
  }
  return m;
}

Ergebnis<void> Wiederherstellen(const Argumente& a, const Konsole& k) {
  Optionen o("wiederherstellen --daten ORDNER [--datenbank postgresql://…] DATEI",
             "Stellt eine Sicherung in einen leeren (oder neuen) Datenordner wieder her:\n"
             "prüft Formatkennung, Länge, Prüfsumme und die Datenbank (SQLite: PRAGMA\n"
             "integrity_check), schreibt stelle.json, das Zertifikat und die Datenbank\n"
             "(PostgreSQL: mit pg_restore in eine leere Datenbank, Vorgabe die der Sicherung)\n"
             "und nennt, was wiederhergestellt ist. Den privaten Schlüssel des Zertifikats\n"
             "danach selbst zurücklegen.");
  o.Daten();
  o.Text("datenbank", "", "leere PostgreSQL-Datenbank (postgresql://…) statt der in der Sicherung");
  auto rest = o.Lies(a, k, 1);
  if (!rest) return Fehlschlag(rest.error());
  const std::string ordner = o.TextWert("daten");
  const std::string datei = (*rest)[0];
  if (ordner.empty()) return Fehlschlag(Fehler::MitUrsache("--daten ist leer", ErrAufruf));
  if (o.Gegeben("datenbank") && !IstPostgres(o.TextWert("datenbank"))) {
    return Fehlschlag(Fehler::MitUrsache("--datenbank muss mit postgresql:// beginnen", ErrAufruf));
  }

  bool neuerOrdner = false;
  if (!Existiert(ordner)) {
    if (::mkdir(ordner.c_str(), 0700) != 0) {
      return Fehlschlag("Datenordner " + ordner + " nicht angelegt: " + Fehlertext());
    }
    neuerOrdner = true;
  }
  if (auto p = PruefeOrdner(ordner); !p) return Fehlschlag(p.error());
  auto leer = OrdnerLeer(ordner);
  if (!leer) return Fehlschlag(leer.error());
  if (!*leer) {
    return Fehlschlag("Datenordner " + ordner +
                      " ist nicht leer; eine Wiederherstellung geht nur in einen leeren oder neuen Ordner");
  }
  ::chmod(ordner.c_str(), 0700);
  // On failure the folder is left as it was found: empty, or gone.
  std::vector<std::string> angelegt;
  bool fertig = false;
  struct Rueckbau {
    std::vector<std::string>& dateien;
    bool& fertig;
    std::string ordner;
    bool neu;
    ~Rueckbau() {
      if (fertig) return;
      for (const auto& d : dateien) EntferneSqlite(d);
      if (neu) ::rmdir(ordner.c_str());
    }
  } rueckbau{angelegt, fertig, ordner, neuerOrdner};

  const std::string roh = ordner + "/.wiederherstellen.teil";
  angelegt.push_back(roh);
  auto m = LiesSicherung(datei, roh);
  if (!m) return Fehlschlag(m.error());

  // stelle.json from the backup, checked as the office checks it.
  const std::string konfigPfad = ordner + "/" + std::string(kKonfigDatei);
  angelegt.push_back(konfigPfad);
  if (auto s = SchreibeDatei(konfigPfad, m->Konfig); !s) return s;
  auto konfig = LiesKonfig(ordner);
  if (!konfig) return Fehlschlag(Fehler::Wickle("Konfiguration in der Sicherung", konfig.error()));
  const bool postgres = m->Motor == "postgresql";
  if (postgres != IstPostgres(konfig->Datenbank)) {
    return Fehlschlag(datei + " ist beschädigt: Datenbank und Konfiguration passen nicht zusammen");
  }

  std::string datenbank;
  std::vector<std::string> hinweise;
  if (postgres) {
    datenbank = o.Gegeben("datenbank") ? o.TextWert("datenbank") : konfig->Datenbank;
    auto ist = speicher::PostgresLeer(datenbank);
    if (!ist) return Fehlschlag(ist.error());
    if (!*ist) {
      return Fehlschlag("die Datenbank " + OhnePasswort(datenbank) +
                        " ist nicht leer; eine Wiederherstellung geht nur in eine leere Datenbank "
                        "(createdb, dann --datenbank)");
    }
    const PgAdresse pg = TeileAdresse(datenbank);
    if (auto s = RufeAuf({"pg_restore", "--no-password", "--no-owner", "--no-privileges", "--exit-on-error",
                          "--single-transaction", "--dbname=" + pg.ohnePasswort, roh},
                         pg.passwort);
        !s) {
      return Fehlschlag(s.error());
    }
    ::unlink(roh.c_str());
    if (datenbank != konfig->Datenbank) {
      Konfig neu = *konfig;
      neu.Datenbank = datenbank;
      ::unlink(konfigPfad.c_str());
      if (auto s = SchreibeDatei(konfigPfad, SchreibeKonfig(neu)); !s) return s;
    }
  } else {
    auto stand = speicher::PruefeSqlite(roh);
    if (!stand) return Fehlschlag(Fehler::Wickle(datei + ": Datenbank", stand.error()));
    if (o.Gegeben("datenbank")) {
      return Fehlschlag(Fehler::MitUrsache("--datenbank nur für Sicherungen einer PostgreSQL-Datenbank", ErrAufruf));
    }
    // A restore writes into the data folder alone: a database that lay
    // elsewhere comes back as stelle.db in the folder.
    if (!ImOrdner(konfig->Datenbank)) {
      hinweise.push_back("die Datenbank lag in " + konfig->Datenbank + ", jetzt in " + ordner + "/stelle.db");
      Konfig neu = *konfig;
      neu.Datenbank = "stelle.db";
      ::unlink(konfigPfad.c_str());
      if (auto s = SchreibeDatei(konfigPfad, SchreibeKonfig(neu)); !s) return s;
      konfig->Datenbank = neu.Datenbank;
    }
    datenbank = Pfad(ordner, konfig->Datenbank);
    if (Existiert(datenbank)) return Fehlschlag("Datenbank " + datenbank + " gibt es schon");
    angelegt.push_back(datenbank);
    if (::link(roh.c_str(), datenbank.c_str()) != 0) {
      angelegt.pop_back();
      return Fehlschlag("Datenbank " + datenbank + " nicht angelegt: " + Fehlertext());
    }
    EntferneSqlite(roh);
  }

  const std::string zert = Pfad(ordner, konfig->Zertifikat);
  bool zertZurueck = false;
  if (!m->Zertifikat.empty() && ImOrdner(konfig->Zertifikat) && !Existiert(zert)) {
    angelegt.push_back(zert);
    if (auto s = SchreibeDatei(zert, m->Zertifikat); !s) return s;
    zertZurueck = true;
  }

  // Opening it migrates a backup of an older build forward.
  auto s = OeffneStelle(ordner);
  if (!s) return Fehlschlag(s.error());
  auto geraete = s->Kern->AlleGeraete();
  auto schluessel = s->Kern->AlleSchluessel();
  auto auftraege = s->Kern->AlleAuftraege();
  auto listen = s->Kern->AlleListen();
  auto benutzer = s->Kern->AlleBenutzer();
  if (!geraete || !schluessel || !auftraege || !listen || !benutzer) {
    return Fehlschlag("die wiederhergestellte Datenbank lässt sich nicht lesen");
  }
  std::string aktiv = "keiner aktiv";
  for (const auto& au : *auftraege) {
    if (au.Aktiv()) aktiv = "aktiv: " + au.Kennung;
  }
  if (auto p = s->Kern->Protokolliere(kWer, "Wiederherstellung aus der Sicherung vom " +
                                                 stelle::Sekundengenau(m->Erstellt));
      !p) {
    return Fehlschlag(p.error());
  }
  fertig = true;

  std::string aus = "Wiederhergestellt nach " + ordner + " aus " + datei + " (gesichert " + stelle::Sekundengenau(m->Erstellt) +
                    " von Version " + m->Programm + ", Schema " + std::to_string(m->Schema) + "):\n";
  aus += "  Datenbank: " + std::string(postgres ? "PostgreSQL " : "SQLite ") + OhnePasswort(datenbank) + "\n";
  aus += "  " + std::to_string(geraete->size()) + " Geräte, " + std::to_string(schluessel->size()) +
         " Anmeldeschlüssel, " + std::to_string(auftraege->size()) + " Aufträge (" + aktiv + "), " +
         std::to_string(listen->size()) + " KI-Listen, " + std::to_string(benutzer->size()) + " Benutzer\n";
  aus += "  Konfiguration: " + konfigPfad + "\n";
  const std::string schluesselPfad = Pfad(ordner, konfig->Schluessel);
  if (zertZurueck) aus += "  Zertifikat: " + zert + "\n";
  for (const auto& h : hinweise) aus += "  Hinweis: " + h + "\n";
  aus += "Noch zu tun:\n";
  if (!zertZurueck && !Existiert(zert)) aus += "  das Zertifikat nach " + zert + " legen\n";
  aus += "  den privaten Schlüssel des Zertifikats nach " + schluesselPfad + " legen (Modus 0600)\n";
  if (postgres) aus += "  das Passwort der Datenbank bereitstellen (~/.pgpass oder in stelle.json)\n";
  k.Aus(aus);
  return {};
}

}  // namespace

Ergebnis<void> SicherungBefehl(const Argumente& a, const Konsole& k) { return Sicherung(a, k); }
Ergebnis<void> WiederherstellenBefehl(const Argumente& a, const Konsole& k) { return Wiederherstellen(a, k); }

}  // namespace trovik::stelle_main
