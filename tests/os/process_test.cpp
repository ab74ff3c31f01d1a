// The child-process run: words, streams, exit statuses, start errors, what
// the child inherits, and the break while a child runs.
#include "os/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os/file_system.h"
#include "os/interrupt.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

#include "e2e/windows_support.h"
#include "os/error_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "os/posix_test_support.h"
#endif

namespace qs {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

using RunChildTest = ScratchTest;

ChildRun run(std::vector<std::string> argv) {
  return run_child(argv);
}

std::set<std::string> open_descriptors_of_self() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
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

// A process the child left behind with the pipes open cannot hold the run:
// once the child is reaped, the pipes are read for one more second at most,
// and what came in that second is kept.
TEST_F(RunChildTest, LeftBehindProcessHoldsTheRunOneSecondAtMost) {
  const std::string pid_file = dir_ + "/left_behind";
  const std::string program =
      script("wrapper",
             "echo child\n"
             "(sleep 0.2; echo left behind; exec sleep 30) &\n"
             "echo $! > '" +
                 pid_file +
                 "'\n"
                 "exit 5");
  const auto started = std::chrono::steady_clock::now();
  const ChildRun result = run({program});
  const auto took = std::chrono::steady_clock::now() - started;
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  const pid_t left_behind = static_cast<pid_t>(std::atol(pid_text.c_str()));
  ASSERT_GT(left_behind, 0);
  ::kill(left_behind, SIGKILL);
  EXPECT_EQ(result.outcome, ChildOutcome::kExited);
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.out, "child\nleft behind\n");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A child that the kernel reaps by itself (SIGCHLD ignored, as a host may
// leave it) leaves no status to read: the failed wait is an outcome of its
// own with the system's text, not an exit status.
TEST_F(RunChildTest, WaitThatFailsIsItsOwnOutcome) {
  const std::string program = script("status", "echo out; exit 3");
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);
        const ChildRun result = run({program});
        exit_with(result.outcome != ChildOutcome::kWaitFailed
                      ? "outcome " +
                            std::to_string(static_cast<int>(result.outcome))
                  : result.wait_error != "[Errno 10] No child processes"
                      ? "wait error '" + result.wait_error + "'"
                  : result.exit_status != 0 ? "an exit status was made up"
                                            : "");
      },
      testing::ExitedWithCode(0), "ok");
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
  struct sigaction old_file_size = {};
  sigaction(SIGXFSZ, &ignore, &old_file_size);

  const ChildRun result = run({"/bin/cat", "/proc/self/status"});

  sigaction(SIGXFSZ, &old_file_size, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(result.exit_status, 0);
  const std::string blocked_mask = status_field(result.out, "SigBlk");
  const std::string ignored_mask = status_field(result.out, "SigIgn");
  ASSERT_NE(blocked_mask, "") << result.out;
  ASSERT_NE(ignored_mask, "") << result.out;
  EXPECT_EQ(std::stoull(blocked_mask, nullptr, 16), 0u) << blocked_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGPIPE)) << ignored_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGXFSZ)) << ignored_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGINT)) << ignored_mask;
}

