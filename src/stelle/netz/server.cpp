// The server follows the shape of Beast's asynchronous example servers: one
// acceptor, one session object per connection living on its own strand,
// every read and write under a deadline of the connection's stream.
//
// A request's deadlines count from its first byte (for a fresh connection:
// from the accept, so the TLS handshake counts against the header deadline).
// Between requests a keep-alive connection waits for that first byte under
// the idle deadline; only in that state does Halte close it.
#include "stelle/netz/server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
// Asio's scheduler trips g++'s flow analysis once inlined into our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#pragma GCC diagnostic pop
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "gemeinsam/kern/text.h"

namespace trovik::netz {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Uhr = std::chrono::steady_clock;

bool OhneGross::operator()(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

Antwort Antwort::Text(int status, std::string text) {
  Antwort a;
  a.Status = status;
  a.Kopf.emplace_back("Content-Type", "text/plain; charset=utf-8");
  a.Koerper = std::move(text);
  return a;
}

Antwort Antwort::Json(int status, std::string json) {
  Antwort a;
  a.Status = status;
  a.Kopf.emplace_back("Content-Type", "application/json");
  a.Koerper = std::move(json);
  return a;
}

// ------------------------------------------------------------ Wegweiser

void Wegweiser::Setze(std::string methode, std::string pfad, Behandler b) {
  Weg w;
  w.methode = std::move(methode);
  if (pfad.size() >= 2 && pfad.ends_with("/*")) {
    pfad.pop_back();  // keep the slash: "/a/*" matches "/a/…", not "/ab"
    w.darunter = true;
  }
  w.pfad = std::move(pfad);
  w.behandler = std::move(b);
  wege_.push_back(std::move(w));
}

Antwort Wegweiser::Leite(const Anfrage& a) const {
  // The most specific path wins: an exact path before any prefix, a longer
  // prefix before a shorter one. Methods are compared among the routes of
  // that one path, so a catch-all below "/" never hides a 405.
  const Weg* bester = nullptr;
  std::size_t besteLaenge = 0;
  bool besterGenau = false;
  for (const Weg& w : wege_) {
    bool genau = !w.darunter && a.Pfad == w.pfad;
    bool darunter = w.darunter && a.Pfad.starts_with(w.pfad);
    if (!genau && !darunter) continue;
    if (bester == nullptr || (genau && !besterGenau) ||
        (genau == besterGenau && w.pfad.size() > besteLaenge)) {
      bester = &w;
      besteLaenge = w.pfad.size();
      besterGenau = genau;
    }
  }
  if (bester == nullptr) return Antwort::Text(404, "Nicht gefunden\n");
  std::string erlaubt;
  const Weg* sonst = nullptr;
  const Weg* lesen = nullptr;  // a GET route also answers HEAD
  for (const Weg& w : wege_) {
    if (w.darunter != bester->darunter || w.pfad != bester->pfad) continue;
    if (w.methode == a.Methode) return w.behandler(a);
    if (w.methode == "*") {
      sonst = &w;
      continue;
    }
    if (w.methode == "GET") lesen = &w;
    if (erlaubt.find(w.methode) == std::string::npos) {
      if (!erlaubt.empty()) erlaubt += ", ";
      erlaubt += w.methode;
    }
  }
  if (lesen != nullptr && a.Methode == "HEAD") return lesen->behandler(a);
  if (lesen != nullptr && erlaubt.find("HEAD") == std::string::npos) erlaubt += ", HEAD";
  if (sonst != nullptr) return sonst->behandler(a);
  Antwort antwort = Antwort::Text(405, "Methode nicht erlaubt\n");
  antwort.Kopf.emplace_back("Allow", erlaubt);
  return antwort;
}

// --------------------------------------------------------------- Server

namespace {

class SitzungBasis : public std::enable_shared_from_this<SitzungBasis> {
 public:
  virtual ~SitzungBasis() = default;
  // Closes the connection if it waits for a request; a request in flight
  // finishes and its answer says "Connection: close". Any thread.
  virtual void Beende() = 0;
};

std::string EndpunktText(const std::string& adresse, std::uint16_t port) {
  if (adresse.find(':') != std::string::npos) return "[" + adresse + "]:" + std::to_string(port);
  return adresse + ":" + std::to_string(port);
}

}  // namespace

namespace {

std::string Kette(boost::beast::string_view s) { return std::string(s.data(), s.size()); }

struct Zustand {
  explicit Zustand(const Einstellungen& einst, Wegweiser weg) : e(einst), w(std::move(weg)) {}

  void Protokolliere(std::string_view zeile) const {
    if (e.Protokolliere) e.Protokolliere(zeile);
  }

  void Akzeptiere();
  void Angenommen(beast::error_code ec, tcp::socket s);
  void Abgemeldet(SitzungBasis* s);

  // Everything a session touches is declared before the io_context: the
  // context's destructor destroys the sessions still queued in it.
  Einstellungen e;
  Wegweiser w;
  std::optional<ssl::context> tls;
  std::atomic<std::size_t> verbindungen{0};
  std::atomic<bool> haltend{false};
  std::mutex mu;
  std::condition_variable leer;
  std::unordered_map<SitzungBasis*, std::weak_ptr<SitzungBasis>> sitzungen;
  bool gehalten = false;
  std::uint16_t port = 0;

  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> arbeit;
  tcp::acceptor akzeptor{asio::make_strand(ioc)};
  asio::steady_timer pause{akzeptor.get_executor()};
  std::vector<std::thread> threads;
};

template <class Strom>
class Sitzung : public SitzungBasis {
 public:
  static constexpr bool kTls = !std::is_same_v<Strom, beast::tcp_stream>;

  Sitzung(Zustand& in, Strom strom, std::string gegenstelle)
      : in_(in), strom_(std::move(strom)), gegenstelle_(std::move(gegenstelle)) {}

  ~Sitzung() override { in_.Abgemeldet(this); }

  void Start() {
    asio::dispatch(strom_.get_executor(), [self = Selbst()] { self->An(); });
  }

  void Beende() override {
    asio::post(strom_.get_executor(), [self = Selbst()] {
      if (self->wartet_) {
        beast::error_code ec;
        self->Tcp().socket().close(ec);
      }
    });
  }

 private:
  std::shared_ptr<Sitzung> Selbst() { return std::static_pointer_cast<Sitzung>(shared_from_this()); }
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(strom_); }
  Uhr::duration Sekunden(int s) const { return std::chrono::seconds(s); }

  void An() {
    beginn_ = Uhr::now();
    if constexpr (kTls) {
      Tcp().expires_at(beginn_ + Sekunden(in_.e.KopfFristSekunden));
      strom_.async_handshake(ssl::stream_base::server, [self = Selbst()](beast::error_code ec) {
        if (ec) return self->Zu();
        self->Warte(self->beginn_ + self->Sekunden(self->in_.e.KopfFristSekunden), false);
      });
    } else {
      Warte(beginn_ + Sekunden(in_.e.KopfFristSekunden), false);
    }
  }

  // Waits for the first byte of the next request until `bis`.
  void Warte(Uhr::time_point bis, bool neuerBeginn) {
    if (in_.haltend) return Zu();
    if (puffer_.size() > 0) {  // pipelined: the next request is here already
      if (neuerBeginn) beginn_ = Uhr::now();
      return LeseKopf();
    }
    wartet_ = true;
    Tcp().expires_at(bis);
    strom_.async_read_some(puffer_.prepare(4096),
                           [self = Selbst(), neuerBeginn](beast::error_code ec, std::size_t n) {
                             self->wartet_ = false;
                             if (ec) return self->Zu();
                             self->puffer_.commit(n);
                             if (neuerBeginn) self->beginn_ = Uhr::now();
                             self->LeseKopf();
                           });
  }

  void LeseKopf() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(in_.e.KopfGrenze));
    parser_->body_limit(in_.e.KoerperGrenze);
    Tcp().expires_at(beginn_ + Sekunden(in_.e.KopfFristSekunden));
    http::async_read_header(strom_, puffer_, *parser_, [self = Selbst()](beast::error_code ec, std::size_t) {
      if (ec) return self->Lesefehler(ec);
      self->Tcp().expires_at(self->beginn_ + self->Sekunden(self->in_.e.AnfrageFristSekunden));
      http::async_read(self->strom_, self->puffer_, *self->parser_,
                       [self](beast::error_code ec2, std::size_t) {
                         if (ec2) return self->Lesefehler(ec2);
                         self->Bearbeite();
                       });
    });
  }

