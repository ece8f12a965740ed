// konfig.json: the reference cases, the checks of Lade in their order, and
// the round trip through Speichere on real files.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hilfe/vektoren.h"
#include "agent/konfig/konfig.h"

namespace trovik::konfig {
namespace {

namespace fs = std::filesystem;
using test::Member;

fs::path alsPfad(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
std::string alsText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// A fresh folder below the system's temporary folder, removed afterwards.
class Ordner {
 public:
  explicit Ordner(std::string_view name = "konfig") {
    static std::atomic<int> zaehler{0};
    std::ostringstream s;
    s << "trovik-" << name << "-" << std::hex << reinterpret_cast<std::uintptr_t>(this) << "-"
      << zaehler++ << "-" << std::chrono::steady_clock::now().time_since_epoch().count();
    pfad_ = fs::temp_directory_path() / alsPfad(s.str());
    fs::create_directories(pfad_);
  }
  ~Ordner() {
    std::error_code ec;
    fs::remove_all(pfad_, ec);
  }
  Pfade pfade() const { return Pfade{alsText(pfad_)}; }
  const fs::path& pfad() const { return pfad_; }

 private:
  fs::path pfad_;
};

void schreibe(const std::string& pfad, std::string_view inhalt) {
  std::ofstream f(alsPfad(pfad), std::ios::binary | std::ios::trunc);
  f.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
}

std::string lies(const std::string& pfad) {
  std::ifstream f(alsPfad(pfad), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Konfig alsKonfig(const json::Wert& w) {
  Konfig k;
  k.URL = Member(w, "URL").text;
  k.HTTPErlaubt = Member(w, "HTTPErlaubt").wahr;
  k.Schluessel = Member(w, "Schluessel").text;
  k.Geraet = Member(w, "Geraet").text;
  k.Token = Member(w, "Token").text;
  return k;
}

void erwarteGleich(const Konfig& ist, const Konfig& soll, const std::string& fall) {
  EXPECT_EQ(ist.URL, soll.URL) << fall;
  EXPECT_EQ(ist.HTTPErlaubt, soll.HTTPErlaubt) << fall;
  EXPECT_EQ(ist.Schluessel, soll.Schluessel) << fall;
  EXPECT_EQ(ist.Geraet, soll.Geraet) << fall;
  EXPECT_EQ(ist.Token, soll.Token) << fall;
}

TEST(Konfig, ReferenzfaelleVonLade) {
  Ordner o;
  for (const auto& fall : test::LadeFaelle("lade.json", "Konfig")) {
    schreibe(o.pfade().Konfig(), test::Bytes(fall.eingabe));
    auto k = Lade(o.pfade());
    const json::Wert& fehler = Member(fall.erwartet, "fehler");
    if (fehler.art == json::Wert::Art::Text) {
      ASSERT_FALSE(k) << fall.name;
      EXPECT_EQ(k.error().Text(), fehler.text) << fall.name;
    } else {
      ASSERT_TRUE(k) << fall.name << ": " << k.error().Text();
      erwarteGleich(*k, alsKonfig(Member(fall.erwartet, "konfig")), fall.name);
    }
  }
}

TEST(Konfig, ReferenzfaelleDesLesens) {
  for (const auto& fall : test::LadeFaelle("json-decode.json", "Konfig")) {
    Konfig k;
    const bool ok = json::Dekodiere(test::Bytes(fall.eingabe), k);
    if (fall.erwartet.art == json::Wert::Art::Text) {
      EXPECT_FALSE(ok) << fall.name;
    } else {
      ASSERT_TRUE(ok) << fall.name;
      erwarteGleich(k, alsKonfig(fall.erwartet), fall.name);
    }
  }
}

TEST(Konfig, ReferenzfaelleDesSchreibens) {
  for (const auto& fall : test::LadeFaelle("json-encode.json", "record")) {
    if (Member(fall.eingabe, "record").text != "Konfig") continue;
    EXPECT_EQ(Kodiere(alsKonfig(Member(fall.eingabe, "value"))), fall.erwartet.text) << fall.name;
  }
}

TEST(Konfig, LadePrueftInDieserReihenfolge) {
  struct Fall {
    const char* name;
    std::string_view datei;
    const char* fehler;
  };
  const Fall faelle[] = {
      // Broken JSON never reports the missing address or credentials.
      {"leer und kaputt", "{\"url\":", "konfig.json ist kein gültiges JSON"},
      {"falsche Art vor fehlender Adresse", "{\"token\":5}", "konfig.json ist kein gültiges JSON"},
      {"Text nach dem Objekt", "{\"url\":\"u\",\"token\":\"t\"}\n{}",
       "konfig.json ist kein gültiges JSON"},
      {"Adresse vor Zugangsdaten", "{\"schluessel\":\"\",\"token\":\"\"}",
       "konfig.json ohne Adresse der Agentenstelle"},
      {"leere Zugangsdaten", "{\"url\":\"https://a\",\"schluessel\":\"\",\"token\":\"\"}",
       "konfig.json ohne Anmeldeschlüssel und ohne Token"},
      {"Zugangsdaten null", "{\"url\":\"https://a\",\"token\":null,\"schluessel\":null}",
       "konfig.json ohne Anmeldeschlüssel und ohne Token"},
  };
  Ordner o;
  for (const Fall& f : faelle) {
    schreibe(o.pfade().Konfig(), f.datei);
    auto k = Lade(o.pfade());
    ASSERT_FALSE(k) << f.name;
    EXPECT_EQ(k.error().Text(), f.fehler) << f.name;
  }
}

TEST(Konfig, FehlendeDateiGibtDenLesefehler) {
  Ordner o;
  auto k = Lade(o.pfade());
  ASSERT_FALSE(k);
  // The system's reason with the path, and none of the texts of a file that
  // was read.
  EXPECT_NE(k.error().Text().find(o.pfade().Konfig()), std::string::npos) << k.error().Text();
  EXPECT_EQ(k.error().Text().find("konfig.json ist"), std::string::npos);
  EXPECT_EQ(k.error().Text().find("konfig.json ohne"), std::string::npos);

  // A folder where the file should be is unreadable as well.
  fs::create_directory(alsPfad(o.pfade().Konfig()));
  auto k2 = Lade(o.pfade());
  ASSERT_FALSE(k2);
  EXPECT_NE(k2.error().Text().find(o.pfade().Konfig()), std::string::npos) << k2.error().Text();
}

TEST(Konfig, SpeichereUndLadeErgebenDieselbenBytes) {
  const Konfig faelle[] = {
      {"https://agent.example.com/korvan", false, "", "g-42", "tok.abc"},
      {"http://10.0.0.5:8080", true, "KEY-1", "g", "t"},
      {"https://a.example/p?x=1&y=<2>\xE2\x80\xA8", false, "", "", "t"},
      {"https://a.example", false, "\xC3\x84-Schl\xC3\xBCssel", "", ""},
  };
  Ordner o;
  for (const Konfig& k : faelle) {
    ASSERT_TRUE(Speichere(o.pfade(), k));
    const std::string erstes = lies(o.pfade().Konfig());
    EXPECT_EQ(erstes, Kodiere(k));
    ASSERT_FALSE(erstes.empty());
    EXPECT_EQ(erstes.back(), '}') << "no line break after the object";
    EXPECT_EQ(erstes.rfind("{\n  \"url\": ", 0), 0u);

    auto geladen = Lade(o.pfade());
    ASSERT_TRUE(geladen) << geladen.error().Text();
    erwarteGleich(*geladen, k, k.URL);
    ASSERT_TRUE(Speichere(o.pfade(), *geladen));
    EXPECT_EQ(lies(o.pfade().Konfig()), erstes) << k.URL;
  }
}

TEST(Konfig, UnbekanntesGehtBeimSpeichernVerloren) {
  Ordner o;
  schreibe(o.pfade().Konfig(),
           "{\"URL\":\"https://a.example\",\"Token\":\"t\",\"alt\":{\"x\":[1]},\"http_erlaubt\":false}");
  auto k = Lade(o.pfade());
  ASSERT_TRUE(k) << k.error().Text();
  ASSERT_TRUE(Speichere(o.pfade(), *k));
  EXPECT_EQ(lies(o.pfade().Konfig()), "{\n  \"url\": \"https://a.example\",\n  \"token\": \"t\"\n}");
}

TEST(Konfig, LeereAdresseWirdTrotzdemGeschrieben) {
  Ordner o;
  ASSERT_TRUE(Speichere(o.pfade(), Konfig{}));
  EXPECT_EQ(lies(o.pfade().Konfig()), "{\n  \"url\": \"\"\n}");
}

TEST(Konfig, MisslungenesSpeichernLaesstDieAlteDatei) {
  Ordner o;
  const Konfig alt{"https://alt.example", false, "", "g", "t"};
  ASSERT_TRUE(Speichere(o.pfade(), alt));
  // The temporary companion cannot be created when a folder holds its name.
  fs::create_directory(alsPfad(o.pfade().Konfig() + ".tmp"));
  auto r = Speichere(o.pfade(), Konfig{"https://neu.example", false, "", "g2", "t2"});
  EXPECT_FALSE(r);
  EXPECT_EQ(lies(o.pfade().Konfig()), Kodiere(alt));

  // A folder that does not exist.
  Pfade fehlt{alsText(o.pfad() / "gibt-es-nicht")};
  EXPECT_FALSE(Speichere(fehlt, alt));
}

TEST(Konfig, OrdnerMitNichtAsciiNamen) {
  Ordner o("\xC3\xA4\xE6\x97\xA5");
  const Konfig k{"https://a.example", false, "", "g", "t"};
  ASSERT_TRUE(Speichere(o.pfade(), k));
  auto geladen = Lade(o.pfade());
  ASSERT_TRUE(geladen) << geladen.error().Text();
  erwarteGleich(*geladen, k, "non-ASCII folder");
}

}  // namespace
}  // namespace trovik::konfig
