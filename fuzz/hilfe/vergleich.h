// A plain reading of the matcher rules, written out step by step without
// any index, for comparison with liste::Abgleich: normalisation, the address
// test, the exact step over every suffix and the pattern step over every
// pattern in list order.
#pragma once

#include <arpa/inet.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/kern/text.h"
#include "gemeinsam/liste/liste.h"

namespace trovik::fuzz {

// Unicode white space off both ends, simple lower case, every "." at the end off.
inline std::string Normal(std::string_view name) {
  std::string n = text::Klein(text::Trimme(name));
  while (!n.empty() && n.back() == '.') n.pop_back();
  return n;
}

// Four decimal parts without leading zeros, or IPv6 text with an optional
// non-empty zone after "%"; "[" and "]" at both ends do not count. The C
// library's inet_pton reads both forms by the same rules.
inline bool IstAdresse(std::string_view n) {
  while (!n.empty() && (n.front() == '[' || n.front() == ']')) n.remove_prefix(1);
  while (!n.empty() && (n.back() == '[' || n.back() == ']')) n.remove_suffix(1);
  std::string s(n);
  unsigned char puffer[16];
  if (s.find(':') == std::string::npos) {
    return s.find('\0') == std::string::npos && inet_pton(AF_INET, s.c_str(), puffer) == 1;
  }
  // A zone may hold any byte, a zero byte too; only the address before it
  // goes to inet_pton.
  const std::size_t prozent = s.find('%');
  if (prozent != std::string::npos) {
    if (prozent + 1 == s.size()) return false;
    s.resize(prozent);
  }
  return s.find('\0') == std::string::npos && inet_pton(AF_INET6, s.c_str(), puffer) == 1;
}

inline std::vector<std::string_view> Labels(std::string_view n) {
  std::vector<std::string_view> l;
  std::size_t anfang = 0;
  for (;;) {
    const std::size_t punkt = n.find('.', anfang);
    l.push_back(n.substr(anfang, punkt == std::string_view::npos ? std::string_view::npos : punkt - anfang));
    if (punkt == std::string_view::npos) return l;
    anfang = punkt + 1;
  }
}

inline bool LabelGueltig(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

class Vergleich {
 public:
  explicit Vergleich(const liste::Liste& l) {
    if (!l.Dienste) return;
    for (const liste::Dienst& d : *l.Dienste) {
      if (d.Domains) {
        for (const std::string& e : *d.Domains) {
          std::string n = Normal(e);
          if (n.empty()) continue;
          if (n.find('*') == std::string::npos) {
            exakt_[n] = &d;
          } else {
            std::vector<std::string> labels;
            for (std::string_view t : Labels(n)) labels.emplace_back(t);
            muster_.push_back({std::move(labels), &d});
          }
        }
      }
      if (d.Programme) {
        for (const std::string& p : *d.Programme) {
          std::string n = text::Klein(text::Trimme(p));
          if (!n.empty()) programme_[n] = &d;
        }
      }
    }
  }

  const liste::Dienst* Host(std::string_view name) const {
    const std::string n = Normal(name);
    if (n.empty() || IstAdresse(n)) return nullptr;
    const std::vector<std::string_view> labels = Labels(n);
    const std::size_t anzahl = labels.size();
    const liste::Dienst* bester = nullptr;
    std::size_t laenge = 0;
    for (std::size_t i = 0; i + 2 <= anzahl; ++i) {
      std::string suffix;
      for (std::size_t k = i; k < anzahl; ++k) {
        if (k > i) suffix += '.';
        suffix += labels[k];
      }
      if (auto it = exakt_.find(suffix); it != exakt_.end()) {
        bester = it->second;
        laenge = anzahl - i;
        break;
      }
    }
    for (const auto& [muster, dienst] : muster_) {
      const std::size_t l = muster.size();
      if (l <= laenge || l > anzahl) continue;
      bool passt = true;
      for (std::size_t k = 0; passt && k < l; ++k) {
        const std::string_view nl = labels[anzahl - l + k];
        passt = muster[k] == "*" ? LabelGueltig(nl) : muster[k] == nl;
      }
      if (passt) {
        bester = dienst;
        laenge = l;
      }
    }
    return bester;
  }

  const liste::Dienst* Programm(std::string_view datei) const {
    const std::size_t trenner = datei.find_last_of("/\\");
    if (trenner != std::string_view::npos) datei.remove_prefix(trenner + 1);
    auto it = programme_.find(text::Klein(text::Trimme(datei)));
    return it == programme_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, const liste::Dienst*> exakt_;
  std::vector<std::pair<std::vector<std::string>, const liste::Dienst*>> muster_;
  std::map<std::string, const liste::Dienst*> programme_;
};

}  // namespace trovik::fuzz
