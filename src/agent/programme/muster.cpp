// File-name patterns: "*" stands for any run of characters within one path
// element. No other character is special: "?" cannot occur in a Windows
// name, and "[" and "]" can, so a folder such as "C:\Tools [x64]" is simply
// itself.
#include "gemeinsam/kern/text.h"
#include "agent/programme/intern.h"
#include "agent/programme/verzeichnis.h"

namespace trovik::programme {
namespace {

bool HatStern(std::string_view s) { return s.find('*') != std::string_view::npos; }

bool PasstGenau(std::string_view m, std::string_view n) {
  std::size_t mi = 0, ni = 0;
  std::size_t stern = std::string_view::npos, merke = 0;
  while (ni < n.size()) {
    if (mi < m.size() && m[mi] == '*') {
      stern = mi++;
      merke = ni;
    } else if (mi < m.size() && m[mi] == n[ni]) {
      ++mi;
      ++ni;
    } else if (stern != std::string_view::npos) {
      mi = stern + 1;
      ni = ++merke;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

// Appends the matches of teile[i..] below `basis`, in ascending name order
// at every level that has a wildcard.
void erweitere(std::string basis, const std::vector<std::string>& teile, std::size_t i,
               bool gesehen, std::vector<std::string>& aus) {
  while (i < teile.size() && !HatStern(teile[i])) {
    basis = pfad::Anhaengen(basis, teile[i++], pfad::kStil);
    gesehen = false;
  }
  if (i == teile.size()) {
    // A name just read from a listing exists; a written one is looked up.
    if (gesehen || Gibt(basis)) aus.push_back(std::move(basis));
    return;
  }
  Ordnerliste liste;
  if (!ListeOrdner(basis, true, liste)) return;
  liste.Sortiere();
  for (const Ordnerliste::Eintrag& e : liste.Eintraege()) {
    const std::string_view name = liste.Name(e);
    if (PasstElement(teile[i], name, pfad::kStil)) {
      erweitere(pfad::Anhaengen(basis, name, pfad::kStil), teile, i + 1, true, aus);
    }
  }
}

}  // namespace

bool PasstElement(std::string_view muster, std::string_view name, pfad::Stil stil) {
  if (stil == pfad::Stil::windows) return PasstGenau(text::Klein(muster), text::Klein(name));
  return PasstGenau(muster, name);
}

std::vector<std::string> Erweitere(std::string_view muster) {
  std::vector<std::string> aus;
  // An empty pattern, or one with a NUL that no system call could take, is
  // malformed and matches nothing.
  if (muster.empty() || muster.find('\0') != std::string_view::npos) return aus;
  if (!HatStern(muster)) {
    if (Gibt(std::string(muster))) aus.emplace_back(muster);
    return aus;
  }
  const pfad::Zerlegt z = pfad::Zerlege(muster, pfad::kStil);
  // A wildcard in the drive or share names nothing that can be listed.
  if (HatStern(z.anfang)) return aus;
  erweitere(z.anfang, z.teile, 0, false, aus);
  return aus;
}

}  // namespace trovik::programme
