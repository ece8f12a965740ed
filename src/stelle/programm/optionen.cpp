#include <cstdio>
#include <cstdlib>
#include <utility>

#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {

const Fehler ErrAufruf("falscher Aufruf");
const Fehler ErrHilfe("Hilfe angezeigt");

namespace {

Fehler Aufruf(std::string text) { return Fehler::MitUrsache(std::move(text), ErrAufruf); }

}  // namespace

Optionen::Optionen(std::string aufruf, std::string beschreibung)
    : aufruf_(std::move(aufruf)), beschreibung_(std::move(beschreibung)) {}

void Optionen::Text(std::string name, std::string vorgabe, std::string nutzung) {
  Option o;
  o.art = Art::Text;
  o.vorgabe = vorgabe;
  o.wert = std::move(vorgabe);
  o.nutzung = std::move(nutzung);
  optionen_.insert_or_assign(std::move(name), std::move(o));
}

void Optionen::Liste(std::string name, std::string nutzung) {
  Option o;
  o.art = Art::Liste;
  o.nutzung = std::move(nutzung);
  optionen_.insert_or_assign(std::move(name), std::move(o));
}

void Optionen::Schalter(std::string name, std::string nutzung) {
  Option o;
  o.art = Art::Schalter;
  o.nutzung = std::move(nutzung);
  optionen_.insert_or_assign(std::move(name), std::move(o));
}

void Optionen::Daten() { Text("daten", std::string(kVorgabeDaten), "Datenordner der Agentenstelle"); }

const Optionen::Option& Optionen::Finde(std::string_view name, Art art) const {
  // Asking for an option the command never declared (or for the wrong kind)
  // is a slip in the program, not in the call: stop at once and say which.
  auto it = optionen_.find(name);
  if (it == optionen_.end() || it->second.art != art) {
    std::fprintf(stderr, "Programmfehler: Option --%.*s ist %s\n", static_cast<int>(name.size()), name.data(),
                 it == optionen_.end() ? "nicht erklärt" : "von anderer Art");
    std::abort();
  }
  return it->second;
}

const std::string& Optionen::TextWert(std::string_view name) const { return Finde(name, Art::Text).wert; }

const std::vector<std::string>& Optionen::ListenWert(std::string_view name) const {
  return Finde(name, Art::Liste).werte;
}

bool Optionen::SchalterWert(std::string_view name) const { return Finde(name, Art::Schalter).an; }

bool Optionen::Gegeben(std::string_view name) const {
  auto it = optionen_.find(name);
  return it != optionen_.end() && it->second.gegeben;
}

std::string Optionen::Nutzung() const {
  std::string aus = "Aufruf: trovik-stelle " + aufruf_ + "\n";
  if (!beschreibung_.empty()) aus += "\n" + beschreibung_ + "\n";
  if (!optionen_.empty()) aus += "\nOptionen:\n";
  for (const auto& [name, o] : optionen_) {
    aus += "  --" + name;
    if (o.art != Art::Schalter) aus += " WERT";
    aus += "\n      " + o.nutzung;
    if (o.art == Art::Liste) aus += " (mehrfach möglich)";
    if (o.art == Art::Text && !o.vorgabe.empty()) aus += " (Vorgabe: " + o.vorgabe + ")";
    aus += "\n";
  }
  return aus;
}

Ergebnis<Argumente> Optionen::Lies(const Argumente& argumente, const Konsole& k) {
  auto scheitere = [&](std::string meldung) -> Ergebnis<Argumente> {
    k.Fehl(Nutzung());
    return Fehlschlag(Aufruf(std::move(meldung)));
  };
  Argumente rest;
  for (std::size_t i = 0; i < argumente.size(); ++i) {
    const std::string& arg = argumente[i];
    if (arg == "--") {
      rest.insert(rest.end(), argumente.begin() + static_cast<std::ptrdiff_t>(i) + 1, argumente.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      rest.push_back(arg);
      continue;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> wert;
    if (const auto gleich = name.find('='); gleich != std::string::npos) {
      wert = name.substr(gleich + 1);
      name.resize(gleich);
    }
    if (name == "help" || name == "h" || name == "hilfe") {
      k.Aus(Nutzung());
      return Fehlschlag(ErrHilfe);
    }
    auto it = optionen_.find(name);
    if (name.empty() || it == optionen_.end()) return scheitere("unbekannte Option " + arg);
    Option& o = it->second;
    if (o.art == Art::Schalter) {
      if (wert) return scheitere("--" + name + " nimmt keinen Wert");
      o.an = true;
    } else {
      if (!wert) {
        if (i + 1 >= argumente.size()) return scheitere("--" + name + " braucht einen Wert");
        wert = argumente[++i];
      }
      if (o.art == Art::Liste) {
        o.werte.push_back(std::move(*wert));
      } else {
        o.wert = std::move(*wert);
      }
    }
    o.gegeben = true;
  }
  return rest;
}

Ergebnis<Argumente> Optionen::Lies(const Argumente& argumente, const Konsole& k, std::size_t anzahl) {
  auto rest = Lies(argumente, k);
  if (!rest) return rest;
  if (rest->size() < anzahl) {
    k.Fehl(Nutzung());
    return Fehlschlag(Aufruf("zu wenige Argumente"));
  }
  if (rest->size() > anzahl) {
    k.Fehl(Nutzung());
    return Fehlschlag(Aufruf("unerwartetes Argument " + (*rest)[anzahl]));
  }
  return rest;
}

}  // namespace trovik::stelle_main
