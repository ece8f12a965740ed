// Installation and removal against the real service manager (Wine's, in the
// test prefix). The program that gets installed is installations_probe.exe,
// which stands in for trovik.exe: the installed service runs it with "run"
// and it goes to the service dispatcher. ProgramData and ProgramW6432 point
// into a folder of the test, so the data folder and the program path of the
// installation lie there.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hilfe/dateien.h"
#include "gemeinsam/kern/breit.h"
#include "gemeinsam/kern/system_windows.h"
#include "agent/dienst/ereignisse.h"
#include "agent/dienst/installation.h"
#include "agent/erfassung/sitzung.h"
#include "agent/konfig/konfig.h"

namespace trovik::dienst {
namespace {

namespace fs = std::filesystem;
using test::Lies;
using namespace std::chrono_literals;

bool UnterWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Ausgang {
  DWORD code = 0;
  std::string ausgabe;
};

// Runs a program with the arguments, its standard output into a file, and
// waits for it.
Ausgang Fuehre(const std::string& programm, const std::string& argumente) {
  const fs::path datei = fs::temp_directory_path() / ("trovik-probe-" + std::to_string(GetCurrentProcessId()) + ".txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE aus = CreateFileW(datei.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(aus, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = aus;
  si.hStdError = aus;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring zeile = L"\"" + text::Breit(programm) + L"\" " + text::Breit(argumente);
  Ausgang a;
  if (!CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    a.code = 0xFFFFFFFF;
    a.ausgabe = "nicht gestartet: " + Systemfehler(GetLastError()).Text();
    CloseHandle(aus);
    return a;
  }
  CloseHandle(aus);
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &a.code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Text mode writes line ends as CR LF.
  for (const char c : Lies(datei)) {
    if (c != '\r') a.ausgabe.push_back(c);
  }
  fs::remove(datei);
  return a;
}

struct Griff {
  SC_HANDLE h = nullptr;
  explicit Griff(SC_HANDLE x = nullptr) : h(x) {}
  ~Griff() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  Griff(const Griff&) = delete;
  Griff& operator=(const Griff&) = delete;
};

struct Konfiguration {
  DWORD typ = 0, start = 0, fehler = 0, marke = 0;
  std::string befehl, gruppe, abhaengig, konto, anzeige;
};

// The service's settings as the service manager has them.
class Dienst {
 public:
  Dienst() : scm_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}

  bool Gibt() {
    Griff d(OpenServiceW(scm_.h, L"trovik", SERVICE_ALL_ACCESS));
    return d.h != nullptr;
  }

  Konfiguration Lies() {
    Griff d(OpenServiceW(scm_.h, L"trovik", SERVICE_QUERY_CONFIG));
    Konfiguration k;
    DWORD n = 0;
    QueryServiceConfigW(d.h, nullptr, 0, &n);
    std::vector<BYTE> puffer(n);
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(puffer.data());
    if (!QueryServiceConfigW(d.h, q, n, &n)) return k;
    auto text = [](const wchar_t* w) { return w == nullptr ? std::string() : text::Schmal(w); };
    k.typ = q->dwServiceType;
    k.start = q->dwStartType;
    k.fehler = q->dwErrorControl;
    k.marke = q->dwTagId;
    k.befehl = text(q->lpBinaryPathName);
    k.gruppe = text(q->lpLoadOrderGroup);
    k.abhaengig = text(q->lpDependencies);
    k.konto = text(q->lpServiceStartName);
    k.anzeige = text(q->lpDisplayName);
    return k;
  }

  // The buffer of QueryServiceConfig2W, or the error code.
  std::pair<std::vector<BYTE>, DWORD> Lies2(DWORD stufe) {
    Griff d(OpenServiceW(scm_.h, L"trovik", SERVICE_QUERY_CONFIG));
    DWORD n = 0;
    QueryServiceConfig2W(d.h, stufe, nullptr, 0, &n);
    std::vector<BYTE> puffer(n > 0 ? n : 1);
    if (!QueryServiceConfig2W(d.h, stufe, puffer.data(), static_cast<DWORD>(puffer.size()), &n)) {
      return {{}, GetLastError()};
    }
    return {std::move(puffer), 0};  // the pointers inside stay valid
  }

  std::string Beschreibung() {
    auto [b, code] = Lies2(SERVICE_CONFIG_DESCRIPTION);
    if (code != 0) return "Fehler " + std::to_string(code);
    const auto* d = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(b.data());
    return d->lpDescription == nullptr ? std::string() : text::Schmal(d->lpDescription);
  }

  SERVICE_STATUS_PROCESS Stand() {
    Griff d(OpenServiceW(scm_.h, L"trovik", SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS s{};
    DWORD n = 0;
    QueryServiceStatusEx(d.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &n);
    return s;
  }

  // The state once it has left the pending states, after at most a minute.
  SERVICE_STATUS_PROCESS WarteAufRuhe() {
    SERVICE_STATUS_PROCESS s = Stand();
    for (int i = 0; i < 600 && (s.dwCurrentState == SERVICE_START_PENDING ||
                                s.dwCurrentState == SERVICE_STOP_PENDING);
         ++i) {
      std::this_thread::sleep_for(100ms);
      s = Stand();
    }
    return s;
  }

  void Aendere(const wchar_t* anzeige) {
    Griff d(OpenServiceW(scm_.h, L"trovik", SERVICE_ALL_ACCESS));
    ChangeServiceConfigW(d.h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, anzeige);
    std::wstring text = L"von Hand geändert";
    SERVICE_DESCRIPTIONW b{text.data()};
    ChangeServiceConfig2W(d.h, SERVICE_CONFIG_DESCRIPTION, &b);
  }

  // Stops and deletes the service, whatever state it is in.
  void Weg() {
    Griff d(OpenServiceW(scm_.h, L"trovik", SERVICE_ALL_ACCESS));
    if (d.h == nullptr) return;
    SERVICE_STATUS s{};
    ControlService(d.h, SERVICE_CONTROL_STOP, &s);
    WarteAufRuhe();
    DeleteService(d.h);
  }

 private:
  Griff scm_;
};

// The session manager's lists of renames at the next restart.
constexpr const wchar_t* kSitzungsverwaltung = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kUmbenennungen = L"PendingFileRenameOperations";
constexpr const wchar_t* kUmbenennungen2 = L"PendingFileRenameOperations2";

std::optional<std::vector<wchar_t>> LiesUmbenennungen(const wchar_t* name = kUmbenennungen) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSitzungsverwaltung, 0, KEY_QUERY_VALUE, &k) != 0) {
    return std::nullopt;
  }
  DWORD typ = 0, n = 0;
  std::optional<std::vector<wchar_t>> wert;
  if (RegQueryValueExW(k, name, nullptr, &typ, nullptr, &n) == 0) {
    std::vector<wchar_t> w(n / sizeof(wchar_t) + 1, L'\0');
    RegQueryValueExW(k, name, nullptr, &typ, reinterpret_cast<BYTE*>(w.data()), &n);
    w.resize(n / sizeof(wchar_t));
    wert = w;
  }
  RegCloseKey(k);
  return wert;
}

void SchreibeUmbenennungen(const std::optional<std::vector<wchar_t>>& wert,
                           const wchar_t* name = kUmbenennungen) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSitzungsverwaltung, 0, KEY_SET_VALUE, &k) != 0) return;
  if (wert) {
    RegSetValueExW(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(wert->data()),
                   static_cast<DWORD>(wert->size() * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(k, name);
  }
  RegCloseKey(k);
}

// A REG_MULTI_SZ of these texts: each ended by a zero, one more at the end.
std::vector<wchar_t> Mehrfachtext(const std::vector<std::wstring>& texte) {
  std::vector<wchar_t> w;
  for (const std::wstring& t : texte) {
    w.insert(w.end(), t.begin(), t.end());
    w.push_back(L'\0');
  }
  w.push_back(L'\0');
  return w;
}

// The texts of a REG_MULTI_SZ, empty ones included, without the final end.
std::vector<std::string> Texte(const std::vector<wchar_t>& w) {
  std::vector<std::string> t;
  std::wstring jetzt;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] != L'\0') {
      jetzt.push_back(w[i]);
      continue;
    }
    t.push_back(text::Schmal(jetzt));
    jetzt.clear();
  }
  while (!t.empty() && t.back().empty()) t.pop_back();
  return t;
}

