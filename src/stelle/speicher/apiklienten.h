// The store of the API clients and of the people signing in through the
// identity provider, on the office's database (the tables of schema 3).
#pragma once

#include <memory>
#include <string>

#include "gemeinsam/kern/fehler.h"
#include "stelle/fach/apiklient.h"

namespace trovik::speicher {

// Opens its own connections to the database at `adresse` (as Oeffne takes
// it) and applies the migrations the database lacks.
Ergebnis<std::unique_ptr<stelle::ApiSpeicher>> OeffneApiSpeicher(const std::string& adresse);

}  // namespace trovik::speicher