  void Lesefehler(beast::error_code ec) {
    // Answers never repeat anything of the request.
    if (ec == http::error::header_limit) return Verweigere(431, "Kopfzeilen zu groß\n");
    if (ec == http::error::body_limit) return Verweigere(413, "Anfrage zu groß\n");
    if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return Verweigere(400, "Ungültige Anfrage\n");
    }
    Zu();  // timeout, reset, end of stream
  }

  void Bearbeite() {
    http::request<http::string_body> roh = parser_->release();
    parser_.reset();
    Anfrage a;
    a.Methode = Kette(roh.method_string());
    std::string ziel = Kette(roh.target());
    if (auto f = ziel.find('?'); f != std::string::npos) {
      a.Pfad = ziel.substr(0, f);
      a.Abfrage = ziel.substr(f + 1);
    } else {
      a.Pfad = std::move(ziel);
    }
    for (const auto& feld : roh) {
      a.Kopf.insert_or_assign(Kette(feld.name_string()), Kette(feld.value()));
    }
    a.Koerper = std::move(roh.body());
    a.Gegenstelle = gegenstelle_;
    a.Tls = kTls;

    Antwort antwort;
    try {
      antwort = in_.w.Leite(a);
    } catch (const std::exception& x) {
      in_.Protokolliere(std::string("Behandler für ") + a.Methode + " " + text::Saeubere(a.Pfad) +
                        " warf eine Ausnahme: " + x.what());
      antwort = Antwort::Text(500, "Interner Fehler\n");
    } catch (...) {
      in_.Protokolliere(std::string("Behandler für ") + a.Methode + " " + text::Saeubere(a.Pfad) +
                        " warf eine Ausnahme");
      antwort = Antwort::Text(500, "Interner Fehler\n");
    }
    bool halten = roh.keep_alive() && !in_.haltend;
    Schreibe(std::move(antwort), halten, roh.version(), roh.method() == http::verb::head);
  }

  // kopfAllein: the answer to HEAD, with the headers (and length) of the
  // full answer but without its body, which the client will not read.
  void Schreibe(Antwort a, bool halten, unsigned version, bool kopfAllein) {
    auto r = std::make_shared<http::response<http::string_body>>();
    r->version(version == 10 ? 10 : 11);
    r->result(static_cast<unsigned>(a.Status));
    for (auto& [name, wert] : a.Kopf) r->insert(name, wert);
    r->body() = std::move(a.Koerper);
    r->keep_alive(halten);
    r->prepare_payload();
    if (kopfAllein) r->body().clear();
    Tcp().expires_after(Sekunden(in_.e.AnfrageFristSekunden));
    http::async_write(strom_, *r, [self = Selbst(), r, halten](beast::error_code ec, std::size_t) {
      if (ec) return self->Zu();
      if (!halten) return self->Schliesse();
      self->Warte(Uhr::now() + self->Sekunden(self->in_.e.LeerlaufSekunden), true);
    });
  }

  // An answer for a request that is not read to its end: after it the
  // connection closes, and what the client still sends is read and dropped
  // for a moment, so that closing with unread data (a reset) does not
  // destroy the answer before the client has read it.
  void Verweigere(int status, std::string text) {
    auto r = std::make_shared<http::response<http::string_body>>();
    r->version(11);
    r->result(static_cast<unsigned>(status));
    r->set(http::field::content_type, "text/plain; charset=utf-8");
    r->body() = std::move(text);
    r->keep_alive(false);
    r->prepare_payload();
    Tcp().expires_after(std::chrono::seconds(5));
    http::async_write(strom_, *r, [self = Selbst(), r](beast::error_code ec, std::size_t) {
      if (ec) return self->Zu();
      beast::error_code egal;
      self->Tcp().socket().shutdown(tcp::socket::shutdown_send, egal);
      self->verworfen_ = 0;
      self->Tcp().expires_after(std::chrono::seconds(2));
      self->Verwerfe();
    });
  }

  void Verwerfe() {
    Tcp().async_read_some(asio::buffer(abfall_), [self = Selbst()](beast::error_code ec, std::size_t n) {
      self->verworfen_ += n;
      if (ec || self->verworfen_ > 2 * self->in_.e.KoerperGrenze) return self->Zu();
      self->Verwerfe();
    });
  }

  void Schliesse() {
    if constexpr (kTls) {
      Tcp().expires_after(std::chrono::seconds(2));
      strom_.async_shutdown([self = Selbst()](beast::error_code) { self->Zu(); });
    } else {
      beast::error_code ec;
      Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
      Zu();
    }
  }

  void Zu() {
    beast::error_code ec;
    Tcp().socket().close(ec);
  }

  Zustand& in_;
  Strom strom_;
  std::string gegenstelle_;
  beast::flat_buffer puffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Uhr::time_point beginn_;
  bool wartet_ = false;
  std::size_t verworfen_ = 0;
  std::array<char, 16384> abfall_;
};

}  // namespace

