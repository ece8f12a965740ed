// The walk over the search roots.
#include <algorithm>
#include <deque>

#include "gemeinsam/kern/text.h"
#include "agent/programme/intern.h"
#include "agent/programme/verzeichnis.h"

namespace trovik::programme {
namespace {

constexpr char kTrenner = pfad::kStil == pfad::Stil::windows ? '\\' : '/';

// The lower-case form of a name into a reused buffer; plain ASCII, by far the
// most common case, without the Unicode tables.
void Kleinschreibung(std::string_view name, std::string& aus) {
  aus.clear();
  for (const char c : name) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) {
      aus = text::Klein(name);
      return;
    }
    aus.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
  }
}

// The state of one call: the budget and the result belong to it alone.
struct Lauf {
  std::int64_t budget;
  const std::set<std::string>& gesucht;
  const Test& passt;
  std::set<std::string> gefunden;
  std::deque<Ordnerliste> ebenen;  // one listing per level, reused; a deque keeps them in place
  std::string pfad;                // the folder being walked
  std::string klein;
};

// Walks the folder `lauf.pfad` with `tiefe` levels left to enter below it.
void durchsuche(Lauf& lauf, std::size_t ebene, int tiefe, bool folgeVerweis) {
  if (lauf.budget < 1) return;
  if (lauf.ebenen.size() <= ebene) lauf.ebenen.emplace_back();
  Ordnerliste& liste = lauf.ebenen[ebene];
  if (!ListeOrdner(lauf.pfad, folgeVerweis, liste)) return;
  liste.Sortiere();
  for (const Ordnerliste::Eintrag& e : liste.Eintraege()) {
    // Every level tests the same budget, so the whole walk ends when it is spent.
    if (lauf.budget < 1) return;
    --lauf.budget;
    const std::string_view name = liste.Name(e);
    Kleinschreibung(name, lauf.klein);
    if (lauf.gesucht.contains(lauf.klein) && lauf.passt(lauf.klein, e.istOrdner)) {
      lauf.gefunden.insert(lauf.klein);
    }
    // Links are never entered: they may lead out of the root, or in a circle.
    // A ".app" folder is a bundle that keeps its program inside.
    if (!e.istOrdner || e.istVerweis || tiefe <= 0 || lauf.klein.ends_with(".app")) continue;
    const std::size_t laenge = lauf.pfad.size();
    if (!lauf.pfad.empty() && !pfad::IstTrenner(lauf.pfad.back(), pfad::kStil)) lauf.pfad += kTrenner;
    lauf.pfad += name;
    durchsuche(lauf, ebene + 1, tiefe - 1, false);
    lauf.pfad.resize(laenge);
  }
}

}  // namespace

void Ordnerliste::Neu(std::string_view name, bool istOrdner, bool istVerweis) {
  eintraege_.push_back(Eintrag{static_cast<std::uint32_t>(namen_.size()),
                               static_cast<std::uint32_t>(name.size()), istOrdner, istVerweis});
  namen_ += name;
}

void Ordnerliste::Sortiere() {
  std::sort(eintraege_.begin(), eintraege_.end(),
            [this](const Eintrag& a, const Eintrag& b) { return Name(a) < Name(b); });
}

std::set<std::string> Suche(const std::vector<Wurzel>& wurzeln, const std::set<std::string>& gesucht,
                            const Test& passt, std::int64_t budget) {
  static const Test kNie = [](std::string_view, bool) { return false; };
  Lauf lauf{budget, gesucht, passt ? passt : kNie, {}, {}, {}, {}};
  try {
    for (const Wurzel& w : wurzeln) {
      for (std::string& treffer : Erweitere(w.Pfad)) {
        if (lauf.budget < 1) return std::move(lauf.gefunden);
        lauf.pfad = std::move(treffer);
        // The matched folder itself is opened as the pattern names it, a link
        // included; below it no link is followed.
        durchsuche(lauf, 0, w.Tiefe, true);
      }
    }
  } catch (...) {
    // Out of memory, or a test function that threw: the search never fails,
    // it ends with what it found.
  }
  return std::move(lauf.gefunden);
}

std::set<std::string> Suche(const std::vector<Wurzel>& wurzeln, const std::set<std::string>& gesucht,
                            const Test& passt) {
  return Suche(wurzeln, gesucht, passt, kBudget);
}

bool Passt(std::string_view name, bool istOrdner) { return !istOrdner && name.ends_with(".exe"); }

}  // namespace trovik::programme
