// One session per connection, on its own strand, every read and write under
// a deadline of the connection's stream (the shape of Beast's asynchronous
// example servers).
//
// A request's deadlines count from its first byte (for a fresh connection:
// from the accept, so the TLS handshake counts against the header deadline).
// Between requests a keep-alive connection waits for that first byte under
// the idle deadline; only in that state does Halte close it.
//
// The strand only reads, parses and writes. Once the headers are in, the
// request is judged from them (framing, route, body size, the memory of
// bodies in flight); the route's header check and its handler run on a
// worker (in one task when no body comes or the route knows the headers
// from memory, else the check before the body is read), and their answer
// comes back to the strand. While a worker has
// the request nothing is read from the connection.
#include <array>
#include <chrono>
#include <exception>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#pragma GCC diagnostic pop

#include "gemeinsam/kern/text.h"
#include "stelle/netz/zustand.h"

namespace trovik::netz {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Uhr = std::chrono::steady_clock;

std::string Kette(beast::string_view s) { return std::string(s.data(), s.size()); }

bool GleichOhneGross(std::string_view a, std::string_view b) {
  return !OhneGross{}(a, b) && !OhneGross{}(b, a);
}

// The framing a balancer in front must read the same way (RFC 9112):
// exactly one Host in HTTP/1.1 (at most one before), and a Transfer-Encoding,
// if any, of exactly "chunked".
bool Eindeutig(const http::request_parser<http::string_body>::value_type& kopf) {
  const auto hosts = kopf.count(http::field::host);
  if (hosts > 1 || (kopf.version() >= 11 && hosts == 0)) return false;
  const auto kodierungen = kopf.count(http::field::transfer_encoding);
  if (kodierungen > 1) return false;
  if (kodierungen == 1) {
    std::string_view wert(kopf[http::field::transfer_encoding].data(), kopf[http::field::transfer_encoding].size());
    while (!wert.empty() && (wert.front() == ' ' || wert.front() == '\t')) wert.remove_prefix(1);
    while (!wert.empty() && (wert.back() == ' ' || wert.back() == '\t')) wert.remove_suffix(1);
    if (!GleichOhneGross(wert, "chunked")) return false;
  }
  return true;
}

Antwort Ausgelastet(int sekunden) {
  Antwort a = Antwort::Text(503, "Ausgelastet, bitte später erneut\n");
  a.Kopf.emplace_back("Retry-After", std::to_string(sekunden));
  return a;
}

template <class Strom>
class Sitzung : public SitzungBasis {
 public:
  static constexpr bool kTls = !std::is_same_v<Strom, beast::tcp_stream>;

  Sitzung(Zustand& in, Strom strom, std::string gegenstelle, std::string herkunft)
      : SitzungBasis(std::move(herkunft)),
        in_(in),
        strom_(std::move(strom)),
        gegenstelle_(std::move(gegenstelle)),
        // The headers and one read's worth: a body goes to the parser as
        // it arrives, never whole into this buffer.
        puffer_(in.e.KopfGrenze + 65536) {}

  ~Sitzung() override {
    if (reserviert_ > 0) in_.GibFrei(reserviert_);
    in_.Abgemeldet(this);
  }

  void Start() {
    asio::dispatch(strom_.get_executor(), [self = Selbst()] { self->An(); });
  }

  void Beende(bool nurLeerlauf) override {
    asio::post(strom_.get_executor(), [self = Selbst(), nurLeerlauf] {
      if (nurLeerlauf && !self->Leerlauf()) return;
      if (self->wartet_) {
        beast::error_code ec;
        self->Tcp().socket().close(ec);
      } else if (nurLeerlauf) {
        self->nachAntwortZu_ = true;  // its answer is on the way; then it would idle
      }
    });
  }

 private:
  using Parser = http::request_parser<http::string_body>;

