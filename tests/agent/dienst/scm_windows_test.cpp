// The service path through the real service manager (Wine's, in the test
// prefix). The probe goes to the dispatcher on its own argument, since under
// Wine the parent rule would always choose the console.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gemeinsam/kern/breit.h"

namespace trovik::dienst {
namespace {

std::wstring Probe() { return text::Breit(TROVIK_PROBE); }

// The probe's folder: it exists from the start, unlike the temporary folder
// of a prefix that is still being set up.
std::string Ordner() {
  const std::string probe = TROVIK_PROBE;
  return probe.substr(0, probe.find_last_of('\\') + 1);
}

// The tests run in a prefix without auto-start services (scm-praefix.sh);
// a start request may still meet a locked database for a moment.
bool Starte(SC_HANDLE dienst) {
  for (int i = 0; i < 120; ++i) {
    if (StartServiceW(dienst, 0, nullptr)) return true;
    if (GetLastError() != ERROR_SERVICE_DATABASE_LOCKED) return false;
    Sleep(500);
  }
  return false;
}

std::string LiesMarker(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Handle {
  SC_HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
};

// One service for one test: installed on construction, removed afterwards.
class Probedienst {
 public:
  Probedienst(const std::wstring& name, const std::string& verhalten) : name_(name) {
    marker_ = Ordner() + "dienst-" + text::Schmal(name) + ".txt";
    DeleteFileW(text::Breit(marker_).c_str());
    scm_.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm_.h == nullptr) return;
    Handle alt;
    alt.h = OpenServiceW(scm_.h, name.c_str(), SERVICE_ALL_ACCESS);
    if (alt.h != nullptr) DeleteService(alt.h);
    const std::wstring befehl =
        L"\"" + Probe() + L"\" dienst " + text::Breit(verhalten) + L" \"" + text::Breit(marker_) + L"\"";
    dienst_.h = CreateServiceW(scm_.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, befehl.c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  }
  ~Probedienst() {
    if (dienst_.h != nullptr) DeleteService(dienst_.h);
  }

  bool Angelegt() const { return dienst_.h != nullptr; }
  SC_HANDLE h() const { return dienst_.h; }
  std::string Marker() const { return LiesMarker(marker_); }

  SERVICE_STATUS_PROCESS Stand() const {
    SERVICE_STATUS_PROCESS s{};
    DWORD n = 0;
    QueryServiceStatusEx(dienst_.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s,
                         &n);
    return s;
  }

  // Waits for the state, at most `sekunden`; the last status seen.
  SERVICE_STATUS_PROCESS WarteAuf(DWORD zustand, int sekunden = 60) const {
    SERVICE_STATUS_PROCESS s = Stand();
    for (int i = 0; i < sekunden * 20 && s.dwCurrentState != zustand; ++i) {
      Sleep(50);
      s = Stand();
    }
    return s;
  }

 private:
  std::wstring name_;
  std::string marker_;
  Handle scm_;
  Handle dienst_;
};

TEST(Dienst, RunsAnswersInterrogateAndStopsWithExitCodeZero) {
  Probedienst d(L"trovik-probe-stopp", "wartet");
  ASSERT_TRUE(d.Angelegt()) << GetLastError();
  ASSERT_TRUE(Starte(d.h())) << GetLastError();

  const SERVICE_STATUS_PROCESS laeuft = d.WarteAuf(SERVICE_RUNNING);
  ASSERT_EQ(laeuft.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(laeuft.dwControlsAccepted,
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  EXPECT_EQ(laeuft.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));

  SERVICE_STATUS s{};
  ASSERT_TRUE(ControlService(d.h(), SERVICE_CONTROL_INTERROGATE, &s)) << GetLastError();
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  // Pause and continue are never offered.
  EXPECT_FALSE(ControlService(d.h(), SERVICE_CONTROL_PAUSE, &s));
  EXPECT_EQ(d.Stand().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  ASSERT_TRUE(ControlService(d.h(), SERVICE_CONTROL_STOP, &s)) << GetLastError();
  const SERVICE_STATUS_PROCESS ende = d.WarteAuf(SERVICE_STOPPED);
  ASSERT_EQ(ende.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(ende.dwWin32ExitCode, 0u);
  const std::string marker = d.Marker();
  EXPECT_NE(marker.find("bereit"), std::string::npos) << marker;
  EXPECT_NE(marker.find("abgebrochen"), std::string::npos) << marker;
  EXPECT_EQ(marker.find("ereignis"), std::string::npos) << "a plain stop is no failure\n" << marker;
}

TEST(Dienst, StopsWithinTheLimitWhenTheRunDoesNotEnd) {
  Probedienst d(L"trovik-probe-haengt", "haengt");
  ASSERT_TRUE(d.Angelegt()) << GetLastError();
  ASSERT_TRUE(Starte(d.h())) << GetLastError();
  ASSERT_EQ(d.WarteAuf(SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  SERVICE_STATUS s{};
  ASSERT_TRUE(ControlService(d.h(), SERVICE_CONTROL_STOP, &s)) << GetLastError();
  // The run ignores the cancellation, so the stopping status stays until
  // the handler gives up on it.
  const SERVICE_STATUS_PROCESS stoppt = d.WarteAuf(SERVICE_STOP_PENDING);
  EXPECT_EQ(stoppt.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(stoppt.dwControlsAccepted, 0u);
  const SERVICE_STATUS_PROCESS ende = d.WarteAuf(SERVICE_STOPPED);
  ASSERT_EQ(ende.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(ende.dwWin32ExitCode, 0u);
}

TEST(Dienst, ARunThatFailsByItselfStopsTheServiceWithExitCodeOne) {
  Probedienst d(L"trovik-probe-scheitert", "scheitert");
  ASSERT_TRUE(d.Angelegt()) << GetLastError();
  ASSERT_TRUE(Starte(d.h())) << GetLastError();
  const SERVICE_STATUS_PROCESS ende = d.WarteAuf(SERVICE_STOPPED);
  ASSERT_EQ(ende.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(ende.dwWin32ExitCode, 1u);
  EXPECT_EQ(ende.dwServiceSpecificExitCode, 0u);
  // The dispatcher returned normally: the run's error is only the exit code,
  // and one event-log entry with its text.
  const std::string marker = d.Marker();
  EXPECT_NE(marker.find("ende"), std::string::npos) << marker;
  EXPECT_NE(marker.find("ereignis geschrieben: Dienst trovik nach einem Fehler beendet: konfig.json fehlt\n"),
            std::string::npos)
      << marker;
  EXPECT_EQ(marker.find("ereignis"), marker.rfind("ereignis")) << "one entry\n" << marker;
}

}  // namespace
}  // namespace trovik::dienst
