#include "stelle/netz/agenten.h"


#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gemeinsam/kern/json.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/netz/drossel.h"

namespace trovik::netz {

namespace {

using Uhr = std::chrono::steady_clock;

// An enrolment's body is a platform and a version.
constexpr std::size_t kAnmeldungGrenze = 16 * 1024;

// ------------------------------------------------------------ buckets

class Eimer {
 public:
  Eimer(double proMinute, double stoss) : proSekunde_(proMinute / 60.0), stoss_(stoss), stand_(stoss) {}

  // Takes `n` units when at least one is there (a costly attempt may empty
  // the bucket but never runs it into debt). Otherwise the seconds until
  // one unit is back.
  std::optional<int> Nimm(double n, Uhr::time_point jetzt) {
    Fuelle(jetzt);
    if (stand_ < 1.0) return Wartezeit();
    stand_ = std::max(0.0, stand_ - n);
    return std::nullopt;
  }
  // A further charge after the fact (a wrong key), as far as there is some.
  void Belaste(double n, Uhr::time_point jetzt) {
    Fuelle(jetzt);
    stand_ = std::max(0.0, stand_ - n);
  }
  // Seconds until one unit is there, without taking it; nullopt: go on.
  std::optional<int> Bereit(Uhr::time_point jetzt) {
    Fuelle(jetzt);
    if (stand_ < 1.0) return Wartezeit();
    return std::nullopt;
  }
  // Gives back what an attempt took.
  void Gib(double n, Uhr::time_point jetzt) {
    Fuelle(jetzt);
    stand_ = std::min(stoss_, stand_ + n);
  }
  Uhr::time_point Zuletzt() const { return letzte_; }
  bool Voll(Uhr::time_point jetzt) const {
    double s = std::chrono::duration<double>(jetzt - letzte_).count();
    return stand_ + s * proSekunde_ >= stoss_;
  }

 private:
  void Fuelle(Uhr::time_point jetzt) {
    if (letzte_ != Uhr::time_point{}) {
      double s = std::chrono::duration<double>(jetzt - letzte_).count();
      stand_ = std::min(stoss_, stand_ + s * proSekunde_);
    }
    letzte_ = jetzt;
  }
  int Wartezeit() const {
    if (proSekunde_ <= 0) return 3600;
    return std::max(1, static_cast<int>(std::ceil((1.0 - stand_) / proSekunde_)));
  }

  double proSekunde_;
  double stoss_;
  double stand_;
  Uhr::time_point letzte_{};
};

// Per-device buckets, in shards so that devices seldom wait for each
// other. A shard that grows past its bound drops the buckets that have
// refilled (nothing is lost by forgetting a full bucket).
class Geraeteeimer {
 public:
  explicit Geraeteeimer(const Ratengrenzen& g) : proMinute_(g.GeraetProMinute), stoss_(g.GeraetStoss) {}

  std::optional<int> Nimm(const std::string& schluessel) {
    auto jetzt = Uhr::now();
    Scherbe& s = scherben_[std::hash<std::string>{}(schluessel) % scherben_.size()];
    std::lock_guard l(s.mu);
    if (s.eimer.size() >= kProScherbe) {
      std::erase_if(s.eimer, [&](auto& e) { return e.second.Voll(jetzt); });
      if (s.eimer.size() >= kProScherbe) s.eimer.clear();  // a flood of made-up tokens
    }
    auto it = s.eimer.try_emplace(schluessel, proMinute_, stoss_).first;
    return it->second.Nimm(1, jetzt);
  }

