#include "gemeinsam/kern/json.h"

#include <charconv>
#include <limits>

#include "gemeinsam/kern/text.h"

namespace trovik::json {

Wert::Wert() = default;

namespace {

constexpr int kMaxTiefe = 512;

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool Dokument(Wert& w) {
    Leer();
    if (!WertLesen(w, 0)) return false;
    Leer();
    return pos_ == s_.size();
  }

 private:
  void Leer() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Wort(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  bool WertLesen(Wert& w, int tiefe) {
    if (pos_ >= s_.size() || tiefe > kMaxTiefe) return false;
    switch (s_[pos_]) {
      case '{': return ObjektLesen(w, tiefe);
      case '[': return FeldLesen(w, tiefe);
      case '"': w.art = Wert::Art::Text; return TextLesen(w.text);
      case 't': w.art = Wert::Art::Bool; w.wahr = true; return Wort("true");
      case 'f': w.art = Wert::Art::Bool; w.wahr = false; return Wort("false");
      case 'n': w.art = Wert::Art::Null; return Wort("null");
      default: return ZahlLesen(w);
    }
  }

  bool ObjektLesen(Wert& w, int tiefe) {
    w.art = Wert::Art::Objekt;
    ++pos_;
    Leer();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      Leer();
      if (pos_ >= s_.size() || s_[pos_] != '"') return false;
      std::string name;
      if (!TextLesen(name)) return false;
      Leer();
      if (pos_ >= s_.size() || s_[pos_] != ':') return false;
      ++pos_;
      Leer();
      Wert v;
      if (!WertLesen(v, tiefe + 1)) return false;
      w.member.emplace_back(std::move(name), std::move(v));
      Leer();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == ',') { ++pos_; continue; }
      if (s_[pos_] == '}') { ++pos_; return true; }
      return false;
    }
  }

  bool FeldLesen(Wert& w, int tiefe) {
    w.art = Wert::Art::Feld;
    ++pos_;
    Leer();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Leer();
      Wert v;
      if (!WertLesen(v, tiefe + 1)) return false;
      w.elemente.push_back(std::move(v));
      Leer();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == ',') { ++pos_; continue; }
      if (s_[pos_] == ']') { ++pos_; return true; }
      return false;
    }
  }

  static bool Ziffer(char c) { return c >= '0' && c <= '9'; }

  bool ZahlLesen(Wert& w) {
    const std::size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !Ziffer(s_[pos_])) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && Ziffer(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size() || !Ziffer(s_[pos_])) return false;
      while (pos_ < s_.size() && Ziffer(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !Ziffer(s_[pos_])) return false;
      while (pos_ < s_.size() && Ziffer(s_[pos_])) ++pos_;
    }
    w.art = Wert::Art::Zahl;
    w.text.assign(s_.substr(start, pos_ - start));
    return true;
  }

  bool Hex4(char32_t& c) {
    if (s_.size() - pos_ < 4) return false;
    c = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[pos_++];
      c <<= 4;
      if (h >= '0' && h <= '9') c |= static_cast<char32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') c |= static_cast<char32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') c |= static_cast<char32_t>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool TextLesen(std::string& aus) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return false;
      const unsigned char b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return false;
        const char e = s_[pos_++];
        switch (e) {
          case '"': aus.push_back('"'); break;
          case '\\': aus.push_back('\\'); break;
          case '/': aus.push_back('/'); break;
          case 'b': aus.push_back('\b'); break;
          case 'f': aus.push_back('\f'); break;
          case 'n': aus.push_back('\n'); break;
          case 'r': aus.push_back('\r'); break;
          case 't': aus.push_back('\t'); break;
          case 'u': {
            char32_t c;
            if (!Hex4(c)) return false;
            if (c >= 0xD800 && c < 0xDC00) {
              // A high surrogate counts only together with a following low one.
              if (s_.substr(pos_, 2) == "\\u") {
                const std::size_t zurueck = pos_;
                pos_ += 2;
                char32_t c2;
                if (!Hex4(c2)) return false;
                if (c2 >= 0xDC00 && c2 < 0xE000) {
                  text::Schreibe(aus, 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00));
                  break;
                }
                pos_ = zurueck;
              }
              c = text::kErsatz;
            } else if (c >= 0xDC00 && c < 0xE000) {
              c = text::kErsatz;
            }
            text::Schreibe(aus, c);
            break;
          }
          default: return false;
        }
        continue;
      }
      if (b < 0x80) {
        aus.push_back(static_cast<char>(b));
        ++pos_;
        continue;
      }
      const text::Zeichen z = text::Lies(s_.substr(pos_));
      if (z.gueltig) aus.append(s_.substr(pos_, z.laenge));
      else text::Schreibe(aus, text::kErsatz);
      pos_ += z.laenge;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Ergebnis<Wert> Parse(std::string_view dokument) {
  Wert w;
  if (!Parser(dokument).Dokument(w)) return Fehlschlag("kein gültiges JSON");
  return w;
}

