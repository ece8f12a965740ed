// Load on the agents' endpoints as a fleet makes it: each request on a new
// TLS connection (agents reconnect after 30 s idle), in the agent's mix
// (per agent a list fetch when the list changes, then three job polls per
// report of 10 services over 4 weeks). In the same run the same server code
// with a route that answers 204 and does nothing else gives the floor: what
// TLS and HTTP cost alone.
//
//   stelle_last [--datenbank PFAD|postgresql://…] [--agenten N] [--sekunden S]
//               [--parallel C] [--takt-parallel C] [--rate R] [--threads T]
//               [--wiederaufnahme] [--rsa]
//
// Two kinds of run, each against the floor and the office:
//   offen:  C clients back to back, as fast as the server answers (the ceiling);
//   Takt R: R requests a second on a fixed schedule, latency counted from the
//           moment a request was due (queueing included).
// With --wiederaufnahme each agent resumes its TLS session, as WinHTTP and
// libcurl do; without, every connection makes a full handshake.
//
// External mode (bench/stelle/last/extern.py drives it): the server is a
// process of its own at --ziel, this process one of several clients.
//   stelle_last --ziel 127.0.0.1:P --ca CA --token-datei T --anmelden KEY --agenten N [--parallel C]
//       enrols N devices through POST /agent/anmelden and writes their tokens;
//   stelle_last --ziel 127.0.0.1:P --ca CA --token-datei T --auftrag ID [--anteil I/N]
//               [--start-um MS] [--sekunden S] [--parallel C | --rate R --takt-parallel C] [--roh DATEI]
//       runs the agents' mix with the tokens i % N == I and prints one line.
// With --quellen each connection thread connects from an address of its own
// in 127.0.0.0/8, as devices of many sites would, so that the office's
// limits per address see a fleet rather than one client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/kern/json.h"
#include "stelle/netz/agenten.h"
#include "stelle/netz/server.h"
#include "stelle/speicher/speicher.h"
#include "stelle/fach/stelle.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace fs = std::filesystem;
using namespace trovik;
using Uhr = std::chrono::steady_clock;

