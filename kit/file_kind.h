// The name of a file's kind, for refusals of a file that is not a regular
// one ("/run/x is a FIFO, not a regular file").
//
//   struct stat st;
//   if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
//     return Refuse(path + " is " + FileKindName(st.st_mode));
#pragma once

#include <sys/stat.h>

namespace tacitune {

// "a directory", "a FIFO", ...; what lstat can report too ("a symbolic
// link"); never null.
inline const char* FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

}  // namespace tacitune
