// The control for the planted-DLL test: a program that loads a DLL by its
// bare name with the loader's ordinary search, which does look in the
// program's own folder. If the planted DLL is not noted for this program,
// the test's setup could not have caught trovik.exe either.
//
//   lade_probe <dll name>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
