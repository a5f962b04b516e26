#pragma once

// Private helpers of ZLibWrapLib, shared by its two exported functions.

#include <string>

namespace zipwrap {

// The terminated UTF-16 text as a UTF-8 path with every "\" turned into "/". False for a
// null pointer, an empty text or an unpaired surrogate (a name the file system could not
// hold as the sender meant it).
bool widePathToUtf8(const char16_t* text, std::string* path);

// The path without trailing "/" (a lone "/" stays).
std::string stripTrailingSlashes(std::string path);

} // namespace zipwrap