  std::shared_ptr<Sitzung> Selbst() { return std::static_pointer_cast<Sitzung>(shared_from_this()); }
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(strom_); }
  static Uhr::duration Sekunden(int s) { return std::chrono::seconds(s); }

  void An() {
    beginn_ = Uhr::now();
    if constexpr (kTls) {
      Tcp().expires_at(beginn_ + Sekunden(in_.e.KopfFristSekunden));
      strom_.async_handshake(ssl::stream_base::server, [self = Selbst()](beast::error_code ec) {
        if (ec) return self->Zu();
        self->Warte(self->beginn_ + Sekunden(self->in_.e.KopfFristSekunden), false);
      });
    } else {
      Warte(beginn_ + Sekunden(in_.e.KopfFristSekunden), false);
    }
  }

  // Waits for the first byte of the next request until `bis`.
  void Warte(Uhr::time_point bis, bool neuerBeginn) {
    if (in_.haltend) return Zu();
    if (puffer_.size() > 0) {  // pipelined: the next request is here already
      leerlauf_.store(false, std::memory_order_relaxed);
      if (neuerBeginn) beginn_ = Uhr::now();
      return LeseKopf();
    }
    // An idle connection holds no more than its stream's own buffers.
    puffer_.shrink_to_fit();
    wartet_ = true;
    leerlauf_.store(neuerBeginn, std::memory_order_relaxed);
    Tcp().expires_at(bis);
    strom_.async_read_some(puffer_.prepare(4096),
                           [self = Selbst(), neuerBeginn](beast::error_code ec, std::size_t n) {
                             self->wartet_ = false;
                             self->leerlauf_.store(false, std::memory_order_relaxed);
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
      self->NachKopf();
    });
  }

