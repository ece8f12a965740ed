// Errors as values.
//
// A Fehler carries a text and, optionally, the error it wraps. Wrapping with
// a phrase gives the text "phrase: cause"; the cause stays reachable, so a
// caller can ask whether a fixed error value (ErrAbgelehnt and friends) sits
// anywhere in the chain. Identity is that of the fixed value itself, never
// its text: two errors with the same text are still different errors.
//
// Results are std::expected<T, Fehler>; nothing in trovik throws across a
// module boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace trovik {

class Fehler {
 public:
  // A new error with the given text and no cause.
  explicit Fehler(std::string text);

  // "phrase: cause", with the cause kept for Ist().
  static Fehler Wickle(std::string_view phrase, const Fehler& ursache);

  // An error with its own text that still wraps a cause for Ist(); used where
  // a format places the cause's text somewhere other than at the end.
  static Fehler MitUrsache(std::string text, const Fehler& ursache);

  const std::string& Text() const { return knoten_->text; }

  // The wrapped error, or nullptr.
  const Fehler* Ursache() const;

  // True when this error is `fest` or wraps it at any depth.
  bool Ist(const Fehler& fest) const;

 private:
  struct Knoten {
    std::string text;
    std::shared_ptr<const Fehler> ursache;
  };
  explicit Fehler(std::shared_ptr<const Knoten> k) : knoten_(std::move(k)) {}
  std::shared_ptr<const Knoten> knoten_;
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

// Shorthand for returning an error from a function whose result is Ergebnis.
inline std::unexpected<Fehler> Fehlschlag(Fehler f) { return std::unexpected(std::move(f)); }
inline std::unexpected<Fehler> Fehlschlag(std::string text) {
  return std::unexpected(Fehler(std::move(text)));
}

}  // namespace trovik
