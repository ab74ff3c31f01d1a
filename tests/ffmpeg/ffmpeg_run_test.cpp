/*
 * Checks how an input, a filter and a set of readings become FFmpeg command lines, and how the
 * children started from them are gathered into one pass. The first tests compare plain texts: the
 * guarded input name, the word list and the filter. The rest, built only off Windows, put small
 * shell scripts in FFmpeg's place, so that each test sets its child's output, exit status and
 * running time. Tests that change signal handling or send a signal do so inside EXPECT_EXIT, whose
 * statement runs in a process of its own and reports by exit code and standard error.
 */
#include "ffmpeg/ffmpeg_run.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "os/file_system.h"
#include "os/interrupt.h"

#ifndef _WIN32
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/posix_test_support.h"
#endif

namespace qs {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// U+FFFD in UTF-8.
#define FFFD "\xEF\xBF\xBD"

// A test that leaves out audio_only gets a command without the "-c:v copy" words.
FfmpegInput input_of(std::string ffmpeg, std::string input_file,
                     bool audio_only = false) {
  return {.ffmpeg_path = std::move(ffmpeg),
          .input_file = std::move(input_file),
          .audio_only = audio_only};
}

// A name is shielded when it is exactly "-", which FFmpeg takes for a standard stream, or when the
// text before its first colon could be read as a protocol, as in "http:foo". A slash, backslash or
// underscore before the colon rules that out, so "dir/x:y" and "x_y:z" stay as they are. Commas do
// not, because protocol options use them: "subfile,,0,10,:clip.wav" is shielded, while
// "subfile,clip.wav" has no colon and is left alone.
TEST(FfmpegInputArgument, ShieldsNamesFfmpegWouldNotOpenAsFiles) {
  struct Case {
    std::string_view path;
    PathStyle style;
    std::string_view want;
  };
  // Under Windows rules one letter before the colon is a drive, so "C:clip.wav" stays, although
  // POSIX rules shield the same name. "1:y" is shielded under both, since a digit names no drive.
  const Case cases[] = {
      {"-", kPosix, "./-"},
      {"x:y", kPosix, "./x:y"},
      {"http:foo", kPosix, "./http:foo"},
      {"a+b-c.d:e", kPosix, "./a+b-c.d:e"},
      {"1x:y", kPosix, "./1x:y"},
      {":x", kPosix, "./:x"},
      {"C:clip.wav", kPosix, "./C:clip.wav"},
      {"subfile,,0,10,:clip.wav", kPosix, "./subfile,,0,10,:clip.wav"},
      {"./x:y", kPosix, "./x:y"},
      {"/abs/x:y", kPosix, "/abs/x:y"},
      {"dir/x:y", kPosix, "dir/x:y"},
      {"x_y:z", kPosix, "x_y:z"},
      {"\\x:y", kPosix, "\\x:y"},
      {"a b.wav", kPosix, "a b.wav"},
      {"clip.wav", kPosix, "clip.wav"},
      {"--", kPosix, "--"},
      {"-x", kPosix, "-x"},
      {"subfile,clip.wav", kPosix, "subfile,clip.wav"},
      {"", kPosix, ""},

      {"-", kWindows, ".\\-"},
      {"ab:c", kWindows, ".\\ab:c"},
      {"http:foo", kWindows, ".\\http:foo"},
      {"1x:y", kWindows, ".\\1x:y"},
      {"1:y", kWindows, ".\\1:y"},
      {"x:y", kWindows, "x:y"},  // drive X, relative to its directory
      {"C:clip.wav", kWindows, "C:clip.wav"},
      {"C:\\clips\\take1.wav", kWindows, "C:\\clips\\take1.wav"},
      {"\\x:y", kWindows, "\\x:y"},
      {"/x:y", kWindows, "/x:y"},
      {"\\\\server\\share\\a:b", kWindows, "\\\\server\\share\\a:b"},
      {".\\x:y", kWindows, ".\\x:y"},
      {"a b.wav", kWindows, "a b.wav"},
  };
  for (const Case& c : cases) {
    // Some paths stand in the table under both styles with different results, so the path alone
    // would not tell which row failed.
    SCOPED_TRACE(std::string(c.path) +
                 (c.style == kWindows ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(ffmpeg_input_argument(c.path, c.style), c.want);
  }
}

// Each element reaches the child as one word, so the space in "my clip.wav" needs no quoting. The
// null output format writes no media, which leaves the log as the result of the run.
TEST(FfmpegArguments, AreTheTenWords) {
  const std::vector<std::string> want = {
      "/opt/ff/ffmpeg", "-hide_banner", "-nostdin", "-i", "my clip.wav", "-af",
      "volumedetect",   "-f",           "null",     "-"};
  EXPECT_EQ(ffmpeg_arguments(input_of("/opt/ff/ffmpeg", "my clip.wav"),
                             "volumedetect"),
            want);
  // ffmpeg_arguments is given no path style here, so the wanted prefix follows the system the test
  // runs on. Index 4 is the word right after "-i".
  const std::string prefix = native_path_style() == kWindows ? ".\\" : "./";
  // "ab:y", not "x:y": on Windows a single letter and a colon is a drive.
  EXPECT_EQ(ffmpeg_arguments(input_of("ffmpeg", "ab:y"), "volumedetect")[4],
            prefix + "ab:y");
}

// FFmpeg applies an option to the next file named after it. "-ss" and "-t" therefore stand before
// "-i", where they limit what is read, and "-c:v copy" stands after it, as an output option that
// spares decoding the video.
TEST(FfmpegArguments, ReadingWordsGoAroundTheTen) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    bool audio_only;
    // A default reading covers the whole input and adds no words; one with only a length adds "-t"
    // without "-ss".
    InputReading reading;
    V want;
  };
  const Case cases[] = {
      {"audio only",
       true,
       {},
       {"ff", "-hide_banner", "-nostdin", "-i", "in.mp4", "-af", "volumedetect",
        "-c:v", "copy", "-f", "null", "-"}},
      {"window",
       false,
       {.seek_sec = 599.7, .length_sec = 300.3},
       {"ff", "-hide_banner", "-nostdin", "-ss", "599.7", "-t", "300.3", "-i",
        "in.mp4", "-af", "volumedetect", "-f", "null", "-"}},
      {"first window",
       true,
       {.length_sec = 300.0},
       {"ff", "-hide_banner", "-nostdin", "-t", "300.0", "-i", "in.mp4", "-af",
        "volumedetect", "-c:v", "copy", "-f", "null", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ffmpeg_arguments(input_of("ff", "in.mp4", c.audio_only),
                               "volumedetect", c.reading),
              c.want);
  }
}

// Whole numbers keep a decimal part, so -30 is written "-30.0", and small ones may use an
// exponent, as in "5e-05". NaN and the infinities are written out as words and not rejected here.
TEST(SilencedetectFilter, WritesBothValuesAsRealTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double threshold;
    double min_silence;
    std::string_view want;
  };
  const Case cases[] = {
      {-30, 0.3, "silencedetect=noise=-30.0dB:d=0.3"},
      {5, 0.35, "silencedetect=noise=5.0dB:d=0.35"},
      {-30, 0.001, "silencedetect=noise=-30.0dB:d=0.001"},
      {-42.5, 5e-05, "silencedetect=noise=-42.5dB:d=5e-05"},
      {0.0, 2.0, "silencedetect=noise=0.0dB:d=2.0"},
      {nan, 0.3, "silencedetect=noise=nandB:d=0.3"},
      {-inf, inf, "silencedetect=noise=-infdB:d=inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(silencedetect_filter(c.threshold, c.min_silence), c.want);
  }
}

#ifndef _WIN32

using RunPassTest = ScratchTest;

// A pass of one child over the whole file, and what that child left.
RunOutcome run_once(const std::string& ffmpeg, const std::string& input_file,
                    const std::string& filter) {
  // The single default reading makes exactly one child, with neither "-ss" nor "-t" among its
  // words.
  PassOutcome pass = run_pass(input_of(ffmpeg, input_file), filter,
                              std::vector<InputReading>{{}});
  // The failure is looked at first, because a failed pass keeps no runs. If a pass held neither,
  // at(0) would throw instead of reading past the end.
  return pass.failure ? *pass.failure : pass.runs.at(0);
}

TEST_F(RunPassTest, PassesTheTenWordsAndDecodesTheLog) {
  // Writes its words to standard error with CR LF line ends, then a
  // progress line ended by a lone CR and a byte that is no UTF-8.
  const std::string ffmpeg =
      script("ffmpeg",
             "for a in \"$0\" \"$@\"; do printf '%s\\r\\n' \"$a\" >&2; done\n"
             "printf 'size=1\\rsize=2\\r\\377\\n' >&2\n"
             "printf 'o\\r\\n'\n"
             "exit 0");
  // The colon makes the name need its "./", and the space shows that it still arrives as one word.
  const RunOutcome outcome = run_once(ffmpeg, "x:y clip.wav", "volumedetect");
  EXPECT_EQ(outcome.exit_status, 0);
  // A CR LF pair and a lone CR each become one LF, so "size=1\rsize=2\r\377\n" is read as three
  // lines. The byte written as octal 377 is 0xFF, which never occurs in UTF-8, and it becomes
  // U+FFFD.
  EXPECT_EQ(
      outcome.error_text,
      ffmpeg +
          "\n-hide_banner\n-nostdin\n-i\n./x:y clip.wav\n-af\nvolumedetect\n"
          "-f\nnull\n-\nsize=1\nsize=2\n" FFFD "\n");
  // Standard output is kept apart from the log, and its line ends are converted in the same way.
  EXPECT_EQ(outcome.output_text, "o\n");
}

// Each child gets its reading's words; the observer is told the readings
// before any child starts, then each child's log by its place.
TEST_F(RunPassTest, EveryReadingRunsAndIsObservedByItsPlace) {
  // "$@" leaves out the script's own path, and printf repeats its format for each word, so every
  // wanted text below ends in a space.
  const std::string ffmpeg = script("ffmpeg", "printf '%s ' \"$@\" >&2");
  // Neighbouring readings overlap by 0.9 s: the first ends at 100.0 and the second starts at 99.1;
  // the second ends at 99.1 + 100.9 = 200.0 and the third starts at 199.1. The last has no length
  // and so reads to the end.
  const std::vector<InputReading> readings = {
      {.length_sec = 100.0},
      {.seek_sec = 99.1, .length_sec = 100.9},
      {.seek_sec = 199.1}};
  std::vector<std::string> seen(readings.size());
  std::size_t begun = 0;
  PassObserver observer;
  observer.begin = [&](std::span<const InputReading> given,
                       std::optional<double> duration) {
    begun = given.size();
    EXPECT_EQ(duration, 300.0);
  };
  observer.observe = [&](std::size_t child, std::string_view bytes) {
    // A failed ASSERT_LT returns from this lambda only, which is enough to keep the index below in
    // range.
    ASSERT_LT(child, seen.size());
    // Appending keeps the test independent of how many pieces a log arrives in.
    seen[child] += bytes;
  };
  const PassOutcome pass = run_pass(input_of(ffmpeg, "clip.wav"),
                                    "volumedetect", readings, 300.0, observer);
  EXPECT_EQ(begun, 3u);
  ASSERT_FALSE(pass.failure);
  ASSERT_EQ(pass.runs.size(), 3u);
  const char* want[] = {
      "-hide_banner -nostdin -t 100.0 -i clip.wav -af volumedetect -f null - ",
      "-hide_banner -nostdin -ss 99.1 -t 100.9 -i clip.wav -af volumedetect "
      "-f null - ",
      "-hide_banner -nostdin -ss 199.1 -i clip.wav -af volumedetect -f null "
      "- "};
  for (std::size_t k = 0; k < 3; ++k) {
    // Runs are compared by the place of their reading, whichever child happened to end first.
    EXPECT_EQ(pass.runs[k].error_text, want[k]) << k;
    EXPECT_EQ(seen[k], want[k]) << k;
  }
}

// A child that fails is the pass's failure, with its own status and log,
// even when others ended well before it; the child it stopped is no failure
// of its own, and the pass does not wait for it.
TEST_F(RunPassTest, FailingReadingIsThePassesFailure) {
  // The fourth word is the value after "-ss", so each child picks its part by its seek time: 5.0
  // succeeds at once, 10.0 fails after 0.2 s and 20.0 would sleep for 30 s. With exec the sleep
  // replaces the shell, so stopping the child stops the sleep itself and leaves no process behind
  // that holds its pipes open.
  const std::string ffmpeg = script(
      "ffmpeg",
      "case \"$4\" in 5.0) exit 0;; 10.0) sleep 0.2; echo ten >&2; exit 3;;"
      " *) exec sleep 30;; esac");
  const std::vector<InputReading> readings = {
      {.seek_sec = 5.0}, {.seek_sec = 10.0}, {.seek_sec = 20.0}};
  const auto started = std::chrono::steady_clock::now();
  const PassOutcome pass =
      run_pass(input_of(ffmpeg, "clip.wav"), "volumedetect", readings);
  // Five seconds lie far below the 30 s sleep, so this holds only if the third child is stopped
  // early.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(5));
  // The run of the child that succeeded is not kept either: a failed pass carries its failure
  // alone.
  EXPECT_TRUE(pass.runs.empty());
  ASSERT_TRUE(pass.failure);
  EXPECT_EQ(pass.failure->exit_status, 3);
  EXPECT_EQ(pass.failure->error_text, "ten\n");
}

// A child that starts and then fails throws nothing; its status and log come back as data for the
// caller to judge.
TEST_F(RunPassTest, ReturnsAFailedExitWithItsLog) {
  const RunOutcome outcome =
      run_once(script("ffmpeg", "echo 'clip.wav: Invalid data' >&2; exit 1"),
               "clip.wav", "volumedetect");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.error_text, "clip.wav: Invalid data\n");
}

TEST_F(RunPassTest, StartFailureIsAnErrorWithTheSystemsText) {
  // Mode 0644 has no execute bit, so the child cannot be started at all, and the system's error 13
  // is thrown with the path in its text.
  const std::string ffmpeg = write_file("ffmpeg", "#!/bin/sh\n", 0644);
  try {
    (void)run_once(ffmpeg, "clip.wav", "volumedetect");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              errno_text(13, "Permission denied", ffmpeg));
  }
}