struct Server::Innen : Zustand {
  using Zustand::Zustand;
};

void Zustand::Akzeptiere() {
  akzeptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
    Angenommen(ec, std::move(s));
  });
}

void Zustand::Angenommen(beast::error_code ec, tcp::socket s) {
  if (ec == asio::error::operation_aborted || !akzeptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: wait a moment instead of spinning.
    Protokolliere("Verbindung nicht angenommen: " + ec.message());
    pause.expires_after(std::chrono::milliseconds(100));
    pause.async_wait([this](beast::error_code e2) {
      if (!e2) Akzeptiere();
    });
    return;
  }
  if (haltend || verbindungen.load() >= e.HoechstVerbindungen) {
    beast::error_code egal;
    s.close(egal);
    return Akzeptiere();
  }
  beast::error_code fe;
  // An answer goes out in several writes (TLS records, header and body);
  // with Nagle's algorithm the last would wait for the client's delayed ACK.
  s.set_option(tcp::no_delay(true), fe);
  auto ende = s.remote_endpoint(fe);
  std::string gegenstelle;
  if (!fe) {
    auto adr = ende.address();
    if (adr.is_v6() && adr.to_v6().is_v4_mapped()) {
      adr = asio::ip::make_address_v4(asio::ip::v4_mapped, adr.to_v6());
    }
    gegenstelle = adr.to_string();
  }
  verbindungen.fetch_add(1);
  std::shared_ptr<SitzungBasis> sitzung;
  if (tls) {
    using Strom = beast::ssl_stream<beast::tcp_stream>;
    auto p = std::make_shared<Sitzung<Strom>>(*this, Strom(beast::tcp_stream(std::move(s)), *tls),
                                              std::move(gegenstelle));
    sitzung = p;
    {
      std::lock_guard l(mu);
      sitzungen.emplace(p.get(), p);
    }
    p->Start();
  } else {
    auto p = std::make_shared<Sitzung<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(s)),
                                                          std::move(gegenstelle));
    {
      std::lock_guard l(mu);
      sitzungen.emplace(p.get(), p);
    }
    p->Start();
  }
  Akzeptiere();
}

