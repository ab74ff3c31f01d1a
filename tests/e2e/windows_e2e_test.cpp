// Runs of the Windows build as a host makes them, with fake_ffmpeg.exe
// standing in for FFmpeg: it records the words it received and answers with
// a prepared log and exit code (tests/e2e/fake_ffmpeg_win.cpp). Each test
// lays out a scratch folder like an install:
// ROOT\host\detect\quenfold-silence.exe, so the fixed FFmpeg places are
// ROOT\host\detect\ffmpeg\ffmpeg.exe and ROOT\host\bin\....
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/win_command_line.h"
#include "support/windows_support.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultFilter = "silencedetect=noise=-30.0dB:d=0.3";

// A scratch install with the program copied in and the fake's record and
// log set up; PATH is absent unless a test sets it.
class WindowsRunTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder("qs e2e");
    fs::create_directories(root_ / "host" / "detect");
    fs::copy_file(beside_this_test(QS_PROGRAM_FILE_NAME), program());
    write_file(media(), "RIFF");
    set_log(kOneSilenceLog);
    variables_ = fake_run_environment(root_);
  }

  void TearDown() override { remove_test_folder(root_); }

  fs::path program() const {
    return root_ / "host" / "detect" / "quenfold-silence.exe";
  }
  fs::path media() const { return root_ / "media" / "take one.wav"; }

  // Copies the fake to `path` (under the scratch root) and gives its text.
  std::string place_fake(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(beside_this_test(QS_FAKE_FFMPEG_FILE_NAME), path);
    return path_text(path);
  }
  std::string tools_fake() {
    return place_fake(root_ / "tools dir" / "ffmpeg.exe");
  }

  void set_log(std::string_view log) { write_file(root_ / "log.txt", log); }
  void set(const std::wstring& name, const std::wstring& value) {
    variables_[name] = value;
  }

  // Runs the program with these words after its own name.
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

  static std::string with_ffmpeg(const std::string& ffmpeg) {
    return R"({"ffmpegPath": ")" + json_escaped(ffmpeg) + R"("})";
  }

  fs::path root_;
  Environment variables_;
};

TEST_F(WindowsRunTest, UsageLineNamesTheProgramWithItsExtension) {
  const ProgramRun got = run({});
  EXPECT_EQ(got.exit_code, 0u);
  EXPECT_EQ(got.out, failure("2"));
  EXPECT_TRUE(
      got.err.starts_with("usage: quenfold-silence.exe [-h] [--payload "
                          "PAYLOAD_FLAG] input_file [payload]"))
      << got.err;
  EXPECT_NE(
      got.err.find("quenfold-silence.exe: error: the following arguments are "
                   "required: input_file"),
      std::string::npos)
      << got.err;
  // Every line ends as the documents do.
  EXPECT_TRUE(
      got.err.ends_with("[payload]\r\nquenfold-silence.exe: error: the "
                        "following arguments are required: input_file\r\n"))
      << got.err;
}

TEST_F(WindowsRunTest, DocumentIsOneLineEndingInCrLf) {
  const ProgramRun got = run({path_text(media()), with_ffmpeg(tools_fake())});
  EXPECT_EQ(got.exit_code, 0u);
  EXPECT_TRUE(got.out.starts_with(
      R"({"ok": true, "message": "Silent ranges detected: 1", )"
      R"("path": ")" +
      json_escaped(path_text(media())) + R"(", )" +
      std::string(kOneSilenceRanges)))
      << got.out;
  EXPECT_TRUE(got.out.ends_with("}\r\n")) << got.out;
  EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1);
  EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\r'), 1);
  EXPECT_EQ(got.err, "");
}

