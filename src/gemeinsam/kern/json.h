// JSON as trovik reads and writes it, for every file and every body.
//
// Reading is lenient about names and strict about kinds: member names match
// without regard to (ASCII) case with an exact match preferred, unknown
// members are ignored, of a member given twice the later counts, null leaves
// a plain field as it is and empties an optional one, and a value of the
// wrong kind invalidates the whole document (also when a later duplicate
// would replace it). Invalid UTF-8 inside strings reads as U+FFFD, one per
// byte. Integers must be written as integers: 1.0, 1e3 and values outside
// signed 64 bits are of the wrong kind.
//
// Writing puts members in the order the caller gives, escapes < > & U+2028
// U+2029 and control characters, writes invalid UTF-8 as \ufffd, and ends
// without a line break. The indented layout uses two spaces per level and
// writes an empty object or array as {} or [].
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/kern/fehler.h"

namespace trovik::json {

// ---------------------------------------------------------------- reading

struct Wert {
  enum class Art : std::uint8_t { Null, Bool, Zahl, Text, Feld, Objekt };
  // Defined in json.cpp, where Wert is complete: a compiler that checks the
  // default constructor while std::pair<std::string, Wert> is being
  // instantiated (clang with libstdc++) then needs only this declaration.
  Wert();
  Art art = Art::Null;
  bool wahr = false;
  std::string text;  // Text: the decoded string; Zahl: the number as written
  std::vector<Wert> elemente;                          // Feld
  std::vector<std::pair<std::string, Wert>> member;    // Objekt, in document order
};

// Parses a whole document: one value, with JSON white space around it and
// nothing else. Nesting deeper than 512 levels is refused.
Ergebnis<Wert> Parse(std::string_view dokument);

// The readers below return false when the value has the wrong kind. Records
// provide their own `bool LiesWert(const Wert&, Record&)`, found by ADL.
bool LiesWert(const Wert& w, std::string& ziel);
bool LiesWert(const Wert& w, bool& ziel);
bool LiesWert(const Wert& w, std::int64_t& ziel);

template <class T>
bool LiesWert(const Wert& w, std::optional<T>& ziel);
template <class T>
bool LiesWert(const Wert& w, std::vector<T>& ziel);
template <class T, class V>
bool LiesWert(const Wert& w, std::map<std::string, T, V>& ziel);

// Reads the members of an object into fields. Usage:
//   return ObjektLeser(w).Feld("url", k.URL).Feld("token", k.Token).Ok();
// A null value leaves every field as it is; any kind other than an object,
// or a member of the wrong kind, makes Ok() false.
class ObjektLeser {
 public:
  explicit ObjektLeser(const Wert& w) : w_(w), ok_(w.art == Wert::Art::Objekt || w.art == Wert::Art::Null) {}

  template <class T>
  ObjektLeser& Feld(std::string_view name, T& ziel) {
    if (!ok_ || w_.art != Wert::Art::Objekt) return *this;
    for (std::size_t i = 0; i < w_.member.size(); ++i) {
      if (Gehoert(w_.member[i].first, name) && !LiesWert(w_.member[i].second, ziel)) {
        ok_ = false;
        break;
      }
    }
    return *this;
  }

  bool Ok() const { return ok_; }

 private:
  // Member names match without regard to ASCII case. No record of trovik has
  // two fields whose names differ only in case, so an exact match is always
  // the only match and needs no separate pass.
  static bool Gehoert(std::string_view member, std::string_view feld);

  const Wert& w_;
  bool ok_;
};

// Parses `dokument` and reads it into `ziel`; false when it is not JSON or
// has a value of the wrong kind.
template <class T>
bool Dekodiere(std::string_view dokument, T& ziel) {
  auto w = Parse(dokument);
  return w && LiesWert(*w, ziel);
}

// ---------------------------------------------------------------- writing

// Appends `s` as a JSON string (with quotes) under the escaping rules above.
void SchreibeText(std::string& aus, std::string_view s);

class Schreiber {
 public:
  explicit Schreiber(bool eingerueckt = false) : eingerueckt_(eingerueckt) {}

  Schreiber& BeginObjekt();
  Schreiber& EndeObjekt();
  Schreiber& BeginFeld();
  Schreiber& EndeFeld();
  Schreiber& Name(std::string_view name);
  Schreiber& Text(std::string_view s);
  Schreiber& Zahl(std::int64_t z);
  Schreiber& Bool(bool b);
  Schreiber& Null();

  // A map as an object with its keys in byte order (std::map's order).
  template <class T, class V, class F>
  Schreiber& Karte(const std::map<std::string, T, V>& m, F&& wert) {
    BeginObjekt();
    for (const auto& [k, v] : m) {
      Name(k);
      wert(*this, v);
    }
    return EndeObjekt();
  }

  const std::string& Ergebnis() const { return aus_; }
  std::string Nimm() { return std::move(aus_); }

 private:
  void VorWert();
  void Einzug();

  struct Ebene {
    bool objekt;
    bool leer = true;
  };
  bool eingerueckt_;
  bool nachName_ = false;
  std::vector<Ebene> ebenen_;
  std::string aus_;
};

// ------------------------------------------------------ template readers

template <class T>
bool LiesWert(const Wert& w, std::optional<T>& ziel) {
  if (w.art == Wert::Art::Null) {
    ziel.reset();
    return true;
  }
  T neu{};
  if (!LiesWert(w, neu)) return false;
  ziel = std::move(neu);
  return true;
}

template <class T>
bool LiesWert(const Wert& w, std::vector<T>& ziel) {
  if (w.art == Wert::Art::Null) return true;
  if (w.art != Wert::Art::Feld) return false;
  std::vector<T> neu;
  neu.reserve(w.elemente.size());
  for (const Wert& e : w.elemente) {
    T element{};
    if (!LiesWert(e, element)) return false;
    neu.push_back(std::move(element));
  }
  ziel = std::move(neu);
  return true;
}

template <class T, class V>
bool LiesWert(const Wert& w, std::map<std::string, T, V>& ziel) {
  if (w.art == Wert::Art::Null) return true;
  if (w.art != Wert::Art::Objekt) return false;
  std::map<std::string, T, V> neu;
  for (const auto& [k, v] : w.member) {
    T element{};
    if (!LiesWert(v, element)) return false;
    neu.insert_or_assign(k, std::move(element));
  }
  ziel = std::move(neu);
  return true;
}

}  // namespace trovik::json
