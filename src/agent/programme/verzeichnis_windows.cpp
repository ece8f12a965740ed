// Directory listing on Windows: FindFirstFileExW in its basic, large-fetch
// form. Name, directory flag and reparse-point flag all come with the
// listing; nothing is asked per entry.
#include <windows.h>

#include "agent/programme/breit.h"
#include "agent/programme/verzeichnis.h"

namespace trovik::programme {

bool ListeOrdner(const std::string& ordner, bool /*folgeVerweis*/, Ordnerliste& liste) {
  liste.Leere();
  std::wstring muster = Breit(ordner.empty() ? std::string(".") : ordner);
  if (muster.back() != L'\\' && muster.back() != L'/' && !(muster.size() == 2 && muster[1] == L':')) {
    muster += L'\\';
  }
  muster += L'*';
  WIN32_FIND_DATAW d{};
  HANDLE h = ::FindFirstFileExW(muster.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring_view name(d.cFileName);
    if (name == L"." || name == L"..") continue;
    // Every reparse point counts as a link: symbolic links and junctions, and
    // also cloud or archive placeholders, which are better left unopened.
    liste.Neu(Schmal(name), (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
              (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  } while (::FindNextFileW(h, &d));
  ::FindClose(h);
  return true;
}

bool Gibt(const std::string& pfad) {
  return !pfad.empty() && ::GetFileAttributesW(Breit(pfad).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace trovik::programme
