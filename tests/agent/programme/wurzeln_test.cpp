// The roots from environment values, by Windows' rules on every build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "hilfe/vektoren.h"
#include "agent/programme/programme.h"

namespace trovik::programme {
namespace {

Umgebung AusFall(const json::Wert& env) {
  std::map<std::string, std::string, std::less<>> werte;
  for (const auto& [k, v] : env.member) werte[k] = v.text;
  return [werte](std::string_view name) {
    const auto it = werte.find(name);
    return it == werte.end() ? std::string() : it->second;
  };
}

TEST(Wurzeln, NachVektoren) {
  for (const auto& f : test::LadeFaelle("paths.json", "wurzeln")) {
    std::vector<Wurzel> erwartet;
    for (const json::Wert& w : f.erwartet.elemente) {
      erwartet.push_back(Wurzel{test::Member(w, "pfad").text, std::stoi(test::Member(w, "tiefe").text)});
    }
    const std::vector<Wurzel> wurzeln = WurzelnAus(AusFall(test::Member(f.eingabe, "env")));
    ASSERT_EQ(wurzeln.size(), erwartet.size()) << f.name;
    for (std::size_t i = 0; i < wurzeln.size(); ++i) {
      EXPECT_EQ(wurzeln[i].Pfad, erwartet[i].Pfad) << f.name << " #" << i;
      EXPECT_EQ(wurzeln[i].Tiefe, erwartet[i].Tiefe) << f.name << " #" << i;
    }
  }
}

TEST(Wurzeln, GleicherOrdnerNurEinmalAuchBeiUmlauten) {
  const Umgebung env = [](std::string_view name) -> std::string {
    if (name == "ProgramFiles") return "D:\\PROGRAMMDATEIEN ÄÖÜ";
    if (name == "ProgramFiles(x86)") return "D:\\programmdateien äöü";
    if (name == "ProgramW6432") return "D:\\Programmdateien Äöü\\";  // another folder text
    return "";
  };
  const std::vector<Wurzel> w = WurzelnAus(env);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].Pfad, "D:\\PROGRAMMDATEIEN ÄÖÜ");
  EXPECT_EQ(w[1].Pfad, "D:\\Programmdateien Äöü\\");  // kept as written
  EXPECT_EQ(w[2].Pfad, "C:\\Users\\*\\AppData\\Local\\Programs");
}

#ifndef _WIN32
TEST(Umgebungswert, LiestDieUmgebungDesProzesses) {
  ::setenv("TROVIK_TEST_WERT", "C:\\Programme", 1);
  EXPECT_EQ(Umgebungswert("TROVIK_TEST_WERT"), "C:\\Programme");
  ::setenv("TROVIK_TEST_WERT", "", 1);
  EXPECT_EQ(Umgebungswert("TROVIK_TEST_WERT"), "");
  ::unsetenv("TROVIK_TEST_WERT");
  EXPECT_EQ(Umgebungswert("TROVIK_TEST_WERT"), "");
}
#endif

}  // namespace
}  // namespace trovik::programme
