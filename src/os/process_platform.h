// What each platform's source gives run_children: process.cpp checks the
// argument vectors the same way everywhere and leaves the starts and the
// wait to the platform.
#ifndef QS_OS_PROCESS_PLATFORM_H_
#define QS_OS_PROCESS_PLATFORM_H_

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "os/process.h"

namespace qs {

// How many children one wait of this platform can watch.
extern const std::size_t kMostWaitedAtOnce;

// Whether the system would start a program with a batch file's name
// through the command interpreter, which reads the words again by its own
// rules.
extern const bool kBatchFilesRunThroughShell;

// Runs the vectors, every one of which passed the checks, with at most
// `at_once` (1 to kMostWaitedAtOnce) running at a time, and writes each
// outcome into `runs` (as many, all kNotStarted on entry) as run_children
// tells.
void run_checked_children(std::span<const std::vector<std::string>> argvs,
                          const ChildErrorObserver& observe_error,
                          std::size_t at_once, std::span<ChildRun> runs);

}  // namespace qs

#endif  // QS_OS_PROCESS_PLATFORM_H_
