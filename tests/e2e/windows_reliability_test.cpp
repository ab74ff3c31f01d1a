// Runs of the Windows build where the host, the hint or FFmpeg's wrapper do
// something the run must survive: the program terminated mid-run, a batch
// file as the hint, payloads quoted with "" and a background process that
// keeps FFmpeg's pipes open. fake_ffmpeg.exe stands in for FFmpeg
// (tests/e2e/fake_ffmpeg_win.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/win_command_line.h"
#include "support/windows_support.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

// A scratch install, ROOT\host\detect\quenfold-silence.exe, with the fake
// at ROOT\tools dir\ffmpeg.exe; PATH is absent.
class WindowsReliabilityTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder("qs reliability");
    fs::create_directories(root_ / "host" / "detect");
    fs::copy_file(beside_this_test(QS_PROGRAM_FILE_NAME), program());
    fake_ = root_ / "tools dir" / "ffmpeg.exe";
    fs::create_directories(fake_.parent_path());
    fs::copy_file(beside_this_test(QS_FAKE_FFMPEG_FILE_NAME), fake_);
    write_file(media(), "RIFF");
    write_file(root_ / "log.txt", kOneSilenceLog);
    variables_ = fake_run_environment(root_);
  }

  void TearDown() override { remove_test_folder(root_); }

  fs::path program() const {
    return root_ / "host" / "detect" / "quenfold-silence.exe";
  }
  fs::path media() const { return root_ / "media" / "take one.wav"; }
  std::string with_fake() const {
    return R"({"ffmpegPath": ")" + json_escaped(path_text(fake_)) + R"("})";
  }

  ProgramRun run(std::vector<std::string> words,
                 const LaunchOptions& options = {}) {
    return launch_words(program(), std::move(words), variables_, root_,
                        options);
  }
  ProgramRun run_line(const std::wstring& command_line,
                      const LaunchOptions& options = {}) {
    return launch(program(), command_line, variables_, root_, options);
  }
  std::vector<FakeRun> fake_runs() const { return fake_runs_in(root_); }

  fs::path root_;
  fs::path fake_;
  Environment variables_;
};

// The host ends the program outright (TerminateProcess, as Task Manager or
// a host's own time limit does): FFmpeg must not run on to the end of the
// file with nobody to read it.
TEST_F(WindowsReliabilityTest, FfmpegEndsWhenTheProgramIsTerminated) {
  if (const std::string why = job_close_ends_processes(fake_); !why.empty())
    GTEST_SKIP() << why;
  variables_[L"QS_FAKE_SLEEP_MS"] = L"60000";
  DWORD fake_pid = 0;
  HANDLE fake = nullptr;
  const ProgramRun got =
      run({path_text(media()), with_fake()},
          {.while_running = [&](const PROCESS_INFORMATION& helper) {
            std::vector<FakeRun> runs;
            while ((runs = fake_runs()).empty() &&
                   WaitForSingleObject(helper.hProcess, 20) == WAIT_TIMEOUT) {
            }
            ASSERT_EQ(runs.size(), 1u) << "the fake did not start";
            fake_pid = runs[0].pid;
            fake = OpenProcess(SYNCHRONIZE, FALSE, fake_pid);
            ASSERT_NE(fake, nullptr) << GetLastError();
            TerminateProcess(helper.hProcess, 9);
          }});
  EXPECT_EQ(got.exit_code, 9u);
  EXPECT_EQ(got.out, "");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(WaitForSingleObject(fake, 10000), WAIT_OBJECT_0)
      << "the fake outlived the program";
  CloseHandle(fake);
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].done);
}

// A host that runs the program inside a job of its own: the child still
// runs, in a job of its own where the system allows one inside another, and
// without one where it does not.
TEST_F(WindowsReliabilityTest, RunsInsideTheHostsJob) {
  const HANDLE host_job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(host_job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(
      host_job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  bool assigned = false;
  const ProgramRun got =
      run({path_text(media()), with_fake()},
          {.flags = CREATE_SUSPENDED,
           .while_running = [&](const PROCESS_INFORMATION& helper) {
             assigned = AssignProcessToJobObject(host_job, helper.hProcess);
             ResumeThread(helper.hThread);
           }});
  CloseHandle(host_job);
  if (!assigned)
    GTEST_SKIP() << "this test program cannot put a child into a job";
  EXPECT_NE(got.out.find(kOneSilenceRanges), std::string::npos) << got.out;
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].done);
}

