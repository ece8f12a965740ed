// The data-folder decisions over made-up answers of the platform: what is
// at the path, who owns it, and which calls fail. The real calls are tested
// in daten_posix_test.cpp and daten_windows_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/dienst/daten.h"

namespace trovik::dienst {
namespace {

// What the made-up platform holds at one path.
struct Objekt {
  std::uint32_t attribute = kAttributOrdner;
  bool vertraut = true;
};

// A made-up platform: one path with an object or nothing, failures on
// demand, and the list of changing calls in order.
class Bild final : public Datenzugriff {
 public:
  std::optional<Objekt> objekt;
  std::optional<std::string> attributFehler;   // e.g. no access
  std::optional<std::string> besitzerFehler;
  std::optional<std::string> schutzFehler;
  std::optional<std::string> setzeFehler;
  std::optional<std::string> entferneFehler;
  std::optional<std::string> anlegeFehler;
  bool neuVertraut = true;  // owner of a folder this platform creates
  // Another program makes the folder just before LegeAn (which then fails).
  bool zuvorgekommen = false;
  std::vector<std::string> aufrufe;

  bool Vorhanden(const std::string&) override { return objekt.has_value() || attributFehler; }
  Ergebnis<std::uint32_t> Attribute(const std::string&) override {
    if (attributFehler) return Fehlschlag(*attributFehler);
    if (!objekt) return Fehlschlag("Datei nicht gefunden");
    return objekt->attribute;
  }
  Ergebnis<bool> VertrauterBesitzer(const std::string&) override {
    aufrufe.push_back("besitzer");
    if (besitzerFehler) return Fehlschlag(*besitzerFehler);
    return objekt->vertraut;
  }
  std::string_view FremderBesitzer() const override { return "fremder Besitzer"; }
  Ergebnis<Schutz> BaueSchutz() override {
    aufrufe.push_back("schutz");
    if (schutzFehler) return Fehlschlag(*schutzFehler);
    return Schutz();
  }
  Ergebnis<void> SetzeSchutz(const std::string&, const Schutz&) override {
    aufrufe.push_back("setze");
    if (setzeFehler) return Fehlschlag(*setzeFehler);
    return {};
  }
  Ergebnis<void> LegeAn(const std::string&, const Schutz&) override {
    aufrufe.push_back("lege an");
    if (zuvorgekommen) {
      objekt = Objekt{kAttributOrdner, false};
      return Fehlschlag("Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.");
    }
    if (anlegeFehler) return Fehlschlag(*anlegeFehler);
    objekt = Objekt{kAttributOrdner, neuVertraut};
    return {};
  }
  Ergebnis<std::vector<std::string>> Entferne(const std::string&, bool beimNeustart) override {
    aufrufe.push_back(beimNeustart ? "entferne, beim Neustart" : "entferne");
    if (entferneFehler) return Fehlschlag(*entferneFehler);
    objekt.reset();
    attributFehler.reset();
    return std::vector<std::string>{};
  }
};

std::string Text(const Ergebnis<void>& e) { return e ? "ok" : e.error().Text(); }

TEST(GehoertVertrautem, TestsSystemFirstThenAdministratorsAndSkipsUnknown) {
  using V = Vertrauter;
  struct Fall {
    const char* name;
    std::optional<bool> system;
    std::optional<bool> administratoren;
    bool erwartet;
    std::vector<V> gefragt;
  };
  const Fall faelle[] = {
      {"owner is the system account", true, false, true, {V::System}},
      {"owner is the Administrators", false, true, true, {V::System, V::Administratoren}},
      {"owner is someone else", false, false, false, {V::System, V::Administratoren}},
      {"system account cannot be built, owner is Administrators", std::nullopt, true, true,
       {V::System, V::Administratoren}},
      {"no trusted owner can be built", std::nullopt, std::nullopt, false,
       {V::System, V::Administratoren}},
  };
  for (const Fall& f : faelle) {
    std::vector<V> gefragt;
    const bool ergebnis = GehoertVertrautem([&](V v) {
      gefragt.push_back(v);
      return v == V::System ? f.system : f.administratoren;
    });
    EXPECT_EQ(ergebnis, f.erwartet) << f.name;
    EXPECT_EQ(gefragt, f.gefragt) << f.name;
  }
}

TEST(Vertrauenswuerdig, AcceptsOnlyAPlainFolderOfATrustedOwner) {
  struct Fall {
    const char* name;
    std::optional<Objekt> objekt;
    std::optional<std::string> attributFehler;
    std::optional<std::string> besitzerFehler;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"plain folder, trusted owner", Objekt{kAttributOrdner, true}, {}, {}, "ok"},
      {"read-only folder, trusted owner", Objekt{kAttributOrdner | kAttributNurLesen, true}, {}, {},
       "ok"},
      {"plain folder, foreign owner", Objekt{kAttributOrdner, false}, {}, {}, "fremder Besitzer"},
      {"file", Objekt{kAttributNormal, true}, {}, {}, "kein gewöhnlicher Ordner"},
      {"directory link or junction", Objekt{kAttributOrdner | kAttributVerweis, true}, {}, {},
       "kein gewöhnlicher Ordner"},
      {"file link", Objekt{kAttributVerweis, true}, {}, {}, "kein gewöhnlicher Ordner"},
      {"nothing there: the system's error unchanged", std::nullopt, {}, {}, "Datei nicht gefunden"},
      {"attributes unreadable", std::nullopt, "Zugriff verweigert", {}, "Zugriff verweigert"},
      {"owner unreadable", Objekt{kAttributOrdner, true}, {}, "Besitzer unlesbar",
       "Besitzer unlesbar"},
  };
  for (const Fall& f : faelle) {
    Bild b;
    b.objekt = f.objekt;
    b.attributFehler = f.attributFehler;
    b.besitzerFehler = f.besitzerFehler;
    EXPECT_EQ(Text(Vertrauenswuerdig(b, "C:\\ProgramData\\trovik")), f.erwartet) << f.name;
  }
}

TEST(Vertrauenswuerdig, ReadsNoOwnerOfSomethingThatIsNoPlainFolder) {
  Bild b;
  b.objekt = Objekt{kAttributOrdner | kAttributVerweis, true};
  EXPECT_FALSE(Vertrauenswuerdig(b, "x"));
  EXPECT_TRUE(b.aufrufe.empty());
}

TEST(PruefeDaten, WrapsTheReasonWithThePath) {
  Bild b;
  b.objekt = Objekt{kAttributOrdner, false};
  EXPECT_EQ(Text(PruefeDaten(b, "C:\\ProgramData\\trovik")),
            "Datenordner C:\\ProgramData\\trovik: fremder Besitzer");
  b.objekt = Objekt{kAttributOrdner, true};
  EXPECT_EQ(Text(PruefeDaten(b, "C:\\ProgramData\\trovik")), "ok");
}

TEST(Beschraenke, ReturnsTheSystemsErrorsUnchanged) {
  Bild b;
  b.objekt = Objekt{};
  EXPECT_EQ(Text(Beschraenke(b, "x")), "ok");
  EXPECT_EQ(b.aufrufe, (std::vector<std::string>{"schutz", "setze"}));

  b.schutzFehler = "Deskriptor ungültig";
  EXPECT_EQ(Text(Beschraenke(b, "x")), "Deskriptor ungültig");
  b.schutzFehler.reset();
  b.setzeFehler = "Zugriff verweigert";
  EXPECT_EQ(Text(Beschraenke(b, "x")), "Zugriff verweigert");
}

TEST(BereiteDaten, KeepsATrustedFolderAndReplacesEverythingElse) {
  struct Fall {
    const char* name;
    std::optional<Objekt> objekt;
    std::vector<std::string> aufrufe;
  };
  const std::vector<std::string> neu = {"schutz", "lege an", "besitzer"};
  const std::vector<std::string> ersetzt = {"entferne", "schutz", "lege an", "besitzer"};
  const Fall faelle[] = {
      {"no folder yet", std::nullopt, neu},
      {"trusted folder: kept, access list reset", Objekt{kAttributOrdner, true},
       {"besitzer", "schutz", "setze"}},
      {"folder of an ordinary user", Objekt{kAttributOrdner, false},
       {"besitzer", "entferne", "schutz", "lege an", "besitzer"}},
      {"directory link or junction", Objekt{kAttributOrdner | kAttributVerweis, true}, ersetzt},
      {"plain file", Objekt{kAttributNormal, true}, ersetzt},
  };
  for (const Fall& f : faelle) {
    Bild b;
    b.objekt = f.objekt;
    EXPECT_EQ(Text(BereiteDaten(b, "C:\\ProgramData\\trovik")), "ok") << f.name;
    EXPECT_EQ(b.aufrufe, f.aufrufe) << f.name;
    ASSERT_TRUE(b.objekt) << f.name;
    EXPECT_EQ(b.objekt->attribute, kAttributOrdner) << f.name;
  }
}

TEST(BereiteDaten, NamesTheStepThatFailed) {
  const std::string pfad = "C:\\ProgramData\\trovik";
  {
    Bild b;
    b.objekt = Objekt{kAttributOrdner, false};
    b.entferneFehler = "Zugriff verweigert";
    EXPECT_EQ(Text(BereiteDaten(b, pfad)),
              "fremden Datenordner C:\\ProgramData\\trovik entfernen: Zugriff verweigert");
    EXPECT_EQ(b.aufrufe.back(), "entferne") << "nothing is created after a failed deletion";
  }
  {
    Bild b;
    b.anlegeFehler = "Pfad nicht gefunden";
    EXPECT_EQ(Text(BereiteDaten(b, pfad)),
              "Datenordner C:\\ProgramData\\trovik anlegen: Pfad nicht gefunden");
  }
  {
    Bild b;
    b.schutzFehler = "nicht genug Speicher";
    EXPECT_EQ(Text(BereiteDaten(b, pfad)), "nicht genug Speicher");
    EXPECT_EQ(b.aufrufe, (std::vector<std::string>{"schutz"}));
  }
  {
    // The new folder is tested like any other: a platform that creates it
    // with a foreign owner does not leave a usable folder behind.
    Bild b;
    b.neuVertraut = false;
    EXPECT_EQ(Text(BereiteDaten(b, pfad)), "Datenordner C:\\ProgramData\\trovik: fremder Besitzer");
  }
  {
    Bild b;
    b.objekt = Objekt{kAttributOrdner, true};
    b.setzeFehler = "Zugriff verweigert";
    EXPECT_EQ(Text(BereiteDaten(b, pfad)), "Zugriff verweigert");
  }
  {
    // Something unreadable at the path counts as foreign and is deleted.
    Bild b;
    b.attributFehler = "Zugriff verweigert";
    EXPECT_EQ(Text(BereiteDaten(b, pfad)), "ok");
    EXPECT_EQ(b.aufrufe.front(), "entferne");
  }
}

TEST(BereiteDaten, SaysSoWhenAnotherProgramMakesTheFolderFirst) {
  const std::string pfad = "C:\\ProgramData\\trovik";
  const std::string schon = "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.";
  {
    Bild b;
    b.objekt = Objekt{kAttributOrdner, false};
    b.zuvorgekommen = true;
    EXPECT_EQ(Text(BereiteDaten(b, pfad)),
              "Datenordner " + pfad + " anlegen: nach dem Entfernen des fremden Ordners hat ihn ein "
              "anderes Programm sofort wieder angelegt: " + schon);
  }
  {
    Bild b;
    b.zuvorgekommen = true;
    EXPECT_EQ(Text(BereiteDaten(b, pfad)),
              "Datenordner " + pfad + " anlegen: ein anderes Programm hat ihn zugleich angelegt: " +
                  schon);
  }
}

// ------------------------------------------------ deleting a tree

// A made-up tree: each path with what a listing shows of it and how its
// steps answer, the steps in order, and the handles open.
class Baum final : public Baumzugriff {
 public:
  struct Knoten {
    std::uint32_t attribute = kAttributNormal;
    bool gesperrt = false;         // opening denied until taken over
    bool folgt = false;            // the system follows this link: a handle holds its target
    std::uint32_t besitz = 0;      // answer of setting the owner
    std::uint32_t loeschen = 0;    // answer of deleting it (once opened)
    std::uint32_t oeffnen = 0;     // answer of opening it (e.g. held by another program)
    bool jetztVerweis = false;     // listed as a folder, a link by the time it is opened
    std::uint32_t namen = 1;
    std::uint64_t andereDatei = 0;   // a handle sees this identifier instead
    std::uint64_t andererVolume = 0; // a handle sees this volume instead
    std::uint32_t siehFehler = 0;
    std::uint64_t datei = 0;       // given by the tree
  };
  std::map<std::string, Knoten> knoten;
  std::vector<std::string> schritte;
  std::set<std::string> neustartVerweigert;
  std::size_t offen = 0, hoechstensOffen = 0, oeffnungen = 0, listungen = 0;
  std::size_t stapel = 2;  // entries per batch

