// The data-folder decisions over made-up answers of the platform: what is
// at the path, who owns it, and which calls fail. The real calls are tested
// in daten_posix_test.cpp and daten_windows_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dienst/daten.h"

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
  Ergebnis<void> Entferne(const std::string&) override {
    aufrufe.push_back("entferne");
    if (entferneFehler) return Fehlschlag(*entferneFehler);
    objekt.reset();
    attributFehler.reset();
    return {};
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

// ------------------------------------------------ deleting a foreign tree

// A made-up tree: each path with its attributes as a listing shows them,
// the answers its steps give, and every step in order.
class Baum final : public Baumzugriff {
 public:
  struct Knoten {
    std::uint32_t attribute = kAttributNormal;
    bool gesperrt = false;        // access denied until taken over
    bool folgt = false;           // the system follows this link: a handle holds its target
    std::uint32_t uebernahme = 0; // answer of taking it over
    std::uint32_t loeschen = 0;   // answer of deleting it (once not denied)
    bool jetztVerweis = false;    // listed as a folder, a link by the time it is opened
  };
  std::map<std::string, Knoten> knoten;
  std::vector<std::string> schritte;

  std::uint32_t Liste(const std::string& pfad, std::vector<Eintrag>& eintraege) override {
    schritte.push_back("liste " + pfad);
    auto k = knoten.find(pfad);
    if (k == knoten.end()) return kPfadNichtGefunden;
    if (k->second.gesperrt) return kVerweigert;
    if (k->second.jetztVerweis) return kJetztVerweis;
    for (const auto& [p, n] : knoten) {
      if (p.size() > pfad.size() + 1 && p.starts_with(pfad + "\\") &&
          p.find('\\', pfad.size() + 1) == std::string::npos) {
        eintraege.push_back({p.substr(pfad.size() + 1), n.attribute});
      }
    }
    return 0;
  }
  std::uint32_t Loesche(const std::string& pfad, bool verweis) override {
    schritte.push_back("lösche " + pfad);
    auto k = knoten.find(pfad);
    if (k == knoten.end()) return kNichtGefunden;
    if (verweis && k->second.folgt) return kKeinVerweis;
    if (k->second.gesperrt) return kVerweigert;
    if (k->second.loeschen != 0) return k->second.loeschen;
    knoten.erase(k);
    return 0;
  }
  std::uint32_t Uebernimm(const std::string& pfad, bool verweis) override {
    schritte.push_back("übernimm " + pfad);
    Knoten& k = knoten.at(pfad);
    if (verweis && k.folgt) return kKeinVerweis;
    if (k.uebernahme != 0) return k.uebernahme;
    k.gesperrt = false;
    return 0;
  }
  Fehler Text(std::uint32_t code) override { return Fehler("Fehler " + std::to_string(code)); }
};

TEST(EntferneBaum, TakesOverWhatIsDeniedAndNeverEntersALink) {
  using K = Baum::Knoten;
  constexpr std::uint32_t ordner = kAttributOrdner;
  constexpr std::uint32_t verweis = kAttributOrdner | kAttributVerweis;
  struct Fall {
    const char* name;
    std::map<std::string, K> baum;
    std::string ergebnis;
    std::vector<std::string> schritte;
  };
  const Fall faelle[] = {
      {"children first, then the folder",
       {{"T", {ordner}}, {"T\\a", {}}, {"T\\u", {ordner}}, {"T\\u\\b", {kAttributNurLesen}}},
       "ok",
       {"liste T", "lösche T\\a", "liste T\\u", "lösche T\\u\\b", "lösche T\\u", "lösche T"}},
      {"a link goes as a link, never listed",
       {{"T", {ordner}}, {"T\\v", {verweis}}},
       "ok",
       {"liste T", "lösche T\\v", "lösche T"}},
      {"a locked folder is taken over, then listed again",
       {{"T", {ordner, true}}, {"T\\a", {}}},
       "ok",
       {"liste T", "übernimm T", "liste T", "lösche T\\a", "lösche T"}},
      {"a locked file is taken over, then deleted",
       {{"T", {ordner}}, {"T\\a", {kAttributNormal, true}}},
       "ok",
       {"liste T", "lösche T\\a", "übernimm T\\a", "lösche T\\a", "lösche T"}},
      {"a take-over that fails ends it with that reason",
       {{"T", {ordner}}, {"T\\a", {kAttributNormal, true, false, 1307}}},
       "T\\a: Besitz übernehmen: Fehler 1307",
       {"liste T", "lösche T\\a", "übernimm T\\a"}},
      {"denied again after the take-over: the system's reason",
       {{"T", {ordner}}, {"T\\a", {kAttributNormal, false, false, 0, kVerweigert}}},
       "T\\a: Fehler 5",
       {"liste T", "lösche T\\a", "übernimm T\\a", "lösche T\\a"}},
      {"a link the system follows is left alone, and so is its target",
       {{"T", {ordner}}, {"T\\v", {verweis, false, true}}, {"T\\z", {}}},
       "T\\v: Verweis nicht entfernt: das System erreicht statt seiner nur sein Ziel",
       {"liste T", "lösche T\\v"}},
      {"a folder that became a link after the listing is not entered",
       {{"T", {ordner}}, {"T\\u", {ordner, false, false, 0, 0, true}}},
       "T\\u: ist inzwischen ein Verweis und wird nicht betreten",
       {"liste T", "liste T\\u"}},
      {"an entry gone meanwhile is no error",
       {{"T", {ordner}}, {"T\\a", {kAttributNormal, false, false, 0, kNichtGefunden}}},
       "ok",
       {"liste T", "lösche T\\a", "lösche T"}},
      {"a link at the top goes as a link",
       {{"T", {verweis}}},
       "ok",
       {"lösche T"}},
      {"the top failing is not named again",
       {{"T", {ordner, false, false, 0, 145}}},
       "Fehler 145",
       {"liste T", "lösche T"}},
  };
  for (const Fall& f : faelle) {
    Baum b;
    b.knoten = f.baum;
    const std::uint32_t oben = f.baum.at("T").attribute;
    const auto r = EntferneBaum(b, "T", oben);
    EXPECT_EQ(Text(r), f.ergebnis) << f.name;
    EXPECT_EQ(b.schritte, f.schritte) << f.name;
  }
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
