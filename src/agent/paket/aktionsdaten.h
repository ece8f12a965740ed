// What the installer package's custom actions hand on to trovik.exe.
//
// Windows Installer gives a deferred custom action nothing but one text, its
// CustomActionData, which the immediate action before it prepares. The
// fields (program path, agent-office address, key file, key, http switch)
// travel in it packed with their lengths, so that no character of an
// address or key can split or shift a field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::paket {

// Each field as its length in bytes (decimal), ":" and the bytes.
std::string Packe(const std::vector<std::string>& felder);

// The fields of Packe; nothing when the text is not such a packing.
std::optional<std::vector<std::string>> Entpacke(std::string_view daten);

// The public properties an administrator gives msiexec.
struct Angaben {
  std::string programm;         // full path of the installed trovik.exe
  std::string url;              // TROVIK_URL
  std::string schluesselDatei;  // TROVIK_SCHLUESSELDATEI
  std::string schluessel;       // TROVIK_SCHLUESSEL: goes through the environment only
  std::string httpErlauben;     // TROVIK_HTTP_ERLAUBEN
  // Neither the service nor the data folder existed before this
  // installation: a failed install may then remove everything it made.
  bool vorherLeer = false;
};

std::string PackeAngaben(const Angaben& a);
std::optional<Angaben> EntpackeAngaben(std::string_view daten);

// The command line of the install command for these properties. An option
// is given only when its property is set; each value sits in the same
// argument as its name ("--url=…"), so that no value can be read as an
// option of its own. The key is never part of it: it goes to the program in
// the environment variable TROVIK_SCHLUESSEL.
std::string Installationsaufruf(const Angaben& a);

// The command line of the uninstall command of the program at `programm`.
std::string Entfernungsaufruf(std::string_view programm);

// Compares two names of environment variables: < 0, 0 or > 0.
using VergleicheNamen = int (*)(std::u16string_view a, std::u16string_view b);

// The order CreateProcess requires for the names: each UTF-16 unit in upper
// case, then compared by its number; no locale. This one knows the upper
// case of ASCII and Latin-1; on Windows, VergleicheWieWindows uses the
// system's own table (CompareStringOrdinal, ignoring case).
int VergleicheOhneFall(std::u16string_view a, std::u16string_view b);
#ifdef _WIN32
int VergleicheWieWindows(std::u16string_view a, std::u16string_view b);
#endif

// The environment block for a child: the entries of `alt` (an environment
// block as GetEnvironmentStringsW gives it: "name=value" texts, each ended by
// a zero, a second zero at the end), without those named `ohne`, plus
// `zusatz` when it is not empty; sorted by name (the text before the first
// "=" after its first unit, so that "=C:=C:\x" is named "=C:") with
// `vergleiche`, entries of equal names in their earlier order; each ended by
// a zero, and a zero after the last (two zeros when there is none).
std::u16string Umgebungsblock(std::u16string_view alt, std::u16string_view ohne,
                              std::u16string_view zusatz, VergleicheNamen vergleiche);

}  // namespace trovik::paket