TEST_F(WindowsRunTest, InputPathArrivesWholeAtFfmpeg) {
  const std::string_view names[] = {
      "take one.wav",
      "two  blanks , trailing blank .wav",
      "\xc3\xa9t\xc3\xa9 \xe9\x9f\xb3 \xf0\x9f\x8e\xb5.wav",
      "semi;colon & caret^ %PATH% !x!.wav",
      "brackets [x] (y) {z} 'q'.wav",
      "dir with blank\\sub\\nested take.wav",
  };
  const std::string ffmpeg = tools_fake();
  set(L"PATH", wide(path_text(root_ / "tools dir")));
  for (const std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    const std::string input =
        path_text(root_ / "media") + "\\" + std::string(name);
    write_file(wide(input), "RIFF");
    fs::remove(root_ / "record.txt");

    const ProgramRun got = run({input});
    EXPECT_NE(got.out.find(R"("path": ")" + json_escaped(input) + "\""),
              std::string::npos)
        << got.out;
    const std::vector<FakeRun> runs = fake_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].module, ffmpeg);
    EXPECT_EQ(runs[0].argv, ffmpeg_words(ffmpeg, input, kDefaultFilter));
    EXPECT_EQ(runs[0].shell, ffmpeg_words(ffmpeg, input, kDefaultFilter));
  }
}

// The payload is a word full of quotes and backslashes; it must reach the
// request reading whole, whichever way the host quoted it.
TEST_F(WindowsRunTest, PayloadWithQuotesAndBackslashesArrivesWhole) {
  const std::string ffmpeg = tools_fake();
  const std::string payload =
      R"({"ffmpegPath": ")" + json_escaped(ffmpeg) +
      R"(", "options": {"detectorMode": "C:\\dir \"x\"\\"}})";
  const std::string echo = R"("detectorMode": "C:\\dir \"x\"\\")";
  const std::wstring program_word = L"\"" + program().native() + L"\" ";
  const std::wstring media_word = L"\"" + media().native() + L"\" ";
  // The payload written out by hand: quotes escaped, and the two
  // backslashes before the closing quote of "C:\\dir \"x\"\\" doubled.
  std::wstring by_hand = L"\"{\\\"ffmpegPath\\\": \\\"" +
                         wide(json_escaped(ffmpeg)) +
                         L"\\\", \\\"options\\\": {\\\"detectorMode\\\": "
                         L"\\\"C:\\\\dir \\\\\\\"x\\\\\\\"\\\\\\\\\\\"}}\"";
  struct Case {
    std::string_view how;
    std::wstring command_line;
  };
  const Case cases[] = {
      {.how = "joined",
       .command_line = wide(join_windows_command_line(std::vector<std::string>{
           path_text(program()), path_text(media()), payload}))},
      {.how = "by hand", .command_line = program_word + media_word + by_hand},
      {.how = "as --payload=",
       .command_line = wide(join_windows_command_line(std::vector<std::string>{
           path_text(program()), path_text(media()), "--payload=" + payload}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how));
    fs::remove(root_ / "record.txt");
    const ProgramRun got = run_line(c.command_line);
    EXPECT_NE(got.out.find(kOneSilenceRanges), std::string::npos) << got.out;
    EXPECT_NE(got.out.find(echo), std::string::npos) << got.out;
    const std::vector<FakeRun> runs = fake_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv,
              ffmpeg_words(ffmpeg, path_text(media()), kDefaultFilter));
  }
}

