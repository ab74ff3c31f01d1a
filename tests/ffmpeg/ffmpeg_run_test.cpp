#include "ffmpeg/ffmpeg_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "os/file_system.h"
#include "os/interrupt.h"
#include "os/process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>
#endif

namespace qs {
namespace {

namespace fs = std::filesystem;

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// U+FFFD in UTF-8.
#define FFFD "\xEF\xBF\xBD"

TEST(DecodeOutput, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF"},
      // A byte-order mark is an ordinary character.
      {"\xEF\xBB\xBF|Duration", "\xEF\xBB\xBF|Duration"},
      {"\x80", FFFD},
      {"\xBF\x80", FFFD FFFD},
      {"\xC0\xAF", FFFD FFFD},  // overlong lead bytes start nothing
      {"\xC1\xBF", FFFD FFFD},
      {"\xE0\x80\xAF", FFFD FFFD FFFD},  // overlong three-byte form
      {"\xF0\x80\x80", FFFD FFFD FFFD},
      {"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // a surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xFE\xFF", FFFD FFFD},
      // A truncated sequence is one subpart, wherever it is cut off.
      {"\xE2\x82", FFFD},
      {"\xE2\x82x", FFFD "x"},
      {"\xF0\x9F\x8E", FFFD},
      {"\xF0\x9F\x8E\xF0\x9F\x8E\xB5", FFFD "\xF0\x9F\x8E\xB5"},
      {"\xC3\r\n", FFFD "\n"},
      // The example of the Unicode Standard's recommended practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_output(c.bytes), c.want);
  }
}

TEST(DecodeOutput, TurnsEveryLineEndIntoLf) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"frame=1\rframe=2\rdone\n", "frame=1\nframe=2\ndone\n"},
      {"\r", "\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"a\n\rb", "a\n\nb"},
      {"a\r\n\r\n", "a\n\n"},
      {"\r\r", "\n\n"},
      {"a\nb", "a\nb"},
      {"\xE2\x82\r\xE2\x82\xAC\r", FFFD "\n\xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_output(c.bytes), c.want);
  }
}

// Long ASCII runs are copied a word at a time; a CR or a non-ASCII byte must
// be found at every offset within such a word.
TEST(DecodeOutput, FindsSpecialBytesAtEveryOffset) {
  struct Case {
    std::string_view special;
    std::string_view want;
  };
  const Case cases[] = {
      {"\r", "\n"},       {"\r\n", "\n"},
      {"\xFF", FFFD},     {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", FFFD},
  };
  for (const Case& c : cases) {
    for (std::size_t offset = 0; offset < 17; ++offset) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.special)) + " at " +
                   std::to_string(offset));
      const std::string head(offset, 'a');
      const std::string tail(19, 'b');
      EXPECT_EQ(decode_output(head + std::string(c.special) + tail),
                head + std::string(c.want) + tail);
    }
  }
}

TEST(FfmpegInputArgument, ShieldsNamesFfmpegWouldNotOpenAsFiles) {
  struct Case {
    std::string_view path;
    PathStyle style;
    std::string_view want;
  };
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
    SCOPED_TRACE(std::string(c.path) +
                 (c.style == kWindows ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(ffmpeg_input_argument(c.path, c.style), c.want);
  }
}

TEST(FfmpegArguments, AreTheTenWords) {
  const std::vector<std::string> want = {
      "/opt/ff/ffmpeg", "-hide_banner", "-nostdin", "-i", "my clip.wav", "-af",
      "volumedetect",   "-f",           "null",     "-"};
  EXPECT_EQ(ffmpeg_arguments("/opt/ff/ffmpeg", "my clip.wav", "volumedetect"),
            want);
  const std::string prefix = native_path_style() == kWindows ? ".\\" : "./";
  // "ab:y", not "x:y": on Windows a single letter and a colon is a drive.
  EXPECT_EQ(ffmpeg_arguments("ffmpeg", "ab:y", "volumedetect")[4],
            prefix + "ab:y");
}

TEST(FfmpegArguments, ReadingWordsGoAroundTheTen) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    InputReading reading;
    V want;
  };
  const Case cases[] = {
      {"audio only",
       {.audio_only = true},
       {"ff", "-hide_banner", "-nostdin", "-i", "in.mp4", "-af", "volumedetect",
        "-c:v", "copy", "-f", "null", "-"}},
      {"window",
       {.seek_sec = 599.7, .length_sec = 300.3},
       {"ff", "-hide_banner", "-nostdin", "-ss", "599.7", "-t", "300.3", "-i",
        "in.mp4", "-af", "volumedetect", "-f", "null", "-"}},
      {"first window",
       {.audio_only = true, .length_sec = 300.0},
       {"ff", "-hide_banner", "-nostdin", "-t", "300.0", "-i", "in.mp4", "-af",
        "volumedetect", "-c:v", "copy", "-f", "null", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ffmpeg_arguments("ff", "in.mp4", "volumedetect", c.reading),
              c.want);
  }
}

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