 private:
  static constexpr std::size_t kProScherbe = 4096;
  struct Scherbe {
    std::mutex mu;
    std::unordered_map<std::string, Eimer> eimer;
  };
  double proMinute_;
  double stoss_;
  std::array<Scherbe, 64> scherben_;
};

// The hashes of device tokens that checked out in the last kFrisch: with
// one of these a report's body is read at once and the token is checked
// again with the report (Wegart::Bekannt), not before its body in a task
// of its own. A token refused since is forgotten; a device revoked in
// another process is refused by that check, after its body was read.
class Bekannte {
 public:
  bool Kennt(const std::string& hash) {
    auto jetzt = Uhr::now();
    Scherbe& s = Von(hash);
    std::lock_guard l(s.mu);
    auto it = s.bis.find(hash);
    return it != s.bis.end() && it->second > jetzt;
  }
  void Merke(const std::string& hash) {
    auto jetzt = Uhr::now();
    Scherbe& s = Von(hash);
    std::lock_guard l(s.mu);
    if (s.bis.size() >= kProScherbe && !s.bis.contains(hash)) {
      std::erase_if(s.bis, [&](auto& e) { return e.second <= jetzt; });
      if (s.bis.size() >= kProScherbe) s.bis.clear();
    }
    s.bis.insert_or_assign(hash, jetzt + kFrisch);
  }
  void Vergiss(const std::string& hash) {
    Scherbe& s = Von(hash);
    std::lock_guard l(s.mu);
    s.bis.erase(hash);
  }

 private:
  static constexpr std::size_t kProScherbe = 4096;
  static constexpr std::chrono::seconds kFrisch{60};
  struct Scherbe {
    std::mutex mu;
    std::unordered_map<std::string, Uhr::time_point> bis;
  };
  Scherbe& Von(const std::string& hash) { return scherben_[std::hash<std::string>{}(hash) % scherben_.size()]; }
  std::array<Scherbe, 64> scherben_;
};

// Buckets per source address (see Herkunft). Bounded: full buckets are
// forgotten first, then the quieter half.
class Adresseimer {
 public:
  Adresseimer(double proMinute, double stoss, std::size_t hoechstens)
      : proMinute_(proMinute), stoss_(stoss), hoechstens_(std::max<std::size_t>(hoechstens, 1)) {}

  std::optional<int> Bereit(const std::string& herkunft, Uhr::time_point jetzt) {
    auto it = eimer_.find(herkunft);
    if (it == eimer_.end()) return std::nullopt;
    return it->second.Bereit(jetzt);
  }

  void Belaste(const std::string& herkunft, double n, Uhr::time_point jetzt) { Hole(herkunft, jetzt).Belaste(n, jetzt); }
  std::optional<int> Nimm(const std::string& herkunft, double n, Uhr::time_point jetzt) {
    return Hole(herkunft, jetzt).Nimm(n, jetzt);
  }
  void Gib(const std::string& herkunft, double n, Uhr::time_point jetzt) {
    if (auto it = eimer_.find(herkunft); it != eimer_.end()) it->second.Gib(n, jetzt);
  }

 private:
  Eimer& Hole(const std::string& herkunft, Uhr::time_point jetzt) {
    auto it = eimer_.find(herkunft);
    if (it == eimer_.end()) {
      if (eimer_.size() >= hoechstens_) Raeume(jetzt);
      it = eimer_.try_emplace(herkunft, proMinute_, stoss_).first;
    }
    return it->second;
  }
  void Raeume(Uhr::time_point jetzt) {
    std::erase_if(eimer_, [&](auto& e) { return e.second.Voll(jetzt); });
    if (eimer_.size() < hoechstens_) return;
    std::vector<Uhr::time_point> zeiten;
    zeiten.reserve(eimer_.size());
    for (const auto& [_, e] : eimer_) zeiten.push_back(e.Zuletzt());
    auto mitte = zeiten.begin() + static_cast<std::ptrdiff_t>(zeiten.size() / 2);
    std::nth_element(zeiten.begin(), mitte, zeiten.end());
    const Uhr::time_point grenze = *mitte;
    std::erase_if(eimer_, [&](auto& e) { return e.second.Zuletzt() <= grenze; });
  }

