/*
 * Parses and runs the version command, which takes no arguments and prints facts fixed when the
 * tool was built.
 */
#include "tools/version_command.h"

#include <cstdio>

#include "tools/commands.h"
#include "tools/text.h"

#ifndef TACITUNE_VERSION
#define TACITUNE_VERSION "unknown"
#endif
#ifndef TACITUNE_BUILD_TYPE
#define TACITUNE_BUILD_TYPE "unknown"
#endif

namespace tacitune::host {

namespace {

// "clang 14.0.6" or "gcc 12.2.0": the compiler that built the tool.
const char* CompilerText() {
#if defined(__clang__)
  // Clang defines __GNUC__ as well, so it has to be tested first.
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "an unknown compiler";
#endif
}

}  // namespace

Result<VersionOptions> ParseVersionOptions(const std::vector<std::string>& args) {
  Result<ReadArgs> read = ReadOptions(args, {});
  if (!read) return read.TakeError();
  // A stray word is an error: "version foo" fails naming foo, the first one.
  if (!read->words.empty()) return Unexpected("version", read->words[0]);
  return VersionOptions{};
}

int RunVersion(const VersionOptions&) {
  // Each line needs its own call, since PrintText keeps just a final newline.
  PrintText(stdout, "tacitune %s\n", TACITUNE_VERSION);
  // Pointer size in bits: 8 bytes give 64.
  PrintText(stdout, "%zu-bit, %s build, %s\n", sizeof(void*) * 8, TACITUNE_BUILD_TYPE, CompilerText());
  return kExitOk;
}

std::string VersionUsage() {
  return "usage: tacitune version\n\nShows the version, the word size, the build type and the compiler.\n";
}

}  // namespace tacitune::host
