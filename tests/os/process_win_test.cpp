// What run_children does on Windows beyond the portable contract, shown
// with fake_ffmpeg.exe (tests/e2e/fake_ffmpeg_win.cpp): the command line as
// both splitters read it, the unsigned exit code, the handles the child
// inherits, the system's error numbers, batch files, and the job that ends
// what a child leaves behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/process.h"
#include "support/windows_support.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

// A copy of the fake in a folder with a blank in its name, answering as
// the environment tells it, and its record of each run.
class ChildRunWinTest : public testing::Test {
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
    return std::move(run_children(std::span(&words, 1))[0]);
  }
  std::vector<FakeRun> fake_runs() const {
    return parse_record(read_file(root_ / "record.txt"));
  }

  fs::path root_;
  fs::path fake_;
  std::vector<std::wstring> set_;
};

// The words that the two splitters of Windows read most easily otherwise,
// and a lone surrogate (WTF-8), reach the program named, not one searched
// for.
TEST_F(ChildRunWinTest, BothSplittersReadTheWordsBack) {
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

TEST_F(ChildRunWinTest, ExitCodeIsReadUnsigned) {
  for (const std::int64_t code :
       {std::int64_t{0}, std::int64_t{3221225477}, std::int64_t{4294967295}}) {
    SCOPED_TRACE(code);
    set(L"QS_FAKE_EXIT", std::to_wstring(code));
    const ChildRun got = run({});
    ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
    EXPECT_EQ(got.exit_status, code);
  }
}

TEST_F(ChildRunWinTest, InheritsStandardInput) {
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

TEST_F(ChildRunWinTest, InheritsNoOtherHandle) {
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

TEST_F(ChildRunWinTest, StartErrorsCarryTheSystemsNumber) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::vector<std::string> argv = {c.program, "-version"};
    const ChildRun got = std::move(run_children(std::span(&argv, 1))[0]);
    EXPECT_EQ(got.outcome, ChildOutcome::kNotStarted);
    EXPECT_TRUE(got.start_error.starts_with(c.want)) << got.start_error;
    EXPECT_GT(got.start_error.size(), c.want.size()) << "no system text";
    EXPECT_FALSE(got.start_error.ends_with(".")) << got.start_error;
    EXPECT_FALSE(got.start_error.ends_with("\n")) << got.start_error;
  }
}

// A batch file would run through cmd.exe, which reads "&" in a word as the
// start of another command: none starts, nor does any other child of the
// list.
TEST_F(ChildRunWinTest, BatchFileStartsNone) {
  write_file(root_ / "ran.bat",
             "@echo ran> \"" + path_text(root_ / "ran.txt") + "\"\r\n");
  for (const std::string_view name :
       {"run me.bat", "RUN.Cmd", "run.bat. .", "run.cmd::$DATA"}) {
    SCOPED_TRACE(std::string(name));
    const std::string program = path_text(root_ / name);
    // Windows drops the trailing points and blanks and names the main
    // stream by the bare name, so only the plain names get a file.
    if (name == "run me.bat" || name == "RUN.Cmd")
      fs::copy_file(root_ / "ran.bat", root_ / name,
                    fs::copy_options::overwrite_existing);
    const std::vector<std::vector<std::string>> argvs = {
        {path_text(fake_), "x"}, {program, "x&ran.bat&"}, {path_text(fake_)}};
    const std::vector<ChildRun> got = run_children(argvs);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].outcome, ChildOutcome::kInterrupted);
    EXPECT_EQ(got[1].outcome, ChildOutcome::kNotStarted);
    EXPECT_EQ(
        got[1].start_error,
        "Refusing to run a batch file through cmd.exe: '" + program + "'");
    EXPECT_EQ(got[2].outcome, ChildOutcome::kInterrupted);
    EXPECT_FALSE(fs::exists(root_ / "ran.txt"));
  }
  EXPECT_TRUE(fake_runs().empty());
}

// Each fake leaves a copy of itself behind that holds both pipes for a
// minute: every run gives what its fake wrote, about a second after its
// end, and the copies, in their fakes' jobs, end with the run.
TEST_F(ChildRunWinTest, LeftBehindProcessesHoldTheRunOneSecondAtMost) {
  set(L"QS_FAKE_ECHO", L"1");
  set(L"QS_FAKE_SPAWN_MS", L"60000");
  const std::vector<std::vector<std::string>> argvs = {{path_text(fake_), "a"},
                                                       {path_text(fake_), "b"}};
  const ULONGLONG start = GetTickCount64();
  const std::vector<ChildRun> got = run_children(argvs);
  EXPECT_LT(GetTickCount64() - start, 20000u) << "the runs waited for a copy";
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [run, word] : {std::pair{got[0], "a"}, {got[1], "b"}}) {
    SCOPED_TRACE(word);
    ASSERT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
    EXPECT_EQ(run.out, std::string("out ") + word + "\n");
    EXPECT_EQ(run.err, std::string("err ") + word + "\n");
  }
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 4u) << "a copy did not start";
  if (const std::string why = job_close_ends_processes(fake_); !why.empty())
    GTEST_SKIP() << why;
  for (const FakeRun& run : runs)
    EXPECT_TRUE(ends_within(run.pid, 10000)) << "a copy outlived the run";
}

// The copy left behind writes without a break for twenty seconds, so its
// pipe always has bytes waiting: the run still ends long before, with all
// that the fake itself wrote first.
TEST_F(ChildRunWinTest, AFloodLeftBehindStillEndsTheRun) {
  set(L"QS_FAKE_ECHO", L"1");
  set(L"QS_FAKE_FLOOD", L"1");
  set(L"QS_FAKE_SPAWN_MS", L"20000");
  const ULONGLONG start = GetTickCount64();
  const ChildRun got = run({"a"});
  EXPECT_LT(GetTickCount64() - start, 12000u) << "the run waited for the flood";
  ASSERT_EQ(got.outcome, ChildOutcome::kExited) << got.start_error;
  EXPECT_TRUE(got.out.starts_with("out a\n")) << got.out.substr(0, 40);
  EXPECT_EQ(got.err, "err a\n");
  ASSERT_EQ(fake_runs().size(), 2u) << "the copy did not start";
}

}  // namespace
}  // namespace qs