// However the parent ends, even by SIGKILL, the child is killed with it.
// The test becomes the subreaper of what its middle process leaves behind,
// so it can see how the child ended.
TEST_F(RunChildTest, ChildDiesWithTheParent) {
  const std::string pid_file = dir_ + "/pid";
  const std::string program =
      script("long", "echo $$ > '" + pid_file + ".new'\n" + "mv '" + pid_file +
                         ".new' '" + pid_file + "'\nexec sleep 30");
  EXPECT_EXIT(
      {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
          exit_with("cannot become a subreaper");
        }
        const pid_t middle = ::fork();
        if (middle == 0) {
          (void)run({program});
          std::_Exit(0);
        }
        std::string pid_text;
        for (int i = 0; i < 500 && pid_text.empty(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::ifstream(pid_file) >> pid_text;
        }
        const pid_t child = static_cast<pid_t>(std::atol(pid_text.c_str()));
        if (child <= 0) {
          exit_with("the child did not start");
        }
        ::kill(middle, SIGKILL);
        int status = 0;
        ::waitpid(middle, &status, 0);
        // The child is ours now; it must be gone within a second.
        for (int i = 0; i < 100; ++i) {
          if (::waitpid(child, &status, WNOHANG) == child) {
            exit_with(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                          ? ""
                          : "the child ended otherwise");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        exit_with("the child outlived its parent");
      },
      testing::ExitedWithCode(0), "ok");
}

using InterruptTest = ScratchTest;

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
      script("stubborn", "trap '' INT TERM HUP\necho $$\nexec sleep 30");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    EXPECT_EXIT(
        {
          install_handler_as_at_start();
          std::thread sender =
              signal_after(std::chrono::milliseconds(200), signal_number);
          const ChildRun result = run({program});
          sender.join();
          exit_with(check_killed(result, result.out));
        },
        testing::ExitedWithCode(0), "ok");
  }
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
        std::thread sender = signal_after(std::chrono::milliseconds(300));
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

#else  // _WIN32

// run_child on its own.
class RunChild : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("qs child " + std::to_string(GetCurrentProcessId()) + " " +
             test->name());
    fs::remove_all(root_);
    fake_ = root_ / "fake dir" / "ffmpeg.exe";
    fs::create_directories(fake_.parent_path());
    fs::copy_file(beside_this_test(QS_FAKE_FFMPEG_FILE_NAME), fake_);
    set(L"QS_FAKE_RECORD", (root_ / "record.txt").native());
  }
  void TearDown() override {
    end_leftover_fakes(fake_runs());
    for (const std::wstring& name : set_)
      SetEnvironmentVariableW(name.c_str(), nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The child inherits our environment.
  void set(const std::wstring& name, const std::wstring& value) {
    SetEnvironmentVariableW(name.c_str(), value.c_str());
    set_.push_back(name);
  }
  ChildRun run(std::vector<std::string> words) {
    words.insert(words.begin(), path_text(fake_));
    return run_child(words);
  }
  std::vector<FakeRun> fake_runs() const {
    return parse_record(read_file(root_ / "record.txt"));
  }

  fs::path root_;
  fs::path fake_;
  std::vector<std::wstring> set_;
};

TEST_F(RunChild, EveryWordArrivesWhole) {
  const std::vector<std::string> words = {
      "",
      "plain",
      "two words",
      "tab\there",
      "\"",
      "say \"hi\"",
      "\\",
      "trailing\\",
      "trailing blank\\",
      "two trailing\\\\",
      "\\\"",
      "\\\\\"x\"\\\\",
      "\\\\server\\share\\x.wav",
      "",
      "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5",
      "lone \xed\xb0\x80 low",
      "-i",
  };
  const ChildRun got = run(words);
  ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
  EXPECT_EQ(got.exit_status, 0);
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> want = words;
  want.insert(want.begin(), path_text(fake_));
  EXPECT_EQ(runs[0].argv, want);
  EXPECT_EQ(runs[0].shell, want);
  EXPECT_EQ(runs[0].module, path_text(fake_));
}

TEST_F(RunChild, DrainsBothStreamsAtOnce) {
  set(L"QS_FAKE_FILL", L"1000050");
  const ChildRun got = run({});
  ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
  EXPECT_EQ(got.out.size(), 1000050u);
  EXPECT_EQ(got.err.size(), 1000050u);
  EXPECT_TRUE(got.out.ends_with("ooo\n"));
  EXPECT_TRUE(got.err.ends_with("eee\n"));
}

TEST_F(RunChild, ExitCodeIsReadUnsigned) {
  for (const std::int64_t code :
       {std::int64_t{0}, std::int64_t{3221225477}, std::int64_t{4294967295}}) {
    SCOPED_TRACE(code);
    set(L"QS_FAKE_EXIT", std::to_wstring(code));
    const ChildRun got = run({});
    ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
    EXPECT_EQ(got.exit_status, code);
  }
}

TEST_F(RunChild, InheritsStandardInput) {
  set(L"QS_FAKE_READ_STDIN", L"1");
  // Our standard input for the time of the run: a file with known bytes.
  write_file(root_ / "input.txt", "from the host\n");
  const HANDLE input =
      CreateFileW((root_ / "input.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE our_input = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, input);
  const ChildRun got = run({});
  SetStdHandle(STD_INPUT_HANDLE, our_input);
  CloseHandle(input);

  ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].input, "from the host\n");
}

TEST_F(RunChild, InheritsNoOtherHandle) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  set(L"QS_FAKE_PROBE_HANDLE",
      std::to_wstring(reinterpret_cast<std::uintptr_t>(event)));
  const ChildRun got = run({});
  // The probe sees the handle when a child inherits everything inheritable.
  (void)launch(fake_, L"fake", current_environment(), root_);
  CloseHandle(event);

  ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[1].handle, "open") << "the probe cannot see inherited handles";
  if (runs[0].handle == "open" && running_under_wine()) {
    GTEST_SKIP() << "Wine passes on every inheritable handle and ignores the "
                    "inherited-handle list";
  }
  EXPECT_EQ(runs[0].handle, "closed");
}

