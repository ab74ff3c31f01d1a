#include "os/process.h"

#include <algorithm>
#include <string>
#include <utility>

#include "os/pipe_drain.h"
#include "os/process_platform.h"
#include "os/win_command_line.h"

namespace qs {
namespace {

// Why `argv` is never handed to the system, or "" when it may be.
std::string reason_not_to_start(std::span<const std::string> argv) {
  if (argv.empty()) {
    return "no program to start";
  }
  // The system takes each word as a C string: a NUL would cut it short and
  // start another program, or other words, than asked for.
  for (const std::string& word : argv) {
    if (word.find('\0') != std::string::npos) {
      return "embedded null byte";
    }
  }
  if (kBatchFilesRunThroughShell &&
      starts_through_command_interpreter(argv[0])) {
    return batch_file_refusal(argv[0]);
  }
  return "";
}

}  // namespace

bool should_stop_draining(const PipeLook& look) {
  // With no other writer the pipe's end is near whatever the scheduler
  // does; a process left behind that keeps writing is given up once the
  // bytes waiting at the deadline, the child's among them, have been read.
  if (!look.past_deadline || !look.writer_remains)
    return false;
  return look.waiting == 0 || look.owed_read;
}

std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error, std::size_t at_once) {
  std::vector<ChildRun> runs(argvs.size());
  // All are looked at before any starts: a list with one that would be
  // refused would otherwise start some children only to stop them.
  for (std::size_t i = 0; i < argvs.size(); ++i) {
    std::string reason = reason_not_to_start(argvs[i]);
    if (!reason.empty()) {
      for (ChildRun& run : runs) {
        run.outcome = ChildOutcome::kInterrupted;
      }
      runs[i].outcome = ChildOutcome::kNotStarted;
      runs[i].start_error = std::move(reason);
      return runs;
    }
  }
  // The platform's limit is on the children running together, not on the
  // list: a longer list waits for places as it does under a smaller
  // `at_once`.
  const std::size_t wanted = at_once == 0 ? argvs.size() : at_once;
  const std::size_t running_at_most =
      std::clamp<std::size_t>(wanted, 1, kMostWaitedAtOnce);
  run_checked_children(argvs, observe_error, running_at_most, runs);
  return runs;
}

}  // namespace qs