namespace {

struct Optionen {
  std::string datenbank;
  int agenten = 2000;
  double sekunden = 10;
  int parallel = 16;
  int taktParallel = 128;  // enough clients that a slow answer delays no other
  double rate = 2000;
  bool wiederaufnahme = false;
  bool rsa = false;
  int threads = netz::Einstellungen{}.Threads;
  // External mode: an office (or nginx) running as its own process.
  std::string ziel;         // HOST:PORT (IPv4)
  std::string ca;           // the authority that signed its certificate
  std::string anmelden;     // enrolment key: enrol --agenten devices, write their tokens, stop
  std::string tokenDatei;   // one token a line
  int anteil = 0, anteile = 1;  // this process drives the tokens i with i % anteile == anteil
  bool quellen = false;     // each connection thread from an address of its own: 127.<1|2>.<anteil>.<thread + 1>
  std::string auftrag;      // the active job's identifier, for the reports
  std::int64_t startUm = 0; // ms since 1970: when the run begins (several processes at once)
  std::string roh;          // every latency in ms, one a line
};

void Fuehre(const std::string& befehl) {
  if (std::system((befehl + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "Fehler: %s\n", befehl.c_str());
    std::exit(1);
  }
}

struct Zertifikate {
  std::string ca, kette, schluessel;
};

Zertifikate MacheZertifikate(const fs::path& o, bool rsa) {
  const std::string art = rsa ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
  Zertifikate z{(o / "ca.pem").string(), (o / "server.pem").string(), (o / "server.key").string()};
  Fuehre("openssl req -x509 " + art + " -nodes -sha256 -days 2 -subj /CN=Last-CA -keyout " +
         (o / "ca.key").string() + " -out " + z.ca +
         " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  Fuehre("openssl req -new " + art + " -nodes -subj /CN=localhost -keyout " + z.schluessel + " -out " +
         (o / "server.csr").string());
  std::ofstream(o / "server.ext") << "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n";
  Fuehre("openssl x509 -req -in " + (o / "server.csr").string() + " -CA " + z.ca + " -CAkey " +
         (o / "ca.key").string() + " -CAcreateserial -days 2 -sha256 -extfile " + (o / "server.ext").string() +
         " -out " + z.kette);
  return z;
}

// ------------------------------------------------------------ the fleet

struct Agent {
  std::string token;
  std::atomic<std::uint64_t> schritt{0};
  std::mutex mu;                 // guards sitzung
  SSL_SESSION* sitzung = nullptr;
};

std::string Bericht(const std::string& auftrag, std::int64_t stand, const std::vector<std::pair<std::string, std::string>>& dienste) {
  zaehler::Meldung m;
  m.Quelle = "agent";
  m.Auftrag = auftrag;
  m.Plattform = "windows";
  m.Version = "1.0.0";
  m.Stand = stand;
  m.StatistikSeit = stand - 28 * 86400;
  m.ZeitraumTage = 28;
  m.DNSErfassung = true;
  for (std::size_t i = 0; i < 10 && i < dienste.size(); ++i) {
    zaehler::MeldungDienst d;
    d.DienstID = dienste[i].first;
    d.Name = dienste[i].second;
    d.Installiert = i % 3 == 0;
    // The last 4 weeks, as a running agent reports them.
    const auto jetzt = std::chrono::system_clock::now();
    for (int w = 0; w < 4; ++w) {
      std::int64_t n = static_cast<std::int64_t>(i * 3 + static_cast<std::size_t>(w) + stand % 7);
      d.Wochen[zaehler::Woche(jetzt - std::chrono::hours(24 * 7 * w))] = n;
      d.Anfragen += n;
    }
    m.Dienste.push_back(std::move(d));
  }
  return zaehler::Kodiere(m);
}

// ------------------------------------------------------------ client

struct Messung {
  std::vector<double> ms;
  std::uint64_t fehler = 0;
  std::uint64_t unerwartet = 0;  // answers other than 2xx
};

class Klient {
 public:
  Klient(std::uint16_t port, const std::string& ca, bool wiederaufnahme, in_addr_t adresse = htonl(INADDR_LOOPBACK))
      : port_(port), adresse_(adresse), wiederaufnahme_(wiederaufnahme) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // As Windows clients offer them, whatever this machine's OpenSSL
    // configuration puts first (P-384 costs the server several times the
    // CPU of a handshake).
    SSL_CTX_set1_groups_list(ctx_, "X25519:P-256");
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  }
  ~Klient() { SSL_CTX_free(ctx_); }

  // One request on a new connection; the status, or 0 on failure. The
  // answer's body goes to `koerper` when given.
  // With `quelle` (network order) the connection comes from that address.
  int Frage(Agent& a, const std::string& anfrage, std::string* koerper = nullptr, in_addr_t quelle = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    if (quelle != 0) {
      // The port is chosen at connect, by the whole address pair.
      int ja = 1;
      setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &ja, sizeof ja);
      sockaddr_in von{};
      von.sin_family = AF_INET;
      von.sin_addr.s_addr = quelle;
      if (bind(fd, reinterpret_cast<sockaddr*>(&von), sizeof von) != 0) {
        close(fd);
        return 0;
      }
    }
    int eins = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_port = htons(port_);
    adr.sin_addr.s_addr = adresse_;
    int status = 0;
    SSL* s = nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&adr), sizeof adr) == 0) {
      s = SSL_new(ctx_);
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), "127.0.0.1");
      SSL_set_fd(s, fd);
      if (wiederaufnahme_) {
        std::lock_guard l(a.mu);
        if (a.sitzung != nullptr) SSL_set_session(s, a.sitzung);
      }
      if (SSL_connect(s) == 1 && Schreibe(s, anfrage)) status = Lies(s, koerper);
      if (status != 0 && wiederaufnahme_) {
        // After the answer: TLS 1.3 tickets arrive after the handshake.
        SSL_SESSION* neu = SSL_get1_session(s);
        std::lock_guard l(a.mu);
        if (a.sitzung != nullptr) SSL_SESSION_free(a.sitzung);
        a.sitzung = neu;
      }
      if (SSL_session_reused(s)) wiederaufgenommen.fetch_add(1, std::memory_order_relaxed);
    }
    if (s != nullptr) {
      // close_notify, as libcurl and WinHTTP send it; without it OpenSSL
      // also marks the session as not resumable.
      if (status != 0) SSL_shutdown(s);
      SSL_free(s);
    }
    close(fd);
    ERR_clear_error();
    return status;
  }

  std::atomic<std::uint64_t> wiederaufgenommen{0};

 private:
  static bool Schreibe(SSL* s, const std::string& d) {
    std::size_t weg = 0;
    while (weg < d.size()) {
      int n = SSL_write(s, d.data() + weg, static_cast<int>(d.size() - weg));
      if (n <= 0) return false;
      weg += static_cast<std::size_t>(n);
    }
    return true;
  }
  static int Lies(SSL* s, std::string* koerper) {
    std::string p;
    char b[8192];
    std::size_t ende;
    while ((ende = p.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(s, b, sizeof b);
      if (n <= 0) return 0;
      p.append(b, static_cast<std::size_t>(n));
    }
    int status = std::atoi(p.c_str() + 9);
    std::size_t laenge = 0;
    std::string kopf = p.substr(0, ende);
    for (auto& c : kopf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto k = kopf.find("\r\ncontent-length:"); k != std::string::npos) {
      laenge = std::strtoul(kopf.c_str() + k + 17, nullptr, 10);
    }
    while (p.size() - ende - 4 < laenge) {
      int n = SSL_read(s, b, sizeof b);
      if (n <= 0) return 0;
      p.append(b, static_cast<std::size_t>(n));
    }
    if (koerper != nullptr) *koerper = p.substr(ende + 4, laenge);
    return status;
  }

  std::uint16_t port_;
  in_addr_t adresse_;
  bool wiederaufnahme_;
  SSL_CTX* ctx_;
};