TEST_F(RunChild, StartErrorsCarryTheSystemsNumber) {
  write_file(root_ / "text.exe", "no program");
  struct Case {
    std::string program;
    std::string_view want;
  };
  const Case cases[] = {
      {.program = path_text(root_ / "missing.exe"), .want = "[WinError 2] "},
      // Windows says 5 (access denied), Wine 6 (invalid handle).
      {.program = path_text(root_ / "fake dir"), .want = "[WinError "},
      {.program = path_text(root_ / "text.exe"), .want = "[WinError 193] "},
      {.program = path_text(fake_) + std::string(1, '\0') + "x",
       .want = "[WinError 87] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const ChildRun got =
        run_child(std::vector<std::string>{c.program, "-version"});
    EXPECT_EQ(got.outcome, ChildOutcome::kNotStarted);
    EXPECT_TRUE(got.start_error.starts_with(c.want)) << got.start_error;
    EXPECT_GT(got.start_error.size(), c.want.size()) << "no system text";
    EXPECT_FALSE(got.start_error.ends_with(".")) << got.start_error;
    EXPECT_FALSE(got.start_error.ends_with("\n")) << got.start_error;
  }
  EXPECT_TRUE(fake_runs().empty()) << "the program after the NUL ran";
}

// A batch file would run through cmd.exe, which reads "&" in a word as the
// start of another command; nothing is started.
TEST_F(RunChild, BatchFileIsNotStarted) {
  write_file(root_ / "ran.bat",
             "@echo ran> \"" + path_text(root_ / "ran.txt") + "\"\r\n");
  for (const std::string_view name : {"run me.bat", "RUN.Cmd"}) {
    SCOPED_TRACE(std::string(name));
    const std::string program = path_text(root_ / name);
    fs::copy_file(root_ / "ran.bat", root_ / name);
    const ChildRun got =
        run_child(std::vector<std::string>{program, "x&ran.bat&"});
    EXPECT_EQ(got.outcome, ChildOutcome::kNotStarted);
    EXPECT_EQ(
        got.start_error,
        "Refusing to run a batch file through cmd.exe: '" + program + "'");
    EXPECT_FALSE(fs::exists(root_ / "ran.txt"));
  }
}

// The fake leaves a copy of itself behind that holds both pipes for a
// minute: the run gives what the fake wrote about a second after its end,
// and the copy, in the fake's job, ends with the run.
TEST_F(RunChild, LeftBehindProcessHoldsTheRunOneSecondAtMost) {
  set(L"QS_FAKE_FILL", L"300");
  set(L"QS_FAKE_SPAWN_MS", L"60000");
  const ULONGLONG start = GetTickCount64();
  const ChildRun got = run({});
  const ULONGLONG took = GetTickCount64() - start;
  ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
  EXPECT_EQ(got.out.size(), 300u);
  EXPECT_EQ(got.err.size(), 300u);
  EXPECT_LT(took, 20000u) << "the run waited for the copy";
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 2u) << "no copy started";
  if (const std::string why = job_close_ends_processes(fake_); !why.empty())
    GTEST_SKIP() << why;
  EXPECT_TRUE(ends_within(runs[1].pid, 10000)) << "the copy outlived the run";
}

