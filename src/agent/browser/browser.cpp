// The browser table, the installed test and the decision rule.
#include "agent/browser/browser.h"

#include "agent/programme/pfad.h"

namespace trovik::browser {
namespace {

namespace pfad = programme::pfad;

// A program file below a root, in this system's path form.
std::string ProgrammPfad(std::string_view wurzel, std::string_view datei, pfad::Stil stil) {
  if (stil == pfad::Stil::windows) return pfad::Verbinde({wurzel, datei});
  std::string d(datei);
  for (char& c : d) {
    if (c == '\\') c = '/';
  }
  return pfad::Anhaengen(wurzel, d, stil);
}

}  // namespace

const std::vector<Browser>& Tabelle() {
  static const std::vector<Browser> kTabelle = {
      {"edge", "SOFTWARE\\Policies\\Microsoft\\Edge", {"Microsoft\\Edge\\Application\\msedge.exe"}},
      {"chrome", "SOFTWARE\\Policies\\Google\\Chrome", {"Google\\Chrome\\Application\\chrome.exe"}},
  };
  return kTabelle;
}

std::vector<std::string> ProgrammWurzelnAus(const programme::Umgebung& env) {
  std::vector<std::string> wurzeln;
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    std::string wert = env(name);
    if (!wert.empty()) wurzeln.push_back(std::move(wert));
  }
  wurzeln.push_back(programme::Benutzermuster(env));
  return wurzeln;
}

std::vector<std::string> Muster(const Browser& b, const std::vector<std::string>& wurzeln, pfad::Stil stil) {
  std::vector<std::string> muster;
  for (const std::string& w : wurzeln) {
    for (std::string_view datei : b.dateien) muster.push_back(ProgrammPfad(w, datei, stil));
  }
  return muster;
}

bool installiert(const Browser& b, const std::vector<std::string>& wurzeln) {
  for (const std::string& m : Muster(b, wurzeln)) {
    if (!programme::Erweitere(m).empty()) return true;
  }
  return false;
}

bool installiert(const Browser& b) { return installiert(b, ProgrammWurzeln()); }

std::string Einstufung(bool gelesen, std::int64_t wert, std::string_view text) {
  if (!gelesen || wert != 0) return "eigen";
  // The policy's own word is "off"; any other spelling is not that word.
  return text.empty() || text == "off" ? "windows" : "eigen";
}

std::map<std::string, std::string> Pruefe(const std::vector<std::string>& wurzeln, const Leser& lies) {
  std::map<std::string, std::string> ergebnis;
  try {
    for (const Browser& b : Tabelle()) {
      if (!installiert(b, wurzeln)) continue;
      const Richtlinie r = lies ? lies(b.richtlinie) : Richtlinie{};
      ergebnis.insert_or_assign(std::string(b.schluessel), Einstufung(r.gelesen, r.wert, r.text));
    }
  } catch (...) {
    // Out of memory: the check never fails; what was decided stays.
  }
  return ergebnis;
}

std::map<std::string, std::string> Pruefe() { return Pruefe(ProgrammWurzeln(), LiesRichtlinie); }

}  // namespace trovik::browser
