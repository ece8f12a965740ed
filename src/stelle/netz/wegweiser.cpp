// The routing table: method and path to handler, and the answers' helpers.
#include <algorithm>

#include "stelle/netz/server.h"

namespace trovik::netz {

bool OhneGross::operator()(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

Antwort Antwort::Text(int status, std::string text) {
  Antwort a;
  a.Status = status;
  a.Kopf.emplace_back("Content-Type", "text/plain; charset=utf-8");
  a.Koerper = std::move(text);
  return a;
}

Antwort Antwort::Json(int status, std::string json) {
  Antwort a;
  a.Status = status;
  a.Kopf.emplace_back("Content-Type", "application/json");
  a.Koerper = std::move(json);
  return a;
}

void Wegweiser::Setze(std::string methode, std::string pfad, Behandler b, Wegart art) {
  Weg w;
  w.methode = std::move(methode);
  if (pfad.size() >= 2 && pfad.ends_with("/*")) {
    pfad.pop_back();  // keep the slash: "/a/*" matches "/a/…", not "/ab"
    w.darunter = true;
  }
  w.pfad = std::move(pfad);
  w.behandler = std::move(b);
  w.art = std::move(art);
  wege_.push_back(std::move(w));
}

Wegweiser::Treffer Wegweiser::Finde(std::string_view methode, std::string_view pfad) const {
  // The most specific path wins: an exact path before any prefix, a longer
  // prefix before a shorter one. Methods are compared among the routes of
  // that one path, so a catch-all below "/" never hides a 405.
  const Weg* bester = nullptr;
  std::size_t besteLaenge = 0;
  bool besterGenau = false;
  for (const Weg& w : wege_) {
    bool genau = !w.darunter && pfad == w.pfad;
    bool darunter = w.darunter && pfad.starts_with(w.pfad);
    if (!genau && !darunter) continue;
    if (bester == nullptr || (genau && !besterGenau) ||
        (genau == besterGenau && w.pfad.size() > besteLaenge)) {
      bester = &w;
      besteLaenge = w.pfad.size();
      besterGenau = genau;
    }
  }
  Treffer t;
  if (bester == nullptr) {
    t.antwort = Antwort::Text(404, "Nicht gefunden\n");
    return t;
  }
  std::string erlaubt;
  const Weg* sonst = nullptr;
  const Weg* lesen = nullptr;  // a GET route also answers HEAD
  for (const Weg& w : wege_) {
    if (w.darunter != bester->darunter || w.pfad != bester->pfad) continue;
    if (w.methode == methode) {
      t.behandler = &w.behandler;
      t.art = &w.art;
      return t;
    }
    if (w.methode == "*") {
      sonst = &w;
      continue;
    }
    if (w.methode == "GET") lesen = &w;
    if (erlaubt.find(w.methode) == std::string::npos) {
      if (!erlaubt.empty()) erlaubt += ", ";
      erlaubt += w.methode;
    }
  }
  const Weg* weg = nullptr;
  if (lesen != nullptr && methode == "HEAD") weg = lesen;
  else if (sonst != nullptr) weg = sonst;
  if (weg != nullptr) {
    t.behandler = &weg->behandler;
    t.art = &weg->art;
    return t;
  }
  if (lesen != nullptr && erlaubt.find("HEAD") == std::string::npos) erlaubt += ", HEAD";
  t.antwort = Antwort::Text(405, "Methode nicht erlaubt\n");
  t.antwort->Kopf.emplace_back("Allow", erlaubt);
  return t;
}

Antwort Wegweiser::Leite(const Anfrage& a) const {
  Treffer t = Finde(a.Methode, a.Pfad);
  if (t.antwort) return std::move(*t.antwort);
  if (t.art->Vorab) {
    Anfrage kopie = a;
    if (auto vorab = t.art->Vorab(kopie)) return std::move(*vorab);
    return (*t.behandler)(kopie);
  }
  return (*t.behandler)(a);
}

}  // namespace trovik::netz
