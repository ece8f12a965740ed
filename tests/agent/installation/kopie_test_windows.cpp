// kopiere when reading fails halfway: the ".neu" file is removed again.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "agent/dienst/installation.h"

namespace trovik::dienst {
namespace {

namespace fs = std::filesystem;

TEST(KopieWindows, LesefehlerEntferntDieNeuDatei) {
  std::random_device zufall;
  const fs::path ordner = fs::temp_directory_path() / ("trovik-kopie-" + std::to_string(zufall()));
  fs::create_directories(ordner);
  const fs::path quelle = ordner / "quelle.exe";
  const fs::path ziel = ordner / "ziel.exe";
  std::ofstream(quelle, std::ios::binary) << std::string(300000, 'q');

  // Another handle holds an exclusive lock on the second half: the copy
  // opens the file, reads the first buffers, then the read is refused.
  HANDLE sperre = CreateFileW(quelle.wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(sperre, INVALID_HANDLE_VALUE);
  OVERLAPPED von{};
  von.Offset = 150000;
  ASSERT_TRUE(LockFileEx(sperre, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 150000,
                         0, &von));

  // Wine keeps such locks without enforcing them on reads; then there is
  // no way to make a read fail halfway.
  {
    HANDLE leser = CreateFileW(quelle.wstring().c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    char puffer[16];
    DWORD n = 0;
    SetFilePointer(leser, 200000, nullptr, FILE_BEGIN);
    const BOOL gelesen = ReadFile(leser, puffer, sizeof puffer, &n, nullptr);
    CloseHandle(leser);
    if (gelesen) {
      UnlockFileEx(sperre, 0, 150000, 0, &von);
      CloseHandle(sperre);
      fs::remove_all(ordner);
      GTEST_SKIP() << "byte-range locks are not enforced on reads here";
    }
  }

  const auto e = kopiere(quelle.string(), ziel.string(), 0755);
  UnlockFileEx(sperre, 0, 150000, 0, &von);
  CloseHandle(sperre);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().Text().find(quelle.string() + " lesen: "), std::string::npos)
      << e.error().Text();
  EXPECT_FALSE(fs::exists(ziel.string() + ".neu"));
  EXPECT_FALSE(fs::exists(ziel));
  fs::remove_all(ordner);
}

}  // namespace
}  // namespace trovik::dienst
