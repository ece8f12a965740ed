#include "agent/programme/pfad.h"

namespace trovik::programme::pfad {
namespace {

bool IstWinTrenner(char c) { return c == '\\' || c == '/'; }

bool IstLaufwerk(std::string_view s) {
  if (s.size() < 2 || s[1] != ':') return false;
  const char c = s[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the drive ("C:") or share ("\\server\share") at the start of a
// Windows path; 0 when there is none. A share needs both names.
std::size_t Volumenlaenge(std::string_view s) {
  if (IstLaufwerk(s)) return 2;
  if (s.size() < 3 || !IstWinTrenner(s[0]) || !IstWinTrenner(s[1]) || IstWinTrenner(s[2])) return 0;
  std::size_t i = 2;
  while (i < s.size() && !IstWinTrenner(s[i])) ++i;
  if (i + 1 >= s.size() || IstWinTrenner(s[i + 1])) return 0;  // no share name
  ++i;
  while (i < s.size() && !IstWinTrenner(s[i])) ++i;
  return i;
}

bool IstFreigabe(std::string_view s) { return Volumenlaenge(s) > 2; }

std::string MitRueckstrich(std::string_view s) {
  std::string aus(s);
  for (char& c : aus) {
    if (c == '/') c = '\\';
  }
  return aus;
}

}  // namespace

bool IstTrenner(char c, Stil stil) { return c == '/' || (stil == Stil::windows && c == '\\'); }

std::string Bereinige(std::string_view pfad) {
  const std::size_t vl = Volumenlaenge(pfad);
  const std::string volumen = MitRueckstrich(pfad.substr(0, vl));
  const std::string_view rest = pfad.substr(vl);
  const bool freigabe = vl > 2;
  const bool verwurzelt = freigabe || (!rest.empty() && IstWinTrenner(rest[0]));

  std::vector<std::string_view> teile;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IstWinTrenner(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !IstWinTrenner(rest[i])) ++i;
    const std::string_view teil = rest.substr(start, i - start);
    if (teil.empty() || teil == ".") continue;
    if (teil == "..") {
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!verwurzelt) {
        teile.push_back(teil);
      }
      continue;
    }
    teile.push_back(teil);
  }

  std::string aus = volumen;
  if (verwurzelt && !(freigabe && teile.empty())) aus += '\\';
  for (std::size_t k = 0; k < teile.size(); ++k) {
    if (k > 0) aus += '\\';
    aus += teile[k];
  }
  if (aus.empty() || (aus == volumen && !freigabe)) aus += '.';
  return aus;
}

std::string Verbinde(std::initializer_list<std::string_view> teile) {
  std::vector<std::string_view> da;
  for (std::string_view t : teile) {
    if (!t.empty()) da.push_back(t);
  }
  if (da.empty()) return "";
  auto fuege = [&](std::size_t ab, std::string_view trenner) {
    std::string s;
    for (std::size_t k = ab; k < da.size(); ++k) {
      if (k > ab) s += trenner;
      s += da[k];
    }
    return s;
  };
  // "C:" with further parts stays relative to that drive's current folder.
  if (da[0].size() == 2 && IstLaufwerk(da[0])) {
    if (da.size() == 1) return Bereinige(da[0]);
    return Bereinige(std::string(da[0]) + fuege(1, "\\"));
  }
  std::string p = Bereinige(fuege(0, "\\"));
  if (!IstFreigabe(p) || IstFreigabe(Bereinige(da[0]))) return p;
  // Two parts that are no share must not join into one ("\" + "server\share").
  std::string kopf = Bereinige(da[0]);
  const std::string schwanz = Bereinige(fuege(1, "\\"));
  if (kopf.back() != '\\') kopf += '\\';
  return kopf + schwanz;
}

Zerlegt Zerlege(std::string_view muster, Stil stil) {
  Zerlegt z;
  std::size_t i = 0;
  if (stil == Stil::windows) {
    i = Volumenlaenge(muster);
    z.anfang = std::string(muster.substr(0, i));
  }
  if (i < muster.size() && IstTrenner(muster[i], stil)) {
    z.anfang += muster[i];
    while (i < muster.size() && IstTrenner(muster[i], stil)) ++i;
  }
  while (i < muster.size()) {
    const std::size_t start = i;
    while (i < muster.size() && !IstTrenner(muster[i], stil)) ++i;
    z.teile.emplace_back(muster.substr(start, i - start));
    while (i < muster.size() && IstTrenner(muster[i], stil)) ++i;
  }
  return z;
}

std::string Anhaengen(std::string_view ordner, std::string_view name, Stil stil) {
  std::string aus(ordner);
  const bool ohneTrenner = ordner.empty() || IstTrenner(ordner.back(), stil) ||
                           (stil == Stil::windows && ordner.size() == 2 && IstLaufwerk(ordner));
  if (!ohneTrenner) aus += stil == Stil::windows ? '\\' : '/';
  aus += name;
  return aus;
}

}  // namespace trovik::programme::pfad
