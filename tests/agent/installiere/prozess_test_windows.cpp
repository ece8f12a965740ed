// trovik.exe itself, run as a process under Wine: without administrator
// rights, with planted DLLs beside it, and with the key on its standard
// input. ProgramData and ProgramW6432 point into a folder of the test, so
// whatever the program would touch lies there.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "stellenattrappe/klient.h"
#include "hilfe/dateien.h"
#include "gemeinsam/kern/breit.h"
#include "agent/konfig/konfig.h"

namespace trovik {
namespace {

namespace fs = std::filesystem;
using test::Lies;

// A path of the build (Linux) as Wine reaches it.
std::string WinePfad(std::string linux) {
  for (char& c : linux) {
    if (c == '/') c = '\\';
  }
  return "Z:" + linux;
}

std::string OhneCR(const std::string& s) {
  std::string aus;
  for (char c : s) {
    if (c != '\r') aus.push_back(c);
  }
  return aus;
}

constexpr const char* kAdmin =
    "Fehler: als Administrator ausführen (Eingabeaufforderung „Als Administrator ausführen“)\n";

struct Ausgang {
  DWORD code = 0;
  std::string aus, fehl;
};

class Prozess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device zufall;
    wurzel = fs::temp_directory_path() / ("trovik-prozess-" + std::to_string(zufall()));
    fs::create_directories(wurzel / "ProgramData");
    SetEnvironmentVariableW(L"ProgramW6432", (wurzel / "Program Files").wstring().c_str());
    SetEnvironmentVariableW(L"ProgramData", (wurzel / "ProgramData").wstring().c_str());
    SetEnvironmentVariableW(L"TROVIK_SCHLUESSEL", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TROVIK_GEPFLANZT", nullptr);
    std::error_code e;
    fs::remove_all(wurzel, e);
  }

  // Runs the program; its standard input is `eingabe` from a file, its two
  // output streams go to files. With `token` it runs under that token.
  Ausgang Fuehre(const std::string& programm, const std::string& argumente,
                 const std::string& eingabe = "", HANDLE token = nullptr) {
    const fs::path ein = wurzel / "ein.txt", aus = wurzel / "aus.txt", fehl = wurzel / "fehl.txt";
    std::ofstream(ein, std::ios::binary) << eingabe;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto oeffne = [&](const fs::path& p, DWORD zugriff, DWORD art) {
      return CreateFileW(p.wstring().c_str(), zugriff, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         art, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE hEin = oeffne(ein, GENERIC_READ, OPEN_EXISTING);
    HANDLE hAus = oeffne(aus, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE hFehl = oeffne(fehl, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hEin;
    si.hStdOutput = hAus;
    si.hStdError = hFehl;
    PROCESS_INFORMATION pi{};
    std::wstring zeile = L"\"" + text::Breit(programm) + L"\" " + text::Breit(argumente);
    const BOOL ok = token != nullptr
                        ? CreateProcessAsUserW(token, nullptr, zeile.data(), nullptr, nullptr,
                                               TRUE, 0, nullptr, nullptr, &si, &pi)
                        : CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &si, &pi);
    const DWORD grund = GetLastError();
    CloseHandle(hEin);
    CloseHandle(hAus);
    CloseHandle(hFehl);
    Ausgang a;
    if (!ok) {
      a.code = 0xFFFFFFFF;
      a.fehl = "nicht gestartet: " + std::to_string(grund);
      return a;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &a.code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    a.aus = OhneCR(Lies(aus));
    a.fehl = OhneCR(Lies(fehl));
    return a;
  }

  std::string Trovik() const { return WinePfad(TROVIK_EXE); }

  fs::path wurzel;
};

bool GibtDienst() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE d = OpenServiceW(scm, L"trovik", SERVICE_QUERY_STATUS);
  if (d != nullptr) CloseServiceHandle(d);
  CloseServiceHandle(scm);
  return d != nullptr;
}

// Every file below a folder with its content.
std::map<std::string, std::string> Bestand(const fs::path& ordner) {
  std::map<std::string, std::string> b;
  std::error_code e;
  if (!fs::exists(ordner, e)) return b;
  for (const auto& d : fs::recursive_directory_iterator(ordner)) {
    b[fs::relative(d.path(), ordner).string()] = d.is_regular_file() ? Lies(d.path()) : "/";
  }
  return b;
}

// The process's own token with its limited twin: the way a program runs
// that was not started "as administrator".
TEST_F(Prozess, OhneAdministratorrechteAendertSichNichts) {
  HANDLE eigenes = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &eigenes));
  TOKEN_LINKED_TOKEN verknuepft{};
  DWORD n = 0;
  ASSERT_TRUE(GetTokenInformation(eigenes, TokenLinkedToken, &verknuepft, sizeof verknuepft, &n));
  HANDLE eingeschraenkt = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(verknuepft.LinkedToken, MAXIMUM_ALLOWED, nullptr,
                               SecurityImpersonation, TokenPrimary, &eingeschraenkt));
  TOKEN_ELEVATION erhoeht{};
  ASSERT_TRUE(GetTokenInformation(eingeschraenkt, TokenElevation, &erhoeht, sizeof erhoeht, &n));
  ASSERT_EQ(erhoeht.TokenIsElevated, 0u) << "the child must run without elevation";

