// A blocking TCP connection to 127.0.0.1, just enough for the control
// endpoint (internal to the helper).
#pragma once

#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"

namespace trovik::test {

// Sends `anfrage` to 127.0.0.1:port and returns everything read until the
// peer closes.
Ergebnis<std::string> Austausch(int port, std::string_view anfrage);

}  // namespace trovik::test
