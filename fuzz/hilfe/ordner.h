// A folder of the fuzz process's own for targets that read real files: made
// once, below /dev/shm when there is one (no disk writes at every run), and
// removed when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace trovik::fuzz {

inline const std::string& EigenerOrdner() {
  static const std::string ordner = [] {
    std::error_code ec;
    const std::filesystem::path basis =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string muster = (basis / "trovik-fuzz-XXXXXX").string();
    if (mkdtemp(muster.data()) == nullptr) std::abort();
    static std::string zuLoeschen = muster;
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(zuLoeschen, e);
    });
    return muster;
  }();
  return ordner;
}

inline void SchreibeDatei(const std::string& pfad, std::string_view inhalt) {
  std::ofstream f(pfad, std::ios::binary | std::ios::trunc);
  f.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
  if (!f) std::abort();
}

}  // namespace trovik::fuzz