void Zustand::Abgemeldet(SitzungBasis* s) {
  {
    std::lock_guard l(mu);
    sitzungen.erase(s);
    verbindungen.fetch_sub(1);
  }
  leer.notify_all();
}

namespace {

// Reads the whole file to tell "cannot read" from "not PEM" in the error.
Ergebnis<void> Lesbar(const std::string& pfad, std::string_view was) {
  if (pfad.empty()) return Fehlschlag(std::string(was) + " fehlt: kein Pfad angegeben");
  std::ifstream f(pfad, std::ios::binary);
  if (!f) {
    return Fehlschlag(std::string(was) + " " + pfad + " nicht lesbar: " + std::strerror(errno));
  }
  return {};
}

Ergebnis<void> LadeTls(ssl::context& k, const Einstellungen& e) {
  // TLS 1.2 is the least: every Windows 10 client speaks it, and 1.0/1.1
  // are broken. For 1.2 only forward-secret AEAD suites; 1.3 keeps
  // OpenSSL's own (all of them modern).
  k.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use |
                ssl::context::no_compression);
  SSL_CTX* c = k.native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
  // Resumption through tickets only (WinHTTP and libcurl send them back):
  // a server-side cache would hold one entry per agent and is swept
  // through whole every 255 connections.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_set_cipher_list(c,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    return Fehlschlag("TLS-Verschlüsselungsverfahren nicht verfügbar");
  }
  if (auto r = Lesbar(e.ZertifikatPem, "Zertifikatsdatei"); !r) return r;
  if (auto r = Lesbar(e.SchluesselPem, "Schlüsseldatei"); !r) return r;
  beast::error_code ec;
  k.use_certificate_chain_file(e.ZertifikatPem, ec);
  if (ec) {
    return Fehlschlag("Zertifikatsdatei " + e.ZertifikatPem + " enthält kein gültiges Zertifikat (PEM): " +
                      ec.message());
  }
  k.use_private_key_file(e.SchluesselPem, ssl::context::pem, ec);
  if (ec && ec.category() == asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
    return Fehlschlag("Schlüssel in " + e.SchluesselPem + " passt nicht zum Zertifikat in " +
                      e.ZertifikatPem);
  }
  if (ec) {
    return Fehlschlag("Schlüsseldatei " + e.SchluesselPem +
                      " enthält keinen gültigen privaten Schlüssel (PEM, ohne Passwort): " + ec.message());
  }
  if (SSL_CTX_check_private_key(c) != 1) {
    return Fehlschlag("Schlüssel in " + e.SchluesselPem + " passt nicht zum Zertifikat in " +
                      e.ZertifikatPem);
  }
  return {};
}

}  // namespace