  double proMinute_;
  double stoss_;
  std::size_t hoechstens_;
  std::unordered_map<std::string, Eimer> eimer_;
};

// ------------------------------------------------------------ figures

enum Endpunkt : std::size_t { kAnmelden, kAuftrag, kListe, kErgebnis, kGesund, kMetriken, kEndpunkte };
constexpr std::array<const char*, kEndpunkte> kEndpunktNamen = {
    "/agent/anmelden", "/agent/auftrag", "/agent/liste", "/agent/ergebnis", "/gesund", "/metriken"};
constexpr std::array<int, 12> kStatus = {200, 204, 400, 401, 404, 405, 409, 413, 429, 431, 500, 503};
constexpr std::array<double, 12> kGrenzenSekunden = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1,    2.5,   5};

// Plain relaxed atomics: each figure is read on its own, so no ordering
// between them is needed.
class Messwerte {
 public:
  void Zaehle(Endpunkt e, int status, Uhr::duration dauer) {
    std::size_t i = kStatus.size();
    for (std::size_t k = 0; k < kStatus.size(); ++k) {
      if (kStatus[k] == status) i = k;
    }
    anfragen_[e][i].fetch_add(1, std::memory_order_relaxed);
    double s = std::chrono::duration<double>(dauer).count();
    std::size_t b = 0;
    while (b < kGrenzenSekunden.size() && s > kGrenzenSekunden[b]) ++b;
    eimer_[e][b].fetch_add(1, std::memory_order_relaxed);
    mikro_[e].fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(dauer).count()),
                        std::memory_order_relaxed);
  }
  void Speicherfehler() { speicherfehler_.fetch_add(1, std::memory_order_relaxed); }
  void Begrenzt(bool anmeldung) { begrenzt_[anmeldung ? 0 : 1].fetch_add(1, std::memory_order_relaxed); }

  std::string Text() const {
    std::string t;
    t += "# HELP trovik_stelle_anfragen_total Beantwortete Anfragen nach Endpunkt und Status.\n";
    t += "# TYPE trovik_stelle_anfragen_total counter\n";
    for (std::size_t e = 0; e < kEndpunkte; ++e) {
      for (std::size_t i = 0; i <= kStatus.size(); ++i) {
        auto n = anfragen_[e][i].load(std::memory_order_relaxed);
        if (n == 0) continue;
        t += std::string("trovik_stelle_anfragen_total{endpunkt=\"") + kEndpunktNamen[e] + "\",status=\"" +
             (i < kStatus.size() ? std::to_string(kStatus[i]) : std::string("andere")) + "\"} " +
             std::to_string(n) + "\n";
      }
    }
    t += "# HELP trovik_stelle_anfragedauer_sekunden Dauer der Bearbeitung einer Anfrage.\n";
    t += "# TYPE trovik_stelle_anfragedauer_sekunden histogram\n";
    for (std::size_t e = 0; e < kEndpunkte; ++e) {
      std::string etikett = std::string("endpunkt=\"") + kEndpunktNamen[e] + "\"";
      std::uint64_t summe = 0;
      for (std::size_t b = 0; b <= kGrenzenSekunden.size(); ++b) {
        summe += eimer_[e][b].load(std::memory_order_relaxed);
        std::string le = b < kGrenzenSekunden.size() ? Zahl(kGrenzenSekunden[b]) : "+Inf";
        t += "trovik_stelle_anfragedauer_sekunden_bucket{" + etikett + ",le=\"" + le + "\"} " +
             std::to_string(summe) + "\n";
      }
      t += "trovik_stelle_anfragedauer_sekunden_sum{" + etikett + "} " +
           Zahl(static_cast<double>(mikro_[e].load(std::memory_order_relaxed)) / 1e6) + "\n";
      t += "trovik_stelle_anfragedauer_sekunden_count{" + etikett + "} " + std::to_string(summe) + "\n";
    }
    t += "# HELP trovik_stelle_speicherfehler_total Anfragen, an denen der Speicher scheiterte.\n";
    t += "# TYPE trovik_stelle_speicherfehler_total counter\n";
    t += "trovik_stelle_speicherfehler_total " + std::to_string(speicherfehler_.load(std::memory_order_relaxed)) + "\n";
    t += "# HELP trovik_stelle_begrenzt_total Mit 429 abgewiesene Anfragen.\n";
    t += "# TYPE trovik_stelle_begrenzt_total counter\n";
    t += "trovik_stelle_begrenzt_total{art=\"anmeldung\"} " + std::to_string(begrenzt_[0].load(std::memory_order_relaxed)) + "\n";
    t += "trovik_stelle_begrenzt_total{art=\"geraet\"} " + std::to_string(begrenzt_[1].load(std::memory_order_relaxed)) + "\n";
    return t;
  }

 private:
  static std::string Zahl(double d) {
    char puffer[32];
    std::snprintf(puffer, sizeof puffer, "%g", d);
    return puffer;
  }

  std::array<std::array<std::atomic<std::uint64_t>, kStatus.size() + 1>, kEndpunkte> anfragen_{};
  std::array<std::array<std::atomic<std::uint64_t>, kGrenzenSekunden.size() + 1>, kEndpunkte> eimer_{};
  std::array<std::atomic<std::uint64_t>, kEndpunkte> mikro_{};
  std::atomic<std::uint64_t> speicherfehler_{0};
  std::array<std::atomic<std::uint64_t>, 2> begrenzt_{};
};

