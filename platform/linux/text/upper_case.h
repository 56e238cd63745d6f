// Upper-case folding of one UTF-16 unit, as the platform folds names that
// it compares without regard to case (registry key and value names): the
// simple upper-case mapping of the Unicode Character Database, one unit to
// one unit. Supplementary characters (surrogate pairs) are not folded, and
// a letter whose upper case is several characters (U+00DF) stays itself.
#pragma once

namespace tacitune::platform {

char16_t UpperCaseUnit(char16_t unit);

}  // namespace tacitune::platform
