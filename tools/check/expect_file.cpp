/*
 * Loads the list of check identifiers that are expected to fail. ReadExpectFile brings a regular
 * file of limited size into memory and hands the text to ParseExpectText, which strips comments
 * and blanks and looks up each identifier among the known checks. Either step stops at its first
 * error, so a caller gets the whole list or none of it.
 */
#include "tools/check/expect_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/file_descriptor.h"
#include "kit/file_kind.h"
#include "tools/check/check_registry.h"

namespace tacitune::host::check {

bool ExpectedFailures::Contains(const std::string& id) const {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Result<ExpectedFailures> ParseExpectText(const std::string& path, const std::string& text) {
  ExpectedFailures expected;
  expected.path = path;
  size_t start = 0;
  // A last line without a newline is read too, since end is then the text's size. For one letter
  // and a newline, start takes the values 0 and 2; the second pass sees an empty line and sets
  // start to 3, which ends the loop.
  for (int line = 1; start <= text.size(); ++line) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string item = text.substr(start, end - start);
    start = end + 1;
    if (const size_t hash = item.find('#'); hash != std::string::npos) item.erase(hash);
    const size_t first = item.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    // Carriage return is in the set so that a file with CRLF line ends still gives bare
    // identifiers.
    item = item.substr(first, item.find_last_not_of(" \t\r") - first + 1);
    if (!FindCheck(item)) return Fail(0, "%s, line %d: no check is named '%s'", path.c_str(), line, item.c_str());
    if (!expected.Contains(item)) expected.ids.push_back(item);
  }
  return expected;
}

Result<ExpectedFailures> ReadExpectFile(const std::string& path) {
  // Looked at before it is opened (opening a device may act on it), opened
  // without blocking, and looked at again through the descriptor.
  struct stat named {};
  // A failing stat is passed over here because the open below reports the error with its errno.
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    return Fail(0, "%s is not a regular file: it is %s", path.c_str(), FileKindName(named.st_mode));
  }
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) return Fail(errno, "cannot open %s: %s", path.c_str(), std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(errno, "cannot look at %s: %s", path.c_str(), std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail(0, "%s is not a regular file: it is %s", path.c_str(), FileKindName(st.st_mode));
  }
  // Refuses a file already too large before any of it is read.
  if (st.st_size > kMaxExpectFileBytes)
    return Fail(0, "%s holds more than %ld bytes", path.c_str(), kMaxExpectFileBytes);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno, "cannot read %s: %s", path.c_str(), std::strerror(errno));
    if (n == 0) break;
    // The file may grow while it is read: the limit holds for what is read.
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxExpectFileBytes)) {
      return Fail(0, "%s holds more than %ld bytes", path.c_str(), kMaxExpectFileBytes);
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return ParseExpectText(path, text);
}

}  // namespace tacitune::host::check
