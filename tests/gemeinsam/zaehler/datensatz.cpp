#include "datensatz.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "hilfe/vektoren.h"

namespace trovik::zaehler::test {
namespace {

using json::Wert;

std::int64_t Zahl(const Wert& w) { return w.art == Wert::Art::Zahl ? std::stoll(w.text) : 0; }

Karte<std::int64_t> Wochen(const Wert& w) {
  Karte<std::int64_t> k;
  for (const auto& [woche, zahl] : w.member) k[woche] = Zahl(zahl);
  return k;
}

std::filesystem::path AusUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

}  // namespace

Zaehler ZaehlerAus(const Wert& w) {
  using trovik::test::Member;
  Zaehler z;
  z.Auftrag = Member(w, "Auftrag").text;
  z.Seit = Zahl(Member(w, "Seit"));
  z.Bis = Zahl(Member(w, "Bis"));
  z.Gelesen = Zahl(Member(w, "Gelesen"));
  const Wert& dienste = Member(w, "Dienste");
  if (dienste.art != Wert::Art::Null) {
    z.Dienste.emplace();
    for (const auto& [id, d] : dienste.member) {
      auto& eintrag = (*z.Dienste)[id];
      if (d.art == Wert::Art::Null) continue;
      eintrag.emplace();
      eintrag->Name = Member(d, "Name").text;
      eintrag->Anfragen = Zahl(Member(d, "Anfragen"));
      const Wert& wochen = Member(d, "Wochen");
      if (wochen.art != Wert::Art::Null) eintrag->Wochen = Wochen(wochen);
    }
  }
  const Wert& installiert = Member(w, "Installiert");
  if (installiert.art != Wert::Art::Null) {
    z.Installiert.emplace();
    for (const auto& [id, name] : installiert.member) (*z.Installiert)[id] = name.text;
  }
  return z;
}

Meldung MeldungAus(const Wert& w) {
  using trovik::test::Member;
  Meldung m;
  m.Quelle = Member(w, "Quelle").text;
  m.Auftrag = Member(w, "Auftrag").text;
  m.Plattform = Member(w, "Plattform").text;
  m.Version = Member(w, "Version").text;
  m.Stand = Zahl(Member(w, "Stand"));
  m.StatistikSeit = Zahl(Member(w, "StatistikSeit"));
  m.ZeitraumTage = Zahl(Member(w, "ZeitraumTage"));
  m.AnfragenGelesen = Zahl(Member(w, "AnfragenGelesen"));
  m.DNSErfassung = Member(w, "DNSErfassung").wahr;
  const Wert& browser = Member(w, "Browser");
  if (browser.art != Wert::Art::Null) {
    m.Browser.emplace();
    for (const auto& [name, wert] : browser.member) (*m.Browser)[name] = wert.text;
  }
  for (const Wert& d : Member(w, "Dienste").elemente) {
    m.Dienste.push_back(MeldungDienst{Member(d, "DienstID").text, Member(d, "Name").text,
                                      Zahl(Member(d, "Anfragen")), Member(d, "Installiert").wahr,
                                      Wochen(Member(d, "Wochen"))});
  }
  return m;
}

Zeitpunkt AusUnix(std::int64_t sekunden) {
  return Zeitpunkt(std::chrono::duration_cast<Zeitpunkt::duration>(std::chrono::seconds(sekunden)));
}

Ordner::Ordner() {
  static std::atomic<int> zaehler{0};
  std::random_device zufall;
  const auto name = "trovik-zaehler-" + std::to_string(zufall()) + "-" + std::to_string(++zaehler);
  wurzel_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(wurzel_);
}

Ordner::~Ordner() {
  std::error_code ec;
  std::filesystem::remove_all(wurzel_, ec);
}

std::string Ordner::Pfad(const std::string& name) const {
  const std::u8string u = (wurzel_ / AusUtf8(name)).u8string();
  return std::string(u.begin(), u.end());
}

std::string LiesDatei(const std::string& pfad) {
  std::ifstream ein(AusUtf8(pfad), std::ios::binary);
  if (!ein) return "<fehlt>";
  std::ostringstream s;
  s << ein.rdbuf();
  return s.str();
}

void SchreibeDatei(const std::string& pfad, const std::string& inhalt) {
  std::ofstream aus(AusUtf8(pfad), std::ios::binary | std::ios::trunc);
  aus << inhalt;
}

}  // namespace trovik::zaehler::test
