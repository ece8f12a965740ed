// The matcher: host names and program files to services.
#include <algorithm>
#include <cstring>

#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"
#include "gemeinsam/liste/normal.h"

namespace trovik::liste {
namespace {

// Appends the UTF-8 form of `c` at `ziel`; returns the number of bytes.
// `c` is a code point from text::Lies/Klein: never a surrogate.
std::size_t Kodiere(char* ziel, char32_t c) {
  if (c < 0x80) {
    ziel[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    ziel[0] = static_cast<char>(0xC0 | (c >> 6));
    ziel[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    ziel[0] = static_cast<char>(0xE0 | (c >> 12));
    ziel[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    ziel[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  ziel[0] = static_cast<char>(0xF0 | (c >> 18));
  ziel[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  ziel[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  ziel[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Lower-cases `s` into `ziel`, which has room for 3 bytes per byte of `s`
// (an invalid byte becomes the 3 bytes of U+FFFD; no simple lower-case
// mapping makes a character longer than that). Returns the length written.
std::size_t Klein(std::string_view s, char* ziel) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ziel[n++] = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    const text::Zeichen z = text::Lies(s.substr(i));
    n += Kodiere(ziel + n, text::Klein(z.wert));
    i += z.laenge;
  }
  return n;
}

std::string_view OhneEndpunkte(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::size_t ZaehleLabels(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1;
}

bool IstZiffer(char c) { return c >= '0' && c <= '9'; }

bool IstHex(char c) {
  return IstZiffer(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Dotted-decimal IPv4: four parts of 0 to 255, no leading zeros.
bool IstIPv4(std::string_view s) {
  int teile = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t anfang = i;
    int wert = 0;
    while (i < s.size() && IstZiffer(s[i])) {
      if (i - anfang == 3) return false;
      wert = wert * 10 + (s[i] - '0');
      ++i;
    }
    const std::size_t ziffern = i - anfang;
    if (ziffern == 0 || wert > 255 || (ziffern > 1 && s[anfang] == '0')) return false;
    ++teile;
    if (i == s.size()) return teile == 4;
    if (s[i] != '.' || teile == 4) return false;
    ++i;
  }
}

// IPv6 in its textual form: eight groups of one to four hex digits, one
// "::" standing for at least one group of zeros, and optionally an IPv4
// address in place of the last two groups.
bool IstIPv6(std::string_view s) {
  int gruppen = 0;
  bool auslassung = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    auslassung = true;
    i = 2;
    if (i == s.size()) return true;
  }
  for (;;) {
    const std::size_t anfang = i;
    while (i < s.size() && IstHex(s[i])) {
      if (i - anfang == 4) return false;
      ++i;
    }
    if (i == anfang) return false;
    if (i < s.size() && s[i] == '.') {
      // The IPv4 tail ends the address.
      if (!IstIPv4(s.substr(anfang))) return false;
      gruppen += 2;
      break;
    }
    ++gruppen;
    if (i == s.size()) break;
    if (s[i] != ':' || i + 1 == s.size()) return false;
    ++i;
    if (s[i] == ':') {
      if (auslassung) return false;
      auslassung = true;
      ++i;
      if (i == s.size()) break;
    }
    if (gruppen >= 8) return false;
  }
  return auslassung ? gruppen < 8 : gruppen == 8;
}

}  // namespace

std::string_view NamePuffer::normalisiere(std::string_view name) {
  // Names from DNS rarely carry white space; the Unicode-aware trim is
  // needed only when an end is not a plain ASCII character.
  const auto blank = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || text::IstLeerraum(b);
  };
  const std::string_view t =
      (!name.empty() && !blank(name.front()) && !blank(name.back())) ? name : text::Trimme(name);
  char* ziel = stapel_.data();
  if (t.size() > kStapel / 3) {
    halde_.resize(3 * t.size());
    ziel = halde_.data();
  }
  return OhneEndpunkte(std::string_view(ziel, Klein(t, ziel)));
}

std::string normalisiere(std::string_view name) {
  NamePuffer p;
  return std::string(p.normalisiere(name));
}

bool labelGueltig(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || IstZiffer(c) || c == '-')) return false;
  }
  return true;
}

bool istIPAdresse(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  if (s.find(':') == std::string_view::npos) return IstIPv4(s);
  const std::size_t prozent = s.find('%');
  if (prozent != std::string_view::npos) {
    if (prozent + 1 == s.size()) return false;  // a zone must not be empty
    s = s.substr(0, prozent);
  }
  return IstIPv6(s);
}

std::string programmname(std::string_view datei) {
  const std::size_t trenner = datei.find_last_of("/\\");
  if (trenner != std::string_view::npos) datei.remove_prefix(trenner + 1);
  return text::Klein(text::Trimme(datei));
}

std::shared_ptr<const Abgleich> Abgleich::Neu(std::shared_ptr<const Liste> liste) {
  std::shared_ptr<Abgleich> a(new Abgleich());
  a->liste_ = std::move(liste);
  if (!a->liste_ || !a->liste_->Dienste) return a;

  for (const Dienst& d : *a->liste_->Dienste) {
    if (d.Domains) {
      for (const std::string& eintrag : *d.Domains) {
        std::string n = normalisiere(eintrag);
        if (n.empty()) continue;
        if (n.find('*') == std::string::npos) {
          const std::size_t labels = ZaehleLabels(n);
          if (a->exaktLabels_.size() <= labels) a->exaktLabels_.resize(labels + 1);
          a->exaktLabels_[labels] = true;
          a->exakt_.insert_or_assign(std::move(n), &d);
          continue;
        }
        Muster m;
        m.dienst = &d;
        std::size_t anfang = 0;
        for (;;) {
          const std::size_t punkt = n.find('.', anfang);
          m.labels.emplace_back(n.substr(anfang, punkt - anfang));
          if (punkt == std::string::npos) break;
          anfang = punkt + 1;
        }
        a->muster_.push_back(std::move(m));
      }
    }
    if (d.Programme) {
      for (const std::string& p : *d.Programme) {
        std::string n = text::Klein(text::Trimme(p));
        if (!n.empty()) a->programme_.insert_or_assign(std::move(n), &d);
      }
    }
  }

  // The index of the patterns: by label count, then by literal tail.
  for (std::size_t i = 0; i < a->muster_.size(); ++i) {
    const std::vector<std::string>& labels = a->muster_[i].labels;
    const std::size_t l = labels.size();
    std::size_t schwanz = 0;
    while (schwanz < l && labels[l - 1 - schwanz] != "*") ++schwanz;
    std::string schluessel;
    for (std::size_t k = l - schwanz; k < l; ++k) {
      if (k > l - schwanz) schluessel += '.';
      schluessel += labels[k];
    }
    if (a->stufen_.size() <= l) a->stufen_.resize(l + 1);
    Stufe& s = a->stufen_[l];
    if (std::find(s.schwanzLabels.begin(), s.schwanzLabels.end(), schwanz) == s.schwanzLabels.end()) {
      s.schwanzLabels.push_back(schwanz);
    }
    s.nachSchwanz[schluessel].push_back(static_cast<std::uint32_t>(i));
  }

  // The pre-filter: about 16 bits per key, at least 1024.
  std::size_t schluessel = a->exakt_.size();
  for (const Stufe& s : a->stufen_) schluessel += s.nachSchwanz.size();
  std::size_t bits = 1024;
  while (bits < 16 * schluessel) bits *= 2;
  a->vorfilter_.assign(bits / 64, 0);
  a->vorfilterMaske_ = bits - 1;
  for (const auto& [domain, dienst] : a->exakt_) a->merke(mische(TextHash{}(domain), 0));
  for (std::size_t l = 0; l < a->stufen_.size(); ++l) {
    for (const auto& [schwanz, indizes] : a->stufen_[l].nachSchwanz) {
      a->merke(mische(TextHash{}(schwanz), l));
    }
  }
  return a;
}

void Abgleich::merke(std::size_t hash) {
  const std::size_t bit = hash & vorfilterMaske_;
  vorfilter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// A normalised host name cut into labels, with the hashes of its suffixes
// computed when first asked for. Lives on the stack of Host. A name from a
// DNS event has at most 255 units and so at most 128 labels; only a longer
// text puts its offsets on the heap.
class Abgleich::Zerlegung {
 public:
  explicit Zerlegung(std::string_view name) : name_(name) {
    anzahl_ = ZaehleLabels(name);
    if (anzahl_ > kStapel) {
      halde_.resize(2 * anzahl_ + 1);
      beginn_ = halde_.data();
      hash_ = halde_.data() + anzahl_ + 1;
    }
    // A plain loop: names are short, a call to memchr per label costs more.
    std::size_t i = 0;
    beginn_[i++] = 0;
    for (std::size_t pos = 0; pos < name.size(); ++pos) {
      if (name[pos] == '.') beginn_[i++] = pos + 1;
    }
    beginn_[anzahl_] = name.size() + 1;
    for (std::size_t k = 0; k < anzahl_; ++k) hash_[k] = kOhne;
  }

  std::size_t Anzahl() const { return anzahl_; }

  // Label i, 0 being the first.
  std::string_view Label(std::size_t i) const {
    return name_.substr(beginn_[i], beginn_[i + 1] - 1 - beginn_[i]);
  }

  // The last k labels (1 <= k <= Anzahl()), or "" for k = 0, with its hash.
  Schluessel Ende(std::size_t k) {
    if (k == 0) return Schluessel{std::string_view(), std::hash<std::string_view>{}({})};
    const std::size_t i = anzahl_ - k;
    const std::string_view text = name_.substr(beginn_[i]);
    if (hash_[i] == kOhne) hash_[i] = std::hash<std::string_view>{}(text);
    return Schluessel{text, hash_[i]};
  }

 private:
  static constexpr std::size_t kStapel = 128;
  static constexpr std::size_t kOhne = static_cast<std::size_t>(-1);
  std::string_view name_;
  std::size_t anzahl_ = 0;
  std::size_t stapelBeginn_[kStapel + 1];
  std::size_t stapelHash_[kStapel];
  std::size_t* beginn_ = stapelBeginn_;
  std::size_t* hash_ = stapelHash_;
  std::vector<std::size_t> halde_;
};

// The pattern step of Host: the pattern with the most labels (more than
// bestLaenge) that matches, the earliest in the list among equally long
// ones.
const Dienst* Abgleich::besterMuster(Zerlegung& name, std::size_t bestLaenge) const {
  const std::size_t n = name.Anzahl();
  const std::size_t hoechste = std::min(n, stufen_.empty() ? 0 : stufen_.size() - 1);
  for (std::size_t l = hoechste; l > bestLaenge; --l) {
    const Stufe& stufe = stufen_[l];
    std::uint32_t bester = UINT32_MAX;
    for (std::size_t schwanz : stufe.schwanzLabels) {
      const Schluessel ende = name.Ende(schwanz);
      if (!vielleicht(mische(ende.hash, l))) continue;
      const auto treffer = stufe.nachSchwanz.find(ende);
      if (treffer == stufe.nachSchwanz.end()) continue;
      for (std::uint32_t index : treffer->second) {
        if (index >= bester) break;
        const std::vector<std::string>& labels = muster_[index].labels;
        bool passt = true;
        for (std::size_t k = 0; passt && k + schwanz < l; ++k) {
          const std::string_view nl = name.Label(n - l + k);
          passt = labels[k] == "*" ? labelGueltig(nl) : labels[k] == nl;
        }
        if (passt) {
          bester = index;
          break;
        }
      }
    }
    if (bester != UINT32_MAX) return muster_[bester].dienst;
  }
  return nullptr;
}

const Dienst* Abgleich::Host(std::string_view name) const {
  NamePuffer puffer;
  const std::string_view n = puffer.normalisiere(name);
  if (n.empty() || istIPAdresse(n)) return nullptr;

  Zerlegung z(n);
  const std::size_t labels = z.Anzahl();
  const Dienst* bester = nullptr;
  std::size_t bestLaenge = 0;

  // Exact step: the whole name, then ever shorter suffixes down to two
  // labels; only lengths that some plain entry has are looked up.
  for (std::size_t rest = std::min(labels, exaktLabels_.empty() ? 0 : exaktLabels_.size() - 1);
       rest >= 2; --rest) {
    if (!exaktLabels_[rest]) continue;
    const Schluessel ende = z.Ende(rest);
    if (!vielleicht(mische(ende.hash, 0))) continue;
    const auto treffer = exakt_.find(ende);
    if (treffer != exakt_.end()) {
      bester = treffer->second;
      bestLaenge = rest;
      break;
    }
  }

  if (const Dienst* d = besterMuster(z, bestLaenge)) return d;
  return bester;
}

const Dienst* Abgleich::Programm(std::string_view datei) const {
  const auto treffer = programme_.find(programmname(datei));
  return treffer == programme_.end() ? nullptr : treffer->second;
}

std::set<std::string> Abgleich::Programmnamen() const {
  std::set<std::string> namen;
  for (const auto& [name, dienst] : programme_) namen.insert(name);
  return namen;
}

}  // namespace trovik::liste
