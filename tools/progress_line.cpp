/*
 * Turns a render's position into one line of text and redraws it in place on standard error.
 * Update applies a time gate, measures the terminal, has ProgressLine build text that fits, and
 * prints it without a newline so that the next redraw overwrites it. End forces a last redraw and
 * adds the newline. The first redraw sets shown_, which switches Update to its second gate and
 * lets End print.
 */
#include "tools/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tacitune::host {

namespace {

// M:SS below an hour, H:MM:SS from one.
std::string Clock(double seconds) {
  // Fractions are cut, not rounded: 59.9 gives 0:59. A negative time, such as the time left once
  // position has passed total, gives 0:00.
  const long long whole = static_cast<long long>(std::max(seconds, 0.0));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(REFERENCE_TIME position, REFERENCE_TIME total, double elapsed, int width) {
  const int room = width - 1;
  if (room <= 0) return {};
  const double done = position / 1e7;
  const double all = total / 1e7;
  // A total of zero or less counts as finished and skips the division; the clamp keeps both parts
  // of the bar from getting a negative length.
  const double fraction = total > 0 ? std::clamp(done / all, 0.0, 1.0) : 1.0;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  char times[64];
  std::snprintf(times, sizeof times, "%.1f s / %.1f s  ", done, all);
  char speed[32] = "";
  if (elapsed > 0) std::snprintf(speed, sizeof speed, "  %.2fx", done / elapsed);

  // The time taken and, once the speed is known, the time left at it.
  std::string clock = "  " + Clock(elapsed) + " ETA ";
  // Time left at the speed so far: 12.3 of 30 s after 6 s is 2.05x, and 17.7 / 2.05 gives 0:08.
  clock += elapsed > 0 && done > 0 ? Clock((all - done) / (done / elapsed)) : std::string("?");

  std::string line = std::string(times) + percent + speed + clock;
  // The bar goes before anything else does.
  const bool whole = static_cast<int>(line.size()) <= room;
  if (static_cast<int>(line.size()) > room) line = std::string(times) + percent + speed;
  if (static_cast<int>(line.size()) > room) line = std::string(times) + percent;
  if (static_cast<int>(line.size()) > room) line = percent;
  if (static_cast<int>(line.size()) > room) return {};
  // A bar only where it can show something: at least ten steps.
  const int bar = room - static_cast<int>(line.size()) - 3;
  // Dropping the clock can free ten columns again, so whole keeps the bar off a shortened line.
  // With 80 columns and 43 characters of text, bar is 79 - 43 - 3 = 33, the 3 being the brackets
  // and a space.
  if (whole && bar >= 10) {
    const int filled = static_cast<int>(bar * fraction);
    line += " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  }
  return line;
}

int TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

ProgressDisplay::ProgressDisplay(bool enabled, bool terminal)
    : enabled_(enabled), terminal_(terminal), begun_(std::chrono::steady_clock::now()) {}

void ProgressDisplay::Update(REFERENCE_TIME position, REFERENCE_TIME total, bool last) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - begun_ < std::chrono::seconds(1)) return;
  if (shown_ && !last && now - drawn_ < std::chrono::milliseconds(250)) return;
  const double elapsed = std::chrono::duration<double>(now - begun_).count();
  const std::string line = ProgressLine(position, total, elapsed, TerminalWidth(STDERR_FILENO));
  // Back to the line's start, the new line, and the rest of the old one erased.
  std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "\r%s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
  drawn_ = now;
}

void ProgressDisplay::End(REFERENCE_TIME position, REFERENCE_TIME total) {
  if (!shown_) return;
  Update(position, total, true);
  std::fputc('\n', stderr);
}

}  // namespace tacitune::host
