// The PostgreSQL engine over libpqxx. Several office processes may share
// the database, so transactions rely on row locks and on changes of the
// form x = x + delta, never on what this process remembers.
//
// libpqxx throws; everything it throws becomes a SpeicherAusnahme here. A
// lost server marks the connection broken, and the pool makes a new one on
// a later call, so the office serves again once the server is back.
#include <poll.h>

#include <pqxx/pqxx>

#include <string>
#include <unordered_map>

#include "stelle/speicher/verbindung.h"

namespace pqxx {

// Lets a Wert travel as a statement parameter, null included.
template <>
struct string_traits<trovik::speicher::Wert> {
  static constexpr const char* name() noexcept { return "Wert"; }
  static constexpr bool has_null() noexcept { return true; }
  static bool is_null(const trovik::speicher::Wert& w) { return std::holds_alternative<std::monostate>(w); }
  static trovik::speicher::Wert null() { return {}; }
  static void from_string(const char text[], trovik::speicher::Wert& w) { w = std::string(text); }
  static std::string to_string(const trovik::speicher::Wert& w) {
    if (auto* z = std::get_if<std::int64_t>(&w)) return std::to_string(*z);
    if (auto* t = std::get_if<std::string>(&w)) return *t;
    return {};
  }
};

}  // namespace pqxx

namespace trovik::speicher {
namespace {

class PostgresVerbindung final : public Verbindung {
 public:
  explicit PostgresVerbindung(const std::string& uri) {
    Umsetze([&] { c_ = std::make_unique<pqxx::connection>(uri); });
  }

  ~PostgresVerbindung() override {
    w_.reset();
    if (c_) {
      try {
        c_->disconnect();
      } catch (...) {
      }
    }
  }

  bool Postgres() const override { return true; }

  // PostgreSQL makes every commit durable and groups the syncs of
  // concurrent commits itself. A reading transaction sends no BEGIN and
  // no COMMIT (two round trips of three for a single read): at READ
  // COMMITTED every statement takes its own snapshot inside a transaction
  // too, so reads see nothing different.
  void Beginne(Art art) override {
    // Between transactions the server sends nothing; a readable socket
    // means it closed the connection (restart, stop). Found here, before
    // libpqxx tries to use it (which leaks a result in libpqxx 6.4), the
    // caller may simply run the transaction on a new connection.
    pollfd p{.fd = c_->sock(), .events = POLLIN, .revents = 0};
    if (p.fd < 0 || poll(&p, 1, 0) != 0) {
      kaputt_ = true;
      throw SpeicherAusnahme("PostgreSQL hat die Verbindung beendet", true);
    }
    Umsetze([&] {
      if (art == Art::Lesen) {
        w_ = std::make_unique<pqxx::nontransaction>(*c_);
      } else {
        w_ = std::make_unique<pqxx::work>(*c_);
      }
    });
  }

  void Bestaetige() override {
    Umsetze([&] {
      w_->commit();
      w_.reset();
    });
  }

  void Verwirf() noexcept override {
    try {
      if (w_) w_->abort();
    } catch (...) {
      kaputt_ = true;
    }
    w_.reset();
    if (c_ && !c_->is_open()) kaputt_ = true;
  }

  Antwort Frage(const std::string& sql, const std::vector<Wert>& werte) override {
    Antwort a;
    Umsetze([&] {
      auto [it, neu] = namen_.try_emplace(sql, "a" + std::to_string(namen_.size()));
      if (neu) {
        try {
          c_->prepare(it->second, sql);
        } catch (...) {
          namen_.erase(it);
          throw;
        }
      }
      pqxx::result r = w_->exec_prepared(it->second, pqxx::prepare::make_dynamic_params(werte));
      a.geaendert = static_cast<std::int64_t>(r.affected_rows());
      a.zeilen.reserve(r.size());
      for (const auto& reihe : r) {
        Zeile z;
        z.spalten.reserve(reihe.size());
        for (const auto& feld : reihe) {
          if (feld.is_null()) {
            z.spalten.emplace_back();
          } else {
            z.spalten.emplace_back(std::string(feld.c_str(), feld.size()));
          }
        }
        a.zeilen.push_back(std::move(z));
      }
    });
    return a;
  }

  void Skript(const std::string& sql) override {
    Umsetze([&] { w_->exec(sql); });
  }

  bool Kaputt() const override { return kaputt_; }

 private:
  template <class F>
  void Umsetze(F&& f) {
    try {
      f();
    } catch (const pqxx::broken_connection& e) {
      kaputt_ = true;
      throw SpeicherAusnahme(std::string("PostgreSQL nicht erreichbar: ") + e.what());
    } catch (const pqxx::in_doubt_error& e) {
      kaputt_ = true;
      throw SpeicherAusnahme(std::string("PostgreSQL: Ausgang der Transaktion unklar: ") + e.what());
    } catch (const pqxx::transaction_rollback& e) {
      // Serialisation failures and deadlocks: the whole transaction may run again.
      throw SpeicherAusnahme(std::string("PostgreSQL: ") + e.what(), true);
    } catch (const std::exception& e) {
      if (c_ && !c_->is_open()) kaputt_ = true;
      throw SpeicherAusnahme(std::string("PostgreSQL: ") + e.what());
    }
  }

  std::unique_ptr<pqxx::connection> c_;
  std::unique_ptr<pqxx::transaction_base> w_;
  bool kaputt_ = false;
  std::unordered_map<std::string, std::string> namen_;
};

}  // namespace

std::unique_ptr<Verbindung> OeffnePostgres(const std::string& uri) {
  return std::make_unique<PostgresVerbindung>(uri);
}

}  // namespace trovik::speicher