// The host ends mid-run (TerminateProcess, as a crash or Task Manager ends
// it) while the program writes into a pipe the host made: nobody will read
// the document, and the program and FFmpeg end within the wait below. A
// document going into a file is read later: that run goes on to its end.
TEST_F(WindowsReliabilityTest, HostsEndEndsARunWritingIntoItsPipe) {
  struct Case {
    std::string output;  // fake_host.exe's OUTPUT
    bool ends;
  };
  const fs::path document = root_ / "document.json";
  const Case cases[] = {{.output = "pipe", .ends = true},
                        {.output = path_text(document), .ends = false}};
  const fs::path host = root_ / "fake_host.exe";
  fs::copy_file(beside_this_test(QS_FAKE_HOST_FILE_NAME), host);
  const fs::path pid_file = root_ / "pid.txt";
  const std::vector<std::string> words = {path_text(program()),
                                          path_text(media()), with_fake()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    fs::remove(root_ / "record.txt");
    fs::remove(pid_file);
    variables_[L"QS_FAKE_SLEEP_MS"] = c.ends ? L"60000" : L"3000";
    HANDLE helper = nullptr;
    HANDLE fake = nullptr;
    ULONGLONG killed = 0;
    const ProgramRun got = launch_words(
        host, {path_text(pid_file), c.output, join_windows_command_line(words)},
        variables_, root_,
        {.while_running = [&](const PROCESS_INFORMATION& started) {
          std::vector<FakeRun> runs;
          while ((runs = fake_runs()).empty() &&
                 WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) {
          }
          ASSERT_EQ(runs.size(), 1u) << "the fake did not start";
          fake = OpenProcess(SYNCHRONIZE, FALSE, runs[0].pid);
          const std::string pid = read_file(pid_file);
          ASSERT_FALSE(pid.empty()) << "the host wrote no process id";
          helper = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
          TerminateProcess(started.hProcess, 9);
          killed = GetTickCount64();
        }});
    EXPECT_EQ(got.exit_code, 9u);
    ASSERT_NE(helper, nullptr);
    ASSERT_NE(fake, nullptr);
    if (c.ends) {
      EXPECT_EQ(WaitForSingleObject(helper, 2000), WAIT_OBJECT_0)
          << "the program outlived its host";
      EXPECT_EQ(WaitForSingleObject(fake, 2000), WAIT_OBJECT_0)
          << "the fake outlived the program's host";
      std::cout << "program and fake gone " << GetTickCount64() - killed
                << " ms after the host's end\n";
    } else {
      EXPECT_EQ(WaitForSingleObject(helper, 1000), WAIT_TIMEOUT)
          << "the program ended with its host";
      EXPECT_EQ(WaitForSingleObject(helper, 20000), WAIT_OBJECT_0);
      EXPECT_NE(read_file(document).find(kOneSilenceRanges), std::string::npos)
          << read_file(document);
      const std::vector<FakeRun> runs = fake_runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_TRUE(runs[0].done);
    }
    CloseHandle(helper);
    CloseHandle(fake);
  }
}

