// The progress line a render shows on a terminal.
#pragma once

#include <chrono>
#include <string>

#include "platform/types.h"

namespace tacitune::host {

// "12.3 s / 30.0 s   41%  2.05x  0:06 ETA 0:08 [#######.........]" for
// `position` of `total` (100 ns units) after `elapsed` seconds of wall
// time (M:SS, or H:MM:SS from an hour), with the time left at the speed so
// far ("ETA ?" before there is one), fitted into `width` columns: never
// more than width - 1 characters (a terminal may wrap at the last column),
// dropping first the bar, then the times taken and left, then the speed,
// then the lengths as the width shrinks. Plain ASCII, one character a column.
std::string ProgressLine(REFERENCE_TIME position, REFERENCE_TIME total, double elapsed, int width);

// The width of the terminal on `fd`: its window size, else $COLUMNS, else 80.
int TerminalWidth(int fd);

// The progress line on standard error: shown once a render has taken a
// second, redrawn at most four times a second, fitted to the terminal's
// width at each redraw. Where standard error is no terminal (--progress)
// each redraw starts with a carriage return alone, as no terminal erases.
class ProgressDisplay {
 public:
  ProgressDisplay(bool enabled, bool terminal);
  void Update(REFERENCE_TIME position, REFERENCE_TIME total, bool last = false);
  // The last redraw and the line ended, when it was shown.
  void End(REFERENCE_TIME position, REFERENCE_TIME total);

 private:
  const bool enabled_;
  const bool terminal_;
  const std::chrono::steady_clock::time_point begun_;
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};

}  // namespace tacitune::host