  void Lesefehler(beast::error_code ec) {
    // Answers never repeat anything of the request.
    if (ec == http::error::header_limit) return Verweigere(Antwort::Text(431, "Kopfzeilen zu groß\n"));
    if (ec == http::error::body_limit) return Verweigere(Antwort::Text(413, "Anfrage zu groß\n"));
    if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return Verweigere(Antwort::Text(400, "Ungültige Anfrage\n"));
    }
    Zu();  // timeout, reset, end of stream
  }

  // Everything decided before a byte of the body is read.
  void NachKopf() {
    const auto& kopf = parser_->get();
    if (!Eindeutig(kopf)) return Verweigere(Antwort::Text(400, "Ungültige Anfrage\n"));
    anfrage_ = Anfrage{};
    anfrage_.Methode = Kette(kopf.method_string());
    std::string ziel = Kette(kopf.target());
    if (auto f = ziel.find('?'); f != std::string::npos) {
      anfrage_.Pfad = ziel.substr(0, f);
      anfrage_.Abfrage = ziel.substr(f + 1);
    } else {
      anfrage_.Pfad = std::move(ziel);
    }
    for (const auto& feld : kopf) {
      anfrage_.Kopf.insert_or_assign(Kette(feld.name_string()), Kette(feld.value()));
    }
    anfrage_.Gegenstelle = gegenstelle_;
    anfrage_.Tls = kTls;
    halten_ = kopf.keep_alive();
    version_ = kopf.version();
    // A client that waits for "100 Continue" sends the body only once the
    // headers have passed (libcurl does so for larger bodies).
    fortsetzen_ = version_ >= 11 && GleichOhneGross(std::string_view(kopf[http::field::expect].data(),
                                                                     kopf[http::field::expect].size()),
                                                    "100-continue");
    kopfAllein_ = kopf.method() == http::verb::head;

    const bool koerperKommt = !parser_->is_done();
    Wegweiser::Treffer t = in_.w.Finde(anfrage_.Methode, anfrage_.Pfad);
    if (t.antwort) return koerperKommt ? Verweigere(std::move(*t.antwort)) : Antworte(std::move(*t.antwort));
    behandler_ = t.behandler;
    art_ = t.art;
    if (koerperKommt) {
      std::size_t grenze = in_.e.KoerperGrenze;
      if (art_->KoerperGrenze > 0) grenze = std::min(grenze, art_->KoerperGrenze);
      const auto laenge = parser_->content_length();
      if (laenge && *laenge > grenze) return Verweigere(Antwort::Text(413, "Anfrage zu groß\n"));
      const std::size_t n = laenge ? static_cast<std::size_t>(*laenge) : grenze;
      if (!in_.Reserviere(n)) return Verweigere(Ausgelastet(in_.e.WiederholenSekunden));
      reserviert_ = n;
      parser_->body_limit(n);
      vorabOffen_ = false;
      if (art_->Vorab && art_->Bekannt && art_->Bekannt(anfrage_)) {
        vorabOffen_ = true;
        return LeseKoerper();
      }
      if (art_->Vorab) {
        return Fuehre(
            [](Sitzung& s) { return s.art_->Vorab(s.anfrage_); },
            [](Sitzung& s, std::optional<Antwort> a) {
              if (a) return s.Verweigere(std::move(*a));
              s.LeseKoerper();
            },
            true);
      }
      return LeseKoerper();
    }
    Bearbeite(true);
  }

  void LeseKoerper() {
    Tcp().expires_at(beginn_ + Sekunden(in_.e.AnfrageFristSekunden));
    if (fortsetzen_) {
      fortsetzen_ = false;
      auto r = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(strom_, *r, [self = Selbst(), r](beast::error_code ec, std::size_t) {
        if (ec) return self->Zu();
        self->LeseKoerper();
      });
      return;
    }
    http::async_read(strom_, puffer_, *parser_, [self = Selbst()](beast::error_code ec, std::size_t) {
      if (ec) return self->Lesefehler(ec);
      self->anfrage_.Koerper = std::move(self->parser_->get().body());
      self->Bearbeite(self->vorabOffen_);
    });
  }

  // mitVorab: the route's header check has not run yet (no body came, or
  // the route knew the headers from memory).
  void Bearbeite(bool mitVorab) {
    parser_.reset();
    Fuehre(
        [mitVorab](Sitzung& s) -> std::optional<Antwort> {
          if (mitVorab && s.art_->Vorab) {
            if (auto a = s.art_->Vorab(s.anfrage_)) return a;
          }
          return (*s.behandler_)(s.anfrage_);
        },
        [](Sitzung& s, std::optional<Antwort> a) {
          s.anfrage_ = Anfrage{};  // the body's memory goes back before the answer is written
          if (s.reserviert_ > 0) {
            s.in_.GibFrei(s.reserviert_);
            s.reserviert_ = 0;
          }
          s.Antworte(std::move(*a));
        },
        false);
  }

  // Runs `tu` where the route wants it (a worker, or here when Sofort) and
  // `weiter` with its answer back on the strand. A handler that throws gets
  // 500 and one line in the log; a full queue gets 503.
  // koerperOffen: the body is still unread (a refusal must close).
  template <class Tu, class Weiter>
  void Fuehre(Tu tu, Weiter weiter, bool koerperOffen) {
    if (art_->Sofort) return weiter(*this, Sicher(tu));
    auto aufgabe = [self = Selbst(), tu, weiter]() mutable {
      std::optional<Antwort> a = self->Sicher(tu);
      auto ex = self->strom_.get_executor();
      asio::post(ex, [self = std::move(self), weiter, a = std::move(a)]() mutable {
        weiter(*self, std::move(a));
      });
    };
    if (!in_.arbeiter->Gib(std::move(aufgabe))) {
      in_.drossel.Melde("503 Warteschlange", "Alle Arbeiter belegt und " + std::to_string(in_.e.Wartende) +
                                                 " Anfragen in der Warteschlange: 503");
      anfrage_ = Anfrage{};
      if (reserviert_ > 0) {
        in_.GibFrei(reserviert_);
        reserviert_ = 0;
      }
      if (koerperOffen) return Verweigere(Ausgelastet(in_.e.WiederholenSekunden));
      return Antworte(Ausgelastet(in_.e.WiederholenSekunden));
    }
  }

  template <class Tu>
  std::optional<Antwort> Sicher(Tu& tu) {
    try {
      return tu(*this);
    } catch (const std::exception& x) {
      in_.drossel.Melde("500 " + anfrage_.Methode + " " + text::Saeubere(anfrage_.Pfad),
                        "Behandler für " + anfrage_.Methode + " " + text::Saeubere(anfrage_.Pfad) +
                            " warf eine Ausnahme: " + x.what());
    } catch (...) {
      in_.drossel.Melde("500 " + anfrage_.Methode + " " + text::Saeubere(anfrage_.Pfad),
                        "Behandler für " + anfrage_.Methode + " " + text::Saeubere(anfrage_.Pfad) +
                            " warf eine Ausnahme");
    }
    return Antwort::Text(500, "Interner Fehler\n");
  }

  void Antworte(Antwort a) {
    Schreibe(std::move(a), halten_ && !in_.haltend, version_, kopfAllein_);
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
    // From here the connection counts as idle kept-alive: the request is done.
    if (halten) leerlauf_.store(true, std::memory_order_relaxed);
    http::async_write(strom_, *r, [self = Selbst(), r, halten](beast::error_code ec, std::size_t) {
      if (ec) return self->Zu();
      if (!halten || self->nachAntwortZu_) return self->Schliesse();
      self->Warte(Uhr::now() + Sekunden(self->in_.e.LeerlaufSekunden), true);
    });
  }

  // An answer for a request that is not read to its end: after it the
  // connection closes, and what the client still sends is read and dropped
  // for a moment, so that closing with unread data (a reset) does not
  // destroy the answer before the client has read it.
  void Verweigere(Antwort a) {
    parser_.reset();
    anfrage_ = Anfrage{};
    if (reserviert_ > 0) {
      in_.GibFrei(reserviert_);
      reserviert_ = 0;
    }
    auto r = std::make_shared<http::response<http::string_body>>();
    r->version(11);
    r->result(static_cast<unsigned>(a.Status));
    for (auto& [name, wert] : a.Kopf) r->insert(name, wert);
    r->body() = std::move(a.Koerper);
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
  std::optional<Parser> parser_;
  Anfrage anfrage_;
  const Behandler* behandler_ = nullptr;
  const Wegart* art_ = nullptr;
  bool halten_ = false;
  bool fortsetzen_ = false;
  unsigned version_ = 11;
  bool kopfAllein_ = false;
  bool vorabOffen_ = false;  // the body is read before the header check (Wegart::Bekannt)
  std::size_t reserviert_ = 0;
  Uhr::time_point beginn_;
  bool wartet_ = false;
  bool nachAntwortZu_ = false;
  std::size_t verworfen_ = 0;
  std::array<char, 16384> abfall_;
};

}  // namespace

void StarteSitzung(Zustand& z, tcp::socket s, std::string gegenstelle, std::string herkunft) {
  auto melde = [&z](const std::shared_ptr<SitzungBasis>& p) {
    std::lock_guard l(z.mu);
    z.sitzungen.emplace(p.get(), p);
  };
  if (z.tls) {
    using Strom = beast::ssl_stream<beast::tcp_stream>;
    auto p = std::make_shared<Sitzung<Strom>>(z, Strom(beast::tcp_stream(std::move(s)), *z.tls), std::move(gegenstelle),
                                              std::move(herkunft));
    melde(p);
    p->Start();
  } else {
    auto p = std::make_shared<Sitzung<beast::tcp_stream>>(z, beast::tcp_stream(std::move(s)), std::move(gegenstelle),
                                                          std::move(herkunft));
    melde(p);
    p->Start();
  }
}

}  // namespace trovik::netz
