#include "stelle/fach/pruefung.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <cstring>
#include <set>
#include <span>

#include "gemeinsam/kern/text.h"
#include "stelle/fach/geheimnis.h"
#include "stelle/fach/stelle.h"
#include "stelle/fach/texte.h"

namespace trovik::stelle {

namespace {

using Art = json::Wert::Art;

constexpr std::size_t kHoechstListenDienste = 10000;
constexpr std::size_t kHoechstEintraege = 10000;
constexpr std::size_t kHoechstKennung = 64;
constexpr std::size_t kHoechstDomain = 253;
constexpr std::size_t kHoechstLabel = 63;
constexpr std::size_t kHoechstProgramm = 255;
constexpr std::size_t kHoechstBrowser = 16;
// A policy's explanation and source (the pages show them); the values a
// list reads as on or off.
constexpr std::size_t kHoechstErlaeuterung = 2000;
constexpr std::size_t kHoechstLesarten = 100;

std::unexpected<Fehler> Ungueltig(std::string grund) {
  return Fehlschlag(Fehler::MitUrsache(std::move(grund), ErrUngueltig));
}

// The member the reader would take: names match without regard to case and
// a later one wins.
const json::Wert* Member(const json::Wert& w, std::string_view name) {
  const json::Wert* gefunden = nullptr;
  for (const auto& [n, wert] : w.member) {
    if (text::GleichOhneFall(n, name)) gefunden = &wert;
  }
  return gefunden;
}

bool Vorhanden(const json::Wert& w, std::string_view name) {
  const json::Wert* m = Member(w, name);
  return m != nullptr && m->art != Art::Null;
}

using text::GueltigesUtf8;

bool KennungZeichen(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A host name or a pattern: labels of letters, digits and "-" (not at
// either end), or "*" standing for one label; at least one literal label;
// one trailing dot tolerated.
bool GueltigeDomain(std::string_view d) {
  if (!d.empty() && d.back() == '.') d.remove_suffix(1);
  if (d.empty() || d.size() > kHoechstDomain) return false;
  bool literal = false;
  while (true) {
    const std::size_t punkt = d.find('.');
    const std::string_view label = d.substr(0, punkt);
    if (label == "*") {
      // a wildcard label
    } else {
      if (label.empty() || label.size() > kHoechstLabel) return false;
      if (label.front() == '-' || label.back() == '-') return false;
      for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
      }
      literal = true;
    }
    if (punkt == std::string_view::npos) break;
    d.remove_prefix(punkt + 1);
  }
  return literal;
}

// A plain file name as Windows allows it: no folder, no drive, none of the
// characters Windows refuses in names, no blank or dot at the end.
bool GueltigerProgrammname(std::string_view p) {
  if (p.empty() || p.size() > kHoechstProgramm || p == "." || p == "..") return false;
  if (p.front() == ' ' || p.back() == ' ' || p.back() == '.') return false;
  if (!OhneSteuerzeichen(p) || !GueltigesUtf8(p)) return false;
  return p.find_first_of("/\\:*?\"<>|") == std::string_view::npos;
}

// Reads a list member of texts; faults go to `fehler` under `wo`.
std::vector<std::string> Texte(const json::Wert* w, const std::string& wo, std::string_view member,
                               bool (*gueltig)(std::string_view), std::string_view was,
                               std::vector<std::string>& fehler) {
  std::vector<std::string> aus;
  if (w == nullptr || w->art == Art::Null) return aus;
  const std::string ort = wo + ", \"" + std::string(member) + "\"";
  if (w->art != Art::Feld) {
    fehler.push_back(ort + " ist keine Liste");
    return aus;
  }
  if (w->elemente.size() > kHoechstEintraege) {
    fehler.push_back(ort + ": mehr als " + std::to_string(kHoechstEintraege) + " Einträge");
    return aus;
  }
  for (std::size_t i = 0; i < w->elemente.size(); ++i) {
    const json::Wert& e = w->elemente[i];
    if (e.art != Art::Text) {
      fehler.push_back(ort + ": Eintrag " + std::to_string(i + 1) + " ist kein Text");
    } else if (!gueltig(e.text)) {
      fehler.push_back(ort + ": " + text::Zitiere(e.text) + " ist " + std::string(was));
    } else {
      aus.push_back(e.text);
    }
  }
  return aus;
}

bool IstErweiterung(std::string_view k) {
  return k.size() == 32 && std::ranges::all_of(k, [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string Verbinde(const std::vector<std::string>& zeilen) {
  std::string aus;
  for (const std::string& z : zeilen) {
    if (!aus.empty()) aus.push_back('\n');
    aus += z;
  }
  return aus;
}

// A service's "erweiterungen": absent stays absent (the served list then
// has the form it had before such members existed).
std::optional<std::vector<std::string>> Erweiterungen(const json::Wert& dienst, const std::string& wo,
                                                      std::vector<std::string>& fehler) {
  const json::Wert* w = Member(dienst, "erweiterungen");
  if (w == nullptr || w->art == Art::Null) return std::nullopt;
  const std::size_t vorher = fehler.size();
  auto aus = Texte(w, wo, "erweiterungen", IstErweiterung, "keine Erweiterungskennung (32 Buchstaben a bis p)",
                   fehler);
  if (fehler.size() == vorher && aus.size() > liste::kHoechstErweiterungen) {
    fehler.push_back(wo + ", \"erweiterungen\": mehr als " + std::to_string(liste::kHoechstErweiterungen) +
                     " Einträge");
  }
  if (aus.empty()) return std::nullopt;  // as if absent: the same content, the same fingerprint
  return aus;
}

// The list's "richtlinien": each policy with its identifier (the same
// characters as a service's), a key and value name the agent accepts
// (liste::PruefeErweitert), and texts the pages can show.
std::optional<std::vector<liste::Richtlinie>> Richtlinien(const json::Wert* w, std::vector<std::string>& fehler) {
  if (w == nullptr || w->art == Art::Null) return std::nullopt;
  if (w->art != Art::Feld) {
    fehler.push_back("\"richtlinien\" ist keine Liste");
    return std::nullopt;
  }
  if (w->elemente.size() > liste::kHoechstRichtlinien) {
    fehler.push_back("\"richtlinien\" mit mehr als " + std::to_string(liste::kHoechstRichtlinien) + " Einträgen");
    return std::nullopt;
  }
  std::vector<liste::Richtlinie> aus;
  std::set<std::string> kennungen;
  for (std::size_t i = 0; i < w->elemente.size(); ++i) {
    const json::Wert& e = w->elemente[i];
    std::string wo = "\"richtlinien\", Richtlinie Nr. " + std::to_string(i + 1);
    liste::Richtlinie r;
    if (e.art != Art::Objekt || !liste::LiesWert(e, r)) {
      fehler.push_back(wo + " ist kein Objekt mit Texten in \"id\", \"name\", \"schluessel\", \"wert\", "
                            "\"bedeutung\", \"quelle\" und Listen von Texten in \"an\" und \"aus\"");
      continue;
    }
    if (!r.ID.empty()) wo = "\"richtlinien\", Richtlinie " + text::Zitiere(r.ID);
    if (r.ID.empty()) {
      fehler.push_back(wo + ": \"id\" fehlt");
    } else if (r.ID.size() > kHoechstKennung) {
      fehler.push_back(wo + ", \"id\": länger als " + std::to_string(kHoechstKennung) + " Zeichen");
    } else if (!KennungZeichen(r.ID)) {
      fehler.push_back(wo + ", \"id\": nur a-z, A-Z, 0-9, \".\", \"_\" und \"-\" sind erlaubt");
    } else if (!kennungen.insert(r.ID).second) {
      fehler.push_back(wo + ", \"id\": kommt mehrfach vor");
    }
    for (const auto& [member, text, hoechst] :
         {std::tuple{"name", &r.Name, kHoechstText}, std::tuple{"bedeutung", &r.Bedeutung, kHoechstErlaeuterung},
          std::tuple{"quelle", &r.Quelle, kHoechstErlaeuterung}}) {
      if (text->size() > hoechst || !OhneSteuerzeichen(*text) || !GueltigesUtf8(*text)) {
        fehler.push_back(wo + ", \"" + member + "\": länger als " + std::to_string(hoechst) +
                         " Bytes oder mit Steuerzeichen");
      }
    }
    if (r.Name.empty()) fehler.push_back(wo + ": \"name\" fehlt");
    for (const auto& [member, werte] : {std::pair{"an", &r.An}, std::pair{"aus", &r.Aus}}) {
      if (!*werte) continue;
      if ((*werte)->size() > kHoechstLesarten) {
        fehler.push_back(wo + ", \"" + member + "\": mehr als " + std::to_string(kHoechstLesarten) + " Werte");
      }
      for (const std::string& t : **werte) {
        if (t.size() > kHoechstRichtlinientext || !OhneSteuerzeichen(t)) {
          fehler.push_back(wo + ", \"" + member + "\": " + text::Zitiere(t.substr(0, 40)) +
                           " ist zu lang oder enthält Steuerzeichen");
        }
      }
    }
    // Key and value name by the agent's own rule, so that both refuse the
    // same; its text names the member and the policy already.
    liste::Liste eine;
    eine.Richtlinien.emplace().push_back(r);
    eine.Richtlinien->front().ID = "x";  // the identifier is checked above
    if (auto ok = liste::PruefeErweitert(eine); !ok) {
      std::string grund = ok.error().Text();
      const std::size_t doppelpunkt = grund.find(": ");
      fehler.push_back(wo + grund.substr(doppelpunkt == std::string::npos ? grund.size() : doppelpunkt));
    }
    aus.push_back(std::move(r));
  }
  if (aus.empty()) return std::nullopt;  // as if absent
  return aus;
}

}  // namespace

bool GueltigeWoche(std::string_view w) {
  if (w.size() != 8 || w[4] != '-' || w[5] != 'W') return false;
  int jahr = 0;
  int nummer = 0;
  for (std::size_t i : {0u, 1u, 2u, 3u, 6u, 7u}) {
    if (w[i] < '0' || w[i] > '9') return false;
    int& ziel = i < 4 ? jahr : nummer;
    ziel = ziel * 10 + (w[i] - '0');
  }
  if (jahr < 1 || nummer < 1 || nummer > 53) return false;
  if (nummer < 53) return true;
  // An ISO year has 53 weeks when it begins on a Thursday, or on a
  // Wednesday in a leap year.
  using namespace std::chrono;
  const year j{jahr};
  const weekday erster{sys_days{j / January / 1}};
  return erster == Thursday || (j.is_leap() && erster == Wednesday);
}

std::string Fingerabdruck(const liste::Liste& l) {
  liste::Liste ohne = l;
  ohne.Fingerabdruck.clear();
  return "sha256:" + Sha256Hex(liste::Kodiere(ohne));
}

Ergebnis<liste::Liste> PruefeListe(std::string_view dokument) {
  auto w = json::Parse(dokument);
  if (!w) return Ungueltig("KI-Liste ist kein gültiges JSON: " + w.error().Text());
  if (w->art != Art::Objekt) return Ungueltig("KI-Liste ist kein JSON-Objekt");

  std::vector<std::string> fehler;
  liste::Liste l;
  if (const json::Wert* v = Member(*w, "version"); v != nullptr && v->art != Art::Null) {
    if (v->art != Art::Text) {
      fehler.push_back("\"version\" ist kein Text");
    } else if (v->text.size() > kHoechstText || !OhneSteuerzeichen(v->text)) {
      fehler.push_back("\"version\" ist zu lang oder enthält Steuerzeichen");
    } else {
      l.Version = v->text;
    }
  }
  const json::Wert* dienste = Member(*w, "dienste");
  // Without a list of services there is nothing more to name.
  std::string ohne;
  if (dienste == nullptr || dienste->art == Art::Null) ohne = "KI-Liste ohne \"dienste\"";
  else if (dienste->art != Art::Feld) ohne = "\"dienste\" ist keine Liste";
  else if (dienste->elemente.empty()) ohne = "KI-Liste ohne Dienste";
  else if (dienste->elemente.size() > kHoechstListenDienste)
    ohne = "KI-Liste mit mehr als " + std::to_string(kHoechstListenDienste) + " Diensten";
  if (!ohne.empty()) {
    fehler.push_back(std::move(ohne));
    return Ungueltig(Verbinde(fehler));
  }

  std::set<std::string> kennungen;
  l.Dienste.emplace();
  for (std::size_t i = 0; i < dienste->elemente.size(); ++i) {
    const json::Wert& e = dienste->elemente[i];
    std::string wo = "Dienst Nr. " + std::to_string(i + 1);
    if (e.art != Art::Objekt) {
      fehler.push_back(wo + " ist kein Objekt");
      continue;
    }
    liste::Dienst d;
    const json::Wert* id = Member(e, "id");
    if (id == nullptr || id->art == Art::Null) {
      fehler.push_back(wo + ": \"id\" fehlt");
    } else if (id->art != Art::Text) {
      fehler.push_back(wo + ": \"id\" ist kein Text");
    } else if (id->text.empty()) {
      fehler.push_back(wo + ": \"id\" ist leer");
    } else {
      wo = "Dienst " + text::Zitiere(id->text);
      if (id->text.size() > kHoechstKennung) {
        fehler.push_back(wo + ", \"id\": länger als " + std::to_string(kHoechstKennung) + " Zeichen");
      } else if (!KennungZeichen(id->text)) {
        fehler.push_back(wo + ", \"id\": nur a-z, A-Z, 0-9, \".\", \"_\" und \"-\" sind erlaubt");
      } else if (!kennungen.insert(id->text).second) {
        fehler.push_back(wo + ", \"id\": kommt mehrfach vor");
      }
      d.ID = id->text;
    }
    const json::Wert* name = Member(e, "name");
    if (name == nullptr || name->art == Art::Null) {
      fehler.push_back(wo + ": \"name\" fehlt");
    } else if (name->art != Art::Text) {
      fehler.push_back(wo + ", \"name\" ist kein Text");
    } else if (name->text.empty()) {
      fehler.push_back(wo + ", \"name\" ist leer");
    } else if (name->text.size() > kHoechstText) {
      fehler.push_back(wo + ", \"name\": länger als " + std::to_string(kHoechstText) + " Bytes");
    } else if (!OhneSteuerzeichen(name->text)) {
      fehler.push_back(wo + ", \"name\" enthält Steuerzeichen");
    } else {
      d.Name = name->text;
    }
    d.Domains = Texte(Member(e, "domains"), wo, "domains", GueltigeDomain, "keine gültige Domain",
                      fehler);
    d.Programme = Texte(Member(e, "programme"), wo, "programme", GueltigerProgrammname,
                        "kein gültiger Programmname", fehler);
    if (!Vorhanden(e, "domains") && !Vorhanden(e, "programme")) {
      fehler.push_back(wo + ": weder \"domains\" noch \"programme\"");
    }
    d.Erweiterungen = Erweiterungen(e, wo, fehler);
    l.Dienste->push_back(std::move(d));
  }
  l.Richtlinien = Richtlinien(Member(*w, "richtlinien"), fehler);
  // What the agent would refuse is refused here too, so no agent is ever
  // served a list it drops (the members' own checks above name each fault;
  // this catches what only the whole list shows).
  if (fehler.empty()) {
    if (auto ok = liste::PruefeErweitert(l); !ok) fehler.push_back(ok.error().Text());
  }
  if (!fehler.empty()) return Ungueltig(Verbinde(fehler));
  l.Fingerabdruck = Fingerabdruck(l);
  return l;
}

namespace {

struct Erwartet {
  std::string_view name;
  Art art;
};

constexpr Erwartet kMeldung[] = {
    {"quelle", Art::Text},          {"auftrag", Art::Text},       {"plattform", Art::Text},
    {"version", Art::Text},         {"stand", Art::Zahl},         {"statistik_seit", Art::Zahl},
    {"zeitraum_tage", Art::Zahl},   {"anfragen_gelesen", Art::Zahl}, {"dns_erfassung", Art::Bool},
    {"browser", Art::Objekt},       {"dienste", Art::Feld},
    {"ereignisse_verloren", Art::Zahl}, {"puffer_verloren", Art::Zahl}, {"erfassung_pruefung", Art::Text},
    {"erfassung_bestaetigt", Art::Zahl}, {"erfassung_unbestaetigt_seit", Art::Zahl},
    {"richtlinien", Art::Objekt},
};
constexpr Erwartet kDienst[] = {
    {"dienst_id", Art::Text}, {"name", Art::Text},     {"anfragen", Art::Zahl},
    {"installiert", Art::Bool}, {"wochen", Art::Objekt}, {"erweiterung", Art::Bool},
};

// A capture's time from the agent's clock, like "stand": absent (0), or
// after 1970 and not later than a day after the report's own time (the
// clock may have been set back since).
bool PlausibleZeit(std::int64_t t, std::int64_t stand) { return t == 0 || (t > 0 && t <= stand + 86400); }

// The first known member whose value is of another kind than the record
// has (null is allowed anywhere), or empty.
std::string_view FalscheArt(const json::Wert& w, std::span<const Erwartet> erwartet) {
  for (const auto& [name, wert] : w.member) {
    for (const Erwartet& e : erwartet) {
      if (!text::GleichOhneFall(name, e.name) || wert.art == Art::Null) continue;
      std::int64_t zahl = 0;
      if (wert.art != e.art || (e.art == Art::Zahl && !json::LiesWert(wert, zahl))) return e.name;
    }
  }
  return {};
}

bool TextOk(std::string_view s) { return s.size() <= kHoechstText; }

// Every text of a report ends up in the office's pages, files and
// terminals: none holds a control character.
bool SauberesFeld(std::string_view s) { return TextOk(s) && OhneSteuerzeichen(s); }

}  // namespace

Ergebnis<zaehler::Meldung> PruefeMeldung(std::string_view koerper) {
  auto w = json::Parse(koerper);
  if (!w) return Ungueltig("Meldung ist kein gültiges JSON");
  if (w->art != Art::Objekt) return Ungueltig("Meldung ist kein JSON-Objekt");
  for (std::string_view pflicht : {"auftrag", "stand", "dienste"}) {
    if (!Vorhanden(*w, pflicht)) return Ungueltig("Meldung ohne \"" + std::string(pflicht) + "\"");
  }
  if (auto falsch = FalscheArt(*w, kMeldung); !falsch.empty()) {
    return Ungueltig("Meldung: \"" + std::string(falsch) + "\" hat die falsche Art");
  }
  if (const json::Wert* browser = Member(*w, "browser"); browser != nullptr) {
    for (const auto& [name, wert] : browser->member) {
      if (wert.art != Art::Text && wert.art != Art::Null) {
        return Ungueltig("Meldung: \"browser\" enthält einen Wert, der kein Text ist");
      }
    }
  }
  if (const json::Wert* r = Member(*w, "richtlinien"); r != nullptr) {
    if (r->member.size() > liste::kHoechstRichtlinien) {
      return Ungueltig("Meldung: \"richtlinien\" mit mehr als " + std::to_string(liste::kHoechstRichtlinien) +
                       " Einträgen");
    }
    for (const auto& [id, wert] : r->member) {
      std::int64_t zahl = 0;
      if (wert.art != Art::Null && wert.art != Art::Text && !(wert.art == Art::Zahl && json::LiesWert(wert, zahl))) {
        return Ungueltig("Meldung: \"richtlinien\", Richtlinie " + text::Zitiere(id.substr(0, 64)) +
                         ": Wert ist weder eine ganze Zahl noch ein Text");
      }
    }
  }
  const json::Wert* liste = Member(*w, "dienste");
  if (liste == nullptr) return Ungueltig("Meldung ohne \"dienste\"");
  const json::Wert& dienste = *liste;
  if (dienste.elemente.size() > kHoechstDienste) {
    return Ungueltig("Meldung mit mehr als " + std::to_string(kHoechstDienste) + " Diensten");
  }
  for (std::size_t i = 0; i < dienste.elemente.size(); ++i) {
    const json::Wert& d = dienste.elemente[i];
    const std::string wo = "Meldung, Dienst Nr. " + std::to_string(i + 1);
    if (d.art != Art::Objekt) return Ungueltig(wo + " ist kein Objekt");
    if (auto falsch = FalscheArt(d, kDienst); !falsch.empty()) {
      return Ungueltig(wo + ": \"" + std::string(falsch) + "\" hat die falsche Art");
    }
    if (const json::Wert* wochen = Member(d, "wochen"); wochen != nullptr) {
      for (const auto& [woche, zahl] : wochen->member) {
        std::int64_t z = 0;
        if (zahl.art != Art::Null && !json::LiesWert(zahl, z)) {
          return Ungueltig(wo + ": Woche " + text::Zitiere(woche) + " hat keine ganze Zahl");
        }
      }
    }
  }

  zaehler::Meldung m;
  if (!zaehler::LiesWert(*w, m)) return Ungueltig("Meldung enthält einen Wert der falschen Art");

  if (m.Quelle != "agent") return Ungueltig("Meldung: \"quelle\" ist nicht \"agent\"");
  if (m.Auftrag.empty()) return Ungueltig("Meldung: \"auftrag\" ist leer");
  if (!TextOk(m.Auftrag) || !TextOk(m.Plattform) || !TextOk(m.Version)) {
    return Ungueltig("Meldung: Text länger als " + std::to_string(kHoechstText) + " Bytes");
  }
  for (const auto& [name, wert] : {std::pair{"auftrag", &m.Auftrag}, std::pair{"plattform", &m.Plattform},
                                   std::pair{"version", &m.Version}}) {
    if (!OhneSteuerzeichen(*wert)) return Ungueltig(std::string("Meldung: \"") + name + "\" enthält Steuerzeichen");
  }
  if (m.Stand <= 0) return Ungueltig("Meldung: \"stand\" muss größer als 0 sein");
  if (m.StatistikSeit < 0 || m.ZeitraumTage < 0 || m.AnfragenGelesen < 0) {
    return Ungueltig("Meldung: negative Zahl");
  }
  if (m.Browser) {
    if (m.Browser->size() > kHoechstBrowser) return Ungueltig("Meldung: zu viele Browser");
    for (const auto& [name, wert] : *m.Browser) {
      if (name.empty() || !SauberesFeld(name) || !SauberesFeld(wert)) {
        return Ungueltig("Meldung: ungültiger Eintrag in \"browser\" (leer, zu lang oder mit Steuerzeichen)");
      }
    }
  }
  if (m.EreignisseVerloren < 0 || m.EreignisseVerloren > kHoechstAnfragen || m.PufferVerloren < 0 ||
      m.PufferVerloren > kHoechstAnfragen) {
    return Ungueltig("Meldung: \"ereignisse_verloren\" oder \"puffer_verloren\" außerhalb von 0 bis " +
                     std::to_string(kHoechstAnfragen));
  }
  if (!m.ErfassungPruefung.empty() && m.ErfassungPruefung != "bestaetigt" && m.ErfassungPruefung != "unbestaetigt" &&
      m.ErfassungPruefung != "nicht_pruefbar") {
    return Ungueltig("Meldung: \"erfassung_pruefung\" ist weder \"bestaetigt\" noch \"unbestaetigt\" noch "
                     "\"nicht_pruefbar\"");
  }
  for (const auto& [name, zeit] : {std::pair{"erfassung_bestaetigt", m.ErfassungBestaetigt},
                                   std::pair{"erfassung_unbestaetigt_seit", m.ErfassungUnbestaetigtSeit}}) {
    if (!PlausibleZeit(zeit, m.Stand)) {
      return Ungueltig(std::string("Meldung: \"") + name + "\" liegt vor 1970 oder nach \"stand\"");
    }
  }
  if (m.Richtlinien) {
    for (const auto& [id, wert] : *m.Richtlinien) {
      const std::string wo = "Meldung: \"richtlinien\", Richtlinie " + text::Zitiere(id.substr(0, 64));
      if (id.empty() || id.size() > kHoechstKennung || !OhneSteuerzeichen(id)) return Ungueltig(wo + ": ungültige Kennung");
      if (!wert) continue;
      if (wert->Zahl && (*wert->Zahl < 0 || *wert->Zahl > kHoechstDword)) {
        return Ungueltig(wo + ": Zahl außerhalb von 0 bis " + std::to_string(kHoechstDword) + " (REG_DWORD)");
      }
      if (wert->Text && (wert->Text->size() > kHoechstRichtlinientext || !OhneSteuerzeichen(*wert->Text) ||
                         !GueltigesUtf8(*wert->Text))) {
        return Ungueltig(wo + ": Text länger als " + std::to_string(kHoechstRichtlinientext) +
                         " Bytes oder mit Steuerzeichen");
      }
    }
  }
  std::set<std::string_view> ids;
  for (const zaehler::MeldungDienst& d : m.Dienste) {
    if (d.DienstID.empty()) return Ungueltig("Meldung: Dienst ohne \"dienst_id\"");
    const std::string wo = "Meldung, Dienst " + text::Zitiere(d.DienstID.substr(0, kHoechstText));
    if (!TextOk(d.DienstID) || !TextOk(d.Name)) {
      return Ungueltig(wo + ": Text länger als " + std::to_string(kHoechstText) + " Bytes");
    }
    if (!OhneSteuerzeichen(d.DienstID) || !OhneSteuerzeichen(d.Name)) return Ungueltig(wo + " enthält Steuerzeichen");
    if (!ids.insert(d.DienstID).second) return Ungueltig(wo + " kommt mehrfach vor");
    if (d.Anfragen < 0 || d.Anfragen > kHoechstAnfragen) {
      return Ungueltig(wo + ": \"anfragen\" außerhalb von 0 bis " + std::to_string(kHoechstAnfragen));
    }
    if (d.Wochen.size() > kHoechstWochen) {
      return Ungueltig(wo + ": mehr als " + std::to_string(kHoechstWochen) + " Wochen");
    }
    std::int64_t wochenSumme = 0;  // at most 60 weeks of 10^12: no overflow
    for (const auto& [woche, zahl] : d.Wochen) {
      if (!GueltigeWoche(woche)) {
        return Ungueltig(wo + ": " + text::Zitiere(woche.substr(0, 20)) + " ist keine gültige Woche");
      }
      if (zahl < 0 || zahl > kHoechstAnfragen) {
        return Ungueltig(wo + ": Anfragen der Woche " + woche + " außerhalb von 0 bis " +
                         std::to_string(kHoechstAnfragen));
      }
      wochenSumme += zahl;
    }
    // The weeks are part of the total (weeks older than the agent keeps
    // may add to it, never the other way round).
    if (d.Anfragen < wochenSumme) {
      return Ungueltig(wo + ": \"anfragen\" (" + std::to_string(d.Anfragen) + ") kleiner als die Summe der Wochen (" +
                       std::to_string(wochenSumme) + ")");
    }
  }
  return m;
}

Ergebnis<zaehler::Meldung> PruefeMeldung(std::string_view koerper, Zeit jetzt) {
  auto m = PruefeMeldung(koerper);
  if (!m) return m;
  // Week keys of one form compare like their weeks.
  const std::string spaetestens =
      zaehler::Woche(std::chrono::system_clock::time_point(std::chrono::seconds(jetzt + 7 * 86400)));
  for (const zaehler::MeldungDienst& d : m->Dienste) {
    for (const auto& [woche, zahl] : d.Wochen) {
      if (woche > spaetestens) {
        return Ungueltig("Dienst " + text::Zitiere(d.DienstID.substr(0, 40)) + ": Woche " + woche +
                         " liegt in der Zukunft");
      }
    }
  }
  return m;
}

}  // namespace trovik::stelle
