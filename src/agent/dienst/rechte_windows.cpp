#include <windows.h>

#include <vector>

#include "agent/dienst/daten.h"
#include "agent/dienst/dienst.h"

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

// ------------------------------------------------ privileges for a planted tree

namespace trovik::dienst {

static_assert(kNichtAlleZugewiesen == ERROR_NOT_ALL_ASSIGNED);

Vorrechte::Vorrechte() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  token_ = token;
  const wchar_t* namen[] = {L"SeBackupPrivilege", L"SeRestorePrivilege",
                            L"SeTakeOwnershipPrivilege"};
  constexpr DWORD anzahl = 3;
  // TOKEN_PRIVILEGES holds one entry; the other two follow it.
  std::vector<unsigned char> neu(sizeof(TOKEN_PRIVILEGES) + (anzahl - 1) * sizeof(LUID_AND_ATTRIBUTES));
  auto* tp = reinterpret_cast<TOKEN_PRIVILEGES*>(neu.data());
  tp->PrivilegeCount = anzahl;
  for (DWORD i = 0; i < anzahl; ++i) {
    if (!LookupPrivilegeValueW(nullptr, namen[i], &tp->Privileges[i].Luid)) return;
    tp->Privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
  }
  vorher_.resize(neu.size());
  DWORD laenge = 0;
  const BOOL ok = AdjustTokenPrivileges(token, FALSE, tp, static_cast<DWORD>(vorher_.size()),
                                        reinterpret_cast<TOKEN_PRIVILEGES*>(vorher_.data()), &laenge);
  alle_ = AlleVorrechte(ok != FALSE, GetLastError());
  if (!ok) vorher_.clear();
}

Vorrechte::~Vorrechte() {
  if (token_ == nullptr) return;
  // Back to what was on before: only the privileges this changed are listed.
  if (!vorher_.empty()) {
    AdjustTokenPrivileges(token_, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(vorher_.data()), 0,
                          nullptr, nullptr);
  }
  CloseHandle(token_);
}

}  // namespace trovik::dienst
