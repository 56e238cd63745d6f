// The expect file: the checks a filter's CI knows to fail, one identifier a
// line, with # comments and blank lines. Listed failures do not fail the
// run; a listed check that passes is reported so the line can go.
#pragma once

#include <string>
#include <vector>

#include "kit/result.h"

namespace tacitune::host::check {

struct ExpectedFailures {
  std::string path;
  std::vector<std::string> ids;
  bool Contains(const std::string& id) const;
};

// Reads `path`. Refused without blocking when it is not a regular file,
// refused when larger than kMaxExpectFileBytes, and refused with its line
// for an identifier no check has (a typo would otherwise hide a failure).
inline constexpr long kMaxExpectFileBytes = 1 << 20;
Result<ExpectedFailures> ReadExpectFile(const std::string& path);

// The same over text already read, for the file's name in messages.
Result<ExpectedFailures> ParseExpectText(const std::string& path, const std::string& text);

}  // namespace tacitune::host::check