  void Nummeriere() {
    std::uint64_t n = 100;
    for (auto& [p, k] : knoten) k.datei = ++n;
  }

  std::uint32_t Oeffne(Griff ordner, const std::string& name, Zweck zweck, Griff& griff) override {
    ++oeffnungen;
    const std::string pfad = ordner == 0 ? name : griffe_.at(ordner).pfad + "\\" + name;
    auto k = knoten.find(pfad);
    if (k == knoten.end()) return kNichtGefunden;
    if (k->second.oeffnen == kNichtGefunden) {
      knoten.erase(k);  // gone between the listing and the opening
      return kNichtGefunden;
    }
    if (k->second.oeffnen != 0) return k->second.oeffnen;
    const bool schreibt = zweck == Zweck::Ordner || zweck == Zweck::Objekt;
    if (schreibt && k->second.gesperrt) return kVerweigert;
    if (zweck == Zweck::Zugriffsliste && k->second.gesperrt && !uebernommen_.contains(pfad)) {
      return kVerweigert;  // only the new owner may set the access list
    }
    griff = ++naechster_;
    griffe_[griff] = Offen{pfad, false, {}};
    hoechstensOffen = std::max(hoechstensOffen, ++offen);
    return 0;
  }
  std::uint32_t Sieh(Griff griff, Stand& stand) override {
    const Knoten& k = knoten.at(griffe_.at(griff).pfad);
    if (k.siehFehler != 0) return k.siehFehler;
    stand.attribute = k.attribute;
    if (k.folgt) stand.attribute &= ~kAttributVerweis;
    if (k.jetztVerweis) stand.attribute |= kAttributVerweis;
    stand.namen = k.namen;
    stand.kennung = {k.andererVolume != 0 ? k.andererVolume : 7,
                     k.andereDatei != 0 ? k.andereDatei : k.datei};
    if (k.andereDatei == ~std::uint64_t{0}) stand.kennung.datei = 0;
    return 0;
  }
  std::uint32_t Lies(Griff ordner, std::vector<Eintrag>& eintraege) override {
    ++listungen;
    Offen& o = griffe_.at(ordner);
    if (!o.gelistet) schritte.push_back("liste " + o.pfad);
    o.gelistet = true;
    // The children after the last one handed out, one batch of them;
    // descendants are skipped by jumping past their common prefix.
    const std::string vorn = o.pfad + "\\";
    auto it = o.zuletzt.empty() ? knoten.lower_bound(vorn) : knoten.upper_bound(o.zuletzt);
    while (it != knoten.end() && it->first.starts_with(vorn) && eintraege.size() < stapel) {
      if (it->first.find('\\', vorn.size()) == std::string::npos) {
        eintraege.push_back({it->first.substr(vorn.size()), it->second.attribute, it->second.datei});
        o.zuletzt = it->first;
        it = knoten.lower_bound(it->first + ']');  // the character after the backslash
      } else {
        ++it;
      }
    }
    return 0;
  }
  std::uint32_t Loesche(Griff griff, bool attributeAendern) override {
    const std::string pfad = griffe_.at(griff).pfad;
    schritte.push_back("lösche " + pfad + (attributeAendern ? "" : " (nur der Name)"));
    auto k = knoten.find(pfad);
    if (k->second.loeschen != 0) return k->second.loeschen;
    auto kind = knoten.lower_bound(pfad + "\\");
    if (kind != knoten.end() && kind->first.starts_with(pfad + "\\")) return kOrdnerNichtLeer;
    knoten.erase(k);
    return 0;
  }
  std::uint32_t SetzeBesitzer(Griff griff) override {
    const std::string pfad = griffe_.at(griff).pfad;
    schritte.push_back("besitz " + pfad);
    const Knoten& k = knoten.at(pfad);
    if (k.besitz != 0) return k.besitz;
    uebernommen_.insert(pfad);
    return 0;
  }
  std::uint32_t SetzeZugriffsliste(Griff griff) override {
    const std::string pfad = griffe_.at(griff).pfad;
    schritte.push_back("rechte " + pfad);
    knoten.at(pfad).gesperrt = false;
    return 0;
  }
  void Schliesse(Griff griff) override {
    griffe_.erase(griff);
    --offen;
  }
  std::uint32_t BeimNeustart(const std::string& pfad) override {
    schritte.push_back("neustart " + pfad);
    return neustartVerweigert.contains(pfad) ? kVerweigert : 0;
  }
  Fehler Text(std::uint32_t code) override { return Fehler("Fehler " + std::to_string(code)); }