// The agent's mix: a list fetch first, then poll, poll, poll, report.
std::string NaechsteAnfrage(Agent& a, const std::string& auftrag, const std::vector<std::pair<std::string, std::string>>& dienste,
                            std::int64_t basis) {
  std::uint64_t k = a.schritt.fetch_add(1, std::memory_order_relaxed);
  std::string kopf = "Host: 127.0.0.1\r\nUser-Agent: trovik\r\nAccept: */*\r\nAuthorization: Bearer " + a.token + "\r\n";
  if (k == 0) return "GET /agent/liste HTTP/1.1\r\n" + kopf + "\r\n";
  if (k % 4 != 0) return "GET /agent/auftrag HTTP/1.1\r\n" + kopf + "\r\n";
  std::string b = Bericht(auftrag, basis + static_cast<std::int64_t>(k), dienste);
  return "PUT /agent/ergebnis HTTP/1.1\r\n" + kopf + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(b.size()) + "\r\n\r\n" + b;
}

// 127.<netz>.<anteil>.<faden + 1>: many sites of a fleet, all on loopback.
in_addr_t Quelle(int netz, int anteil, int faden) {
  return htonl((127u << 24) | (static_cast<unsigned>(netz) << 16) | (static_cast<unsigned>(anteil % 256) << 8) |
               static_cast<unsigned>(faden % 254 + 1));
}

double CpuSekunden() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Lauf {
  double proSekunde = 0;
  double cpuMs = 0;  // CPU time of this process (server and clients) per answered request
  double p50 = 0, p99 = 0, max = 0;
  std::uint64_t anzahl = 0, fehler = 0, unerwartet = 0, wiederaufgenommen = 0;
  std::vector<double> ms;  // every latency, sorted
};

