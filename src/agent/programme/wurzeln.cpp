// Windows' search roots from its environment variables. Pure text work, so
// it is the same on every build and is checked on Linux too.
#include <algorithm>

#include "gemeinsam/kern/text.h"
#include "agent/programme/pfad.h"
#include "agent/programme/programme.h"

namespace trovik::programme {

std::string Benutzermuster(const Umgebung& env) {
  std::string laufwerk = env("SystemDrive");
  if (laufwerk.empty()) laufwerk = "C:";
  return pfad::Verbinde({laufwerk + "\\", "Users", "*", "AppData", "Local"});
}

std::vector<Wurzel> WurzelnAus(const Umgebung& env) {
  std::vector<Wurzel> wurzeln;
  std::vector<std::string> genommen;  // lower-case forms of the folders taken
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    std::string wert = env(name);
    if (wert.empty()) continue;
    std::string klein = text::Klein(wert);
    // On 64-bit Windows "ProgramFiles" and "ProgramW6432" name one folder.
    if (std::find(genommen.begin(), genommen.end(), klein) != genommen.end()) continue;
    genommen.push_back(std::move(klein));
    wurzeln.push_back(Wurzel{std::move(wert), 3});
  }
  const std::string profile = Benutzermuster(env);
  wurzeln.push_back(Wurzel{pfad::Verbinde({profile, "Programs"}), 2});
  wurzeln.push_back(Wurzel{pfad::Verbinde({profile, "Microsoft", "WindowsApps"}), 0});
  wurzeln.push_back(Wurzel{profile, 2});
  return wurzeln;
}

}  // namespace trovik::programme