  const fs::path daten = wurzel / "ProgramData" / "trovik";
  fs::create_directories(daten);
  std::ofstream(daten / "konfig.json") << R"({"url":"https://a.example","token":"t"})";
  const auto vorher = Bestand(wurzel / "ProgramData");
  ASSERT_FALSE(GibtDienst());

  for (const char* argumente : {"install --url https://127.0.0.1:1 --schluessel k", "install",
                                "uninstall", "uninstall egal"}) {
    SCOPED_TRACE(argumente);
    const Ausgang a = Fuehre(Trovik(), argumente, "", eingeschraenkt);
    EXPECT_EQ(a.code, 1u);
    EXPECT_EQ(a.fehl, kAdmin);
    EXPECT_EQ(a.aus, "");
  }
  // The options are read before the rights are looked at.
  const Ausgang o = Fuehre(Trovik(), "install --nope", "", eingeschraenkt);
  EXPECT_EQ(o.code, 1u);
  EXPECT_TRUE(o.fehl.ends_with("Fehler: flag provided but not defined: -nope\n")) << o.fehl;

  EXPECT_EQ(Bestand(wurzel / "ProgramData"), vorher);
  EXPECT_FALSE(fs::exists(wurzel / "Program Files"));
  EXPECT_FALSE(GibtDienst());
  CloseHandle(eingeschraenkt);
  CloseHandle(verknuepft.LinkedToken);
  CloseHandle(eigenes);
}

// DLLs named like those trovik.exe or the system DLLs under it load, put
// beside the program, with Wine told to prefer such a native DLL (as
// Windows would take one from the program's folder).
TEST_F(Prozess, KeineDllAusDemEigenenOrdner) {
  auto sitzung = test::Sitzung::Neu();
  ASSERT_TRUE(sitzung) << sitzung.error().Text();
  const fs::path ordner = wurzel / "Downloads";
  fs::create_directories(ordner);
  const fs::path programm = ordner / "trovik.exe";
  fs::copy_file(Trovik(), programm);
  fs::copy_file(WinePfad(TROVIK_LADE_PROBE), ordner / "lade_probe.exe");
  // The names are those of WINEDLLOVERRIDES in the test's environment (Wine
  // takes it from the environment it was started with, not from the one a
  // parent passes on).
  for (const char* name : {"winhttp", "crypt32", "secur32", "bcrypt", "version", "userenv",
                           "iphlpapi", "dnsapi", "netapi32", "wtsapi32"}) {
    fs::copy_file(WinePfad(TROVIK_GEPFLANZT_DLL), ordner / (std::string(name) + ".dll"));
  }
  const fs::path marker = wurzel / "geladen.txt";
  SetEnvironmentVariableW(L"TROVIK_GEPFLANZT", marker.wstring().c_str());

  // The control: the ordinary search takes the planted DLL.
  const Ausgang kontrolle = Fuehre((ordner / "lade_probe.exe").string(), "winhttp.dll");
  EXPECT_EQ(kontrolle.code, 0u);
  EXPECT_NE(Lies(marker).find("winhttp.dll"), std::string::npos)
      << "the setup would not notice a planted DLL";
  fs::remove(marker);

  const Ausgang version = Fuehre(programm.string(), "version");
  EXPECT_EQ(version.code, 0u);
  EXPECT_EQ(version.aus, "0.1.0\n");

  // Enrolment over TLS loads WinHTTP and what it needs; the command then
  // stops at the data folder, whose owner check Wine cannot pass.
  const Ausgang install =
      Fuehre(programm.string(), "install --url " + sitzung->Basis() + " --schluessel k");
  EXPECT_EQ(install.code, 1u);
  EXPECT_TRUE(install.fehl.starts_with("Fehler: Datenordner: ")) << install.fehl;
  auto anfragen = sitzung->Anfragen();
  ASSERT_TRUE(anfragen);
  EXPECT_EQ(anfragen->size(), 1u) << "the enrolment went through";

  EXPECT_FALSE(fs::exists(marker)) << Lies(marker);
}

TEST_F(Prozess, SchluesselAusDerStandardeingabe) {
  auto sitzung = test::Sitzung::Neu();
  ASSERT_TRUE(sitzung) << sitzung.error().Text();

  // Not a console: the line is read as it comes, nothing is added to the
  // output after it, and only the first line counts.
  Ausgang a = Fuehre(Trovik(), "install --url " + sitzung->Basis(), "  abgefragt-1 \r\nzweite\n");
  EXPECT_EQ(a.aus, "Anmeldeschlüssel: ");
  EXPECT_EQ(a.code, 1u);
  EXPECT_TRUE(a.fehl.starts_with("Fehler: Datenordner: ")) << a.fehl;
  auto anfragen = sitzung->Anfragen();
  ASSERT_TRUE(anfragen);
  ASSERT_EQ(anfragen->size(), 1u);
  EXPECT_EQ(anfragen->at(0).Kopf("Authorization"), "Bearer abgefragt-1");

  // The end of the input at once, and a blank line.
  for (const char* eingabe : {"", " \n"}) {
    a = Fuehre(Trovik(), "install --url " + sitzung->Basis(), eingabe);
    EXPECT_EQ(a.aus, "Anmeldeschlüssel: ");
    EXPECT_EQ(a.fehl, "Fehler: Anmeldeschlüssel fehlt\n");
    EXPECT_EQ(a.code, 1u);
  }
  EXPECT_EQ(sitzung->Anfragen()->size(), 1u);
}

}  // namespace
}  // namespace trovik
