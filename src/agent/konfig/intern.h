// What the platform files of the configuration provide to konfig.cpp.
#pragma once

#include <string>

#include "gemeinsam/kern/fehler.h"

namespace trovik::konfig {

// The whole content of a file; the error names the path and the system's
// reason.
Ergebnis<std::string> LiesDatei(const std::string& pfad);

}  // namespace trovik::konfig
