// The parts of the installation that need no Windows: the service's
// command line.
#include "dienst/installation.h"

namespace trovik::dienst {

std::string ZitiereArgument(std::string_view pfad) {
  if (pfad.empty()) return "\"\"";
  const bool inQuotes = pfad.find_first_of(" \t") != std::string_view::npos;
  if (!inQuotes && pfad.find('"') == std::string_view::npos) return std::string(pfad);
  std::string aus;
  aus.reserve(pfad.size() + 8);
  if (inQuotes) aus.push_back('"');
  std::size_t schraege = 0;  // backslashes right before the current character
  for (const char c : pfad) {
    if (c == '\\') {
      ++schraege;
    } else {
      if (c == '"') aus.append(schraege + 1, '\\');  // double them, then escape the quote
      schraege = 0;
    }
    aus.push_back(c);
  }
  if (inQuotes) {
    aus.append(schraege, '\\');  // backslashes before the closing quote
    aus.push_back('"');
  }
  return aus;
}

std::string Befehlszeile(std::string_view programmpfad) {
  return ZitiereArgument(programmpfad) + " run";
}

}  // namespace trovik::dienst