// A scratch directory for fake programs, removed after each test.
class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "qs_ffmpeg_run_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string write_file(const std::string& name, const std::string& content,
                         mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // An executable /bin/sh script with `body` after its #! line.
  std::string script(const std::string& name, const std::string& body) {
    return write_file(name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  std::string dir_;
};

using RunChildTest = ScratchTest;

ChildRun run(std::vector<std::string> argv) {
  return run_child(argv);
}

std::string errno_text(int number, std::string_view message,
                       const std::string& path) {
  return "[Errno " + std::to_string(number) + "] " + std::string(message) +
         ": '" + path + "'";
}

std::set<std::string> open_descriptors_of_self() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The value of one "Name:\t..." line of /proc/<pid>/status text.
std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(name + ":")) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "";
}

bool signal_in_mask(const std::string& hex_mask, int signal_number) {
  return ((std::stoull(hex_mask, nullptr, 16) >> (signal_number - 1)) & 1) != 0;
}

TEST_F(RunChildTest, ReturnsTheExitStatusOrTheNegatedSignal) {
  struct Case {
    std::string body;
    std::int64_t want;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 255", 255},
      {"kill -TERM $$", -SIGTERM},
      {"kill -KILL $$", -SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ChildRun result = run({script("status", c.body)});
    EXPECT_EQ(result.outcome, ChildOutcome::kExited);
    EXPECT_EQ(result.exit_status, c.want);
    EXPECT_EQ(result.start_error, "");
  }
}

TEST_F(RunChildTest, EachWordArrivesWhole) {
  const std::string program =
      script("echo_words", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const std::vector<std::string> words = {
      "a b",   "it's", "say \"hi\"", "",           "back\\slash", "*",
      "$HOME", "-",    "tab\there",  "two\nlines", "; exit 7"};
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string want;
  for (const std::string& word : words) {
    want += "[" + word + "]\n";
  }
  const ChildRun result = run(argv);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, want);
  EXPECT_EQ(result.err, "");
}

TEST_F(RunChildTest, KeepsTheStreamsApartAndTheBytesRaw) {
  const ChildRun result = run({script(
      "streams", "printf 'out\\r\\n\\377'; printf 'err\\r' >&2; exit 3")});
  EXPECT_EQ(result.outcome, ChildOutcome::kExited);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out, "out\r\n\xFF");
  EXPECT_EQ(result.err, "err\r");
}

