#include <windows.h>

#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/main/datei.h"

namespace trovik::befehle {
namespace {

class WindowsAnhang final : public Anhangdatei {
 public:
  explicit WindowsAnhang(HANDLE h) : h_(h) {}
  ~WindowsAnhang() override { CloseHandle(h_); }
  bool Schreibe(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD n = 0;
      const DWORD stueck = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
      if (!WriteFile(h_, bytes.data(), stueck, &n, nullptr) || n == 0) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }

 private:
  HANDLE h_;
};

class WindowsSperre final : public Ordnersperre {
 public:
  explicit WindowsSperre(HANDLE h) : h_(h) {}
  // Closing alone releases the lock only when the system gets round to it,
  // and an update starts the next agent at once: unlock first.
  ~WindowsSperre() override {
    OVERLAPPED stelle{};
    UnlockFileEx(h_, 0, 1, 0, &stelle);
    CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

}  // namespace

Sperrversuch SperreOrdner(const std::string& datei) {
  // Shared for reading and writing, so that a backup or a virus scanner that
  // opens the file does not look like another agent; the byte-range lock
  // alone decides. No FILE_SHARE_DELETE: the file stays while it is held.
  HANDLE h = CreateFileW(text::Breit(datei).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  // One byte at offset 0 is enough; a range beyond the end of the file may
  // be locked. The destructor unlocks the same range; should the process
  // end without it, the system unlocks it.
  OVERLAPPED stelle{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &stelle)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return {nullptr, code == ERROR_LOCK_VIOLATION};
  }
  return {std::make_unique<WindowsSperre>(h), false};
}

std::expected<std::string, Lesefehler> LiesDatei(const std::string& pfad) {
  auto inhalt = LiesGanzeDatei(pfad);
  if (!inhalt) {
    const std::uint32_t code = inhalt.error();
    return std::unexpected(
        Lesefehler{Fehler::Wickle(pfad, Systemfehler(code)), code == ERROR_ACCESS_DENIED});
  }
  return std::move(*inhalt);
}

std::optional<std::uint64_t> Dateigroesse(const std::string& pfad) {
  WIN32_FILE_ATTRIBUTE_DATA daten{};
  if (!GetFileAttributesExW(text::Breit(pfad).c_str(), GetFileExInfoStandard, &daten)) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(daten.nFileSizeHigh) << 32) | daten.nFileSizeLow;
}

bool LoescheDatei(const std::string& pfad) { return DeleteFileW(text::Breit(pfad).c_str()) != 0; }

std::unique_ptr<Anhangdatei> Anhangdatei::Oeffne(const std::string& pfad) {
  // FILE_APPEND_DATA alone: every write goes to the end of the file.
  HANDLE h = CreateFileW(text::Breit(pfad).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WindowsAnhang>(h);
}

}  // namespace trovik::befehle
