// SchreibePrivat: whole files through a temporary companion and a rename.
#include <gtest/gtest.h>

#include <filesystem>

#include "datensatz.h"
#include "gemeinsam/zaehler/zaehler.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace trovik::zaehler {
namespace {

namespace fs = std::filesystem;

TEST(SchreibePrivat, LegtAnUndErsetztGanz) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("status.json");
  const std::string inhalte[] = {
      std::string(100000, 'x'),
      "kurz",
      "",
      std::string("\0\r\n\x1a\xff", 5),  // bytes are written as they are, also on Windows
  };
  for (const std::string& inhalt : inhalte) {
    ASSERT_TRUE(SchreibePrivat(pfad, inhalt).has_value());
    EXPECT_EQ(test::LiesDatei(pfad), inhalt);
    EXPECT_FALSE(fs::exists(fs::path(std::u8string(pfad.begin(), pfad.end())).concat(".tmp")));
  }
}

TEST(SchreibePrivat, PfadMitUmlauten) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("z\xc3\xa4hler \xe2\x82\xac.json");
  ASSERT_TRUE(SchreibePrivat(pfad, "1").has_value());
  ASSERT_TRUE(SchreibePrivat(pfad, "2").has_value());
  EXPECT_EQ(test::LiesDatei(pfad), "2");
}

TEST(SchreibePrivat, AlteTemporaereDateiWirdGeleertUndBenutzt) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("konfig.json");
  test::SchreibeDatei(pfad + ".tmp", std::string(5000, 'r'));
  ASSERT_TRUE(SchreibePrivat(pfad, "neu").has_value());
  EXPECT_EQ(test::LiesDatei(pfad), "neu");
}

TEST(SchreibePrivat, TemporaereDateiNichtAnlegbar) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("zustand.json");
  test::SchreibeDatei(pfad, "alt");
  // A folder in the way of the temporary file.
  fs::create_directory(ordner.Wurzel() / "zustand.json.tmp");
  const auto e = SchreibePrivat(pfad, "neu");
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().Text().find(pfad + ".tmp"), std::string::npos) << e.error().Text();
  EXPECT_EQ(test::LiesDatei(pfad), "alt");
}

TEST(SchreibePrivat, UmbenennenScheitert) {
  test::Ordner ordner;
  // A folder with content in the way of the file itself.
  fs::create_directories(ordner.Wurzel() / "liste.json" / "inhalt");
  const std::string pfad = ordner.Pfad("liste.json");
  const auto e = SchreibePrivat(pfad, "neu");
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().Text().find(pfad), std::string::npos) << e.error().Text();
  // The temporary file stays, with the new content.
  EXPECT_EQ(test::LiesDatei(pfad + ".tmp"), "neu");
}

TEST(SchreibePrivat, OrdnerFehlt) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("fehlt/status.json");
  const auto e = SchreibePrivat(pfad, "x");
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().Text().find(pfad + ".tmp"), std::string::npos) << e.error().Text();
}

#ifndef _WIN32
TEST(SchreibePrivat, NurFuerDenEigentuemer) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("konfig.json");
  ASSERT_TRUE(SchreibePrivat(pfad, "{}").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#else
TEST(SchreibePrivat, NichtSchreibgeschuetzt) {
  test::Ordner ordner;
  const std::string pfad = ordner.Pfad("konfig.json");
  ASSERT_TRUE(SchreibePrivat(pfad, "{}").has_value());
  const auto rechte = fs::status(fs::path(std::u8string(pfad.begin(), pfad.end()))).permissions();
  EXPECT_NE(rechte & fs::perms::owner_write, fs::perms::none);
}
#endif

}  // namespace
}  // namespace trovik::zaehler