 private:
  struct Offen {
    std::string pfad;
    bool gelistet = false;
    std::string zuletzt;
  };
  std::map<Griff, Offen> griffe_;
  std::set<std::string> uebernommen_;
  Griff naechster_ = 0;
};

std::string Text(const Ergebnis<std::vector<std::string>>& e) {
  if (!e) return e.error().Text();
  std::string t = "ok";
  for (const std::string& p : *e) t += ", später " + p;
  return t;
}

const std::string kAusgetauschtText =
    "ist nicht mehr das aufgelistete Objekt (ausgetauscht, oder das System nennt seine Kennung "
    "nicht) und bleibt unberührt";

TEST(EntferneBaum, OpensOnlyWhatWasListedAndTakesOverOnlyWhatRefusesToOpen) {
  using K = Baum::Knoten;
  constexpr std::uint32_t ordner = kAttributOrdner;
  constexpr std::uint32_t verweis = kAttributOrdner | kAttributVerweis;
  struct Fall {
    const char* name;
    std::map<std::string, K> baum;
    std::string ergebnis;
    std::vector<std::string> schritte;
  };
  K gesperrt;
  gesperrt.gesperrt = true;
  K gesperrterOrdner = gesperrt;
  gesperrterOrdner.attribute = ordner;
  K uebernahmeScheitert = gesperrt;
  uebernahmeScheitert.besitz = 1307;
  K abgebildet;  // a program file mapped into a running process
  abgebildet.loeschen = kVerweigert;
  K harteVerknuepfung;
  harteVerknuepfung.namen = 2;
  K gesperrteVerknuepfung = harteVerknuepfung;
  gesperrteVerknuepfung.gesperrt = true;
  K gefolgt;
  gefolgt.attribute = verweis;
  gefolgt.folgt = true;
  K jetztVerweis;
  jetztVerweis.attribute = ordner;
  jetztVerweis.jetztVerweis = true;
  K ausgetauscht;
  ausgetauscht.andereDatei = 999;
  K andererVolume;
  andererVolume.andererVolume = 8;
  K ohneKennung;
  ohneKennung.andereDatei = ~std::uint64_t{0};
  K gesperrtUndAusgetauscht = gesperrt;
  gesperrtUndAusgetauscht.andereDatei = 999;
  K unsichtbar;
  unsichtbar.siehFehler = 1;
  K weg;
  weg.oeffnen = kNichtGefunden;
  K gehalten;
  gehalten.oeffnen = kGeteiltVerletzt;
  K obenNichtLeer;
  obenNichtLeer.attribute = ordner;
  obenNichtLeer.loeschen = kOrdnerNichtLeer;

  const Fall faelle[] = {
      {"children first, then the folder, over several batches",
       {{"T", {ordner}}, {"T\\a", {}}, {"T\\b", {kAttributNurLesen}}, {"T\\u", {ordner}},
        {"T\\u\\c", {}}},
       "ok",
       {"liste T", "lösche T\\a", "lösche T\\b", "liste T\\u", "lösche T\\u\\c", "lösche T\\u",
        "lösche T"}},
      {"a link goes as a link, never listed",
       {{"T", {ordner}}, {"T\\v", {verweis}}},
       "ok",
       {"liste T", "lösche T\\v", "lösche T"}},
      {"a folder that refuses to open is taken over, owner first, then listed",
       {{"T", gesperrterOrdner}, {"T\\a", {}}},
       "ok",
       {"besitz T", "rechte T", "liste T", "lösche T\\a", "lösche T"}},
      {"a file that refuses to open is taken over, then deleted",
       {{"T", {ordner}}, {"T\\a", gesperrt}},
       "ok",
       {"liste T", "besitz T\\a", "rechte T\\a", "lösche T\\a", "lösche T"}},
      {"a take-over that fails ends it with that reason",
       {{"T", {ordner}}, {"T\\a", uebernahmeScheitert}},
       "T\\a: Besitz übernehmen: Fehler 1307",
       {"liste T", "besitz T\\a"}},
      {"a refused deletion of an opened file is no reason to take it over",
       {{"T", {ordner}}, {"T\\a", abgebildet}},
       "T\\a: Fehler 5",
       {"liste T", "lösche T\\a"}},
      {"a file with more names loses only this name, its attributes stay",
       {{"T", {ordner}}, {"T\\h", harteVerknuepfung}},
       "ok",
       {"liste T", "lösche T\\h (nur der Name)", "lösche T"}},
      {"a file with more names that refuses to open is not taken over",
       {{"T", {ordner}}, {"T\\h", gesperrteVerknuepfung}},
       "T\\h: Zugriff verweigert; die Datei hat weitere Namen (harte Verknüpfungen), Besitz und "
       "Rechte werden darum nicht übernommen",
       {"liste T"}},
      {"a link the system follows is left alone, and so is its target",
       {{"T", {ordner}}, {"T\\v", gefolgt}, {"T\\z", {}}},
       "T\\v: Verweis nicht entfernt: das System erreicht statt seiner nur sein Ziel",
       {"liste T"}},
      {"a folder that became a link after the listing is not entered",
       {{"T", {ordner}}, {"T\\u", jetztVerweis}},
       "T\\u: ist inzwischen ein Verweis und wird nicht betreten",
       {"liste T"}},
      {"another object than the one listed is left alone",
       {{"T", {ordner}}, {"T\\a", ausgetauscht}},
       "T\\a: " + kAusgetauschtText,
       {"liste T"}},
      {"an object on another volume is left alone",
       {{"T", {ordner}}, {"T\\a", andererVolume}},
       "T\\a: " + kAusgetauschtText,
       {"liste T"}},
      {"an object without an identity is left alone (fails closed)",
       {{"T", {ordner}}, {"T\\a", ohneKennung}},
       "T\\a: " + kAusgetauschtText,
       {"liste T"}},
      {"an object whose identity cannot be read is left alone",
       {{"T", {ordner}}, {"T\\a", unsichtbar}},
       "T\\a: Fehler 1",
       {"liste T"}},
      {"another object than the one listed is not taken over either",
       {{"T", {ordner}}, {"T\\a", gesperrtUndAusgetauscht}},
       "T\\a: " + kAusgetauschtText,
       {"liste T"}},
      {"an entry gone meanwhile is no error",
       {{"T", {ordner}}, {"T\\a", weg}},
       "ok",
       {"liste T", "lösche T"}},
      {"a link at the top goes as a link",
       {{"T", {verweis}}},
       "ok",
       {"lösche T"}},
      {"without waiting for a restart, a held file ends it",
       {{"T", {ordner}}, {"T\\agent.log", gehalten}},
       "T\\agent.log: Fehler 32",
       {"liste T"}},
      {"the top failing is not named again",
       {{"T", obenNichtLeer}},
       "Fehler 145",
       {"liste T", "lösche T"}},
  };
  for (const Fall& f : faelle) {
    Baum b;
    b.knoten = f.baum;
    b.Nummeriere();
    const std::uint32_t oben = f.baum.at("T").attribute;
    const auto r = EntferneBaum(b, "T", oben, false);
    EXPECT_EQ(Text(r), f.ergebnis) << f.name;
    EXPECT_EQ(b.schritte, f.schritte) << f.name;
    EXPECT_EQ(b.offen, 0u) << f.name << ": every handle is closed";
  }
}

// What another program holds waits for the restart; the folders on its way
// are taken over first, so that nobody can put a link in their place
// before then; the rest goes now.
TEST(EntferneBaum, WhatIsHeldWaitsForTheRestart) {
  using K = Baum::Knoten;
  constexpr std::uint32_t ordner = kAttributOrdner;
  K gehalten;
  gehalten.oeffnen = kGeteiltVerletzt;
  K gesperrt;  // a byte-range lock
  gesperrt.oeffnen = kGesperrt;
  K abgebildet;
  abgebildet.loeschen = kVerweigert;
  K besitzScheitert;
  besitzScheitert.attribute = ordner;
  besitzScheitert.besitz = 1307;
  struct Fall {
    const char* name;
    std::map<std::string, K> baum;
    std::set<std::string> neustartVerweigert;
    std::string ergebnis;
    std::vector<std::string> schritte;
  };
  const Fall faelle[] = {
      {"a log held open without delete sharing",
       {{"T", {ordner}}, {"T\\agent.log", gehalten}, {"T\\konfig.json", {}}},
       {},
       "ok, später T\\agent.log, später T",
       {"liste T", "besitz T", "rechte T", "neustart T\\agent.log", "lösche T\\konfig.json",
        "neustart T"}},
      {"deep inside: contents before their folders, each folder secured once",
       {{"T", {ordner}}, {"T\\u", {ordner}}, {"T\\u\\a", gehalten}, {"T\\u\\b", gesperrt},
        {"T\\w", {}}},
       {},
       "ok, später T\\u\\a, später T\\u\\b, später T\\u, später T",
       {"liste T", "liste T\\u", "besitz T", "rechte T", "besitz T\\u", "rechte T\\u",
        "neustart T\\u\\a", "neustart T\\u\\b", "neustart T\\u", "lösche T\\w", "neustart T"}},
      {"the running program: opened, its deletion refused, not taken over",
       {{"P", {ordner}}, {"P\\trovik.exe", abgebildet}},
       {},
       "ok, später P\\trovik.exe, später P",
       {"liste P", "lösche P\\trovik.exe", "besitz P", "rechte P", "neustart P\\trovik.exe",
        "neustart P"}},
      {"a registration the system refuses ends it",
       {{"T", {ordner}}, {"T\\agent.log", gehalten}},
       {"T\\agent.log"},
       "T\\agent.log: Fehler 32",
       {"liste T", "besitz T", "rechte T", "neustart T\\agent.log"}},
      {"a folder on the way that cannot be secured: nothing is registered",
       {{"T", {ordner}}, {"T\\u", besitzScheitert}, {"T\\u\\a", gehalten}},
       {},
       "T\\u: vor dem Löschen beim Neustart sichern: Fehler 1307",
       {"liste T", "liste T\\u", "besitz T", "rechte T", "besitz T\\u"}},
  };
  for (const Fall& f : faelle) {
    Baum b;
    b.knoten = f.baum;
    b.Nummeriere();
    b.neustartVerweigert = f.neustartVerweigert;
    const std::string oben = f.baum.begin()->first;
    const auto r = EntferneBaum(b, oben, kAttributOrdner, true);
    EXPECT_EQ(Text(r), f.ergebnis) << f.name;
    EXPECT_EQ(b.schritte, f.schritte) << f.name;
    EXPECT_EQ(b.offen, 0u) << f.name;
  }
}

// A chain of 2,000 folders with a file at each level: every object is
// opened once (plus nothing), each folder listed twice (its batch, then
// its end), and no more handles are open at once than there are levels.
TEST(EntferneBaum, WorkGrowsWithTheEntriesAndMemoryWithTheDepth) {
  constexpr std::size_t tiefe = 2000;
  Baum b;
  std::string pfad = "T";
  for (std::size_t i = 0; i < tiefe; ++i) {
    b.knoten[pfad] = {kAttributOrdner};
    b.knoten[pfad + "\\datei"] = {};
    pfad += "\\d";
  }
  b.Nummeriere();
  const auto r = EntferneBaum(b, "T", kAttributOrdner, false);
  ASSERT_EQ(Text(r), "ok");
  EXPECT_TRUE(b.knoten.empty());
  EXPECT_EQ(b.oeffnungen, 2 * tiefe);
  EXPECT_EQ(b.listungen, 2 * tiefe);
  EXPECT_EQ(b.hoechstensOffen, tiefe + 1) << "the folders above and the file being deleted";
  EXPECT_EQ(b.offen, 0u);
}

TEST(AltesLoeschen, OnlyWhereTheSystemLacksTheNewWay) {
  for (const std::uint32_t code : {kUngueltigerParameter, kUngueltigeFunktion, kNichtUnterstuetzt}) {
    EXPECT_TRUE(AltesLoeschen(code)) << code;
  }
  for (const std::uint32_t code : {0u, kVerweigert, kGeteiltVerletzt, kOrdnerNichtLeer, kNichtGefunden}) {
    EXPECT_FALSE(AltesLoeschen(code)) << code;
  }
}

TEST(KurzerPfad, DropsTheLongPathPrefix) {
  const std::pair<std::string, std::string> faelle[] = {
      {"\\\\?\\C:\\ProgramData\\trovik\\agent.log", "C:\\ProgramData\\trovik\\agent.log"},
      {"\\\\?\\UNC\\server\\share\\trovik", "\\\\server\\share\\trovik"},
      {"C:\\x", "C:\\x"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(KurzerPfad(ein), aus) << ein;
}

TEST(LangerPfad, PassesNamesToTheFileSystemUnchanged) {
  const std::pair<std::string, std::string> faelle[] = {
      {"C:\\ProgramData\\trovik", "\\\\?\\C:\\ProgramData\\trovik"},
      {"C:/ProgramData/trovik", "\\\\?\\C:\\ProgramData\\trovik"},
      {"\\\\server\\share\\trovik", "\\\\?\\UNC\\server\\share\\trovik"},
      {"\\\\?\\C:\\x.", "\\\\?\\C:\\x."},
      {"\\\\.\\C:\\con", "\\\\.\\C:\\con"},
      {"\\??\\C:\\x", "\\??\\C:\\x"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(LangerPfad(ein), aus) << ein;
}

TEST(AlleVorrechte, TheCallSucceedsAlsoWhenNotAllWereGiven) {
  EXPECT_TRUE(AlleVorrechte(true, 0));
  EXPECT_FALSE(AlleVorrechte(true, kNichtAlleZugewiesen));
  EXPECT_FALSE(AlleVorrechte(false, 5));
}

}  // namespace
}  // namespace trovik::dienst
