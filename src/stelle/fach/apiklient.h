// Clients of the read-only API (reporting tools, SIEMs): made by an
// administrator with a name, scopes and an expiry. The token is shown once
// and kept only as its SHA-256, like an enrolment key; every use is written
// to the audit log under the client's name.
//
// Kept in a store of their own (ApiSpeicher), beside the office's Speicher
// and on the same database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/modell.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {

// The token is valid, but its client lacks the scope: HTTP 403.
extern const Fehler ErrVerboten;

// What a client may read. Stored and written as these words.
enum class Bereich : std::uint8_t { Zahlen = 1, Geraete = 2, Protokoll = 4 };
std::string_view BereichName(Bereich b);           // "zahlen", "geraete", "protokoll"
std::optional<Bereich> LiesBereich(std::string_view wort);
inline constexpr Bereich kAlleBereiche[] = {Bereich::Zahlen, Bereich::Geraete, Bereich::Protokoll};

struct ApiKlient {
  std::string Kennung;                  // public identifier ("c-…")
  std::string Name;                     // unique; what the audit log names
  std::string Hash;                     // SHA-256 of the token
  std::uint8_t Bereiche = 0;            // Bereich bits
  Zeit Erstellt = 0;
  Zeit GueltigBis = 0;                  // last moment it is accepted
  std::optional<Zeit> Gesperrt;
  std::optional<Zeit> ZuletztBenutzt;

  bool Darf(Bereich b) const { return (Bereiche & static_cast<std::uint8_t>(b)) != 0; }
  std::string BereichText() const;      // "zahlen, geraete"

  friend bool operator==(const ApiKlient&, const ApiKlient&) = default;
};

struct NeuerApiKlient {
  ApiKlient Daten;
  std::string Klartext;                 // the token: shown once, never stored
};

// The people of the pages who sign in through the organisation's identity
// provider and were added by their subject (instead of a role claim).
struct OidcPerson {
  std::string Subjekt;                  // the provider's "sub"
  Rolle Recht = Rolle::Leser;
  Zeit Erstellt = 0;

  friend bool operator==(const OidcPerson&, const OidcPerson&) = default;
};

class ApiSpeicher {
 public:
  virtual ~ApiSpeicher() = default;
  // False: the name is taken.
  virtual Ergebnis<bool> LegeKlientAn(const ApiKlient& k) = 0;
  virtual Ergebnis<std::vector<ApiKlient>> AlleKlienten() = 0;  // by name
  virtual Ergebnis<std::optional<ApiKlient>> KlientNachHash(std::string_view hash) = 0;
  // By identifier or name. False: unknown. An earlier revocation stays.
  virtual Ergebnis<std::optional<ApiKlient>> SperreKlient(std::string_view kennungOderName, Zeit jetzt) = 0;
  // Records a use; engines may skip the write when the stored time is less
  // than a minute old.
  virtual Ergebnis<void> Benutzt(std::string_view kennung, Zeit jetzt) = 0;
  // The audit log's entries after number `nach`, oldest first, at most
  // `hoechstens`.
  virtual Ergebnis<std::vector<Protokolleintrag>> ProtokollSeit(std::int64_t nach, std::int64_t hoechstens) = 0;

  // Sign-in through the identity provider: people added by subject, and
  // the pages' user that stands for a signed-in person (its name, its
  // role; an unusable password hash, so it never logs in with a password).
  virtual Ergebnis<bool> LegePersonAn(const OidcPerson& p) = 0;  // false: subject known
  virtual Ergebnis<std::optional<OidcPerson>> PersonNach(std::string_view subjekt) = 0;
  virtual Ergebnis<std::vector<OidcPerson>> AllePersonen() = 0;
  virtual Ergebnis<bool> EntfernePerson(std::string_view subjekt) = 0;
  // Creates or updates the user `name` with role `recht`; false when the
  // name belongs to a local user with a password (it is left alone).
  virtual Ergebnis<bool> SetzeOidcBenutzer(std::string_view name, Rolle recht, Zeit jetzt) = 0;
};

class ApiKlienten {
 public:
  ApiKlienten(Stelle& stelle, ApiSpeicher& speicher) : st_(stelle), s_(speicher) {}

  // The name as for the pages' users (1 to 64 bytes, no space, no markup
  // characters); at least one scope; the expiry after now. `wer` as in
  // Stelle: who the audit log names.
  Ergebnis<NeuerApiKlient> Neu(std::string_view name, std::uint8_t bereiche, Zeit gueltigBis, std::string_view wer);
  Ergebnis<void> Sperren(std::string_view kennungOderName, std::string_view wer);
  Ergebnis<std::vector<ApiKlient>> Alle() { return s_.AlleKlienten(); }

  // The client behind a bearer token for an access needing `bereich`:
  // ErrNichtAngemeldet for an unknown, revoked or expired token,
  // ErrVerboten without the scope. Every accepted use and every refused
  // use of a known client goes to the audit log as "api:<name>" with
  // `was` (the request, no secrets).
  Ergebnis<ApiKlient> Pruefe(std::string_view token, Bereich bereich, std::string_view was);

  // The audit log's entries after number `nach`, oldest first, at most
  // `hoechstens` (a SIEM asks again with the last number it got).
  Ergebnis<std::vector<Protokolleintrag>> ProtokollSeit(std::int64_t nach, std::int64_t hoechstens) {
    return s_.ProtokollSeit(nach, hoechstens);
  }

  // People added by their subject at the identity provider (1 to 255
  // bytes). ErrUngueltig, ErrKonflikt (known), ErrNichtGefunden.
  Ergebnis<void> PersonNeu(std::string_view subjekt, Rolle recht, std::string_view wer);
  Ergebnis<void> PersonEntfernen(std::string_view subjekt, std::string_view wer);
  Ergebnis<std::vector<OidcPerson>> AllePersonen() { return s_.AllePersonen(); }
  Ergebnis<std::optional<OidcPerson>> PersonNach(std::string_view subjekt) { return s_.PersonNach(subjekt); }
  // The pages' user that stands for a person signed in through the
  // identity provider, made or given the role `recht` (the provider decides
  // it at every sign-in; a lock set by an administrator stays). The audit
  // line comes first, and only when this changes something. None when the
  // name belongs to a local user with a password (left alone).
  Ergebnis<std::optional<Benutzer>> OidcBenutzer(std::string_view name, Rolle recht);

 private:
  Stelle& st_;
  ApiSpeicher& s_;
};

// What the audit log names a client by.
std::string ApiWer(std::string_view name);

}  // namespace trovik::stelle
