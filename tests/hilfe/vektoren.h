// Reference cases from tests/daten/vektoren: each file is a JSON array of
// {"name", "kind"?, "input", "expected"}; byte strings are {"hex", "text"?}.
#pragma once

#include <string>
#include <vector>

#include "gemeinsam/kern/json.h"

namespace trovik::test {

struct Fall {
  std::string name;
  std::string art;  // "kind", or "" when the file has only one sort of case
  json::Wert eingabe;
  json::Wert erwartet;
};

// All cases of a file (for example "utf16.json"), optionally only of one kind.
std::vector<Fall> LadeFaelle(const std::string& datei, const std::string& art = "");

// The bytes of a {"hex": ...} object (or of a plain JSON string).
std::string Bytes(const json::Wert& w);

// A member of an object, or a null value when it is missing.
const json::Wert& Member(const json::Wert& w, std::string_view name);

// The whole content of a file below tests/daten.
std::string LiesTestdatei(const std::string& relativ);

}  // namespace trovik::test