// Several children at once, as run_child runs one.
class RunChildren : public RunChild {
 protected:
  std::vector<ChildRun> run_all(const std::vector<std::string>& last_words) {
    std::vector<std::vector<std::string>> argvs;
    for (const std::string& word : last_words)
      argvs.push_back({path_text(fake_), word});
    return run_children(argvs);
  }
};

// Each fake sleeps a second between its start and its end, which it
// records: run one after another, no two of those spans would overlap.
TEST_F(RunChildren, AllRunAtOnceAndKeepTheirOwnOutput) {
  set(L"QS_FAKE_SLEEP_MS", L"1000");
  set(L"QS_FAKE_ECHO", L"1");
  const std::vector<ChildRun> got = run_all({"a", "b", "c"});
  ASSERT_EQ(got.size(), 3u);
  for (const auto& [run, word] :
       {std::pair{got[0], "a"}, {got[1], "b"}, {got[2], "c"}}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, std::string("out ") + word + "\n");
    EXPECT_EQ(run.err, std::string("err ") + word + "\n");
  }
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 3u);
  ULONGLONG last_start = 0;
  ULONGLONG first_end = ~0ull;
  for (const FakeRun& run : runs) {
    ASSERT_TRUE(run.done);
    last_start = std::max(last_start, run.started);
    first_end = std::min(first_end, run.ended);
  }
  EXPECT_LT(last_start, first_end) << "one ran after another had ended";
}

// The failing fake ends at once; the others would sleep a minute and
// ignore the break. They are killed after the grace period.
TEST_F(RunChildren, AFailureEndsTheOthers) {
  set(L"QS_FAKE_SLEEP_MS", L"60000");
  set(L"QS_FAKE_IGNORE_BREAK", L"1");
  set(L"QS_FAKE_FAIL_IF", L"fail");
  set(L"QS_FAKE_ECHO", L"1");
  // Each waits for all three to run, which one after another never would.
  set(L"QS_FAKE_MEET", L"3");
  const ULONGLONG start = GetTickCount64();
  const std::vector<ChildRun> got = run_all({"x", "fail", "y"});
  EXPECT_LT(GetTickCount64() - start, 30000u) << "the others ran on";
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].outcome, ChildOutcome::kExited) << got[1].start_error;
  EXPECT_EQ(got[1].exit_status, 3);
  EXPECT_EQ(got[1].err, "err fail\n");
  EXPECT_EQ(got[0].outcome, ChildOutcome::kInterrupted);
  EXPECT_EQ(got[2].outcome, ChildOutcome::kInterrupted);
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 3u);
  for (const FakeRun& run : runs) {
    const bool failing = run.argv.back() == "fail";
    EXPECT_EQ(run.done, failing) << run.argv.back();
    EXPECT_TRUE(ends_within(run.pid, 10000)) << run.argv.back();
  }
}

// Every child's standard error reaches the observer with the child's place,
// one call at a time, and none once run_children has returned; also when a
// failure stops the others.
TEST_F(RunChildren, ObserverSeesEachChildsErrorOneCallAtATime) {
  set(L"QS_FAKE_ECHO", L"1");
  set(L"QS_FAKE_SLEEP_MS", L"300");
  // Many pieces from every child at once, so readers that did not take
  // turns would meet in the observer.
  set(L"QS_FAKE_FILL", L"200000");
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    set(L"QS_FAKE_FAIL_IF", failing ? L"b" : L"none");
    std::vector<std::string> seen(3);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> out_of_range{false};
    std::atomic<bool> returned{false};
    std::atomic<int> late_calls{0};
    std::vector<std::vector<std::string>> argvs;
    for (const char* word : {"a", "b", "c"})
      argvs.push_back({path_text(fake_), word});
    const std::vector<ChildRun> got =
        run_children(argvs, [&](std::size_t child, std::string_view bytes) {
          if (returned)
            ++late_calls;
          if (inside.fetch_add(1) != 0)
            overlapped = true;
          Sleep(2);  // a second reader calling meanwhile would overlap
          if (child < seen.size())
            seen[child].append(bytes);
          else
            out_of_range = true;
          inside.fetch_sub(1);
        });
    returned = true;
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].outcome == ChildOutcome::kExited) {
        EXPECT_EQ(seen[i], got[i].err) << i;
      }
    }
    EXPECT_TRUE(seen[1].ends_with("err b\n")) << seen[1].size();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(out_of_range);
    Sleep(200);
    EXPECT_EQ(late_calls, 0);
  }
}

