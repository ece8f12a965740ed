// UTF-16 texts of Windows' wide-character calls and our UTF-8 texts.
//
// Windows names may hold unpaired surrogates. They are carried through as
// WTF-8 (the surrogate encoded like any other code point), so that a name
// read from a listing opens the same folder when it is converted back. Such a
// name never equals a wanted name, which is always valid UTF-8.
// Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace trovik::programme {

std::wstring Breit(std::string_view s);
std::string Schmal(std::wstring_view s);

}  // namespace trovik::programme