// CreateProcessW hands a .bat or .cmd file to cmd.exe with the command
// line, and cmd.exe reads & in the input path as a command separator: here
// it would run pwn.bat, which lies beside the input. No such program is
// started at all.
TEST_F(WindowsReliabilityTest, BatchFileIsNeverStarted) {
  const fs::path work = root_ / "work";
  write_file(work / "x&pwn&.wav", "RIFF");
  write_file(work / "pwn.bat",
             "@echo pwned> \"" + path_text(root_ / "pwned.txt") + "\"\r\n");
  struct Case {
    std::string hint;  // relative to `work`
    std::string file;  // the batch file the hint names
  };
  const Case cases[] = {
      {.hint = "ff.bat", .file = "ff.bat"},
      {.hint = "FF.Cmd", .file = "FF.Cmd"},
      {.hint = "ff.bat.", .file = "ff.bat"},
      {.hint = path_text(work / "Ff.BAT"), .file = "Ff.BAT"},
  };
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  // The program inherits the working directory, where the relative hint
  // and input are found.
  ASSERT_TRUE(SetCurrentDirectoryW(work.c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    write_file(work / c.file, "@echo ran> \"" + path_text(root_ / "ran.txt") +
                                  "\"\r\n@exit /b 0\r\n");
    const ProgramRun got = run(
        {"x&pwn&.wav", R"({"ffmpegPath": ")" + json_escaped(c.hint) + R"("})"});
    EXPECT_EQ(got.exit_code, 0u);
    EXPECT_EQ(got.out,
              failure("Refusing to run a batch file through cmd.exe: '" +
                      json_escaped(c.hint) + "'"));
    EXPECT_FALSE(fs::exists(root_ / "ran.txt")) << "the batch file ran";
    EXPECT_FALSE(fs::exists(root_ / "pwned.txt")) << "pwn.bat ran";
    fs::remove(work / c.file);
    fs::remove(root_ / "ran.txt");
    fs::remove(root_ / "pwned.txt");
  }
  SetCurrentDirectoryW(before);
}

// The words are the C runtime's: "" inside a quoted word is one quote and
// the word goes on, blanks included; CommandLineToArgvW ends the quoted
// part there, so a host that doubles the quotes of its payload got a usage
// error. Each payload below is one word to the runtime; FFmpeg is found on
// PATH and the document echoes what the payload said.
TEST_F(WindowsReliabilityTest, WordsFollowTheRuntimesQuoting) {
  variables_[L"PATH"] = fake_.parent_path().native();
  struct Case {
    std::wstring payload;
    std::string echo;
    std::string_view filter = "silencedetect=noise=-30.0dB:d=0.3";
  };
  const Case cases[] = {
      {.payload = LR"("{""options"": {""minSilenceMs"": 250}}")",
       .echo = R"("minSilenceMs": 250.0)",
       .filter = "silencedetect=noise=-30.0dB:d=0.25"},
      {.payload = LR"("{""options"": {""detectorMode"": ""two  blanks""}}")",
       .echo = R"("detectorMode": "two  blanks")"},
      {.payload = LR"(--payload="{""options"": {""detectorMode"": ""a b""}}")",
       .echo = R"("detectorMode": "a b")"},
      {.payload = LR"("{""options"": {""detectorMode"": ""a\\\" b""}}")",
       .echo = R"("detectorMode": "a\" b")"},
  };
  const std::wstring head =
      L"\"" + program().native() + L"\" \"" + media().native() + L"\" ";
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.payload));
    fs::remove(root_ / "record.txt");
    const ProgramRun got = run_line(head + c.payload);
    EXPECT_NE(got.out.find(kOneSilenceRanges), std::string::npos) << got.out;
    EXPECT_NE(got.out.find(c.echo), std::string::npos) << got.out;
    EXPECT_EQ(got.err, "");
    const std::vector<FakeRun> runs = fake_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv,
              ffmpeg_words(path_text(fake_), path_text(media()), c.filter));
  }

  // Single words by the same rules, shown by the usage error as the one
  // word after the input path and the payload.
  struct Word {
    std::wstring raw;
    std::string word;
  };
  const Word words[] = {
      {.raw = LR"(a""b)", .word = "ab"},
      {.raw = LR"("a""b")", .word = R"(a"b)"},
      {.raw = LR"("""")", .word = R"(")"},
      {.raw = LR"("a"""b")", .word = R"(a"b)"},
      {.raw = LR"(*.wav)", .word = "*.wav"},  // no wildcard expansion
  };
  const std::wstring before = L"\"" + program().native() + L"\" in.wav {} ";
  for (const Word& w : words) {
    SCOPED_TRACE(narrow(w.raw));
    const ProgramRun got = run_line(before + w.raw);
    EXPECT_EQ(got.out, failure("2"));
    EXPECT_TRUE(got.err.ends_with(
        "quenfold-silence.exe: error: unrecognized arguments: " + w.word +
        "\r\n"))
        << got.err;
  }
}

// The hint is a wrapper that leaves a background process behind, holding
// the output pipes open for a minute: the run goes on about a second after
// the wrapper's end, with everything the wrapper wrote.
TEST_F(WindowsReliabilityTest, BackgroundProcessCannotHoldTheRun) {
  variables_[L"QS_FAKE_SPAWN_MS"] = L"60000";
  const ULONGLONG start = GetTickCount64();
  const ProgramRun got = run({path_text(media()), with_fake()});
  const ULONGLONG took = GetTickCount64() - start;
  EXPECT_NE(got.out.find(kOneSilenceRanges), std::string::npos) << got.out;
  EXPECT_LT(took, 20000u) << "the run waited for the background process";
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 2u) << "no background process started";
  EXPECT_TRUE(runs[0].done);
  if (const std::string why = job_close_ends_processes(fake_); !why.empty())
    GTEST_SKIP() << why;
  // It ran in the child's job, which ended with the run.
  EXPECT_TRUE(ends_within(runs[1].pid, 10000))
      << "the background process outlived the run";
}

}  // namespace
}  // namespace qs
