// The path rules of both platforms as pure text functions.

#include <string>
#include <string_view>
#include <vector>

#include "agent/konfig/konfig.h"

namespace trovik::konfig {

namespace {

bool istWindowsTrenner(char c) { return c == '\\' || c == '/'; }
bool istPosixTrenner(char c) { return c == '/'; }

bool istBuchstabe(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume at the start of a Windows path: "C:" or
// "\\server\share" (either separator); 0 when there is none.
std::size_t volumenLaenge(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && istBuchstabe(p[0])) return 2;
  if (p.size() < 3 || !istWindowsTrenner(p[0]) || !istWindowsTrenner(p[1]) ||
      istWindowsTrenner(p[2])) {
    return 0;
  }
  std::size_t n = 2;
  while (n < p.size() && !istWindowsTrenner(p[n])) ++n;  // server
  if (n + 1 >= p.size() || istWindowsTrenner(p[n + 1])) return n;  // no share
  ++n;
  while (n < p.size() && !istWindowsTrenner(p[n])) ++n;  // share
  return n;
}

// Cleans `rest` (the path after its volume) element by element.
template <class Trenner>
std::string saeubere(std::string_view volumen, std::string_view rest, Trenner istTrenner,
                     char trenner) {
  const bool verwurzelt = !rest.empty() && istTrenner(rest.front());
  std::vector<std::string_view> elemente;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && istTrenner(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !istTrenner(rest[j])) ++j;
    const std::string_view e = rest.substr(i, j - i);
    i = j;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elemente.empty() && elemente.back() != "..") {
        elemente.pop_back();
      } else if (!verwurzelt) {
        elemente.push_back(e);
      }
      continue;
    }
    elemente.push_back(e);
  }
  std::string aus(volumen);
  if (verwurzelt) aus.push_back(trenner);
  for (std::size_t k = 0; k < elemente.size(); ++k) {
    if (k > 0) aus.push_back(trenner);
    aus.append(elemente[k]);
  }
  if (!verwurzelt && elemente.empty()) {
    // A UNC share stands for itself; anything else that cleans to nothing is
    // the current folder.
    if (volumen.size() <= 2) aus.push_back('.');
  } else if (!verwurzelt && volumen.empty() && elemente.front().find(':') != std::string_view::npos &&
             trenner == '\\') {
    // A relative first element with a colon would read as a drive.
    aus.insert(0, ".\\");
  }
  return aus;
}

std::string saeubereWindows(std::string_view p) {
  const std::size_t v = volumenLaenge(p);
  std::string aus = saeubere(p.substr(0, v), p.substr(v), istWindowsTrenner, '\\');
  for (char& c : aus) {
    if (c == '/') c = '\\';
  }
  return aus;
}

}  // namespace

std::string VerbindeWindows(std::initializer_list<std::string_view> teile) {
  std::string roh;
  for (std::string_view t : teile) {
    if (t.empty()) continue;
    if (roh.empty()) {
      roh.append(t);
      continue;
    }
    const char letztes = roh.back();
    if (istWindowsTrenner(letztes)) {
      // Leading separators of a later part must not turn the join into a
      // UNC path.
      while (!t.empty() && istWindowsTrenner(t.front())) t.remove_prefix(1);
    } else if (letztes != ':') {
      // After a bare drive ("C:") the path stays drive-relative.
      roh.push_back('\\');
    }
    roh.append(t);
  }
  if (roh.empty()) return roh;
  return saeubereWindows(roh);
}

std::string VerbindePosix(std::initializer_list<std::string_view> teile) {
  std::string roh;
  for (std::string_view t : teile) {
    if (t.empty()) continue;
    if (!roh.empty()) roh.push_back('/');
    roh.append(t);
  }
  if (roh.empty()) return roh;
  return saeubere({}, roh, istPosixTrenner, '/');
}

std::string WindowsDatenordner(std::string_view programData) {
  return VerbindeWindows({programData.empty() ? std::string_view("C:\\ProgramData") : programData,
                          "trovik"});
}

std::string WindowsProgrammpfad(std::string_view programW6432, std::string_view programFiles) {
  std::string_view basis = programW6432;
  if (basis.empty()) basis = programFiles;
  if (basis.empty()) basis = "C:\\Program Files";
  return VerbindeWindows({basis, "trovik", "trovik.exe"});
}

}  // namespace trovik::konfig
