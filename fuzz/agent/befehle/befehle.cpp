// The option parser of the commands and the dispatch of the entry point.
//
// Input: the command-line arguments (after the program name), separated by
// zero bytes. They are parsed with the option set of run and status
// ("daten") and with that of install, and each result (the arguments left,
// the values, or the error and what went to the error output) is compared
// with a plain reading of the parser's rules written here. The dispatch gets
// the same arguments, except where the first is a command that would change
// the machine (run, install, uninstall): help, version and unknown words
// give their fixed output and exit code; status reads a status file and
// ends with 0 or 1.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hilfe/pruefe.h"
#include "gemeinsam/kern/text.h"
#include "agent/main/befehle.h"

using namespace trovik;

namespace {

struct Soll {
  bool schalter;
  std::string wert;
  bool an = false;
  bool gegeben = false;
};

struct Ergebnis {
  std::optional<std::string> fehler;  // the message; "flag: help requested" for help
  bool hilfe = false;
  befehle::Argumente rest;
  std::map<std::string, Soll> werte;
};

std::optional<bool> Schalter(const std::string& w) {
  if (w == "1" || w == "t" || w == "T" || w == "TRUE" || w == "true" || w == "True") return true;
  if (w == "0" || w == "f" || w == "F" || w == "FALSE" || w == "false" || w == "False") return false;
  return std::nullopt;
}

// The rules, one argument after the other.
Ergebnis Lies(std::map<std::string, Soll> werte, const befehle::Argumente& a) {
  Ergebnis e;
  std::size_t i = 0;
  auto ende = [&](std::string meldung) {
    e.fehler = std::move(meldung);
    e.werte = werte;
    return e;
  };
  while (i < a.size()) {
    const std::string& s = a[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t striche = 1;
    if (s[1] == '-') {
      striche = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(striche);
    if (name.empty() || name[0] == '-' || name[0] == '=') return ende("bad flag syntax: " + s);
    ++i;
    std::optional<std::string> wert;
    for (std::size_t k = 1; k < name.size(); ++k) {
      if (name[k] == '=') {
        wert = name.substr(k + 1);
        name.resize(k);
        break;
      }
    }
    auto it = werte.find(name);
    if (it == werte.end()) {
      if (name == "help" || name == "h") {
        e.hilfe = true;
        return ende("flag: help requested");
      }
      return ende("flag provided but not defined: -" + name);
    }
    if (it->second.schalter) {
      if (wert) {
        const auto an = Schalter(*wert);
        if (!an) return ende("invalid boolean value " + text::Zitiere(*wert) + " for -" + name + ": parse error");
        it->second.an = *an;
      } else {
        it->second.an = true;
      }
    } else {
      if (!wert) {
        if (i >= a.size()) return ende("flag needs an argument: -" + name);
        wert = a[i++];
      }
      it->second.wert = *wert;
    }
    it->second.gegeben = true;
  }
  e.rest.assign(a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
  e.werte = werte;
  return e;
}

void Vergleiche(befehle::Optionen o, std::map<std::string, Soll> werte, const befehle::Argumente& a) {
  const Ergebnis soll = Lies(werte, a);
  std::string fehl;
  auto ist = o.Lies(a, [&](std::string_view t) { fehl += t; });
  TROVIK_PRUEFE(ist.has_value() == !soll.fehler.has_value(), soll.fehler.value_or("(ok)"));
  if (!ist) {
    TROVIK_PRUEFE(ist.error().Text() == *soll.fehler, ist.error().Text() + " statt " + *soll.fehler);
    TROVIK_PRUEFE(ist.error().Ist(befehle::ErrHilfe()) == soll.hilfe);
    const std::string ausgabe = soll.hilfe ? o.Nutzung() : *soll.fehler + "\n" + o.Nutzung();
    TROVIK_PRUEFE(fehl == ausgabe, fehl);
    return;
  }
  TROVIK_PRUEFE(fehl.empty(), fehl);
  TROVIK_PRUEFE(*ist == soll.rest);
  for (const auto& [name, w] : soll.werte) {
    TROVIK_PRUEFE(o.Gegeben(name) == w.gegeben, name);
    if (w.schalter) {
      TROVIK_PRUEFE(o.SchalterWert(name) == w.an, name);
    } else {
      TROVIK_PRUEFE(o.TextWert(name) == w.wert, name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const std::string_view eingabe = fuzz::Text(daten, n);
  befehle::Argumente a;
  if (!eingabe.empty()) {
    std::size_t anfang = 0;
    for (;;) {
      const std::size_t null = eingabe.find('\0', anfang);
      a.emplace_back(eingabe.substr(anfang, null == std::string_view::npos ? null : null - anfang));
      if (null == std::string_view::npos) break;
      anfang = null + 1;
    }
  }
  if (a.size() > 64) return 0;

  {
    befehle::Optionen o("run");
    o.Text("daten", "C:\\ProgramData\\trovik", "Datenordner");
    Vergleiche(std::move(o), {{"daten", {false, "C:\\ProgramData\\trovik"}}}, a);
  }
  Vergleiche(befehle::InstallOptionen(),
             {{"url", {false, ""}}, {"schluessel", {false, ""}}, {"schluessel-datei", {false, ""}},
              {"http-erlauben", {true, ""}}},
             a);

  if (!a.empty() && (a[0] == "run" || a[0] == "install" || a[0] == "uninstall")) return 0;
  std::string aus, fehl;
  const befehle::Konsole konsole{[&](std::string_view t) { aus += t; }, [&](std::string_view t) { fehl += t; }};
  const int code = befehle::Hauptprogramm(a, konsole);
  const std::string erstes = a.empty() ? "" : a[0];
  if (erstes == "help" || erstes == "--help" || erstes == "-h") {
    TROVIK_PRUEFE(code == 0 && aus == befehle::Hilfetext() && fehl.empty());
  } else if (erstes == "version" || erstes == "--version" || erstes == "-v") {
    TROVIK_PRUEFE(code == 0 && aus == "0.1.0\n" && fehl.empty());
  } else if (erstes == "status") {
    TROVIK_PRUEFE(code == 0 || code == 1);
    TROVIK_PRUEFE(code == 0 || fehl.find("Fehler: ") != std::string::npos, fehl);
  } else {
    TROVIK_PRUEFE(code == 2 && aus == befehle::Hilfetext() && fehl.empty());
  }
  return 0;
}
