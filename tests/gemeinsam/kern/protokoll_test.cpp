#include "gemeinsam/kern/protokoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace trovik {
namespace {

TEST(Protokoll, OneWholeLinePerMessageWithTimeInFront) {
  std::vector<std::string> zeilen;
  Protokoll p([&](std::string_view z) { zeilen.emplace_back(z); });
  p.Schreibe("Auftrag: HTTP 503");
  p.Schreibe("endet schon mit Zeilenumbruch\n");
  p.Schreibe("");
  ASSERT_EQ(zeilen.size(), 3u);
  const std::regex praefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const std::string& z : zeilen) {
    EXPECT_TRUE(std::regex_search(z, praefix, std::regex_constants::match_continuous)) << z;
  }
  EXPECT_EQ(zeilen[0].substr(20), "Auftrag: HTTP 503\n");
  EXPECT_EQ(zeilen[1].substr(20), "endet schon mit Zeilenumbruch\n");
  EXPECT_EQ(zeilen[2].substr(20), "\n");
}

TEST(Protokoll, LinesFromSeveralThreadsStayWhole) {
  std::string alles;
  Protokoll p([&](std::string_view z) { alles.append(z); });
  std::vector<std::thread> faeden;
  for (int t = 0; t < 4; ++t) {
    faeden.emplace_back([&p, t] {
      for (int i = 0; i < 500; ++i)
        p.Schreibe("Faden " + std::to_string(t) + " Zeile " + std::to_string(i));
    });
  }
  for (auto& f : faeden) f.join();
  const std::regex zeile(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Faden \d Zeile \d+\n)");
  std::size_t n = 0;
  for (auto it = std::sregex_iterator(alles.begin(), alles.end(), zeile);
       it != std::sregex_iterator(); ++it) {
    ++n;
  }
  EXPECT_EQ(n, 2000u);
  EXPECT_EQ(std::count(alles.begin(), alles.end(), '\n'), 2000);
}

}  // namespace
}  // namespace trovik