// Each chunk is larger than a pipe holds, so a reader that waited on one
// stream while the child fills the other would never finish.
TEST_F(RunChildTest, DrainsTwoLargeStreamsTogether) {
  const ChildRun result =
      run({script("large",
                  "i=0\n"
                  "while [ $i -lt 8 ]; do\n"
                  "  head -c 524288 /dev/zero | tr '\\0' o\n"
                  "  head -c 524288 /dev/zero | tr '\\0' e >&2\n"
                  "  i=$((i+1))\n"
                  "done")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.size(), 8u * 524288u);
  EXPECT_EQ(result.err.size(), 8u * 524288u);
  EXPECT_EQ(result.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result.err.find_first_not_of('e'), std::string::npos);
}

TEST_F(RunChildTest, WaitsForAChildThatClosedItsPipesEarly) {
  struct Case {
    std::string body;
    std::string out;
    std::string err;
    std::int64_t status;
  };
  const Case cases[] = {
      {"echo early >&2; exec 2>&-; sleep 0.1; echo late; exit 3", "late\n",
       "early\n", 3},
      {"echo bye; exec >&- 2>&-; sleep 0.2; exit 4", "bye\n", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ChildRun result = run({script("early_close", c.body)});
    EXPECT_EQ(result.outcome, ChildOutcome::kExited);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
  }
}

// The pipes are read to their end, also when the child's own child keeps
// writing after the child has gone.
TEST_F(RunChildTest, ReadsThePipesToTheirEnd) {
  const ChildRun result =
      run({script("grandchild", "(sleep 0.2; echo grandchild) & echo child")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "child\ngrandchild\n");
}

TEST_F(RunChildTest, ReportsWhyTheProgramCannotStart) {
  const std::string missing = dir_ + "/missing";
  const std::string not_executable =
      write_file("not_executable", "#!/bin/sh\nexit 0\n", 0644);
  const std::string not_a_program =
      write_file("not_a_program", "just some text\n", 0755);
  const std::string no_interpreter =
      write_file("no_interpreter", "#!/nonexistent/sh\nexit 0\n", 0755);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {missing, errno_text(2, "No such file or directory", missing)},
      {not_executable, errno_text(13, "Permission denied", not_executable)},
      {not_a_program, errno_text(8, "Exec format error", not_a_program)},
      {no_interpreter,
       errno_text(2, "No such file or directory", no_interpreter)},
      {dir_, errno_text(13, "Permission denied", dir_)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ChildRun result = run({c.path, "-i", "clip.wav"});
    EXPECT_EQ(result.outcome, ChildOutcome::kNotStarted);
    EXPECT_EQ(result.start_error, c.want);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(RunChildTest, ProgramDeletedAfterLocatingDoesNotStart) {
  const std::string program = script("ffmpeg", "exit 0");
  ASSERT_TRUE(is_regular_file(program));
  fs::remove(program);
  const ChildRun result = run({program});
  EXPECT_EQ(result.outcome, ChildOutcome::kNotStarted);
  EXPECT_EQ(result.start_error,
            errno_text(2, "No such file or directory", program));
}

TEST_F(RunChildTest, NulInAWordStartsNothing) {
  const std::string marker = dir_ + "/started";
  const std::string program = script("marker", "touch '" + marker + "'");
  const ChildRun result = run({program, std::string("a\0b", 3)});
  EXPECT_EQ(result.outcome, ChildOutcome::kNotStarted);
  EXPECT_NE(result.start_error, "");
  EXPECT_FALSE(fs::exists(marker));
}

// The child sees standard input, output and error and nothing else, even a
// descriptor the parent left inheritable.
TEST_F(RunChildTest, ChildInheritsNoOtherDescriptor) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(stray, 3);
  // "; true" keeps the shell from replacing itself with ls, so ls lists
  // the shell's descriptors rather than its own.
  const ChildRun result = run({"/bin/sh", "-c", "ls /proc/$$/fd; true"});
  ::close(stray);
  EXPECT_EQ(result.exit_status, 0);
  std::set<std::string> listed;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    listed.insert(line);
  }
  EXPECT_TRUE(listed.count("1") == 1 && listed.count("2") == 1) << result.out;
  listed.erase("0");
  listed.erase("1");
  listed.erase("2");
  EXPECT_TRUE(listed.empty()) << result.out;
}

TEST_F(RunChildTest, LeavesNoDescriptorOpenBehind) {
  const std::set<std::string> before = open_descriptors_of_self();
  (void)run({script("ok", "echo out; echo err >&2")});
  (void)run({dir_ + "/missing"});
  (void)run({write_file("not_a_program", "text\n", 0755)});
  EXPECT_EQ(open_descriptors_of_self(), before);
}

TEST_F(RunChildTest, ChildStartsWithNoSignalBlockedOrIgnored) {
  // Blocked and ignored here, as a host might leave them.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe = {};
  sigaction(SIGPIPE, &ignore, &old_pipe);

  const ChildRun result = run({"/bin/cat", "/proc/self/status"});

  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(result.exit_status, 0);
  const std::string blocked_mask = status_field(result.out, "SigBlk");
  const std::string ignored_mask = status_field(result.out, "SigIgn");
  ASSERT_NE(blocked_mask, "") << result.out;
  ASSERT_NE(ignored_mask, "") << result.out;
  EXPECT_EQ(std::stoull(blocked_mask, nullptr, 16), 0u) << blocked_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGPIPE)) << ignored_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGINT)) << ignored_mask;
}

using RunFfmpegTest = ScratchTest;

