#include <windows.h>

#include "agent/haertung/prozess.h"

namespace trovik::test {

namespace {

// A path of the build (a Linux path under Wine) as Windows sees it: Wine
// shows the Linux root as drive Z:.
std::string WindowsPfad(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

std::wstring Breit(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted for the C runtime's command-line parser.
std::wstring Zitiert(const std::wstring& a) {
  std::wstring z = L"\"";
  std::size_t striche = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++striche;
      continue;
    }
    if (c == L'"') z.append(2 * striche + 1, L'\\');
    else z.append(striche, L'\\');
    striche = 0;
    z.push_back(c);
  }
  z.append(2 * striche, L'\\');
  z.push_back(L'"');
  return z;
}

}  // namespace

struct Prozess::Daten {
  HANDLE prozess = nullptr;
  bool beendet = false;
  int code = -1;
  bool getoetet = false;
};

Prozess::Prozess(std::unique_ptr<Daten> d) : d_(std::move(d)) {}
Prozess::Prozess(Prozess&&) noexcept = default;
Prozess& Prozess::operator=(Prozess&&) noexcept = default;

Prozess::~Prozess() {
  if (!d_) return;
  if (!d_->beendet) {
    Toete();
    Warte();
  }
  if (d_->prozess != nullptr) CloseHandle(d_->prozess);
}

Ergebnis<Prozess> Prozess::Starte(const std::string& programm, const std::vector<std::string>& argumente,
                                  const std::string& ausgabe) {
  SECURITY_ATTRIBUTES erben{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE datei = CreateFileW(Breit(ausgabe).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &erben,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (datei == INVALID_HANDLE_VALUE) {
    return Fehlschlag("CreateFileW " + ausgabe + ": Fehler " + std::to_string(GetLastError()));
  }
  const std::wstring pfad = Breit(WindowsPfad(programm));
  std::wstring zeile = Zitiert(pfad);
  for (const auto& a : argumente) zeile += L" " + Zitiert(Breit(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = datei;
  si.hStdError = datei;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(pfad.c_str(), zeile.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &si, &pi);
  const DWORD fehler = GetLastError();
  CloseHandle(datei);
  if (!ok) return Fehlschlag("CreateProcessW " + programm + ": Fehler " + std::to_string(fehler));
  CloseHandle(pi.hThread);
  auto d = std::make_unique<Daten>();
  d->prozess = pi.hProcess;
  return Prozess(std::move(d));
}

void Prozess::Toete() {
  if (!d_->beendet) {
    d_->getoetet = true;
    TerminateProcess(d_->prozess, 137);
  }
}

int Prozess::Warte() {
  if (!d_->beendet) {
    WaitForSingleObject(d_->prozess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(d_->prozess, &code);
    d_->beendet = true;
    d_->code = d_->getoetet ? -1 : static_cast<int>(code);
  }
  return d_->code;
}

bool Prozess::Laeuft() {
  if (d_->beendet) return false;
  if (WaitForSingleObject(d_->prozess, 0) == WAIT_TIMEOUT) return true;
  Warte();
  return false;
}

}  // namespace trovik::test