// ------------------------------------------------------------ health

// The storage's state for /gesund, from a probe on a thread of its own:
// the answer never waits for the database, and a flood of health checks
// never reaches it. A probe that has not come back in time counts as a
// failure.
class Waechter {
 public:
  using Probe = std::function<Ergebnis<void>()>;
  // nebenbei: run after each probe (the log's held counts).
  Waechter(Probe probe, std::chrono::milliseconds abstand, std::function<void()> nebenbei)
      : probe_(std::move(probe)), abstand_(abstand), nebenbei_(std::move(nebenbei)) {
    Pruefe();  // the first answer is known before the listener opens
    thread_ = std::thread([this] { Lauf(); });
  }
  ~Waechter() {
    {
      std::lock_guard l(mu_);
      halt_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // nullopt: healthy; else the reason.
  std::optional<std::string> Befund() const {
    std::lock_guard l(mu_);
    if (Uhr::now() - zuletztGut_ > 3 * abstand_ + std::chrono::seconds(5) && !fehler_) {
      return std::string("Speicherprobe antwortet nicht");
    }
    return fehler_;
  }

 private:
  void Pruefe() {
    auto r = probe_();
    std::lock_guard l(mu_);
    if (r) {
      fehler_.reset();
      zuletztGut_ = Uhr::now();
    } else {
      fehler_ = r.error().Text();
    }
  }
  void Lauf() {
    std::unique_lock l(mu_);
    while (!halt_) {
      cv_.wait_for(l, abstand_, [&] { return halt_; });
      if (halt_) return;
      l.unlock();
      Pruefe();
      nebenbei_();
      l.lock();
    }
  }

  Probe probe_;
  std::chrono::milliseconds abstand_;
  std::function<void()> nebenbei_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool halt_ = false;
  std::optional<std::string> fehler_;
  Uhr::time_point zuletztGut_ = Uhr::now();
  std::thread thread_;
};

// ------------------------------------------------------------ routes

struct Zustand {
  Zustand(stelle::Stelle& s, AgentenEinstellungen einst)
      : stelle(s),
        e(std::move(einst)),
        anmeldungen(e.Grenzen.AnmeldungenProMinute, e.Grenzen.AnmeldungenStoss),
        anteile(e.Grenzen.AnmeldungenProMinute * e.Grenzen.AdresseAnteil,
                std::max(1.0, e.Grenzen.AnmeldungenStoss * e.Grenzen.AdresseAnteil), e.Grenzen.HoechstAdressen),
        adressen(e.Grenzen.AdresseProMinute, e.Grenzen.AdresseStoss, e.Grenzen.HoechstAdressen),
        geraete(e.Grenzen),
        drossel([this](std::string_view z) {
          if (e.Protokolliere) e.Protokolliere(z);
        }) {
    Waechter::Probe probe = e.Gesundheit;
    if (!probe) {
      probe = [&st = stelle]() -> Ergebnis<void> {
        auto r = st.AktiverAuftrag();
        if (!r) return Fehlschlag(r.error());
        return {};
      };
    }
    waechter = std::make_unique<Waechter>(std::move(probe), e.GesundAbstand, [this] { drossel.Takt(); });
  }

  // One line per burst of like failures.
  void Melde(const std::string& art, std::string_view zeile) { drossel.Melde(art, zeile); }

  stelle::Stelle& stelle;
  AgentenEinstellungen e;
  std::mutex anmeldungenMu;
  Eimer anmeldungen;
  Adresseimer anteile;   // each address's share of the good-key budget
  Adresseimer adressen;  // wrong keys
  Geraeteeimer geraete;
  Bekannte bekannte;
  Messwerte messwerte;
  Drossel drossel;
  std::unique_ptr<Waechter> waechter;
};

Antwort Zuviel(int sekunden) {
  Antwort a = Antwort::Text(429, "Zu viele Anfragen\n");
  a.Kopf.emplace_back("Retry-After", std::to_string(sekunden));
  return a;
}

Antwort NichtAngemeldet() {
  Antwort a = Antwort::Text(401, "Nicht angemeldet\n");
  a.Kopf.emplace_back("WWW-Authenticate", "Bearer");
  return a;
}

Antwort SpeicherFehlt() {
  Antwort a = Antwort::Text(503, "Speicher nicht verfügbar\n");
  a.Kopf.emplace_back("Retry-After", "30");
  return a;
}

// The core's errors as HTTP answers.
Antwort AlsAntwort(Zustand& z, Endpunkt wo, const Fehler& f) {
  if (f.Ist(stelle::ErrNichtAngemeldet)) return NichtAngemeldet();
  if (f.Ist(stelle::ErrUngueltig)) return Antwort::Text(400, f.Text() + "\n");
  if (f.Ist(stelle::ErrFalscherAuftrag)) return Antwort::Text(409, "Auftrag nicht mehr gültig\n");
  if (f.Ist(stelle::ErrKeinAuftrag)) return Antwort::Text(404, "Kein Auftrag\n");
  if (f.Ist(stelle::ErrSpeicher)) {
    z.messwerte.Speicherfehler();
    z.Melde(std::string("503 ") + kEndpunktNamen[wo], std::string(kEndpunktNamen[wo]) + ": " + f.Text());
    return SpeicherFehlt();
  }
  z.Melde(std::string("500 ") + kEndpunktNamen[wo],
          std::string(kEndpunktNamen[wo]) + ": unerwarteter Fehler: " + f.Text());
  return Antwort::Text(500, "Interner Fehler\n");
}

std::string_view Kopf(const Anfrage& a, const std::string& name) {
  auto it = a.Kopf.find(name);
  return it == a.Kopf.end() ? std::string_view() : std::string_view(it->second);
}

// Before the body: a bearer at all, and an address not blocked for
// guessing. Whether the key is good the core tells with the body, which
// the route bounds to a size an enrolment never needs.
std::optional<Antwort> VorAnmelden(Zustand& z, Anfrage& a) {
  if (Traeger(Kopf(a, "Authorization")).empty()) return NichtAngemeldet();
  std::lock_guard l(z.anmeldungenMu);
  if (auto warte = z.adressen.Bereit(Herkunft(a.Gegenstelle), Uhr::now())) {
    z.messwerte.Begrenzt(true);
    return Zuviel(*warte);
  }
  return std::nullopt;
}

Antwort Anmelden(Zustand& z, const Anfrage& a) {
  std::string_view schluessel = Traeger(Kopf(a, "Authorization"));
  if (schluessel.empty()) return NichtAngemeldet();
  const std::string herkunft = Herkunft(a.Gegenstelle);
  {
    // The address's wrong keys, its share of the budget, the budget.
    std::lock_guard l(z.anmeldungenMu);
    const auto jetzt = Uhr::now();
    auto warte = z.adressen.Bereit(herkunft, jetzt);
    if (!warte) warte = z.anteile.Nimm(herkunft, 1, jetzt);
    if (!warte) {
      warte = z.anmeldungen.Nimm(1, jetzt);
      if (warte) z.anteile.Gib(herkunft, 1, jetzt);
    }
    if (warte) {
      z.messwerte.Begrenzt(true);
      return Zuviel(*warte);
    }
  }
  auto r = z.stelle.Anmelden(schluessel, a.Koerper);
  if (!r) {
    if (r.error().Ist(stelle::ErrNichtAngemeldet)) {
      // The shared budget is for keys that check out: a guesser anywhere
      // must not hold up a rollout, so the attempt is charged to its
      // address alone.
      std::lock_guard l(z.anmeldungenMu);
      const auto jetzt = Uhr::now();
      z.anmeldungen.Gib(1, jetzt);
      z.anteile.Gib(herkunft, 1, jetzt);
      z.adressen.Belaste(herkunft, z.e.Grenzen.FehlversuchKosten, jetzt);
    }
    return AlsAntwort(z, kAnmelden, r.error());
  }
  json::Schreiber w;
  w.BeginObjekt().Name("geraet").Text(r->Geraet).Name("token").Text(r->Token).EndeObjekt();
  return Antwort::Json(200, w.Nimm());
}

// Bearer, rate and token: what `pruefe` made of the token (the core's
// check of it), or the answer that ends the request.
template <class Pruefe>
auto Geprueft(Zustand& z, Endpunkt wo, const Anfrage& a, Pruefe&& pruefe)
    -> std::variant<typename std::invoke_result_t<Pruefe&, std::string_view>::value_type, Antwort> {
  std::string_view token = Traeger(Kopf(a, "Authorization"));
  if (token.empty()) return NichtAngemeldet();
  const std::string hash = stelle::Sha256Hex(token);
  if (auto warte = z.geraete.Nimm(hash)) {
    z.messwerte.Begrenzt(false);
    return Zuviel(*warte);
  }
  auto r = pruefe(token);
  if (!r) {
    if (r.error().Ist(stelle::ErrNichtAngemeldet)) z.bekannte.Vergiss(hash);
    return AlsAntwort(z, wo, r.error());
  }
  z.bekannte.Merke(hash);
  return std::move(*r);
}

std::variant<stelle::Geraet, Antwort> Geraet(Zustand& z, Endpunkt wo, const Anfrage& a) {
  return Geprueft(z, wo, a, [&](std::string_view token) { return z.stelle.Pruefe(token); });
}

// The device's endpoints: checked before the body (the check's device
// travels in Vorwissen), or here when the request had none.
template <class Tu>
Antwort AlsGeraet(Zustand& z, Endpunkt wo, const Anfrage& a, Tu&& tu) {
  if (const auto* g = std::any_cast<stelle::Geraet>(&a.Vorwissen)) return tu(*g);
  auto g = Geraet(z, wo, a);
  if (auto* antwort = std::get_if<Antwort>(&g)) return std::move(*antwort);
  return tu(std::get<stelle::Geraet>(g));
}

std::function<std::optional<Antwort>(Anfrage&)> VorGeraet(std::shared_ptr<Zustand> z, Endpunkt wo) {
  return [z = std::move(z), wo](Anfrage& a) -> std::optional<Antwort> {
    auto beginn = Uhr::now();
    auto g = Geraet(*z, wo, a);
    if (auto* antwort = std::get_if<Antwort>(&g)) {
      z->messwerte.Zaehle(wo, antwort->Status, Uhr::now() - beginn);
      return std::move(*antwort);
    }
    a.Vorwissen = std::move(std::get<stelle::Geraet>(g));
    return std::nullopt;
  };
}

// A page for browsers: the same headers as on the pages' listener.
Antwort Abgesichert(std::string typ, std::string koerper) {
  Antwort a;
  a.Kopf = {{"Content-Type", std::move(typ)},
            {"Content-Security-Policy",
             "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
             "base-uri 'none'"},
            {"X-Frame-Options", "DENY"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
            {"Strict-Transport-Security", "max-age=31536000"},
            {"Cross-Origin-Opener-Policy", "same-origin"},
            {"Cross-Origin-Resource-Policy", "same-origin"}};
  a.Koerper = std::move(koerper);
  return a;
}

Behandler Gemessen(std::shared_ptr<Zustand> z, Endpunkt wo, Antwort (*b)(Zustand&, const Anfrage&)) {
  return [z = std::move(z), wo, b](const Anfrage& a) {
    auto beginn = Uhr::now();
    Antwort antwort = b(*z, a);
    z->messwerte.Zaehle(wo, antwort.Status, Uhr::now() - beginn);
    return antwort;
  };
}

}  // namespace

std::string_view Traeger(std::string_view wert) {
  constexpr std::string_view kSchema = "bearer";
  if (wert.size() <= kSchema.size() || wert[kSchema.size()] != ' ') return {};
  for (std::size_t i = 0; i < kSchema.size(); ++i) {
    char c = wert[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kSchema[i]) return {};
  }
  wert.remove_prefix(kSchema.size());
  while (!wert.empty() && wert.front() == ' ') wert.remove_prefix(1);
  while (!wert.empty() && wert.back() == ' ') wert.remove_suffix(1);
  // token68 characters only; our keys and tokens are base64url.
  if (wert.empty() || wert.size() > 512) return {};
  for (char c : wert) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
    if (!ok) return {};
  }
  return wert;
}

Wegweiser AgentenWege(stelle::Stelle& stelle, AgentenEinstellungen e) {
  auto z = std::make_shared<Zustand>(stelle, std::move(e));
  Wegweiser w;
  w.Setze("POST", "/agent/anmelden", Gemessen(z, kAnmelden, Anmelden),
          {.Sofort = false, .KoerperGrenze = kAnmeldungGrenze, .Vorab = [z](Anfrage& a) { return VorAnmelden(*z, a); }, .Bekannt = {}});
  // The device and the job in one read: most requests of a fleet are polls.
  w.Setze("GET", "/agent/auftrag", Gemessen(z, kAuftrag, [](Zustand& zs, const Anfrage& a) {
            auto r = Geprueft(zs, kAuftrag, a, [&](std::string_view t) { return zs.stelle.AuftragFuerToken(t); });
            if (auto* antwort = std::get_if<Antwort>(&r)) return std::move(*antwort);
            return Antwort::Json(200, std::move(std::get<std::string>(r)));
          }));
  w.Setze("GET", "/agent/liste", Gemessen(z, kListe, [](Zustand& zs, const Anfrage& a) {
            return AlsGeraet(zs, kListe, a, [&](const stelle::Geraet& g) {
              auto r = zs.stelle.ListeFuer(g);
              return r ? Antwort::Json(200, std::move(*r)) : AlsAntwort(zs, kListe, r.error());
            });
          }));
  w.Setze("PUT", "/agent/ergebnis", Gemessen(z, kErgebnis, [](Zustand& zs, const Anfrage& a) {
            return AlsGeraet(zs, kErgebnis, a, [&](const stelle::Geraet& g) {
              auto r = zs.stelle.NimmErgebnis(g, a.Koerper);
              if (!r) return AlsAntwort(zs, kErgebnis, r.error());
              Antwort ok;
              ok.Status = 204;
              return ok;
            });
          }),
          {.Sofort = false, .KoerperGrenze = 0, .Vorab = VorGeraet(z, kErgebnis), .Bekannt = [z](const Anfrage& a) {
             std::string_view token = Traeger(Kopf(a, "Authorization"));
             return !token.empty() && z->bekannte.Kennt(stelle::Sha256Hex(token));
           }});
  // Both answer from memory, on the I/O thread: a load balancer's check
  // and the figures come through whatever the workers wait for.
  w.Setze("GET", "/gesund", Gemessen(z, kGesund, [](Zustand& zs, const Anfrage&) {
            auto befund = zs.waechter->Befund();
            if (!befund) return Antwort::Text(200, "ok\n");
            zs.messwerte.Speicherfehler();
            zs.Melde("503 /gesund", "/gesund: " + *befund);
            return SpeicherFehlt();
          }),
          {.Sofort = true, .KoerperGrenze = 0, .Vorab = {}, .Bekannt = {}});
  if (z->e.Transparenz) {
    w.Setze("GET", "/transparenz", [z](const Anfrage&) {
      return Abgesichert("text/html; charset=utf-8", z->e.Transparenz());
    });
  }
  if (!z->e.Stil.empty()) {
    w.Setze("GET", "/seiten/stil.css", [z](const Anfrage&) { return Abgesichert("text/css; charset=utf-8", z->e.Stil); });
  }
  w.Setze("GET", "/metriken", Gemessen(z, kMetriken, [](Zustand& zs, const Anfrage&) {
            Antwort a;
            a.Kopf.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
            a.Koerper = zs.messwerte.Text();
            return a;
          }),
          {.Sofort = true, .KoerperGrenze = 0, .Vorab = {}, .Bekannt = {}});
  return w;
}

}  // namespace trovik::netz
