#include "stelle/netz/klient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace trovik::netz::test {

namespace {

void Fuehre(const std::string& befehl) {
  if (std::system((befehl + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("Befehl fehlgeschlagen: " + befehl);
  }
}

}  // namespace

Zertifikate& Zertifikate::Gemeinsam() {
  static Zertifikate z;
  return z;
}

Zertifikate::Zertifikate() {
  std::string muster = (std::filesystem::temp_directory_path() / "netz-zert.XXXXXX").string();
  if (mkdtemp(muster.data()) == nullptr) throw std::runtime_error("mkdtemp");
  ordner = muster;
  ca = ordner + "/ca.pem";
  kette = ordner + "/server.pem";
  schluessel = ordner + "/server.key";
  const std::string o = ordner;
  // P-256 keys: the handshakes cost a fraction of RSA's.
  Fuehre("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 2"
         " -subj /CN=Test-CA -keyout " + o + "/ca.key -out " + ca +
         " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  Fuehre("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost"
         " -keyout " + schluessel + " -out " + o + "/server.csr");
  std::ofstream(o + "/server.ext") << "basicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  Fuehre("openssl x509 -req -in " + o + "/server.csr -CA " + ca + " -CAkey " + o +
         "/ca.key -CAcreateserial -days 2 -sha256 -extfile " + o + "/server.ext -out " + kette);
}

Zertifikate::~Zertifikate() {
  std::error_code ec;
  if (std::getenv("NETZ_ZERT_BEHALTEN") == nullptr) std::filesystem::remove_all(ordner, ec);
}

Ergebnis<std::unique_ptr<Verbindung>> Verbindung::Oeffne(std::uint16_t port, const Optionen& o) {
  // A write to a connection the server closed must fail, not end the test.
  static const bool ohneSigpipe = (signal(SIGPIPE, SIG_IGN), true);
  (void)ohneSigpipe;
  std::unique_ptr<Verbindung> v(new Verbindung());
  v->fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (v->fd_ < 0) return Fehlschlag(std::string("socket: ") + std::strerror(errno));
  timeval tv{o.wartezeitMs / 1000, (o.wartezeitMs % 1000) * 1000};
  setsockopt(v->fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(v->fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int eins = 1;
  setsockopt(v->fd_, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
  if (!o.quelle.empty()) {
    sockaddr_in q{};
    q.sin_family = AF_INET;
    if (inet_pton(AF_INET, o.quelle.c_str(), &q.sin_addr) != 1) return Fehlschlag("Quelladresse ungültig: " + o.quelle);
    if (bind(v->fd_, reinterpret_cast<sockaddr*>(&q), sizeof q) != 0) {
      return Fehlschlag(std::string("bind: ") + std::strerror(errno));
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(v->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return Fehlschlag(std::string("connect: ") + std::strerror(errno));
  }
  if (!o.tls) return v;
  v->ctx_ = SSL_CTX_new(TLS_client_method());
  if (o.tlsVersion != 0) {
    // Old versions need security level 0 in OpenSSL 3, or the client
    // refuses them itself and the test proves nothing about the server.
    SSL_CTX_set_security_level(v->ctx_, 0);
    SSL_CTX_set_cipher_list(v->ctx_, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(v->ctx_, o.tlsVersion);
    SSL_CTX_set_max_proto_version(v->ctx_, o.tlsVersion);
  }
  if (!o.gruppen.empty() && SSL_CTX_set1_groups_list(v->ctx_, o.gruppen.c_str()) != 1) {
    return Fehlschlag("TLS-Gruppen ungültig: " + o.gruppen);
  }
  SSL_CTX_load_verify_locations(v->ctx_, Zertifikate::Gemeinsam().ca.c_str(), nullptr);
  SSL_CTX_set_verify(v->ctx_, SSL_VERIFY_PEER, nullptr);
  v->ssl_ = SSL_new(v->ctx_);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(v->ssl_), "127.0.0.1");
  SSL_set_fd(v->ssl_, v->fd_);
  ERR_clear_error();
  if (SSL_connect(v->ssl_) != 1) {
    unsigned long e = ERR_peek_last_error();
    char text[256] = "Verbindung beendet";
    if (e != 0) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    std::string grund = text;
    if (long p = SSL_get_verify_result(v->ssl_); p != X509_V_OK) grund += std::string(" (") + X509_verify_cert_error_string(p) + ")";
    return Fehlschlag("TLS: " + grund);
  }
  return v;
}

Verbindung::~Verbindung() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) close(fd_);
}

bool Verbindung::Sende(std::string_view daten) {
  while (!daten.empty()) {
    long n;
    if (ssl_ != nullptr) {
      n = SSL_write(ssl_, daten.data(), static_cast<int>(std::min<std::size_t>(daten.size(), 1 << 20)));
    } else {
      n = ::send(fd_, daten.data(), daten.size(), MSG_NOSIGNAL);
    }
    if (n <= 0) return false;
    daten.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long Verbindung::LiesRoh(char* p, std::size_t n, bool* zeitAbgelaufen) {
  *zeitAbgelaufen = false;
  errno = 0;
  long r;
  if (ssl_ != nullptr) {
    r = SSL_read(ssl_, p, static_cast<int>(n));
    if (r <= 0) {
      int e = SSL_get_error(ssl_, static_cast<int>(r));
      if (e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        *zeitAbgelaufen = true;
      }
      ERR_clear_error();
    }
  } else {
    r = ::recv(fd_, p, n, 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) *zeitAbgelaufen = true;
  }
  return r;
}

std::optional<RohAntwort> Verbindung::Lies(bool aufHead) {
  char puffer[16384];
  bool abgelaufen;
  std::size_t ende;
  while ((ende = rest_.find("\r\n\r\n")) == std::string::npos) {
    long n = LiesRoh(puffer, sizeof puffer, &abgelaufen);
    if (n <= 0) return std::nullopt;
    rest_.append(puffer, static_cast<std::size_t>(n));
  }
  RohAntwort a;
  std::string kopf = rest_.substr(0, ende);
  rest_.erase(0, ende + 4);
  std::size_t zeile = kopf.find("\r\n");
  std::string erste = kopf.substr(0, zeile);
  if (erste.size() < 12) return std::nullopt;
  a.status = std::atoi(erste.c_str() + 9);
  while (zeile != std::string::npos) {
    std::size_t naechste = kopf.find("\r\n", zeile + 2);
    std::string z = kopf.substr(zeile + 2, naechste == std::string::npos ? std::string::npos : naechste - zeile - 2);
    if (auto d = z.find(':'); d != std::string::npos) {
      std::string wert = z.substr(d + 1);
      while (!wert.empty() && wert.front() == ' ') wert.erase(0, 1);
      a.kopf[z.substr(0, d)] = wert;
    }
    zeile = naechste;
  }
  std::size_t laenge = 0;
  if (auto it = a.kopf.find("Content-Length"); it != a.kopf.end() && !aufHead) laenge = std::stoul(it->second);
  while (rest_.size() < laenge) {
    long n = LiesRoh(puffer, sizeof puffer, &abgelaufen);
    if (n <= 0) return std::nullopt;
    rest_.append(puffer, static_cast<std::size_t>(n));
  }
  a.koerper = rest_.substr(0, laenge);
  rest_.erase(0, laenge);
  return a;
}

std::string Verbindung::Gruppe() const {
  if (ssl_ == nullptr) return "";
  const char* name = SSL_group_to_name(ssl_, static_cast<int>(SSL_get_negotiated_group(ssl_)));
  return name ? name : "";
}

bool Verbindung::WirdGeschlossen() {
  char puffer[4096];
  for (;;) {
    bool abgelaufen;
    long n = LiesRoh(puffer, sizeof puffer, &abgelaufen);
    if (n > 0) continue;
    return !abgelaufen;
  }
}

std::optional<RohAntwort> Verbindung::Frage(std::string_view methode, std::string_view ziel,
                                            std::string_view koerper, std::string_view kopf) {
  std::string a = std::string(methode) + " " + std::string(ziel) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  a += kopf;
  if (!koerper.empty() || methode == "POST" || methode == "PUT") {
    a += "Content-Length: " + std::to_string(koerper.size()) + "\r\n";
  }
  a += "\r\n";
  a += koerper;
  if (!Sende(a)) return std::nullopt;
  return Lies(methode == "HEAD");
}

}  // namespace trovik::netz::test
