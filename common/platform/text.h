// Text that leaves the system for people: log and trace lines, error descriptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/Export.h"

namespace PRESCORA_NS::platform::text {

// The text with every CR and LF turned into a space: it stays one line of a line-based file,
// so a value can never forge a line (or a key, or a section) of its own.
std::string OneLine(std::string_view text);

// The text with the user-information part of every URL in it replaced by "********":
// "http://ana:clave@proxy:8080/x" becomes "http://********@proxy:8080/x". A word without a
// scheme that still reads as "user:password@host" is masked the same way; an e-mail address
// (no colon before its "@") is left alone.
std::string MaskUserInfo(std::string_view text);

// What a log line may show of any text: one line, user information masked.
std::string ForLog(std::string_view text);

// At most `chars` characters of a UTF-8 text, cut on a character boundary.
std::string CutChars(std::string_view text, std::size_t chars);

}  // namespace PRESCORA_NS::platform::text
