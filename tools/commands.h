// The host's commands. Each returns the process exit code: 0 on success,
// 1 when the operation failed (with a message on standard error), 128 + N
// for a render stopped by signal N.
#pragma once

#include "tools/command_line.h"

namespace tacitune::host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunRegistration(const Options& options, bool do_register);
int RunList(const Options& options);
int RunInspect(const Options& options);
int RunRender(const Options& options);

// Turns SIGPIPE and SIGXFSZ into write errors.
void IgnoreWriteSignals();

}  // namespace tacitune::host
