// The data the package's custom actions hand on, and the command lines they
// run.
#include "paket/aktionsdaten.h"

#include <gtest/gtest.h>

namespace trovik::paket {
namespace {

TEST(Aktionsdaten, FelderUeberlebenJedesZeichen) {
  const std::vector<std::vector<std::string>> faelle = {
      {},
      {""},
      {"", "", ""},
      {"C:\\Program Files\\trovik\\trovik.exe"},
      // Separators, digits and colons inside a field must not split or shift it.
      {"3:abc", "12:", ":", "0:"},
      {"schlüssel mit ümlaut", std::string("nul\0mitte", 9), "zeile\numbruch"},
      {std::string(5000, 'x'), "y"},
  };
  for (const auto& felder : faelle) {
    auto zurueck = Entpacke(Packe(felder));
    ASSERT_TRUE(zurueck.has_value());
    EXPECT_EQ(*zurueck, felder);
  }
}

TEST(Aktionsdaten, KaputteDatenWerdenAbgelehnt) {
  for (const std::string_view kaputt : {":", "a:b", "3:ab", "-1:a", "+1:a", "1a:b", "5", "2:ab3:",
                                        "99999999999999999999999:a"}) {
    EXPECT_FALSE(Entpacke(kaputt).has_value()) << kaputt;
  }
}

TEST(Aktionsdaten, AngabenHinUndZurueck) {
  Angaben a{"C:\\Program Files\\trovik\\trovik.exe", "https://a.example/x", "D:\\s.txt",
            "geheim", "1", true};
  auto b = EntpackeAngaben(PackeAngaben(a));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->programm, a.programm);
  EXPECT_EQ(b->url, a.url);
  EXPECT_EQ(b->schluesselDatei, a.schluesselDatei);
  EXPECT_EQ(b->schluessel, a.schluessel);
  EXPECT_EQ(b->httpErlauben, a.httpErlauben);
  EXPECT_TRUE(b->vorherLeer);

  a.vorherLeer = false;
  EXPECT_FALSE(EntpackeAngaben(PackeAngaben(a))->vorherLeer);
  // Wrong number of fields, no program, an unknown flag.
  EXPECT_FALSE(EntpackeAngaben(Packe({"p", "u", "d", "s", "h"})).has_value());
  EXPECT_FALSE(EntpackeAngaben(Packe({"", "u", "d", "s", "h", ""})).has_value());
  EXPECT_FALSE(EntpackeAngaben(Packe({"p", "u", "d", "s", "h", "ja"})).has_value());
}

TEST(Aktionsdaten, Installationsaufruf) {
  const std::string programm = "C:\\Program Files\\trovik\\trovik.exe";
  const std::string p = "\"" + programm + "\"";
  struct Fall {
    Angaben angaben;
    std::string aufruf;
  };
  const std::vector<Fall> faelle = {
      // Nothing given: the update path.
      {{programm, "", "", "", "", false}, p + " install"},
      {{programm, "https://as.example", "", "", "", false},
       p + " install --url=https://as.example"},
      // The key never appears; it goes through the environment.
      {{programm, "https://as.example", "", "geheim", "", false},
       p + " install --url=https://as.example"},
      {{programm, "http://10.0.0.1", "C:\\Schlüssel ordner\\k.txt", "", "1", false},
       p + " install --url=http://10.0.0.1 \"--schluessel-datei=C:\\Schlüssel ordner\\k.txt\""
           " --http-erlauben=1"},
      // A value that looks like an option stays the value of its own option;
      // quotes are escaped by the Windows rules.
      {{programm, "--schluessel=x", "", "", "", false}, p + " install --url=--schluessel=x"},
      {{programm, "a\"b c\\", "", "", "", false}, p + " install \"--url=a\\\"b c\\\\\""},
      // A wrong switch value goes to trovik, which names it in its error.
      {{programm, "", "", "", "ja", false}, p + " install --http-erlauben=ja"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Installationsaufruf(f.angaben), f.aufruf);
}

TEST(Aktionsdaten, Entfernungsaufruf) {
  EXPECT_EQ(Entfernungsaufruf("C:\\Windows\\Temp\\trovik-{1}\\trovik.exe"),
            "C:\\Windows\\Temp\\trovik-{1}\\trovik.exe uninstall");
  EXPECT_EQ(Entfernungsaufruf("C:\\Users\\Ad Min\\Temp\\trovik.exe"),
            "\"C:\\Users\\Ad Min\\Temp\\trovik.exe\" uninstall");
}

}  // namespace
}  // namespace trovik::paket