bool EndetMit(const std::string& s, const std::string& ende) {
  return s.size() >= ende.size() &&
         _stricmp(s.substr(s.size() - ende.size()).c_str(), ende.c_str()) == 0;
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    dienst.Weg();
    std::random_device zufall;
    wurzel = fs::temp_directory_path() / ("trovik-inst-" + std::to_string(zufall()));
    SetzeOrte(wurzel / "Program Files", wurzel / "ProgramData");
    fs::create_directories(wurzel / "ProgramData");
  }

  void TearDown() override {
    dienst.Weg();
    std::error_code e;
    fs::remove_all(wurzel, e);
  }

  void SetzeOrte(const fs::path& programme, const fs::path& daten) {
    SetEnvironmentVariableW(L"ProgramW6432", programme.wstring().c_str());
    SetEnvironmentVariableW(L"ProgramData", daten.wstring().c_str());
    programm = konfig::Programmpfad();
    datenordner = konfig::Datenordner();
  }

  std::string Probe() const { return TROVIK_INSTALLATIONS_PROBE; }

  void Installiere(const std::string& von) {
    const Ausgang a = Fuehre(von, "install");
    ASSERT_EQ(a.code, 0u) << a.ausgabe;
    ASSERT_EQ(a.ausgabe, "ok\n");
  }

  Dienst dienst;
  fs::path wurzel;
  std::string programm, datenordner;
};

