// The Linux stand-in of the data-folder protection on real folders. Owners
// can only be changed by root; as another user these tests are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/dienst/dienst.h"

namespace trovik::dienst {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNiemand = 65534;

class DatenPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
    char muster[] = "/tmp/trovik-daten-XXXXXX";
    ASSERT_NE(mkdtemp(muster), nullptr);
    wurzel_ = muster;
    pfad_ = wurzel_ / "trovik";
  }
  void TearDown() override {
    if (!wurzel_.empty()) fs::remove_all(wurzel_);
  }

  static void Schreibe(const fs::path& p, const std::string& inhalt) {
    std::ofstream(p, std::ios::binary) << inhalt;
  }
  static struct stat Stat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  void ErwarteGeschuetztenOrdner() {
    const struct stat st = Stat(pfad_);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  fs::path wurzel_;
  fs::path pfad_;
};

TEST_F(DatenPosix, CreatesAMissingFolderWithMode0700) {
  const mode_t alt = umask(0777);  // the mode is set exactly, whatever the umask
  const auto ergebnis = BereiteDaten(pfad_);
  umask(alt);
  ASSERT_TRUE(ergebnis) << ergebnis.error().Text();
  ErwarteGeschuetztenOrdner();
  EXPECT_TRUE(PruefeDaten(pfad_));
}

TEST_F(DatenPosix, KeepsATrustedFolderWithItsFilesAndNarrowsItsMode) {
  fs::create_directory(pfad_);
  chmod(pfad_.c_str(), 0755);
  Schreibe(pfad_ / "konfig.json", "{}");
  Schreibe(pfad_ / "zustand.json", "[]");
  ASSERT_TRUE(BereiteDaten(pfad_));
  ErwarteGeschuetztenOrdner();
  EXPECT_TRUE(fs::exists(pfad_ / "konfig.json"));
  EXPECT_TRUE(fs::exists(pfad_ / "zustand.json"));
}

TEST_F(DatenPosix, ReplacesAFolderOfAnOrdinaryUser) {
  fs::create_directories(pfad_ / "tief" / "tiefer");
  Schreibe(pfad_ / "konfig.json", "{}");
  Schreibe(pfad_ / "tief" / "tiefer" / "x", "x");
  chmod((pfad_ / "tief").c_str(), 0500);  // no write permission does not stop root
  ASSERT_EQ(chown(pfad_.c_str(), kNiemand, kNiemand), 0);

  EXPECT_EQ(vertrauenswuerdig(pfad_).error().Text(), "gehört nicht root");
  EXPECT_EQ(PruefeDaten(pfad_).error().Text(), "Datenordner " + pfad_.string() + ": gehört nicht root");

  ASSERT_TRUE(BereiteDaten(pfad_));
  ErwarteGeschuetztenOrdner();
  EXPECT_TRUE(fs::is_empty(pfad_));
}

TEST_F(DatenPosix, RemovesALinkAsALinkAndLeavesItsTarget) {
  const fs::path ziel = wurzel_ / "ziel";
  fs::create_directory(ziel);
  Schreibe(ziel / "wichtig.txt", "bleibt");
  fs::create_directory_symlink(ziel, pfad_);

  EXPECT_EQ(vertrauenswuerdig(pfad_).error().Text(), "kein gewöhnlicher Ordner");
  ASSERT_TRUE(BereiteDaten(pfad_));
  ErwarteGeschuetztenOrdner();
  EXPECT_TRUE(fs::exists(ziel / "wichtig.txt"));
}

TEST_F(DatenPosix, NeverDescendsIntoALinkInsideAForeignFolder) {
  const fs::path draussen = wurzel_ / "draussen";
  fs::create_directories(draussen / "unter");
  Schreibe(draussen / "unter" / "wichtig.txt", "bleibt");
  fs::create_directory(pfad_);
  fs::create_directory_symlink(draussen, pfad_ / "verweis");
  fs::create_symlink(draussen / "unter" / "wichtig.txt", pfad_ / "dateiverweis");
  ASSERT_EQ(chown(pfad_.c_str(), kNiemand, kNiemand), 0);

  ASSERT_TRUE(BereiteDaten(pfad_));
  ErwarteGeschuetztenOrdner();
  EXPECT_TRUE(fs::exists(draussen / "unter" / "wichtig.txt"));
}

TEST_F(DatenPosix, ReplacesAFileAndADanglingLink) {
  for (const bool datei : {true, false}) {
    if (datei) Schreibe(pfad_, "keine Daten");
    else fs::create_symlink(wurzel_ / "gibt-es-nicht", pfad_);
    EXPECT_EQ(PruefeDaten(pfad_).error().Text(),
              "Datenordner " + pfad_.string() + ": kein gewöhnlicher Ordner");
    ASSERT_TRUE(BereiteDaten(pfad_)) << datei;
    ErwarteGeschuetztenOrdner();
    fs::remove(pfad_);
  }
}

TEST_F(DatenPosix, MissingFolderAndMissingParent) {
  EXPECT_EQ(PruefeDaten(pfad_).error().Text(),
            "Datenordner " + pfad_.string() + ": No such file or directory");
  const fs::path ohneEltern = wurzel_ / "fehlt" / "trovik";
  EXPECT_EQ(BereiteDaten(ohneEltern).error().Text(),
            "Datenordner " + ohneEltern.string() + " anlegen: No such file or directory");
}

TEST(IstAdmin, IsTheEffectiveUserRoot) { EXPECT_EQ(IstAdmin(), geteuid() == 0); }

}  // namespace
}  // namespace trovik::dienst