TEST_F(RunFfmpegTest, PassesTheTenWordsAndDecodesTheLog) {
  // Writes its words to standard error with CR LF line ends, then a
  // progress line ended by a lone CR and a byte that is no UTF-8.
  const std::string ffmpeg =
      script("ffmpeg",
             "for a in \"$0\" \"$@\"; do printf '%s\\r\\n' \"$a\" >&2; done\n"
             "printf 'size=1\\rsize=2\\r\\377\\n' >&2\n"
             "printf 'o\\r\\n'\n"
             "exit 0");
  const RunOutcome outcome = run_ffmpeg(ffmpeg, "x:y clip.wav", "volumedetect");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(
      outcome.error_text,
      ffmpeg +
          "\n-hide_banner\n-nostdin\n-i\n./x:y clip.wav\n-af\nvolumedetect\n"
          "-f\nnull\n-\nsize=1\nsize=2\n" FFFD "\n");
  EXPECT_EQ(outcome.output_text, "o\n");
}

TEST_F(RunFfmpegTest, SilencedetectRunCarriesItsFilter) {
  const std::string ffmpeg =
      script("ffmpeg", "shift 5; printf '%s' \"$1\" >&2");
  const RunOutcome outcome = run_silencedetect(ffmpeg, "clip.wav", -30, 0.3);
  EXPECT_EQ(outcome.error_text, "silencedetect=noise=-30.0dB:d=0.3");
}

TEST_F(RunFfmpegTest, ReturnsAFailedExitWithItsLog) {
  const RunOutcome outcome =
      run_ffmpeg(script("ffmpeg", "echo 'clip.wav: Invalid data' >&2; exit 1"),
                 "clip.wav", "volumedetect");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.error_text, "clip.wav: Invalid data\n");
}

TEST_F(RunFfmpegTest, StartFailureIsAnErrorWithTheSystemsText) {
  const std::string ffmpeg = write_file("ffmpeg", "#!/bin/sh\n", 0644);
  try {
    (void)run_ffmpeg(ffmpeg, "clip.wav", "volumedetect");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              errno_text(13, "Permission denied", ffmpeg));
  }
}

// The break is tested in a forked child of the test, so that the handler
// and the recorded break stay out of the other tests. Each check gives ""
// or what went wrong; the forked child prints it and exits with 0 or 1.
using InterruptTest = ScratchTest;

void exit_with(const std::string& failure) {
  std::fputs(failure.empty() ? "ok" : failure.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

void install_handler_as_at_start() {
  signal(SIGINT, SIG_DFL);
  install_interrupt_handler();
}

// Sends SIGINT to the whole process after `delay`, from a thread that keeps
// it blocked itself so that the main thread takes it.
std::thread break_after(std::chrono::milliseconds delay) {
  return std::thread([delay] {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::this_thread::sleep_for(delay);
    ::kill(::getpid(), SIGINT);
  });
}

std::string check_killed(const ChildRun& result, const std::string& pid_text) {
  if (result.outcome != ChildOutcome::kInterrupted) {
    return "outcome is not kInterrupted";
  }
  if (result.exit_status != -SIGKILL) {
    return "exit status " + std::to_string(result.exit_status);
  }
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
  if (pid <= 0) {
    return "no pid in '" + pid_text + "'";
  }
  if (::kill(pid, 0) == 0 || errno != ESRCH) {
    return "the child still exists";
  }
  return "";
}

TEST_F(InterruptTest, BreakKillsAChildThatIgnoresIt) {
  const std::string program =
      script("stubborn", "trap '' INT\necho $$\nexec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = break_after(std::chrono::milliseconds(200));
        const ChildRun result = run({program});
        sender.join();
        exit_with(check_killed(result, result.out));
      },
      testing::ExitedWithCode(0), "ok");
}

// A child that closed both pipes leaves only the wait for its end, which
// the break must end as well.
TEST_F(InterruptTest, BreakEndsTheWaitForAChildWithoutPipes) {
  const std::string pid_file = dir_ + "/pid";
  const std::string program = script(
      "silent", "echo $$ > '" + pid_file + "'\nexec >&- 2>&-\nexec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = break_after(std::chrono::milliseconds(300));
        const ChildRun result = run({program});
        sender.join();
        std::string pid_text;
        std::ifstream(pid_file) >> pid_text;
        exit_with(check_killed(result, pid_text));
      },
      testing::ExitedWithCode(0), "ok");
}