TEST_F(Installation, ErsteInstallationMitDerKonfiguration) {
  ASSERT_FALSE(dienst.Gibt());
  Installiere(Probe());

  EXPECT_EQ(programm, (wurzel / "Program Files" / "trovik" / "trovik.exe").string());
  EXPECT_EQ(Lies(programm), Lies(Probe()));
  EXPECT_FALSE(fs::exists(programm + ".neu"));

  const Konfiguration k = dienst.Lies();
  EXPECT_EQ(k.befehl, "\"" + programm + "\" run");
  EXPECT_EQ(k.anzeige, "Trovik");
  EXPECT_EQ(k.typ, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(k.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(k.fehler, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
  EXPECT_EQ(k.konto, "LocalSystem");
  EXPECT_EQ(k.gruppe, "");
  EXPECT_EQ(k.abhaengig, "");
  EXPECT_EQ(k.marke, 0u);
  EXPECT_EQ(dienst.Beschreibung(), kBeschreibung);

  auto [verzoegert, vCode] = dienst.Lies2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
  if (vCode == 0) {
    EXPECT_FALSE(reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(verzoegert.data())
                     ->fDelayedAutostart);
  }
  // Wine keeps no recovery actions (the query fails with 124); where they
  // are kept, they are read back here. The call's arguments are checked
  // below in any case.
  auto [aktionen, aCode] = dienst.Lies2(SERVICE_CONFIG_FAILURE_ACTIONS);
  if (aCode == 0) {
    const auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(aktionen.data());
    EXPECT_EQ(f->dwResetPeriod, 86400u);
    ASSERT_EQ(f->cActions, 3u);
    EXPECT_EQ(f->lpsaActions[0].Delay, 60000u);
    EXPECT_EQ(f->lpsaActions[2].Delay, 900000u);
  } else {
    EXPECT_TRUE(UnterWine()) << aCode;
  }

  EXPECT_EQ(LiesEreignisquelle(), (Ereignisquelle{programm, kEreignisArten}));

  EXPECT_EQ(dienst.WarteAufRuhe().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(Installation, ZweiteInstallationBehaeltDenDienstUndStartetNeu) {
  Installiere(Probe());
  const SERVICE_STATUS_PROCESS vorher = dienst.WarteAufRuhe();
  ASSERT_EQ(vorher.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  dienst.Aendere(L"Von Hand");
  const Konfiguration alt = dienst.Lies();

  Installiere(Probe());
  const Konfiguration neu = dienst.Lies();
  EXPECT_EQ(neu.anzeige, "Von Hand");
  EXPECT_EQ(dienst.Beschreibung(), "von Hand geändert");
  EXPECT_EQ(neu.befehl, alt.befehl);
  EXPECT_EQ(neu.start, alt.start);
  const SERVICE_STATUS_PROCESS nachher = dienst.WarteAufRuhe();
  EXPECT_EQ(nachher.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_NE(nachher.dwProcessId, vorher.dwProcessId) << "stopped and started again";
  EXPECT_FALSE(fs::exists(programm + ".neu"));
}

TEST_F(Installation, AusDemInstalliertenProgrammWirdNichtsKopiert) {
  Installiere(Probe());
  const SERVICE_STATUS_PROCESS vorher = dienst.WarteAufRuhe();
  // The copy would have to replace the running installer itself, which the
  // system refuses; it succeeds because there is nothing to copy.
  Installiere(programm);
  EXPECT_FALSE(fs::exists(programm + ".neu"));
  const SERVICE_STATUS_PROCESS nachher = dienst.WarteAufRuhe();
  EXPECT_EQ(nachher.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_NE(nachher.dwProcessId, vorher.dwProcessId);
}

TEST_F(Installation, DeinstallationEntferntDienstDatenUndProgramm) {
  Installiere(Probe());
  fs::create_directories(fs::path(datenordner) / "unten");
  std::ofstream(fs::path(datenordner) / "konfig.json") << R"({"token":"geheim"})";
  std::ofstream(fs::path(datenordner) / "unten" / "agent.log") << "x";

  const Ausgang a = Fuehre(Probe(), "uninstall");
  ASSERT_EQ(a.code, 0u) << a.ausgabe;
  EXPECT_FALSE(dienst.Gibt());
  EXPECT_FALSE(fs::exists(datenordner));
  EXPECT_FALSE(fs::exists(fs::path(programm).parent_path()));
  EXPECT_TRUE(fs::exists(wurzel / "Program Files")) << "only the program's own folder goes";
  EXPECT_EQ(LiesEreignisquelle(), std::nullopt);

  // Nothing left to remove: still a success.
  const Ausgang b = Fuehre(Probe(), "uninstall");
  EXPECT_EQ(b.code, 0u) << b.ausgabe;
}

TEST_F(Installation, DeinstallationAusDemInstalliertenProgramm) {
  Installiere(Probe());
  fs::create_directories(datenordner);
  std::ofstream(fs::path(datenordner) / "konfig.json") << "{}";
  const auto vorher = LiesUmbenennungen();

  const Ausgang a = Fuehre(programm, "uninstall");
  const auto nachher = LiesUmbenennungen();
  SchreibeUmbenennungen(vorher);
  ASSERT_EQ(a.code, 0u) << a.ausgabe;
  EXPECT_FALSE(dienst.Gibt());
  EXPECT_FALSE(fs::exists(datenordner));
  // The running program could not go: it and its folder are registered for
  // the next restart, in this order, each without a new name.
  ASSERT_TRUE(fs::exists(programm));
  ASSERT_TRUE(nachher);
  const std::vector<std::string> t = Texte(*nachher);
  std::size_t i = 0;
  while (i < t.size() && !EndetMit(t[i], programm)) ++i;
  ASSERT_LT(i + 2, t.size()) << "the file, an empty new name, then the folder";
  EXPECT_EQ(t[i + 1], "");
  EXPECT_TRUE(EndetMit(t[i + 2], fs::path(programm).parent_path().string())) << t[i + 2];
}

// Uninstall from the installed program registers it and its folder for
// deletion at the next restart; an install before that restart takes both
// back (or Windows would delete the new program) and leaves the pending
// entries of others as they were.
TEST_F(Installation, InstallationNimmtDieLoeschungBeimNeustartZurueck) {
  Installiere(Probe());
  const auto vorher = LiesUmbenennungen();
  const fs::path fremd = wurzel / "fremd.tmp";
  std::ofstream(fremd) << "x";
  ASSERT_TRUE(MoveFileExW(fremd.wstring().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

  const Ausgang weg = Fuehre(programm, "uninstall");
  const auto mitte = LiesUmbenennungen();
  const Ausgang neu = Fuehre(Probe(), "install");
  const auto nachher = LiesUmbenennungen();
  SchreibeUmbenennungen(vorher);

  ASSERT_EQ(weg.code, 0u) << weg.ausgabe;
  ASSERT_EQ(neu.code, 0u) << neu.ausgabe;
  const std::string ordner = fs::path(programm).parent_path().string();
  auto unsere = [&](const std::optional<std::vector<wchar_t>>& wert) {
    std::size_t n = 0;
    if (wert) {
      for (const std::string& t : Texte(*wert)) n += EndetMit(t, programm) || EndetMit(t, ordner);
    }
    return n;
  };
  EXPECT_EQ(unsere(mitte), 2u) << "uninstall registered program and folder";
  EXPECT_EQ(unsere(nachher), 0u);
  ASSERT_TRUE(nachher);
  const std::vector<std::string> t = Texte(*nachher);
  std::size_t i = 0;
  while (i < t.size() && !EndetMit(t[i], fremd.string())) ++i;
  ASSERT_LT(i, t.size()) << "the foreign entry stays";
  // Its empty target is the last text, which Texte leaves out.
  if (i + 1 < t.size()) {
    EXPECT_EQ(t[i + 1], "");
  }
  EXPECT_EQ(Lies(programm), Lies(Probe()));
  EXPECT_EQ(dienst.WarteAufRuhe().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// Deletions as current Windows writes them, in both lists, are taken back
// first: a step that fails later (here a folder with content where the
// program goes) leaves none of them armed, and every foreign entry exactly
// as it was.
TEST_F(Installation, LoeschungenBeiderListenVorEinemSpaeterenFehlerZurueck) {
  const auto vorher1 = LiesUmbenennungen(kUmbenennungen);
  const auto vorher2 = LiesUmbenennungen(kUmbenennungen2);
  const std::wstring p = text::Breit(programm);
  const std::wstring o = fs::path(programm).parent_path().wstring();
  const std::wstring d = text::Breit(datenordner);
  const std::wstring fremd1 = LR"(*1\??\C:\Windows\System32\fremd.dll.0)";
  const std::wstring fremd2 = LR"(\??\C:\fremd2.tmp)";
  const std::wstring umbenannt = LR"(!\??\C:\woanders.log)";
  SchreibeUmbenennungen(Mehrfachtext({L"*1\\??\\" + p, L"", fremd1, L"",
                                      L"\\??\\" + d + L"\\agent.log", L"",
                                      L"\\??\\" + d + L"\\status.json", umbenannt}),
                        kUmbenennungen);
  SchreibeUmbenennungen(Mehrfachtext({L"*2\\??\\" + o + L"\\", L"", fremd2, L"",
                                      L"*1\\??\\" + d, L""}),
                        kUmbenennungen2);
  fs::create_directories(fs::path(programm) / "im-weg");

  const Ausgang a = Fuehre(Probe(), "install");
  const auto nachher1 = LiesUmbenennungen(kUmbenennungen);
  const auto nachher2 = LiesUmbenennungen(kUmbenennungen2);
  SchreibeUmbenennungen(vorher1, kUmbenennungen);
  SchreibeUmbenennungen(vorher2, kUmbenennungen2);

  EXPECT_EQ(a.code, 1u) << a.ausgabe;
  EXPECT_NE(a.ausgabe.find("Fehler: Programm ablegen: "), std::string::npos) << a.ausgabe;
  EXPECT_EQ(nachher1, Mehrfachtext({fremd1, L"", L"\\??\\" + d + L"\\status.json", umbenannt}));
  EXPECT_EQ(nachher2, Mehrfachtext({fremd2, L""}));

  // A value with an odd byte at its end is no list Windows wrote: it stays
  // as it is, byte for byte, our entry in it too.
  std::vector<wchar_t> text = Mehrfachtext({L"*1\\??\\" + p, L""});
  std::string roh(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  roh.push_back('\x7f');
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSitzungsverwaltung, 0, KEY_ALL_ACCESS, &k), 0);
  ASSERT_EQ(RegSetValueExW(k, kUmbenennungen2, 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(roh.data()), static_cast<DWORD>(roh.size())),
            0);
  const Ausgang b = Fuehre(Probe(), "install");
  std::string zurueck(roh.size() + 8, '\0');
  DWORD n = static_cast<DWORD>(zurueck.size());
  DWORD typ = 0;
  const LSTATUS gelesen = RegQueryValueExW(k, kUmbenennungen2, nullptr, &typ,
                                           reinterpret_cast<BYTE*>(zurueck.data()), &n);
  zurueck.resize(n);
  RegCloseKey(k);
  SchreibeUmbenennungen(vorher2, kUmbenennungen2);
  EXPECT_EQ(b.code, 1u) << b.ausgabe;
  EXPECT_EQ(gelesen, 0);
  EXPECT_EQ(zurueck, roh);
}

// Twenty updates over the running service, each one stopping it, replacing
// the program and starting it again.
TEST_F(Installation, ZwanzigAktualisierungenHintereinander) {
  Installiere(Probe());
  DWORD prozess = dienst.WarteAufRuhe().dwProcessId;
  for (int i = 1; i <= 20; ++i) {
    const Ausgang a = Fuehre(Probe(), "install");
    ASSERT_EQ(a.code, 0u) << "update " << i << ": " << a.ausgabe;
    const SERVICE_STATUS_PROCESS s = dienst.WarteAufRuhe();
    ASSERT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "update " << i;
    EXPECT_NE(s.dwProcessId, prozess) << "update " << i;
    prozess = s.dwProcessId;
  }
  EXPECT_FALSE(fs::exists(programm + ".neu"));
}

// A service marked for deletion (it would not stop, or someone holds a
// handle to it) answers a second deletion with 1072: the uninstall goes on
// to the folders.
TEST_F(Installation, DeinstallationNachVorgemerkterLoeschung) {
  Installiere(Probe());
  fs::create_directories(datenordner);
  std::ofstream(fs::path(datenordner) / "konfig.json") << R"({"token":"geheim"})";
  Griff scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  Griff gehalten(OpenServiceW(scm.h, L"trovik", SERVICE_ALL_ACCESS));
  ASSERT_NE(gehalten.h, nullptr);
  ASSERT_TRUE(DeleteService(gehalten.h));
  {
    Griff zweiter(OpenServiceW(scm.h, L"trovik", SERVICE_ALL_ACCESS));
    ASSERT_NE(zweiter.h, nullptr) << GetLastError();
    EXPECT_FALSE(DeleteService(zweiter.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE)) << "staged";
  }

  const Ausgang a = Fuehre(Probe(), "uninstall");
  EXPECT_EQ(a.code, 0u) << a.ausgabe;
  EXPECT_EQ(a.ausgabe, "ok\n");
  EXPECT_FALSE(fs::exists(datenordner));
  EXPECT_FALSE(fs::exists(fs::path(programm).parent_path()));
}

// A log viewer holds agent.log open without delete sharing: uninstall still
// succeeds, names the file (and its folder) as left for the restart, and
// the session manager's list holds both, the file first.
TEST_F(Installation, DeinstallationMitGehaltenemProtokoll) {
  Installiere(Probe());
  fs::create_directories(datenordner);
  std::ofstream(fs::path(datenordner) / "konfig.json") << R"({"token":"geheim"})";
  std::ofstream(fs::path(datenordner) / "agent.log") << "2026/12/15 19:00:00 gestartet\n";
  const std::string protokoll = (fs::path(datenordner) / "agent.log").string();
  const HANDLE betrachter = CreateFileW(text::Breit(protokoll).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(betrachter, INVALID_HANDLE_VALUE);
  const auto vorher = LiesUmbenennungen();

  const Ausgang a = Fuehre(Probe(), "uninstall");
  const auto nachher = LiesUmbenennungen();
  SchreibeUmbenennungen(vorher);
  CloseHandle(betrachter);

  ASSERT_EQ(a.code, 0u) << a.ausgabe;
  EXPECT_EQ(a.ausgabe, "Wird beim Neustart gelöscht: " + protokoll + "\n" +
                           "Wird beim Neustart gelöscht: " + datenordner + "\nok\n");
  EXPECT_FALSE(dienst.Gibt());
  EXPECT_FALSE(fs::exists(fs::path(datenordner) / "konfig.json")) << "the rest went at once";
  EXPECT_FALSE(fs::exists(fs::path(programm).parent_path()));
  ASSERT_TRUE(nachher);
  const std::vector<std::string> t = Texte(*nachher);
  std::size_t i = 0;
  while (i < t.size() && !EndetMit(t[i], protokoll)) ++i;
  ASSERT_LT(i + 2, t.size()) << "the file, an empty new name, then the folder";
  EXPECT_EQ(t[i + 1], "");
  EXPECT_TRUE(EndetMit(t[i + 2], datenordner)) << t[i + 2];
}

// The trace session "trovik" is stopped by name, whatever the answer.
std::vector<std::pair<std::wstring, std::uint32_t>> gGestoppt;
std::uint64_t gGestopptGriff = 1;
std::uint32_t gStoppAntwort = 0;
std::uint32_t __stdcall StoppeAuf(std::uint64_t sitzung, const wchar_t* name, void* eigenschaften,
                                  std::uint32_t steuerung) {
  gGestopptGriff = sitzung;
  gGestoppt.emplace_back(name == nullptr ? L"" : name, steuerung);
  EXPECT_NE(eigenschaften, nullptr);
  return gStoppAntwort;
}

TEST_F(Installation, DeinstallationBeendetDieSitzung) {
  erfassung::Aufrufe aufrufe{};
  aufrufe.ControlTraceW = &StoppeAuf;
  for (const std::uint32_t antwort : {0u, 4201u /* no such session */, 5u}) {
    gGestoppt.clear();
    gStoppAntwort = antwort;
    const auto e = Deinstalliere(&aufrufe);
    EXPECT_TRUE(e) << antwort << ": " << e.error().Text();
    if (e) {
      EXPECT_TRUE(e->empty()) << antwort;
    }
    ASSERT_EQ(gGestoppt.size(), 1u) << antwort;
    EXPECT_EQ(gGestoppt[0].first, L"trovik");
    EXPECT_EQ(gGestoppt[0].second, 1u) << "EVENT_TRACE_CONTROL_STOP";
    EXPECT_EQ(gGestopptGriff, 0u) << "by name, not by handle";
  }
  // With the system's calls (Wine's ControlTraceW is a stub that answers 0).
  beendeSitzung(nullptr);
}

#ifdef TROVIK_VERWEISE
// A link inside the data folder goes as a link; what it leads to stays.
TEST_F(Installation, DeinstallationFolgtKeinemVerweis) {
  const fs::path verweise = TROVIK_VERWEISE;
  Installiere(Probe());
  SetzeOrte(wurzel / "Program Files", verweise / "ProgramData");
  ASSERT_NE(GetFileAttributesW((fs::path(datenordner) / "verweis").wstring().c_str()) &
                FILE_ATTRIBUTE_REPARSE_POINT,
            0u)
      << "link not prepared";

  const Ausgang a = Fuehre(Probe(), "uninstall");
  EXPECT_EQ(Lies(verweise / "draussen" / "wichtig.txt"), "bleibt\n");
  EXPECT_FALSE(dienst.Gibt());
  if (UnterWine()) {
    // Wine removes a directory link by removing its (here not empty) target,
    // which fails: the removal stops there and the program folder stays.
    EXPECT_EQ(a.code, 1u) << a.ausgabe;
    EXPECT_NE(a.ausgabe.find("Fehler: " + datenordner + " entfernen: "), std::string::npos)
        << a.ausgabe;
    EXPECT_TRUE(fs::exists(programm));
  } else {
    EXPECT_EQ(a.code, 0u) << a.ausgabe;
    EXPECT_FALSE(fs::exists(datenordner));
  }
}
#endif

// The recovery setting as the service manager receives it.
struct Aufgenommen {
  void* dienst = nullptr;
  std::uint32_t stufe = 0;
  DWORD zuruecksetzen = 0;
  bool neustartText = false, befehl = false;
  std::vector<SC_ACTION> aktionen;
};
Aufgenommen gAufgenommen;
int gAntwort = 1;

int __stdcall NimmAuf(void* dienst, std::uint32_t stufe, void* angaben) {
  const auto* f = static_cast<const SERVICE_FAILURE_ACTIONSW*>(angaben);
  gAufgenommen.dienst = dienst;
  gAufgenommen.stufe = stufe;
  gAufgenommen.zuruecksetzen = f->dwResetPeriod;
  gAufgenommen.neustartText = f->lpRebootMsg != nullptr;
  gAufgenommen.befehl = f->lpCommand != nullptr;
  gAufgenommen.aktionen.assign(f->lpsaActions, f->lpsaActions + f->cActions);
  return gAntwort;
}

TEST(Ausfallregel, AufrufMitDerTabelle) {
  int platzhalter = 0;
  gAntwort = 1;
  EXPECT_TRUE(setzeAusfallregel(&platzhalter, &NimmAuf));
  EXPECT_EQ(gAufgenommen.dienst, &platzhalter);
  EXPECT_EQ(gAufgenommen.stufe, static_cast<std::uint32_t>(SERVICE_CONFIG_FAILURE_ACTIONS));
  EXPECT_EQ(gAufgenommen.zuruecksetzen, 86400u);
  EXPECT_FALSE(gAufgenommen.neustartText);
  EXPECT_FALSE(gAufgenommen.befehl);
  ASSERT_EQ(gAufgenommen.aktionen.size(), 3u);
  const DWORD verzoegerung[] = {60000, 300000, 900000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gAufgenommen.aktionen[i].Type, SC_ACTION_RESTART);
    EXPECT_EQ(gAufgenommen.aktionen[i].Delay, verzoegerung[i]);
  }
  gAntwort = 0;
  EXPECT_FALSE(setzeAusfallregel(&platzhalter, &NimmAuf));
}

}  // namespace
}  // namespace trovik::dienst
