// Inside the server: the state the acceptor and the sessions share. Not
// part of the module's interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Asio's scheduler trips g++'s flow analysis once inlined into our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#pragma GCC diagnostic pop

#include "stelle/netz/arbeiter.h"
#include "stelle/netz/drossel.h"
#include "stelle/netz/server.h"

namespace trovik::netz {

class SitzungBasis : public std::enable_shared_from_this<SitzungBasis> {
 public:
  explicit SitzungBasis(std::string herkunft) : herkunft_(std::move(herkunft)) {}
  virtual ~SitzungBasis() = default;
  // Closes the connection if it waits for a request (with nurLeerlauf:
  // only a kept-alive one that has been answered before); a request in
  // flight finishes and its answer says "Connection: close". Any thread.
  virtual void Beende(bool nurLeerlauf) = 0;
  bool Leerlauf() const { return leerlauf_.load(std::memory_order_relaxed); }
  const std::string& Herkunft() const { return herkunft_; }

 protected:
  std::atomic<bool> leerlauf_{false};

 private:
  std::string herkunft_;
};

struct Zustand {
  using Uhr = std::chrono::steady_clock;

  Zustand(const Einstellungen& einst, Wegweiser weg)
      : e(einst), w(std::move(weg)), drossel([this](std::string_view z) { Protokolliere(z); }) {}

  void Protokolliere(std::string_view zeile) const {
    if (e.Protokolliere) e.Protokolliere(zeile);
  }

  void Akzeptiere();
  void Angenommen(boost::system::error_code ec, boost::asio::ip::tcp::socket s);
  void Abgemeldet(SitzungBasis* s);
  // Near the ceiling: asks idle kept-alive connections to close.
  void Entlaste();
  // Every few seconds: the log's held counts, and memory back to the
  // system after many connections closed.
  void Pflege();

  // The memory of bodies in flight, all connections together.
  bool Reserviere(std::size_t n) {
    std::size_t alt = koerperImFlug.load();
    do {
      if (n > e.KoerperImFlug || alt > e.KoerperImFlug - n) return false;
    } while (!koerperImFlug.compare_exchange_weak(alt, alt + n));
    return true;
  }
  void GibFrei(std::size_t n) { koerperImFlug.fetch_sub(n); }

  // Everything a session touches is declared before the io_context: the
  // context's destructor destroys the sessions still queued in it.
  Einstellungen e;
  Wegweiser w;
  std::optional<boost::asio::ssl::context> tls;
  std::atomic<std::size_t> verbindungen{0};
  std::atomic<std::size_t> koerperImFlug{0};
  std::atomic<std::size_t> geschlossen{0};  // since the last Pflege
  std::atomic<bool> haltend{false};
  Drossel drossel;
  std::mutex mu;
  std::condition_variable leer;
  std::unordered_map<SitzungBasis*, std::weak_ptr<SitzungBasis>> sitzungen;
  std::unordered_map<std::string, std::size_t> jeHerkunft;
  bool gehalten = false;
  std::uint16_t port = 0;

  boost::asio::io_context ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> arbeit;
  boost::asio::ip::tcp::acceptor akzeptor{boost::asio::make_strand(ioc)};
  boost::asio::steady_timer pause{akzeptor.get_executor()};
  boost::asio::steady_timer pflege{akzeptor.get_executor()};
  std::vector<std::thread> threads;
  // After the io_context: queued tasks hold sessions, whose sockets must
  // go before the context does.
  std::optional<Arbeiter> arbeiter;
};

// A session for an accepted connection, registered and started.
void StarteSitzung(Zustand& z, boost::asio::ip::tcp::socket s, std::string gegenstelle, std::string herkunft);

}  // namespace trovik::netz