bool LiesWert(const Wert& w, std::string& ziel) {
  if (w.art == Wert::Art::Null) return true;
  if (w.art != Wert::Art::Text) return false;
  ziel = w.text;
  return true;
}

bool LiesWert(const Wert& w, bool& ziel) {
  if (w.art == Wert::Art::Null) return true;
  if (w.art != Wert::Art::Bool) return false;
  ziel = w.wahr;
  return true;
}

bool LiesWert(const Wert& w, std::int64_t& ziel) {
  if (w.art == Wert::Art::Null) return true;
  if (w.art != Wert::Art::Zahl) return false;
  std::int64_t z = 0;
  const char* ende = w.text.data() + w.text.size();
  auto [p, ec] = std::from_chars(w.text.data(), ende, z);
  if (ec != std::errc() || p != ende) return false;  // fraction, exponent or overflow
  ziel = z;
  return true;
}

bool ObjektLeser::Gehoert(std::string_view member, std::string_view feld) {
  return member == feld || text::GleichOhneFall(member, feld);
}

void SchreibeText(std::string& aus, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  aus.push_back('"');
  while (!s.empty()) {
    const unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      s.remove_prefix(1);
      switch (b) {
        case '"': aus += "\\\""; break;
        case '\\': aus += "\\\\"; break;
        case '\n': aus += "\\n"; break;
        case '\r': aus += "\\r"; break;
        case '\t': aus += "\\t"; break;
        case '<': aus += "\\u003c"; break;
        case '>': aus += "\\u003e"; break;
        case '&': aus += "\\u0026"; break;
        default:
          if (b < 0x20) {
            aus += "\\u00";
            aus.push_back(kHex[b >> 4]);
            aus.push_back(kHex[b & 15]);
          } else {
            aus.push_back(static_cast<char>(b));
          }
      }
      continue;
    }
    const text::Zeichen z = text::Lies(s);
    if (!z.gueltig) aus += "\\ufffd";
    else if (z.wert == 0x2028) aus += "\\u2028";
    else if (z.wert == 0x2029) aus += "\\u2029";
    else aus.append(s.substr(0, z.laenge));
    s.remove_prefix(z.laenge);
  }
  aus.push_back('"');
}

void Schreiber::Einzug() {
  aus_.push_back('\n');
  aus_.append(2 * ebenen_.size(), ' ');
}

void Schreiber::VorWert() {
  if (nachName_) {
    nachName_ = false;
    return;
  }
  if (ebenen_.empty()) return;
  Ebene& e = ebenen_.back();
  if (!e.leer) aus_.push_back(',');
  e.leer = false;
  if (eingerueckt_) Einzug();
}

Schreiber& Schreiber::BeginObjekt() {
  VorWert();
  aus_.push_back('{');
  ebenen_.push_back({true});
  return *this;
}

Schreiber& Schreiber::BeginFeld() {
  VorWert();
  aus_.push_back('[');
  ebenen_.push_back({false});
  return *this;
}

Schreiber& Schreiber::EndeObjekt() {
  const bool leer = ebenen_.back().leer;
  ebenen_.pop_back();
  if (eingerueckt_ && !leer) Einzug();
  aus_.push_back('}');
  return *this;
}

Schreiber& Schreiber::EndeFeld() {
  const bool leer = ebenen_.back().leer;
  ebenen_.pop_back();
  if (eingerueckt_ && !leer) Einzug();
  aus_.push_back(']');
  return *this;
}

Schreiber& Schreiber::Name(std::string_view name) {
  VorWert();
  SchreibeText(aus_, name);
  aus_ += eingerueckt_ ? ": " : ":";
  nachName_ = true;
  return *this;
}

Schreiber& Schreiber::Text(std::string_view s) {
  VorWert();
  SchreibeText(aus_, s);
  return *this;
}

Schreiber& Schreiber::Zahl(std::int64_t z) {
  VorWert();
  aus_ += std::to_string(z);
  return *this;
}

Schreiber& Schreiber::Bool(bool b) {
  VorWert();
  aus_ += b ? "true" : "false";
  return *this;
}

Schreiber& Schreiber::Null() {
  VorWert();
  aus_ += "null";
  return *this;
}

}  // namespace trovik::json