TEST_F(WindowsRunTest, LocatesFfmpegBesideTheProgramThenOnPathExeFirst) {
  struct Case {
    std::string_view name;
    std::vector<std::string> fakes = {};        // under the scratch root
    std::vector<std::string> directories = {};  // under the scratch root
    std::wstring path_name = L"PATH";
    std::string path = "";  // "@" stands for the scratch root
    std::string want = "";  // "" for FFmpeg not found
  };
  const Case cases[] = {
      {.name = "both names in one folder: ffmpeg.exe first",
       .fakes = {"a\\ffmpeg", "a\\ffmpeg.exe"},
       .path = "@\\a",
       .want = "@\\a\\ffmpeg.exe"},
      {.name = "each folder in turn, empty entries skipped",
       .fakes = {"a\\ffmpeg", "b\\ffmpeg.exe"},
       .path = ";@\\nothing here;;@\\a;@\\b;",
       .want = "@\\a\\ffmpeg"},
      {.name = "a folder named ffmpeg.exe is passed over",
       .fakes = {"a\\ffmpeg"},
       .directories = {"a\\ffmpeg.exe"},
       .path = "@\\a",
       .want = "@\\a\\ffmpeg"},
      {.name = "the variable's name in another case",
       .fakes = {"a\\ffmpeg.exe"},
       .path_name = L"pAtH",
       .path = "@\\a",
       .want = "@\\a\\ffmpeg.exe"},
      {.name = "an entry that ends in a separator gets no second one",
       .fakes = {"a b\\ffmpeg.exe"},
       .path = "@\\a b\\",
       .want = "@\\a b\\ffmpeg.exe"},
      {.name = "quotes stay part of the entry",
       .fakes = {"a b\\ffmpeg.exe"},
       .path = "\"@\\a b\"",
       .want = ""},
      {.name = "the fixed places come before PATH",
       .fakes = {"host\\bin\\ffmpeg", "a\\ffmpeg.exe"},
       .path = "@\\a",
       .want = "@\\host\\bin\\ffmpeg"},
      {.name = "the program's own ffmpeg folder first of all",
       .fakes = {"host\\bin\\win\\ffmpeg.exe",
                 "host\\detect\\ffmpeg\\ffmpeg.exe"},
       .want = "@\\host\\detect\\ffmpeg\\ffmpeg.exe"},
      {.name = "no PATH and nothing in place", .want = ""},
  };
  const std::string root = path_text(root_);
  auto at_root = [&](std::string text) {
    for (std::size_t at = text.find('@'); at != std::string::npos;
         at = text.find('@', at)) {
      text.replace(at, 1, root);
      at += root.size();
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    for (const std::string& fake : c.fakes)
      place_fake(root_ / fs::path(wide(fake)));
    for (const std::string& dir : c.directories)
      fs::create_directories(root_ / wide(dir));
    if (!c.path.empty())
      set(c.path_name, wide(at_root(c.path)));

    const ProgramRun got = run({path_text(media())});
    const std::vector<FakeRun> runs = fake_runs();
    if (c.want.empty()) {
      EXPECT_EQ(got.out, failure("FFmpeg not found"));
      EXPECT_EQ(runs.size(), 0u);
    } else {
      EXPECT_NE(got.out.find(kOneSilenceRanges), std::string::npos) << got.out;
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].module, at_root(c.want));
      EXPECT_EQ(runs[0].argv.front(), at_root(c.want));
    }
    // Undo the layout for the next case.
    variables_.erase(c.path_name);
    for (const char* dir :
         {"a", "b", "a b", "host\\bin", "host\\detect\\ffmpeg"}) {
      fs::remove_all(root_ / dir);
    }
    fs::remove(root_ / "record.txt");
  }
}

// Auto-tune runs FFmpeg twice, one child after the other.
TEST_F(WindowsRunTest, AutoTuneMeasuresFirstThenDetects) {
  set_log(std::string(kOneSilenceLog) +
          "[Parsed_volumedetect_0 @ 0x2] mean_volume: -20.5 dB\n"
          "[Parsed_volumedetect_0 @ 0x2] max_volume: -3.0 dB\n");
  const std::string ffmpeg = tools_fake();
  const std::string payload = R"({"ffmpegPath": ")" + json_escaped(ffmpeg) +
                              R"(", "options": {"autoTune": true}})";
  const ProgramRun got = run({path_text(media()), payload});
  // The derived paddings move the silence; only its count is fixed here.
  EXPECT_TRUE(got.out.starts_with(
      R"({"ok": true, "message": "Silent ranges detected: 1")"))
      << got.out;
  EXPECT_NE(got.out.find(R"("autoTuneResult": {"measuredMeanDb": -20.5)"),
            std::string::npos)
      << got.out;
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].argv,
            ffmpeg_words(ffmpeg, path_text(media()), "volumedetect"));
  ASSERT_EQ(runs[1].argv.size(), 10u);
  EXPECT_TRUE(runs[1].argv[6].starts_with("silencedetect=noise="))
      << runs[1].argv[6];
  EXPECT_TRUE(runs[0].done && runs[1].done);
}