Server::Server(std::unique_ptr<Innen> i) : innen_(std::move(i)) {}

Server::~Server() { Halte(); }

std::uint16_t Server::Port() const { return innen_->port; }

std::size_t Server::Verbindungen() const { return innen_->verbindungen.load(); }

Ergebnis<std::unique_ptr<Server>> Server::Starte(const Einstellungen& e, Wegweiser w) {
  if (e.Threads < 1) return Fehlschlag("Server: mindestens ein Thread nötig");
  auto in = std::make_unique<Innen>(e, std::move(w));
  try {
    if (e.Tls) {
      in->tls.emplace(ssl::context::tls_server);
      if (auto r = LadeTls(*in->tls, e); !r) return Fehlschlag(r.error());
    }
    beast::error_code ec;
    auto adresse = asio::ip::make_address(e.Adresse, ec);
    if (ec) return Fehlschlag("Adresse " + e.Adresse + " ungültig: " + ec.message());
    tcp::endpoint ende(adresse, e.Port);
    std::string name = EndpunktText(e.Adresse, e.Port);
    in->akzeptor.open(ende.protocol(), ec);
    if (!ec) in->akzeptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) in->akzeptor.bind(ende, ec);
    if (ec == asio::error::address_in_use) return Fehlschlag("Adresse " + name + " belegt: " + ec.message());
    if (!ec) in->akzeptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Fehlschlag("Adresse " + name + " nicht nutzbar: " + ec.message());
    in->port = in->akzeptor.local_endpoint().port();
    in->arbeit.emplace(in->ioc.get_executor());
    in->Akzeptiere();
    Innen* roh = in.get();
    for (int i = 0; i < e.Threads; ++i) {
      in->threads.emplace_back([roh] {
        for (;;) {
          try {
            roh->ioc.run();
            return;
          } catch (const std::exception& x) {
            roh->Protokolliere(std::string("Server: Ausnahme im Ereignisfaden: ") + x.what());
          }
        }
      });
    }
  } catch (const std::exception& x) {
    return Fehlschlag(std::string("Server nicht gestartet: ") + x.what());
  }
  return std::unique_ptr<Server>(new Server(std::move(in)));
}

void Server::Halte(int fristSekunden) {
  Innen& in = *innen_;
  {
    std::lock_guard l(in.mu);
    if (in.gehalten) return;
    in.gehalten = true;
  }
  in.haltend = true;
  // The acceptor lives on its strand; once this returns no new connection
  // is taken (the port refuses them).
  std::promise<void> zu;
  asio::post(in.akzeptor.get_executor(), [&] {
    beast::error_code egal;
    in.akzeptor.close(egal);
    in.pause.cancel();
    zu.set_value();
  });
  zu.get_future().wait();

  std::vector<std::shared_ptr<SitzungBasis>> offen;
  {
    std::lock_guard l(in.mu);
    for (auto& [_, w] : in.sitzungen) {
      if (auto s = w.lock()) offen.push_back(std::move(s));
    }
  }
  for (auto& s : offen) s->Beende();
  offen.clear();

  {
    std::unique_lock l(in.mu);
    in.leer.wait_for(l, std::chrono::seconds(std::max(fristSekunden, 0)),
                     [&] { return in.verbindungen.load() == 0; });
  }
  in.arbeit.reset();
  in.ioc.stop();
  for (auto& t : in.threads) t.join();
  in.threads.clear();
}

}  // namespace trovik::netz
