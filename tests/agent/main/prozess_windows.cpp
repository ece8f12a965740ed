#include <windows.h>

#include <thread>

#include "gemeinsam/kern/breit.h"
#include "prozess.h"

namespace trovik::test {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring Zitiert(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring aus = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t striche = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++striche;
    }
    if (i == arg.size()) {
      aus.append(striche * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      aus.append(striche * 2 + 1, L'\\');
    } else {
      aus.append(striche, L'\\');
    }
    aus.push_back(arg[i]);
  }
  aus.push_back(L'"');
  return aus;
}

std::string LiesAlles(HANDLE h) {
  std::string aus;
  char puffer[4096];
  DWORD n = 0;
  while (ReadFile(h, puffer, sizeof puffer, &n, nullptr) && n > 0) aus.append(puffer, n);
  CloseHandle(h);
  return aus;
}

}  // namespace

Ausgang Fuehre(const Aufruf& a) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE ausLesen = nullptr, ausSchreiben = nullptr, fehlLesen = nullptr, fehlSchreiben = nullptr;
  HANDLE nichts = INVALID_HANDLE_VALUE;
  if (a.aufDieKonsole) {
    auto konsole = [&](const wchar_t* name) {
      return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
    };
    ausSchreiben = konsole(L"CONOUT$");
    fehlSchreiben = konsole(L"CONOUT$");
    nichts = konsole(L"CONIN$");
    // Nothing to collect: the readers meet a pipe that ends at once.
    HANDLE leer1, leer2;
    if (!CreatePipe(&ausLesen, &leer1, nullptr, 0) || !CreatePipe(&fehlLesen, &leer2, nullptr, 0)) return {};
    CloseHandle(leer1);
    CloseHandle(leer2);
  } else {
    if (!CreatePipe(&ausLesen, &ausSchreiben, &sa, 0) || !CreatePipe(&fehlLesen, &fehlSchreiben, &sa, 0)) {
      return {};
    }
    SetHandleInformation(ausLesen, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fehlLesen, HANDLE_FLAG_INHERIT, 0);
    nichts = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
  }

  const std::wstring programm = text::Breit(a.programm);
  std::wstring zeile = Zitiert(programm);
  for (const auto& arg : a.argumente) zeile += L" " + Zitiert(text::Breit(arg));

  // The child inherits the environment with the variables set for it.
  std::map<std::wstring, std::pair<bool, std::wstring>> alt;
  for (const auto& [k, v] : a.umgebung) {
    const std::wstring name = text::Breit(k);
    wchar_t puffer[32768];
    const DWORD n = GetEnvironmentVariableW(name.c_str(), puffer, 32768);
    alt[name] = {n > 0, std::wstring(puffer, n)};
    SetEnvironmentVariableW(name.c_str(), text::Breit(v).c_str());
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nichts;
  si.hStdOutput = ausSchreiben;
  si.hStdError = fehlSchreiben;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(programm.c_str(), zeile.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &pi);
  for (const auto& [name, wert] : alt) {
    SetEnvironmentVariableW(name.c_str(), wert.first ? wert.second.c_str() : nullptr);
  }
  CloseHandle(ausSchreiben);
  CloseHandle(fehlSchreiben);
  if (nichts != INVALID_HANDLE_VALUE) CloseHandle(nichts);
  Ausgang ergebnis;
  if (!ok) {
    CloseHandle(ausLesen);
    CloseHandle(fehlLesen);
    return ergebnis;
  }
  std::thread fehlLeser([&] { ergebnis.fehl = LiesAlles(fehlLesen); });
  ergebnis.aus = LiesAlles(ausLesen);
  fehlLeser.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  ergebnis.code = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return ergebnis;
}

}  // namespace trovik::test