// rate <= 0: back to back with `parallel` clients.
Lauf Fahre(std::uint16_t port, const std::string& ca, std::vector<std::unique_ptr<Agent>>& agenten,
           const std::string& auftrag, const std::vector<std::pair<std::string, std::string>>& dienste,
           const Optionen& o, double rate, int parallel, in_addr_t adresse = htonl(INADDR_LOOPBACK)) {
  for (auto& a : agenten) {
    a->schritt = 0;
    if (a->sitzung != nullptr) SSL_SESSION_free(a->sitzung);
    a->sitzung = nullptr;
  }
  Klient k(port, ca, o.wiederaufnahme, adresse);
  std::atomic<std::uint64_t> naechster{0};
  // The office takes a report's time as at most its own clock.
  const std::int64_t basis = stelle::SystemZeit();
  std::vector<Messung> messungen(static_cast<std::size_t>(parallel));
  const double cpuVorher = CpuSekunden();
  const auto start = Uhr::now();
  const auto ende = start + std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(o.sekunden));
  std::vector<std::thread> threads;
  for (int w = 0; w < parallel; ++w) {
    threads.emplace_back([&, w] {
      Messung& m = messungen[static_cast<std::size_t>(w)];
      const in_addr_t quelle = o.quellen ? Quelle(1, o.anteil, w) : 0;
      for (std::uint64_t j = 0;; ++j) {
        Uhr::time_point faellig = Uhr::now();
        if (rate > 0) {
          double t = (static_cast<double>(j) * parallel + w) / rate;
          faellig = start + std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(t));
          if (faellig >= ende) break;
          std::this_thread::sleep_until(faellig);
        } else if (faellig >= ende) {
          break;
        }
        Agent& a = *agenten[naechster.fetch_add(1) % agenten.size()];
        std::string anfrage = NaechsteAnfrage(a, auftrag, dienste, basis);
        if (rate <= 0) faellig = Uhr::now();
        int status = k.Frage(a, anfrage, nullptr, quelle);
        auto fertig = Uhr::now();
        if (status == 0) {
          ++m.fehler;
          continue;
        }
        if (status < 200 || status > 299) ++m.unerwartet;
        m.ms.push_back(std::chrono::duration<double, std::milli>(fertig - faellig).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double dauer = std::chrono::duration<double>(Uhr::now() - start).count();
  Lauf l;
  std::vector<double> alle;
  for (auto& m : messungen) {
    alle.insert(alle.end(), m.ms.begin(), m.ms.end());
    l.fehler += m.fehler;
    l.unerwartet += m.unerwartet;
  }
  std::sort(alle.begin(), alle.end());
  l.anzahl = alle.size();
  l.proSekunde = static_cast<double>(alle.size()) / dauer;
  if (!alle.empty()) {
    l.p50 = alle[alle.size() / 2];
    l.p99 = alle[std::min(alle.size() - 1, alle.size() * 99 / 100)];
    l.max = alle.back();
  }
  l.wiederaufgenommen = k.wiederaufgenommen.load();
  if (l.anzahl > 0) l.cpuMs = (CpuSekunden() - cpuVorher) * 1000 / static_cast<double>(l.anzahl);
  l.ms = std::move(alle);
  return l;
}

void Zeige(const char* name, const Lauf& l) {
  std::printf("%-22s %10.0f %9.2f %9.2f %9.2f %8.3f %9llu %7llu %7llu %9llu\n", name, l.proSekunde, l.p50, l.p99, l.max, l.cpuMs,
              static_cast<unsigned long long>(l.anzahl), static_cast<unsigned long long>(l.fehler),
              static_cast<unsigned long long>(l.unerwartet), static_cast<unsigned long long>(l.wiederaufgenommen));
  std::fflush(stdout);
}

std::vector<std::pair<std::string, std::string>> Dienste(const std::string& listenText) {
  std::vector<std::pair<std::string, std::string>> dienste;
  if (auto w = json::Parse(listenText)) {
    for (auto& [name, wert] : w->member) {
      if (name != "dienste") continue;
      for (auto& d : wert.elemente) {
        std::string id, n;
        json::ObjektLeser(d).Feld("id", id).Feld("name", n);
        dienste.emplace_back(id, n);
      }
    }
  }
  return dienste;
}

std::string LiesText(const std::string& pfad) {
  std::ifstream f(pfad);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Enrols o.agenten devices through the office's own enrolment route, in
// o.parallel connections at once, and writes their tokens to o.tokenDatei.
// A 429 (the office's enrolment budget) is waited out and tried again.
int Anmelden(const Optionen& o, in_addr_t adresse, std::uint16_t port) {
  Klient k(port, o.ca, false, adresse);
  const std::string koerper = R"({"plattform":"windows","version":"1.0.0"})";
  const std::string anfrage = "POST /agent/anmelden HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: trovik\r\nAuthorization: Bearer " +
                              o.anmelden + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(koerper.size()) + "\r\n\r\n" + koerper;
  std::vector<std::string> tokens(static_cast<std::size_t>(o.agenten));
  std::atomic<int> naechster{0}, fehlschlaege{0}, gewartet{0};
  std::vector<std::thread> threads;
  const auto beginn = Uhr::now();
  for (int w = 0; w < o.parallel; ++w) {
    threads.emplace_back([&, w] {
      Agent a;
      const in_addr_t quelle = o.quellen ? Quelle(2, o.anteil, w) : 0;
      for (int i; (i = naechster.fetch_add(1)) < o.agenten;) {
        for (int versuch = 0;; ++versuch) {
          std::string antwort;
          const int status = k.Frage(a, anfrage, &antwort, quelle);
          if (status == 200) {
            if (auto j = json::Parse(antwort)) json::ObjektLeser(*j).Feld("token", tokens[static_cast<std::size_t>(i)]);
            break;
          }
          if (versuch >= 600) {
            fehlschlaege.fetch_add(1);
            break;
          }
          if (status == 429) gewartet.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(status == 429 ? 1000 : 100));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::ofstream aus(o.tokenDatei);
  int gut = 0;
  for (const auto& t : tokens) {
    if (t.empty()) continue;
    aus << t << "\n";
    ++gut;
  }
  aus.close();
  const double s = std::chrono::duration<double>(Uhr::now() - beginn).count();
  std::printf("%d Geräte angemeldet in %.1f s (%.0f/s), %d mal 429 abgewartet, %d fehlgeschlagen\n", gut, s, gut / s,
              gewartet.load(), fehlschlaege.load());
  return gut == o.agenten ? 0 : 1;
}

// One run against an external server: this process's share of the tokens,
// back to back in o.parallel connections or o.rate requests a second,
// starting at o.startUm. Prints one line "name=value ..." for the script,
// and every latency to o.roh.
int Extern(const Optionen& o) {
  const auto doppelpunkt = o.ziel.rfind(':');
  in_addr adr{};
  if (doppelpunkt == std::string::npos || inet_pton(AF_INET, o.ziel.substr(0, doppelpunkt).c_str(), &adr) != 1) {
    std::fprintf(stderr, "Fehler: --ziel %s ist nicht IPv4:PORT\n", o.ziel.c_str());
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(o.ziel.substr(doppelpunkt + 1)));
  if (o.ca.empty() || o.tokenDatei.empty()) {
    std::fprintf(stderr, "Fehler: --ziel braucht --ca und --token-datei\n");
    return 2;
  }
  if (!o.anmelden.empty()) return Anmelden(o, adr.s_addr, port);

  std::vector<std::unique_ptr<Agent>> agenten;
  {
    std::ifstream f(o.tokenDatei);
    std::string zeile;
    for (int i = 0; std::getline(f, zeile); ++i) {
      if (zeile.empty() || i % o.anteile != o.anteil) continue;
      agenten.push_back(std::make_unique<Agent>());
      agenten.back()->token = zeile;
    }
  }
  if (agenten.empty()) {
    std::fprintf(stderr, "Fehler: keine Tokens in %s für Anteil %d/%d\n", o.tokenDatei.c_str(), o.anteil, o.anteile);
    return 1;
  }
  const auto dienste = Dienste(LiesText(TROVIK_LISTE));
  if (o.startUm > 0) {
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(o.startUm)));
  }
  const bool takt = o.rate > 0;
  Lauf l = Fahre(port, o.ca, agenten, o.auftrag, dienste, o, o.rate, takt ? o.taktParallel : o.parallel, adr.s_addr);
  if (!o.roh.empty()) {
    std::FILE* f = std::fopen(o.roh.c_str(), "w");
    if (f == nullptr) return 1;
    for (double ms : l.ms) std::fprintf(f, "%.3f\n", ms);
    std::fclose(f);
  }
  std::printf("anfragen=%llu fehler=%llu nicht2xx=%llu pro_s=%.1f cpu_ms=%.3f p50=%.2f p99=%.2f\n",
              static_cast<unsigned long long>(l.anzahl), static_cast<unsigned long long>(l.fehler),
              static_cast<unsigned long long>(l.unerwartet), l.proSekunde, l.cpuMs, l.p50, l.p99);
  return 0;
}

std::unique_ptr<netz::Server> Server(const Zertifikate& z, netz::Wegweiser w, int threads) {
  netz::Einstellungen e;
  e.Threads = threads;
  e.ZertifikatPem = z.kette;
  e.SchluesselPem = z.schluessel;
  e.Protokolliere = [](std::string_view zeile) { std::fprintf(stderr, "server: %.*s\n", static_cast<int>(zeile.size()), zeile.data()); };
  auto s = netz::Server::Starte(e, std::move(w));
  if (!s) {
    std::fprintf(stderr, "Fehler: %s\n", s.error().Text().c_str());
    std::exit(1);
  }
  return std::move(*s);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Optionen o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto wert = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "Fehler: %s ohne Wert\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--datenbank") o.datenbank = wert();
    else if (a == "--agenten") o.agenten = std::stoi(wert());
    else if (a == "--sekunden") o.sekunden = std::stod(wert());
    else if (a == "--parallel") o.parallel = std::stoi(wert());
    else if (a == "--rate") o.rate = std::stod(wert());
    else if (a == "--takt-parallel") o.taktParallel = std::stoi(wert());
    else if (a == "--wiederaufnahme") o.wiederaufnahme = true;
    else if (a == "--rsa") o.rsa = true;
    else if (a == "--threads") o.threads = std::stoi(wert());
    else if (a == "--ziel") o.ziel = wert();
    else if (a == "--ca") o.ca = wert();
    else if (a == "--anmelden") o.anmelden = wert();
    else if (a == "--token-datei") o.tokenDatei = wert();
    else if (a == "--auftrag") o.auftrag = wert();
    else if (a == "--start-um") o.startUm = std::stoll(wert());
    else if (a == "--roh") o.roh = wert();
    else if (a == "--quellen") o.quellen = true;
    else if (a == "--anteil") {
      const std::string w = wert();
      const auto strich = w.find('/');
      o.anteil = std::stoi(w.substr(0, strich));
      o.anteile = strich == std::string::npos ? 1 : std::stoi(w.substr(strich + 1));
      if (o.anteile < 1 || o.anteil < 0 || o.anteil >= o.anteile) {
        std::fprintf(stderr, "Fehler: --anteil %s ist nicht I/N mit 0 <= I < N\n", w.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "Fehler: unbekannte Option %s\n", a.c_str());
      return 2;
    }
  }

  if (!o.ziel.empty()) return Extern(o);

  std::string muster = (fs::temp_directory_path() / "stelle-last.XXXXXX").string();
  if (mkdtemp(muster.data()) == nullptr) return 1;
  const fs::path ordner = muster;
  const Zertifikate z = MacheZertifikate(ordner, o.rsa);
  if (o.datenbank.empty()) o.datenbank = (ordner / "stelle.db").string();

  auto speicher = speicher::Oeffne(o.datenbank);
  if (!speicher) {
    std::fprintf(stderr, "Fehler: %s\n", speicher.error().Text().c_str());
    return 1;
  }
  stelle::Stelle stelle(**speicher, stelle::Einstellungen{});

  std::ifstream lf(TROVIK_LISTE);
  std::stringstream ls;
  ls << lf.rdbuf();
  auto liste = stelle.ListeLaden(ls.str(), "last");
  if (!liste) {
    std::fprintf(stderr, "Fehler: %s\n", liste.error().Text().c_str());
    return 1;
  }
  const auto dienste = Dienste(ls.str());
  (void)stelle.AuftragBeenden("last");  // a PostgreSQL database may hold one from an earlier run
  auto auftrag = stelle.AuftragStarten(liste->Fingerabdruck, {}, "last");
  if (!auftrag) {
    std::fprintf(stderr, "Fehler: %s\n", auftrag.error().Text().c_str());
    return 1;
  }
  auto schluessel = stelle.SchluesselNeu("last", std::nullopt, "last");
  if (!schluessel) return 1;
  std::vector<std::unique_ptr<Agent>> agenten;
  for (int i = 0; i < o.agenten; ++i) {
    auto a = stelle.Anmelden(schluessel->Klartext, R"({"plattform":"windows","version":"1.0.0"})");
    if (!a) {
      std::fprintf(stderr, "Fehler: %s\n", a.error().Text().c_str());
      return 1;
    }
    agenten.push_back(std::make_unique<Agent>());
    agenten.back()->token = a->Token;
  }

  netz::Wegweiser boden;
  for (auto [m, p] : {std::pair{"POST", "/agent/anmelden"}, std::pair{"GET", "/agent/auftrag"},
                      std::pair{"GET", "/agent/liste"}, std::pair{"PUT", "/agent/ergebnis"}}) {
    boden.Setze(m, p, [](const netz::Anfrage&) {
      netz::Antwort a;
      a.Status = 204;
      return a;
    });
  }
  netz::AgentenEinstellungen ae;
  ae.Grenzen.GeraetProMinute = 1e9;  // the generator runs each agent far faster than a real one
  ae.Grenzen.GeraetStoss = 1e9;
  ae.Protokolliere = [](std::string_view zeile) { std::fprintf(stderr, "stelle: %.*s\n", static_cast<int>(zeile.size()), zeile.data()); };
  auto bodenServer = Server(z, std::move(boden), o.threads);
  auto stelleServer = Server(z, netz::AgentenWege(stelle, ae), o.threads);

  std::printf("Speicher: %s; %d Agenten, Zertifikat %s, TLS-Sitzungen %s, %d Server-Threads, je %.0f s\n",
              o.datenbank.starts_with("postgres") ? "PostgreSQL" : "SQLite", o.agenten, o.rsa ? "RSA 2048" : "ECDSA P-256",
              o.wiederaufnahme ? "wiederaufgenommen" : "voller Handshake je Verbindung", o.threads,
              o.sekunden);
  std::printf("%-22s %10s %9s %9s %9s %8s %9s %7s %7s %9s\n", "Lauf", "Anfragen/s", "p50 ms", "p99 ms", "max ms", "CPU ms", "Anfragen",
              "Fehler", "nicht2xx", "wieder");
  Lauf bo = Fahre(bodenServer->Port(), z.ca, agenten, auftrag->Kennung, dienste, o, 0, o.parallel);
  Zeige("Boden offen", bo);
  Lauf so = Fahre(stelleServer->Port(), z.ca, agenten, auftrag->Kennung, dienste, o, 0, o.parallel);
  Zeige("Stelle offen", so);
  std::printf("Verhältnis Stelle/Boden offen: %.2f\n", so.proSekunde / bo.proSekunde);
  if (o.rate > 0) {
    char name[64];
    std::snprintf(name, sizeof name, "Boden Takt %.0f/s", o.rate);
    Zeige(name, Fahre(bodenServer->Port(), z.ca, agenten, auftrag->Kennung, dienste, o, o.rate, o.taktParallel));
    std::snprintf(name, sizeof name, "Stelle Takt %.0f/s", o.rate);
    Zeige(name, Fahre(stelleServer->Port(), z.ca, agenten, auftrag->Kennung, dienste, o, o.rate, o.taktParallel));
  }
  bodenServer->Halte(5);
  stelleServer->Halte(5);
  for (auto& a : agenten) {
    if (a->sitzung != nullptr) SSL_SESSION_free(a->sitzung);
  }
  std::error_code ec;
  fs::remove_all(ordner, ec);
  return 0;
}