// The speech method reads its envelope as binary samples from FFmpeg's
// standard output, through the same pipes as the log: syllables at -20 dB
// with gaps at -45 dB, and a pause of a second at -50 dB from 2.4 s.
TEST_F(WindowsRunTest, SpeechMethodReadsTheEnvelopeFromStandardOutput) {
  std::vector<double> levels;
  const auto talk = [&] {
    for (int k = 0; k < 10; ++k) {
      levels.insert(levels.end(), 15, -20.0);
      if (k < 9)
        levels.insert(levels.end(), 10, -45.0);
    }
  };
  talk();
  levels.insert(levels.end(), 100, -50.0);
  talk();
  std::string samples;
  for (double db : levels) {
    const auto word = std::bit_cast<std::uint32_t>(
        static_cast<float>(std::pow(10.0, db / 10)));
    for (int b = 0; b < 4; ++b)
      samples += static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  // Bytes that a text conversion would change: a CR LF, a lone LF, a ^Z.
  samples += std::string("\r\n\n\x1a", 4);
  write_file(root_ / "envelope.f32", samples);
  set(L"QS_FAKE_OUT", (root_ / "envelope.f32").wstring());
  set_log(
      "Input #0, wav, from 'x':\n  Duration: 00:00:05.80, bitrate: 256 kb/s\n"
      "  Stream #0:0: Audio: pcm_s16le, 16000 Hz, mono\n");
  const std::string ffmpeg = tools_fake();
  const std::string payload =
      R"({"ffmpegPath": ")" + json_escaped(ffmpeg) +
      R"(", "options": {"autoTune": true, "autoTuneMethod": "speech"}})";
  const ProgramRun got = run({path_text(media()), payload});
  // The pause less the paddings: 220 ms after the speech, 120 ms before it.
  EXPECT_NE(got.out.find(R"("silenceRanges": [[2.62, 3.28]])"),
            std::string::npos)
      << got.out;
  EXPECT_NE(got.out.find(R"("logic": "Speech decision every 10 ms: )"),
            std::string::npos)
      << got.out;
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].argv.size(), 10u);
  EXPECT_TRUE(runs[0].argv[6].ends_with(
      "aeval=val(0)*val(0),aresample=100:filter_size=4"))
      << runs[0].argv[6];
  EXPECT_EQ(runs[0].argv[8], "f32le");
}

TEST_F(WindowsRunTest, ExitCodeIsShownUnsigned) {
  const std::string payload = with_ffmpeg(tools_fake());
  for (const std::string_view code :
       {"1", "255", "2147483648", "3221225477", "4294967295"}) {
    SCOPED_TRACE(std::string(code));
    set(L"QS_FAKE_EXIT", wide(code));
    const ProgramRun got = run({path_text(media()), payload});
    EXPECT_EQ(got.exit_code, 0u);
    EXPECT_EQ(got.out, failure("FFmpeg error: exit code " + std::string(code)));
  }
}

// FFmpeg names every input it opened in its log. A program that ends with
// 0 without naming one (a wrapper that drops the log, or one that keeps only
// the filter's lines) read nothing, whichever the method.
TEST_F(WindowsRunTest, ARunThatNamesNoInputGivesTheNotReadMessage) {
  const std::string ffmpeg = json_escaped(tools_fake());
  const std::string methods[] = {
      "",
      R"("autoTune": true)",
      R"("autoTune": true, "autoTuneMethod": "speech")",
  };
  const struct {
    const char* name;
    std::optional<std::string> log;
  } logs[] = {
      {"no log at all", std::nullopt},
      {"the filter's lines alone",
       "[silencedetect @ 0x1] silence_start: 1.5\n"
       "[silencedetect @ 0x1] silence_end: 3 | silence_duration: 1.5\n"},
  };
  for (const auto& l : logs) {
    if (l.log)
      set_log(*l.log);
    else
      variables_.erase(L"QS_FAKE_LOG");
    for (const std::string& method : methods) {
      SCOPED_TRACE(std::string(l.name) + " {" + method + "}");
      const ProgramRun got =
          run({path_text(media()), R"({"ffmpegPath": ")" + ffmpeg +
                                       R"(", "options": {)" + method + "}}"});
      EXPECT_EQ(got.exit_code, 0u);
      EXPECT_EQ(got.out, failure("FFmpeg did not read the input file"));
    }
  }
}

