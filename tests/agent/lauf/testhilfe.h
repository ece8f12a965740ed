// Helpers of the agent tests: a fresh data folder, a log that a test can
// read and wait on, and file access on UTF-8 paths.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent/lauf/dateien.h"
#include "agent/lauf/status.h"
#include "gemeinsam/kern/protokoll.h"

namespace trovik::agent::hilfe {

inline std::filesystem::path Pfad(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// A fresh, empty folder below the system's temporary folder, removed again
// when the object goes away.
class Ordner {
 public:
  Ordner() {
    std::random_device zufall;
    const auto basis = std::filesystem::temp_directory_path();
    for (;;) {
      pfad_ = basis / ("trovik-agent-" + std::to_string(zufall()) + std::to_string(zufall()));
      if (std::filesystem::create_directory(pfad_)) break;
    }
  }
  ~Ordner() {
    std::error_code ec;
    std::filesystem::remove_all(pfad_, ec);
  }
  Ordner(const Ordner&) = delete;
  Ordner& operator=(const Ordner&) = delete;

  std::string Text() const { return Utf8(pfad_); }
  std::string Datei(const std::string& name) const { return Utf8(pfad_ / Pfad(name)); }

 private:
  std::filesystem::path pfad_;
};

inline void SchreibeDatei(const std::string& pfad, std::string_view inhalt) {
  std::ofstream f(Pfad(pfad), std::ios::binary | std::ios::trunc);
  f.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
}

inline bool Existiert(const std::string& pfad) {
  std::error_code ec;
  return std::filesystem::exists(Pfad(pfad), ec);
}

// The log lines without their time prefix; a test may wait for a line.
class Aufzeichnung {
 public:
  Aufzeichnung()
      : protokoll_([this](std::string_view zeile) {
          std::lock_guard lock(mu_);
          // "YYYY/MM/DD HH:MM:SS " and the line break are not the message.
          std::string_view rest = zeile.substr(std::min<std::size_t>(20, zeile.size()));
          if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
          zeilen_.emplace_back(rest);
          cv_.notify_all();
        }) {}

  Protokoll* Log() { return &protokoll_; }

  std::vector<std::string> Zeilen() {
    std::lock_guard lock(mu_);
    return zeilen_;
  }
  int Anzahl(std::string_view zeile) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& z : zeilen_) n += z == zeile ? 1 : 0;
    return n;
  }
  int MitAnfang(std::string_view anfang) {
    std::lock_guard lock(mu_);
    return MitAnfangGesperrt(anfang);
  }
  // Waits until `zeile` has been written `mal` times in all; false when it
  // has not come after a generous while (the test then fails, not hangs).
  bool WarteAuf(std::string_view zeile, int mal = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      int n = 0;
      for (const auto& z : zeilen_) n += z == zeile ? 1 : 0;
      return n >= mal;
    });
  }
  bool WarteAufAnfang(std::string_view anfang, int mal = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return MitAnfangGesperrt(anfang) >= mal; });
  }

 private:
  int MitAnfangGesperrt(std::string_view anfang) const {
    int n = 0;
    for (const auto& z : zeilen_) n += z.starts_with(anfang) ? 1 : 0;
    return n;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> zeilen_;
  Protokoll protokoll_;
};

inline std::optional<Status> LiesStatus(const std::string& pfad) {
  auto inhalt = LiesDatei(pfad);
  if (!inhalt) return std::nullopt;
  auto s = DekodiereStatus(*inhalt);
  if (!s) return std::nullopt;
  return *s;
}

// A small list: two services, one of them with two programs.
inline constexpr std::string_view kListe =
    R"({"version":"7","fingerabdruck":"F1","dienste":[)"
    R"({"id":"chat","name":"Chat","domains":["chat.example"],"programme":["chat.exe","chat-helfer.exe"]},)"
    R"({"id":"bild","name":"Bild","domains":["*.bild.example"],"programme":["bild.exe"]}]})";

}  // namespace trovik::agent::hilfe