TEST_F(InterruptTest, BreakBeforeTheRunStartsNoChild) {
  const std::string marker = dir_ + "/started";
  const std::string program = script("marker", "touch '" + marker + "'");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        raise(SIGINT);
        if (!interrupt_requested()) {
          exit_with("the break was not recorded");
        }
        const ChildRun result = run({program});
        exit_with(result.outcome != ChildOutcome::kInterrupted
                      ? "outcome is not kInterrupted"
                  : fs::exists(marker) ? "the child was started"
                                       : "");
      },
      testing::ExitedWithCode(0), "ok");
}

TEST_F(InterruptTest, RunFfmpegPassesTheBreakOn) {
  const std::string ffmpeg = script("ffmpeg", "exec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = break_after(std::chrono::milliseconds(200));
        std::string failure = "no Interrupted";
        try {
          (void)run_ffmpeg(ffmpeg, "clip.wav", "volumedetect");
        } catch (const Interrupted&) {
          failure = "";
        }
        sender.join();
        try {
          throw_if_interrupted();
          failure += " throw_if_interrupted did not throw";
        } catch (const Interrupted&) {
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

// A host that started us with the break ignored keeps it ignored, for us
// and for FFmpeg.
TEST_F(InterruptTest, IgnoredBreakStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        install_interrupt_handler();
        raise(SIGINT);
        if (interrupt_requested()) {
          exit_with("a break was recorded");
        }
        const ChildRun result = run({"/bin/cat", "/proc/self/status"});
        const std::string ignored = status_field(result.out, "SigIgn");
        exit_with(ignored.empty() ? "no SigIgn line"
                  : !signal_in_mask(ignored, SIGINT)
                      ? "SIGINT not ignored in the child"
                  : signal_in_mask(ignored, SIGPIPE)
                      ? "SIGPIPE ignored in the child"
                      : "");
      },
      testing::ExitedWithCode(0), "ok");
}

TEST(InstallInterruptHandler, BrokenOutputGivesEpipe) {
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        int fds[2];
        if (::pipe(fds) != 0) {
          exit_with("no pipe");
        }
        ::close(fds[0]);
        const ssize_t n = ::write(fds[1], "x", 1);
        exit_with(n == -1 && errno == EPIPE ? "" : "no EPIPE");
      },
      testing::ExitedWithCode(0), "ok");
}

using FileSystemTest = ScratchTest;

TEST_F(FileSystemTest, RegularFileTestFollowsLinks) {
  const std::string file = write_file("clip.wav", "RIFF", 0644);
  const std::string unreadable = write_file("locked.wav", "RIFF", 0);
  fs::create_directory(dir_ + "/folder.wav");
  fs::create_symlink(file, dir_ + "/link.wav");
  fs::create_symlink(dir_ + "/gone.wav", dir_ + "/broken.wav");
  fs::create_symlink(dir_ + "/folder.wav", dir_ + "/folder_link.wav");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {file, true},
      {unreadable, true},
      {dir_ + "/link.wav", true},
      {dir_ + "/folder.wav", false},
      {dir_ + "/folder_link.wav", false},
      {dir_ + "/broken.wav", false},
      {dir_ + "/gone.wav", false},
      {dir_ + "/fifo", false},
      {"/dev/null", false},
      {file + "/inside", false},
      {"", false},
      {file + std::string("\0.txt", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(is_regular_file(c.path), c.want);
  }
}

TEST(FileSystem, ProgramDirectoryHoldsTheRunningProgram) {
  const std::string dir = program_directory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_TRUE(dir == "/" || dir.back() != '/') << dir;
  EXPECT_EQ(fs::path(dir).lexically_normal().string(), dir);
  EXPECT_TRUE(is_regular_file(dir + "/test_ffmpeg")) << dir;
}

TEST(FileSystem, PathVariableIsEmptyWhenUnset) {
  const char* saved = std::getenv("PATH");
  const std::string original = saved == nullptr ? "" : saved;
  ::setenv("PATH", "/opt/ff: :/usr/bin", 1);
  EXPECT_EQ(path_variable(), "/opt/ff: :/usr/bin");
  ::unsetenv("PATH");
  EXPECT_EQ(path_variable(), "");
  if (saved != nullptr) {
    ::setenv("PATH", original.c_str(), 1);
  }
}

#endif  // _WIN32

#undef FFFD

}  // namespace
}  // namespace qs