TEST_F(WindowsRunTest, StartErrorCarriesTheSystemsNumberAndText) {
  const fs::path not_a_program = root_ / "tools dir" / "ffmpeg.exe";
  write_file(not_a_program, "this is no program\r\n");
  const ProgramRun got =
      run({path_text(media()), with_ffmpeg(path_text(not_a_program))});
  EXPECT_EQ(got.exit_code, 0u);
  const std::string head = R"({"ok": false, "message": "[WinError 193] )";
  ASSERT_TRUE(got.out.starts_with(head)) << got.out;
  // The system's own words follow, without its closing period and line end.
  EXPECT_TRUE(got.out.ends_with("\"}\r\n")) << got.out;
  EXPECT_GT(got.out.size(), head.size() + 4);
  EXPECT_FALSE(got.out.ends_with(".\"}\r\n")) << got.out;
}

// A host that stopped reading: neither the document nor the failure
// document can be written, and only then is the exit status not 0.
TEST_F(WindowsRunTest, BrokenStandardOutputEndsWithANonZeroStatus) {
  const std::vector<std::string> words[] = {
      {path_text(media()), with_ffmpeg(tools_fake())},
      {"-h"},
  };
  for (const std::vector<std::string>& w : words) {
    SCOPED_TRACE(testing::PrintToString(w));
    const ProgramRun got = run(w, {.broken_output = true});
    EXPECT_NE(got.exit_code, 0u);
  }
}

TEST_F(WindowsRunTest, UnpairedSurrogateReachesFfmpegButNotTheDocument) {
  // U+D800 alone, in the three-byte form the program keeps it in.
  const std::string input =
      path_text(root_ / "media") + "\\lone \xed\xa0\x80.wav";
  const std::wstring input_wide = wide(input);
  {
    const HANDLE file =
        CreateFileW(input_wide.c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      GTEST_SKIP()
          << "this file system cannot hold a name with a lone surrogate";
    }
    CloseHandle(file);
  }
  const std::string ffmpeg = tools_fake();
  const ProgramRun got = run({input, with_ffmpeg(ffmpeg)});
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, ffmpeg_words(ffmpeg, input, kDefaultFilter));
  // The result document would carry the path, which cannot be written as
  // UTF-8: the failure document with the write error's text comes instead.
  EXPECT_TRUE(got.out.starts_with(R"({"ok": false, "message": ")")) << got.out;
  EXPECT_EQ(got.out.find("\xed\xa0\x80"), std::string::npos);
  EXPECT_TRUE(got.out.ends_with("\"}\r\n")) << got.out;
}

TEST_F(WindowsRunTest, ReadsLargeOutputOnBothStreams) {
  // Far beyond a pipe's buffer on both streams at once.
  set(L"QS_FAKE_FILL", L"1000000");
  const ProgramRun got = run({path_text(media()), with_ffmpeg(tools_fake())});
  EXPECT_NE(got.out.find(kOneSilenceRanges), std::string::npos)
      << got.out.substr(0, 200);
}

BOOL WINAPI ignore_break(DWORD event) {
  return event == CTRL_BREAK_EVENT;
}

// The break: Ctrl+Break goes to the program's own process group. The fake
// ignores it and would sleep long, so only the program's kill ends it.
TEST_F(WindowsRunTest, BreakEndsTheChildAndGivesTheEmptyMessage) {
  set(L"QS_FAKE_IGNORE_BREAK", L"1");
  set(L"QS_FAKE_SLEEP_MS", L"60000");
  const std::string payload = with_ffmpeg(tools_fake());
  // The break needs a console that we share with the program; sending one
  // to our own process id shows whether we can, and reaches at most us
  // (when we lead a process group), who ignore it from here on.
  if (GetConsoleWindow() == nullptr)
    AllocConsole();
  SetConsoleCtrlHandler(ignore_break, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId())) {
    GTEST_SKIP() << "no console to send the break through (error "
                 << GetLastError()
                 << "); Wine without a console window cannot send it";
  }
  const ProgramRun got =
      run({path_text(media()), payload},
          {.flags = CREATE_NEW_PROCESS_GROUP,
           .while_running = [&](const PROCESS_INFORMATION& process) {
             // Wait until the fake runs, then break.
             while (read_file(root_ / "record.txt").empty() &&
                    WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
             }
             EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT,
                                                  process.dwProcessId))
                 << GetLastError();
           }});
  EXPECT_EQ(got.exit_code, 0u);
  EXPECT_EQ(got.out, failure(""));
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].done) << "the child ran to its end";
}

}  // namespace
}  // namespace qs
