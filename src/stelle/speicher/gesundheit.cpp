// The probe behind the office's health answer: a write of nothing, on a
// connection of its own, committed. A database that is up but cannot
// write (a full disk, a read-only file, a lost primary) fails it, which a
// read would not notice. It waits for the write lock a second at most, so
// that a lock held elsewhere shows as a failure instead of a hang.
#include <utility>

#include "stelle/speicher/speicher.h"
#include "stelle/speicher/verbindung.h"

namespace trovik::speicher {
namespace {

// Rewrites the newest migration's row unchanged: a real page written and
// committed, on a table no other writer touches.
constexpr const char* kSchreibprobe =
    "UPDATE migration SET nummer = nummer WHERE nummer = (SELECT MAX(nummer) FROM migration)";

class Schreibprobe final : public Probe {
 public:
  explicit Schreibprobe(Fabrik fabrik) : fabrik_(std::move(fabrik)) {}

  Ergebnis<void> Pruefe() override {
    try {
      if (!v_ || v_->Kaputt()) {
        v_.reset();
        v_ = fabrik_();
        if (!v_->Postgres()) v_->Skript("PRAGMA busy_timeout = 1000");
      }
      v_->Beginne(Verbindung::Art::Ersetzbar);
      try {
        if (v_->Postgres()) v_->Skript("SET LOCAL lock_timeout = '1s'; SET LOCAL statement_timeout = '3s'");
        v_->Frage(kSchreibprobe, {});
        v_->Bestaetige();
      } catch (...) {
        v_->Verwirf();
        throw;
      }
      return {};
    } catch (const std::exception& e) {
      return Fehlschlag(Fehler::MitUrsache(std::string("Speicherprobe: ") + e.what(), stelle::ErrSpeicher));
    }
  }

 private:
  Fabrik fabrik_;
  std::unique_ptr<Verbindung> v_;
};

}  // namespace

std::unique_ptr<Probe> OeffneProbe(const std::string& adresse) {
  if (adresse.starts_with("postgresql://") || adresse.starts_with("postgres://")) {
    // A server that does not answer at all must not hold the probe (and
    // the office's shutdown, which waits for it) for the system's TCP
    // timeout of minutes.
    std::string uri = adresse;
    if (uri.find("connect_timeout=") == std::string::npos) {
      uri += uri.find('?') == std::string::npos ? "?connect_timeout=2" : "&connect_timeout=2";
    }
    return std::make_unique<Schreibprobe>([uri] { return OeffnePostgres(uri); });
  }
  return std::make_unique<Schreibprobe>([adresse] { return OeffneSqlite(adresse); });
}

}  // namespace trovik::speicher
