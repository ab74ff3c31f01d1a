// Runs the built program as a host would: in a scratch directory, with a
// chosen PATH, its output captured, optionally interrupted or with a broken
// standard output.
#ifndef QS_TESTS_SUPPORT_E2E_SUPPORT_H_
#define QS_TESTS_SUPPORT_E2E_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs_test {

struct ProgramRun {
  int exit_status = -1;  // exit code, or -signal
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the program's peak resident memory
};

enum class StdoutMode { kPipe, kClosed, kBrokenPipe };

struct RunOptions {
  std::string cwd;       // "" keeps the test's own
  std::string path_env;  // the PATH the program sees
  StdoutMode stdout_mode = StdoutMode::kPipe;
  int sigint_after_ms = -1;  // send SIGINT this long after start
  std::string argv0;         // "" uses the program's path
};

// Runs the program with `args` (the words after its own name).
ProgramRun run_program(const std::vector<std::string>& args,
                       const RunOptions& options);

// A fresh directory, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory and gives its path.
  std::string write(const std::string& name, const std::string& content,
                    bool executable = false) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// True while a process with this pid exists (zombies of other parents count).
bool process_exists(int pid);

// The real FFmpeg that the runs of the program use: the `ffmpeg` in the
// folder QS_TEST_FFMPEG_DIR names when it is set (to test another version of
// FFmpeg; put it first on the test's PATH too, so the media is made with it),
// else /usr/bin/ffmpeg.
std::string real_ffmpeg();

// The PATH of a run of the program that finds the real FFmpeg there:
// QS_TEST_FFMPEG_DIR, when set, before /usr/local/bin:/usr/bin:/bin.
std::string real_ffmpeg_path_env();

// Runs `ffmpeg -v error -nostdin -y <arguments>` in `dir`, to make media.
testing::AssertionResult made_with_ffmpeg(const std::string& dir,
                                          const std::string& arguments);

// Lines of a fake FFmpeg script that record its argument vector (NUL after
// each word, a line feed after the call): appended to `file`, or, when the
// calls run at once, each in a file dir/call.<pid> of its own.
std::string record_call(const std::string& file);
std::string record_call_per_process(const std::string& dir);

// The argument vectors recorded in `file`, one per call.
std::vector<std::vector<std::string>> recorded_calls(const std::string& file);

// Those of every dir/call.<pid>, and their removal before the next run.
std::vector<std::vector<std::string>> calls_per_process(const std::string& dir);
void forget_calls_per_process(const std::string& dir);

// Each number of a document replaced by "#".
std::string without_numbers(const std::string& text);

// The edges of a document's silenceRanges array, in order; {NaN} when it has
// none.
std::vector<double> range_edges(const std::string& document);

// The text of the first member `key` of a document: a string with its
// quotes, or a number or literal; "missing" when there is none.
std::string member_text(const std::string& document, const std::string& key);

// Each edge within `tolerance` of the one wanted, and as many.
void expect_edges_near(const std::vector<double>& got,
                       const std::vector<double>& want, double tolerance);

// The RMS level in dB that FFmpeg's astats measures over [from, to] s of a
// file; NaN when FFmpeg does not give it.
double file_rms_db(const std::string& path, double from, double to);

// A test on media that FFmpeg makes from lavfi sources in a scratch
// directory, run there as a host runs the program.
class GeneratedMediaTest : public ::testing::Test {
 protected:
  // Makes `name` in the scratch directory: the sources given, summed when
  // there are two.
  void make(const std::string& name, const std::vector<std::string>& sources);

  // The document of a run on `name` with `payload`, which must end with
  // status 0 and nothing on standard error.
  std::string run_with(const std::string& name, const std::string& payload);

  // The RMS level of `name` between the two times (file_rms_db).
  double rms_db(const std::string& name, double from, double to);

  ScratchDir dir_;
};

// The frame levels FFmpeg's astats logs for twenty frames: six at -52.5 dB,
// then fourteen at -12.0 dB.
std::string quiet_then_loud_levels();

}  // namespace qs_test

#endif  // QS_TESTS_SUPPORT_E2E_SUPPORT_H_