TEST_F(RunPassTest, FailedWaitIsAnErrorWithTheSystemsText) {
  const std::string ffmpeg = script("ffmpeg", "exit 0");
  // Ignoring SIGCHLD holds for the whole process and would upset later tests, hence the separate
  // one. With the signal ignored the kernel keeps no exit status, so waiting for the child fails
  // with error 10.
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);  // the kernel reaps the child itself
        std::string failure = "no Error";
        try {
          (void)run_once(ffmpeg, "clip.wav", "volumedetect");
        } catch (const Error& error) {
          // An empty text stands for success; otherwise it says what came instead, for the report
          // of the failed test.
          failure = error.what() == std::string("[Errno 10] No child processes")
                        ? ""
                        : "Error '" + std::string(error.what()) + "'";
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

using InterruptTest = ScratchTest;

TEST_F(InterruptTest, RunPassPassesTheBreakOn) {
  // The child would run for 30 s, so the signal sent after 200 ms finds the pass still waiting for
  // it.
  const std::string ffmpeg = script("ffmpeg", "exec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = signal_after(std::chrono::milliseconds(200));
        std::string failure = "no Interrupted";
        try {
          (void)run_once(ffmpeg, "clip.wav", "volumedetect");
        } catch (const Interrupted&) {
          failure = "";
        }
        sender.join();
        try {
          // The interrupt must outlast the exception thrown by run_pass: a later check still has
          // to throw, so that code further on stops as well.
          throw_if_interrupted();
          failure += " throw_if_interrupted did not throw";
        } catch (const Interrupted&) {
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

#endif  // _WIN32

#undef FFFD

}  // namespace
}  // namespace qs
