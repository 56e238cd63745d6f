// Text helpers of the host: UTF-16 platform strings to and from UTF-8, and
// GUIDs to and from their braced registry form.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace tacitune::host {

// Invalid UTF-16 (a lone surrogate) becomes U+FFFD, so output never fails.
std::string Narrow(const WCHAR* text);
std::string Narrow(std::u16string_view text);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string Widen(std::string_view text);

// `text` safe to show on a terminal: every control character (C0, DEL,
// and C1, U+0080 to U+009F) and every byte that is not part of valid UTF-8
// is spelled out, as \x1b for a byte below 0x80 or an invalid one and
// \u{9b} for a C1 character, as are the invisible controls that reorder or
// break a line (the bidirectional controls U+061C, U+200E, U+200F,
// U+202A-U+202E and U+2066-U+2069, and U+2028, U+2029); everything else,
// backslashes included, stays as it is. Text from a registry file, a module or a path may hold an
// escape sequence that would retitle or clear the user's terminal.
// Applying it twice changes nothing more.
std::string Printable(std::string_view text);
// printf to `stream`, with the formatted text passed through Printable
// (a final newline excepted): what every text view of the tool prints with.
[[gnu::format(printf, 2, 3)]] void PrintText(std::FILE* stream, const char* format, ...);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry
// shows class identifiers (the platform's StringFromGUID2).
std::string GuidText(const GUID& guid);
// Accepts the braced form or the bare 36-character form, either case.
std::optional<GUID> ParseGuid(std::string_view text);

}  // namespace tacitune::host