TEST_F(RunChildren, AStartErrorEndsTheStartedAndStartsNoMore) {
  set(L"QS_FAKE_SLEEP_MS", L"60000");
  const std::vector<std::vector<std::string>> argvs = {
      {path_text(fake_), "x"},
      {path_text(root_ / "missing.exe")},
      {path_text(fake_), "y"}};
  const std::vector<ChildRun> got = run_children(argvs);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].outcome, ChildOutcome::kInterrupted);
  EXPECT_EQ(got[1].outcome, ChildOutcome::kNotStarted);
  EXPECT_TRUE(got[1].start_error.starts_with("[WinError 2] "))
      << got[1].start_error;
  EXPECT_EQ(got[2].outcome, ChildOutcome::kInterrupted);
  // The first may be killed before it has written its record.
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_LE(runs.size(), 1u);
  for (const FakeRun& run : runs) {
    EXPECT_EQ(run.argv.back(), "x");
    EXPECT_FALSE(run.done);
    EXPECT_TRUE(ends_within(run.pid, 10000));
  }
}

// A program that would be refused anywhere in the list keeps every one
// from starting.
TEST_F(RunChildren, ARefusedProgramStartsNone) {
  write_file(root_ / "run.cmd", "@echo ran\r\n");
  struct Case {
    std::vector<std::string> refused;
    std::string want;
  };
  const Case cases[] = {
      {.refused = {path_text(root_ / "run.cmd"), "x&y"},
       .want = "Refusing to run a batch file through cmd.exe: '" +
               path_text(root_ / "run.cmd") + "'"},
      {.refused = {path_text(fake_), std::string("a\0b", 3)},
       .want = system_error_text(static_cast<int>(ERROR_INVALID_PARAMETER))},
      {.refused = {},
       .want = system_error_text(static_cast<int>(ERROR_INVALID_PARAMETER))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::vector<std::vector<std::string>> argvs = {
        {path_text(fake_), "x"}, c.refused, {path_text(fake_), "y"}};
    const std::vector<ChildRun> got = run_children(argvs);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].outcome, ChildOutcome::kInterrupted);
    EXPECT_EQ(got[1].outcome, ChildOutcome::kNotStarted);
    EXPECT_EQ(got[1].start_error, c.want);
    EXPECT_EQ(got[2].outcome, ChildOutcome::kInterrupted);
  }
  EXPECT_TRUE(fake_runs().empty());
}

// Each fake leaves a copy behind that holds its pipes for a minute; every
// run gives what its fake wrote, about a second after its end.
TEST_F(RunChildren, LeftBehindProcessesHoldTheRunOneSecondAtMost) {
  set(L"QS_FAKE_ECHO", L"1");
  set(L"QS_FAKE_SPAWN_MS", L"60000");
  const ULONGLONG start = GetTickCount64();
  const std::vector<ChildRun> got = run_all({"a", "b"});
  EXPECT_LT(GetTickCount64() - start, 20000u) << "the runs waited for a copy";
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [run, word] : {std::pair{got[0], "a"}, {got[1], "b"}}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
    EXPECT_EQ(run.out, std::string("out ") + word + "\n");
  }
  EXPECT_EQ(fake_runs().size(), 4u) << "a copy did not start";
}

#endif  // _WIN32

}  // namespace
}  // namespace qs
