#include <gtest/gtest.h>

#include "gemeinsam/kern/breit.h"

namespace trovik::text {
namespace {

TEST(Breit, ConvertsBetweenUtf8AndUtf16) {
  struct Fall {
    const char* name;
    std::string utf8;
    std::wstring utf16;
  };
  const Fall faelle[] = {
      {"empty", "", L""},
      {"ASCII path", "C:\\ProgramData\\trovik", L"C:\\ProgramData\\trovik"},
      {"umlaut", "Gr\xc3\xbc\xc3\x9f" "e", std::wstring{L'G', L'r', 0xFC, 0xDF, L'e'}},
      {"outside the basic plane", "\xf0\x9f\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(Breit(f.utf8), f.utf16) << f.name;
    EXPECT_EQ(Schmal(f.utf16), f.utf8) << f.name;
  }
}

TEST(Breit, InvalidInputBecomesTheReplacementCharacter) {
  EXPECT_EQ(Breit("a\xff" "b"), (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
  EXPECT_EQ(Schmal(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Schmal(std::wstring{wchar_t(0xDC00)}), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace trovik::text
