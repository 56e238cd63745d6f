// The progress line a render shows on a terminal.
#pragma once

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

}  // namespace tacitune::host
