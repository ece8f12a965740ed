#include <utility>

#include "gemeinsam/kern/text.h"
#include "agent/konfig/konfig.h"
#include "agent/main/befehle.h"

namespace trovik::befehle {
namespace {

std::optional<bool> LiesSchalter(std::string_view wert) {
  for (std::string_view ja : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (wert == ja) return true;
  }
  for (std::string_view nein : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (wert == nein) return false;
  }
  return std::nullopt;
}

}  // namespace

const Fehler& ErrHilfe() {
  static const Fehler f("flag: help requested");
  return f;
}

void Optionen::Text(std::string name, std::string vorgabe, std::string nutzung) {
  Option o;
  o.vorgabe = vorgabe;
  o.wert = std::move(vorgabe);
  o.nutzung = std::move(nutzung);
  optionen_.insert_or_assign(std::move(name), std::move(o));
}

void Optionen::Schalter(std::string name, std::string nutzung) {
  Option o;
  o.schalter = true;
  o.nutzung = std::move(nutzung);
  optionen_.insert_or_assign(std::move(name), std::move(o));
}

const std::string& Optionen::TextWert(std::string_view name) const {
  return optionen_.find(name)->second.wert;
}

bool Optionen::SchalterWert(std::string_view name) const { return optionen_.find(name)->second.an; }

bool Optionen::Gegeben(std::string_view name) const {
  auto it = optionen_.find(name);
  return it != optionen_.end() && it->second.gegeben;
}

std::string Optionen::Nutzung() const {
  std::string aus = "Usage of " + befehl_ + ":\n";
  for (const auto& [name, o] : optionen_) {
    aus += "  -" + name;
    if (!o.schalter) aus += " string";
    aus += "\n    \t" + o.nutzung;
    if (!o.schalter && !o.vorgabe.empty()) aus += " (default " + text::Zitiere(o.vorgabe) + ")";
    aus += "\n";
  }
  return aus;
}

Ergebnis<Argumente> Optionen::Lies(const Argumente& argumente,
                                   const std::function<void(std::string_view)>& fehl) {
  auto scheitere = [&](std::string meldung) -> Ergebnis<Argumente> {
    fehl(meldung + "\n" + Nutzung());
    return Fehlschlag(std::move(meldung));
  };

  std::size_t i = 0;
  while (i < argumente.size()) {
    const std::string& arg = argumente[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t striche = 1;
    if (arg[1] == '-') {
      striche = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(striche);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return scheitere("bad flag syntax: " + arg);
    }
    ++i;
    std::optional<std::string> wert;
    if (const auto gleich = name.find('='); gleich != std::string::npos) {
      wert = name.substr(gleich + 1);
      name.resize(gleich);
    }
    auto it = optionen_.find(name);
    if (it == optionen_.end()) {
      if (name == "h" || name == "help") {
        fehl(Nutzung());
        return Fehlschlag(ErrHilfe());
      }
      return scheitere("flag provided but not defined: -" + name);
    }
    Option& o = it->second;
    if (o.schalter) {
      if (wert) {
        const auto an = LiesSchalter(*wert);
        if (!an) {
          return scheitere("invalid boolean value " + text::Zitiere(*wert) + " for -" + name +
                           ": parse error");
        }
        o.an = *an;
      } else {
        o.an = true;
      }
    } else {
      if (!wert) {
        if (i >= argumente.size()) return scheitere("flag needs an argument: -" + name);
        wert = argumente[i++];
      }
      o.wert = std::move(*wert);
    }
    o.gegeben = true;
  }
  return Argumente(argumente.begin() + static_cast<std::ptrdiff_t>(i), argumente.end());
}

Ergebnis<std::string> datenFlag(std::string_view befehl, const Argumente& argumente,
                                const Konsole& konsole, const std::string& vorgabe) {
  Optionen o{std::string(befehl)};
  o.Text("daten", vorgabe, "Datenordner");
  auto rest = o.Lies(argumente, konsole.Fehl);
  if (!rest) return Fehlschlag(rest.error());
  // Whatever follows the options is ignored.
  return o.TextWert("daten");
}

Ergebnis<std::string> datenFlag(std::string_view befehl, const Argumente& argumente,
                                const Konsole& konsole) {
  return datenFlag(befehl, argumente, konsole, konfig::Datenordner());
}

Optionen InstallOptionen() {
  Optionen o("install");
  o.Text("url", "", "Adresse der Agentenstelle (https://…)");
  o.Text("schluessel", "", "Anmeldeschlüssel des Projekts");
  o.Text("schluessel-datei", "",
         "Datei mit dem Anmeldeschlüssel (steht dann nicht in der Prozessliste)");
  o.Schalter("http-erlauben", "http:// zulassen (nur Test im eigenen Netz)");
  return o;
}

const Fehler& errAlsAdministrator() {
  static const Fehler f(
      "als Administrator ausführen (Eingabeaufforderung \u201eAls Administrator ausführen\u201c)");
  return f;
}

}  // namespace trovik::befehle
