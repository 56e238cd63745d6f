/*
 * Reads one printf-style directive in a single forward pass: flags, width, precision, size, then
 * the conversion letter. The helpers share one cursor, advancing it only past what they accept, so
 * whatever they leave falls through to the next part.
 */
#include "platform/linux/text/format_directive.h"

#include <cstring>

namespace tacitune::platform {
namespace {

FormatCount ReadCount(const char*& at, FormatDialect dialect) {
  FormatCount count;
  if (dialect == FormatDialect::kCrt && *at == '*') {
    count.from_argument = true;
    ++at;
    return count;
  }
  const char* start = at;
  for (; *at >= '0' && *at <= '9'; ++at) {
    // Tested before multiplying, so the value can pass the limit once: 1023 followed by 9 gives
    // 10239, then stays there while further digits are still consumed.
    if (count.value < kFormatCountLimit) count.value = count.value * 10 + static_cast<std::size_t>(*at - '0');
  }
  count.digits = std::string_view(start, static_cast<std::size_t>(at - start));
  return count;
}

bool Starts(const char* at, const char* prefix) { return std::strncmp(at, prefix, std::strlen(prefix)) == 0; }

FormatSize ReadSize(const char*& at, FormatDialect dialect) {
  if (dialect == FormatDialect::kWindowsApi) {
    // Takes one letter only: "lld" yields kLong with the second 'l' as conversion.
    if (*at == 'l') return ++at, FormatSize::kLong;
    if (*at == 'h') return ++at, FormatSize::kShort;
    return FormatSize::kNone;
  }
  // Longer prefixes go first; otherwise the bare 'I' or 'l' tests below would claim them.
  if (Starts(at, "I64")) return at += 3, FormatSize::kInt64;
  if (Starts(at, "ll")) return at += 2, FormatSize::kInt64;
  if (*at == 'j') return ++at, FormatSize::kInt64;
  if (Starts(at, "I32")) return at += 3, FormatSize::kInt32;
  if (*at == 'I' || *at == 'z' || *at == 't') return ++at, FormatSize::kPointer;
  if (*at == 'l' || *at == 'h') {
    const FormatSize size = *at == 'l' ? FormatSize::kLong : FormatSize::kShort;
    ++at;
    if (*at == 'h') ++at;
    return size;
  }
  return FormatSize::kNone;
}

}  // namespace

FormatDirective ReadFormatDirective(const char** position, FormatDialect dialect) {
  const char* at = *position;
  const char* const flag_set = dialect == FormatDialect::kCrt ? "-+ #0" : "-0#";
  FormatDirective directive;
  const char* flags = at;
  // strchr also finds the terminating NUL, so without the first test the loop would run past the
  // format's end.
  for (; *at != '\0' && std::strchr(flag_set, *at) != nullptr; ++at) {
    directive.left |= *at == '-';
    directive.zero |= *at == '0';
    directive.alternate |= *at == '#';
  }
  directive.flags = std::string_view(flags, static_cast<std::size_t>(at - flags));
  directive.width = ReadCount(at, dialect);
  if (*at == '.') {
    ++at;
    // A '.' without digits means precision 0, which differs from none.
    directive.has_precision = true;
    directive.precision = ReadCount(at, dialect);
  }
  directive.size = ReadSize(at, dialect);
  directive.conversion = *at;
  if (*at != '\0') ++at;
  *position = at;
  return directive;
}

}  // namespace tacitune::platform
