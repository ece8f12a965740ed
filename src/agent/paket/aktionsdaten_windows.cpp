// The system's own order of environment names.
#include <windows.h>

#include "agent/paket/aktionsdaten.h"

namespace trovik::paket {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

int VergleicheWieWindows(std::u16string_view a, std::u16string_view b) {
  // Ordinal, with the operating system's upper-case table, no locale.
  const int r = CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                                     static_cast<int>(a.size()),
                                     reinterpret_cast<const wchar_t*>(b.data()),
                                     static_cast<int>(b.size()), TRUE);
  return r == CSTR_LESS_THAN ? -1 : (r == CSTR_EQUAL ? 0 : 1);
}

}  // namespace trovik::paket
