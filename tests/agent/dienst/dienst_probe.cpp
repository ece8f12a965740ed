// A stand-in for trovik.exe in the service tests: goes to the service
// dispatcher or the console runner on its own argument (under Wine every
// process is in session 1, so the parent rule would always pick the
// console), with a run-function of the chosen behaviour.
//
//   dienst_probe (dienst|konsole) (wartet|haengt|scheitert) <marker file>
//
// The run-function notes "bereit" in the marker file when it starts and
// "abgebrochen" when its context is cancelled. As a service, the error of a
// run that fails by itself goes to the event log as in trovik.exe; the
// probe notes the entry's text and whether it was written.
#include <windows.h>

#include <string>

#include "gemeinsam/kern/breit.h"
#include "agent/dienst/dienstlauf.h"
#include "agent/dienst/ereignisse.h"

using namespace trovik;

namespace {

void Notiere(const std::wstring& datei, const std::string& zeile) {
  HANDLE h = CreateFileW(datei.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string text = zeile + "\n";
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring art = argv[1];
  const std::wstring verhalten = argv[2];
  const std::wstring marker = argv[3];

  dienst::LaufFunktion lauf = [=](const Kontext& k) -> Ergebnis<void> {
    Notiere(marker, "bereit");
    if (verhalten == L"scheitert") return Fehlschlag("konfig.json fehlt");
    k.Warte();
    Notiere(marker, "abgebrochen");
    if (verhalten == L"haengt") Sleep(INFINITE);
    return {};
  };

  auto melde = [=](const Fehler& f) {
    const std::string text = dienst::FehlerendeText(f);
    Notiere(marker, (dienst::MeldeEreignis(text) ? "ereignis geschrieben: " : "ereignis fehlgeschlagen: ") + text);
  };
  const auto e = art == L"dienst" ? dienst::StarteDienst(lauf, melde) : dienst::StarteKonsole(lauf);
  if (!e) {
    Notiere(marker, "Fehler: " + e.error().Text());
    return 1;
  }
  Notiere(marker, "ende");
  return 0;
}
