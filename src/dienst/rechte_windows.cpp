#include <windows.h>

#include "dienst/dienst.h"

namespace trovik::dienst {

bool IstAdmin() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION erhoeht{};
  DWORD laenge = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &erhoeht, sizeof erhoeht, &laenge);
  CloseHandle(token);
  return ok && laenge == sizeof erhoeht && erhoeht.TokenIsElevated != 0;
}

}  // namespace trovik::dienst
