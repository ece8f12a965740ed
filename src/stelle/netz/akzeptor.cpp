// The acceptor and the server's life: connections taken or refused by the
// limits overall and per source address, the I/O threads and the workers,
// graceful shutdown.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>

#include <future>

#include "stelle/netz/tls.h"
#include "stelle/netz/zustand.h"

namespace trovik::netz {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

std::string EndpunktText(const std::string& adresse, std::uint16_t port) {
  if (adresse.find(':') != std::string::npos) return "[" + adresse + "]:" + std::to_string(port);
  return adresse + ":" + std::to_string(port);
}

constexpr auto kPflegeAbstand = std::chrono::seconds(5);
// Closed connections since the last look after which freed memory is
// handed back to the system (glibc keeps it otherwise).
constexpr std::size_t kTrimNach = 256;
// Idle connections asked to close at once under pressure.
constexpr std::size_t kEntlasteHoechstens = 256;

}  // namespace

std::string Herkunft(std::string_view gegenstelle) {
  in6_addr a6{};
  const std::string s(gegenstelle);
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1 && !IN6_IS_ADDR_V4MAPPED(&a6)) {
    return std::string(reinterpret_cast<const char*>(a6.s6_addr), 8);
  }
  return s;
}

void Zustand::Akzeptiere() {
  akzeptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket s) {
    Angenommen(ec, std::move(s));
  });
}

void Zustand::Angenommen(error_code ec, tcp::socket s) {
  if (ec == asio::error::operation_aborted || !akzeptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: wait a moment instead of spinning.
    drossel.Melde("Annahme", "Verbindung nicht angenommen: " + ec.message());
    pause.expires_after(std::chrono::milliseconds(100));
    pause.async_wait([this](error_code e2) {
      if (!e2) Akzeptiere();
    });
    return;
  }
  error_code fe;
  auto ende = s.remote_endpoint(fe);
  std::string gegenstelle;
  if (!fe) {
    auto adr = ende.address();
    if (adr.is_v6() && adr.to_v6().is_v4_mapped()) {
      adr = asio::ip::make_address_v4(asio::ip::v4_mapped, adr.to_v6());
    }
    gegenstelle = adr.to_string();
  }
  std::string herkunft = Herkunft(gegenstelle);
  bool angenommen = false;
  bool druck = false;
  {
    std::lock_guard l(mu);
    const std::size_t n = verbindungen.load();
    auto it = jeHerkunft.try_emplace(herkunft, 0).first;
    const std::size_t eigene = it->second;
    druck = n + e.Vorbehalt >= e.HoechstVerbindungen;
    angenommen = !haltend && n < e.HoechstVerbindungen && eigene < e.VerbindungenProAdresse &&
                 (!druck || eigene < e.VorbehaltProAdresse);
    if (angenommen) {
      ++it->second;
      verbindungen.fetch_add(1);
    } else if (eigene == 0) {
      jeHerkunft.erase(it);
    }
  }
  if (druck) Entlaste();
  if (!angenommen) {
    error_code egal;
    s.close(egal);
    return Akzeptiere();
  }
  // An answer goes out in several writes (TLS records, header and body);
  // with Nagle's algorithm the last would wait for the client's delayed ACK.
  s.set_option(tcp::no_delay(true), fe);
  StarteSitzung(*this, std::move(s), std::move(gegenstelle), std::move(herkunft));
  Akzeptiere();
}

void Zustand::Entlaste() {
  std::vector<std::shared_ptr<SitzungBasis>> leerlauf;
  {
    std::lock_guard l(mu);
    for (auto& [_, schwach] : sitzungen) {
      if (leerlauf.size() >= kEntlasteHoechstens) break;
      auto s = schwach.lock();
      if (s && s->Leerlauf()) leerlauf.push_back(std::move(s));
    }
  }
  for (auto& s : leerlauf) s->Beende(true);
}

void Zustand::Abgemeldet(SitzungBasis* s) {
  {
    std::lock_guard l(mu);
    sitzungen.erase(s);
    if (auto it = jeHerkunft.find(s->Herkunft()); it != jeHerkunft.end() && --it->second == 0) jeHerkunft.erase(it);
    verbindungen.fetch_sub(1);
  }
  geschlossen.fetch_add(1, std::memory_order_relaxed);
  leer.notify_all();
}

void Zustand::Pflege() {
  drossel.Takt();
  if (geschlossen.exchange(0, std::memory_order_relaxed) >= kTrimNach) ::malloc_trim(0);
  pflege.expires_after(kPflegeAbstand);
  pflege.async_wait([this](error_code ec) {
    if (!ec && akzeptor.is_open()) Pflege();
  });
}

struct Server::Innen : Zustand {
  using Zustand::Zustand;
};

Server::Server(std::unique_ptr<Innen> i) : innen_(std::move(i)) {}

Server::~Server() { Halte(); }

std::uint16_t Server::Port() const { return innen_->port; }

std::size_t Server::Verbindungen() const { return innen_->verbindungen.load(); }

Ergebnis<std::unique_ptr<Server>> Server::Starte(const Einstellungen& e, Wegweiser w) {
  if (e.Threads < 1) return Fehlschlag("Server: mindestens ein Thread nötig");
  if (e.Arbeiter < 1) return Fehlschlag("Server: mindestens ein Arbeiter nötig");
  auto in = std::make_unique<Innen>(e, std::move(w));
  try {
    if (e.Tls) {
      in->tls.emplace(asio::ssl::context::tls_server);
      if (auto r = LadeTls(*in->tls, e); !r) return Fehlschlag(r.error());
    }
    error_code ec;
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
    in->arbeiter.emplace(e.Arbeiter, e.Wartende);
    in->arbeit.emplace(in->ioc.get_executor());
    Innen* roh = in.get();
    asio::post(in->akzeptor.get_executor(), [roh] {
      roh->Akzeptiere();
      roh->Pflege();
    });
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
    error_code egal;
    in.akzeptor.close(egal);
    in.pause.cancel();
    in.pflege.cancel();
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
  for (auto& s : offen) s->Beende(false);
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
  // The workers last: a task still running posts to the stopped context,
  // and what it holds goes with the context.
  if (in.arbeiter) in.arbeiter->Halte();
}

}  // namespace trovik::netz
