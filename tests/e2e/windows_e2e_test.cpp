// Runs of the Windows build as a host makes them, and of its child-process
// run on its own, with fake_ffmpeg.exe standing in for FFmpeg: it records
// the words it received and answers with a prepared log and exit code
// (tests/e2e/fake_ffmpeg_win.cpp). Each test lays out a scratch folder like
// an install: ROOT\host\detect\quenfold-silence.exe, so the fixed FFmpeg
// places are ROOT\host\detect\ffmpeg\ffmpeg.exe and ROOT\host\bin\....
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/file_system.h"
#include "os/process.h"
#include "os/win_command_line.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

std::wstring wide(std::string_view utf8) {
  const std::u16string utf16 = utf16_from_wtf8(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) {
  return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

std::string path_text(const fs::path& path) {
  return narrow(std::wstring_view(path.native()));
}

fs::path beside_this_test(const char* file_name) {
  wchar_t own[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  return fs::path(std::wstring(own, length)).parent_path() / file_name;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A JSON string's contents for a text of printable characters.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  return out;
}

// What one run of the fake wrote to its record.
struct FakeRun {
  DWORD pid = 0;
  std::string module;              // the file that ran
  std::vector<std::string> argv;   // the words by the C runtime's reading
  std::vector<std::string> shell;  // the words by CommandLineToArgvW
  std::optional<std::string> handle;
  std::optional<std::string> input;
  bool done = false;  // ran to its end rather than being killed
};

std::vector<FakeRun> parse_record(std::string_view text) {
  std::vector<FakeRun> runs;
  std::size_t at = 0;
  auto line = [&] {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view got = text.substr(at, end - at);
    at = end + 1;
    return got;
  };
  auto counted = [&] {  // <bytes>:<text>\n
    const std::size_t colon = text.find(':', at);
    const std::size_t size =
        std::stoul(std::string(text.substr(at, colon - at)));
    std::string got(text.substr(colon + 1, size));
    at = colon + 1 + size + 1;
    return got;
  };
  auto words = [&](std::string_view head) {
    std::vector<std::string> got(std::stoul(std::string(head)));
    for (std::string& word : got)
      word = counted();
    return got;
  };
  while (at < text.size()) {
    if (text.compare(at, 7, "module ") == 0) {
      at += 7;
      runs.back().module = counted();
      continue;
    }
    if (text.compare(at, 6, "stdin ") == 0) {
      at += 6;
      runs.back().input = counted();
      continue;
    }
    const std::string_view next = line();
    if (next == "run") {
      runs.emplace_back();
    } else if (next.starts_with("argv ")) {
      runs.back().argv = words(next.substr(5));
    } else if (next.starts_with("shell ")) {
      runs.back().shell = words(next.substr(6));
    } else if (next.starts_with("handle ")) {
      runs.back().handle = std::string(next.substr(7));
    } else if (next.starts_with("pid ")) {
      runs.back().pid = std::stoul(std::string(next.substr(4)));
    } else if (next == "done") {
      runs.back().done = true;
    }
  }
  return runs;
}

// A fake that a failed test left running would hold pipes open, and keep
// ctest waiting, for as long as it sleeps.
void end_leftover_fakes(const std::vector<FakeRun>& runs) {
  for (const FakeRun& run : runs) {
    if (run.done)
      continue;
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, run.pid)) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
}

std::vector<std::string> ffmpeg_words(const std::string& program,
                                      const std::string& input,
                                      std::string_view filter) {
  return {program, "-hide_banner",      "-nostdin", "-i",   input,
          "-af",   std::string(filter), "-f",       "null", "-"};
}

// The names of environment variables compare without regard to case.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
          return std::towupper(x) < std::towupper(y);
        });
  }
};
using Environment = std::map<std::wstring, std::wstring, NameLess>;

Environment current_environment() {
  Environment variables;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != 0; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\x" keeps its "="
    if (equals == std::wstring_view::npos)
      continue;
    variables[std::wstring(text.substr(0, equals))] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

std::wstring environment_block(const Environment& variables) {
  std::wstring block;
  for (const auto& [name, value] : variables)
    block += name + L"=" + value + L'\0';
  block += L'\0';
  return block;
}

struct ProgramRun {
  std::string out;
  std::string err;
  DWORD exit_code = 0;
};

HANDLE inheritable_file(const fs::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// How a run is started, beyond its command line and environment.
struct LaunchOptions {
  DWORD flags = 0;
  // Gets the process while it runs.
  std::function<void(const PROCESS_INFORMATION&)> while_running = {};
  // Standard output is a pipe that nobody reads any more.
  bool broken_output = false;
};

// Starts `program` with one command line, as a host would, with its
// standard output and error going to files, and waits for its end.
ProgramRun launch(const fs::path& program, const std::wstring& command_line,
                  const Environment& variables, const fs::path& scratch,
                  const LaunchOptions& options = {}) {
  const fs::path out_file = scratch / "stdout.bin";
  const fs::path err_file = scratch / "stderr.bin";
  const fs::path in_file = scratch / "stdin.bin";
  write_file(in_file, "");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_file(in_file, false);
  startup.hStdOutput = inheritable_file(out_file, true);
  startup.hStdError = inheritable_file(err_file, true);
  if (options.broken_output) {
    CloseHandle(startup.hStdOutput);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    CreatePipe(&read_end, &startup.hStdOutput, &inherit, 0);
    CloseHandle(read_end);
  }
  std::wstring line = command_line;
  std::wstring block = environment_block(variables);
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     options.flags | CREATE_UNICODE_ENVIRONMENT, block.data(),
                     nullptr, &startup, &process);
  const DWORD error = GetLastError();
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  ProgramRun run;
  EXPECT_TRUE(started) << "CreateProcessW failed with " << error;
  if (!started)
    return run;
  if (options.while_running)
    options.while_running(process);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.out = read_file(out_file);
  run.err = read_file(err_file);
  return run;
}

constexpr std::string_view kDefaultFilter = "silencedetect=noise=-30.0dB:d=0.3";
constexpr std::string_view kOneSilenceLog =
    "Input #0, wav, from 'x':\n"
    "  Duration: 00:00:10.00, bitrate: 1411 kb/s\n"
    "[silencedetect @ 0x1] silence_start: 1.5\n"
    "[silencedetect @ 0x1] silence_end: 3 | silence_duration: 1.5\n";
constexpr std::string_view kOneSilenceRanges =
    R"("silenceRanges": [[1.5, 3.0]])";

// A scratch install with the program copied in and the fake's record and
// log set up; PATH is absent unless a test sets it.
class WindowsRun : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("qs e2e " + std::to_string(GetCurrentProcessId()) + " " +
             test->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "host" / "detect");
    fs::copy_file(beside_this_test(QS_PROGRAM_FILE_NAME), program());
    write_file(media(), "RIFF");
    set_log(kOneSilenceLog);
    variables_ = current_environment();
    variables_.erase(L"PATH");  // in whatever case it is spelt
    std::erase_if(variables_, [](const auto& v) {
      return v.first.starts_with(L"QS_FAKE_");
    });
    variables_[L"QS_FAKE_RECORD"] = (root_ / "record.txt").native();
    variables_[L"QS_FAKE_LOG"] = (root_ / "log.txt").native();
  }

  void TearDown() override {
    end_leftover_fakes(fake_runs());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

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
    words.insert(words.begin(), path_text(program()));
    return run_line(wide(join_windows_command_line(words)), options);
  }
  ProgramRun run_line(const std::wstring& command_line,
                      const LaunchOptions& options = {}) {
    return launch(program(), command_line, variables_, root_, options);
  }

  std::vector<FakeRun> fake_runs() const {
    return parse_record(read_file(root_ / "record.txt"));
  }

  static std::string with_ffmpeg(const std::string& ffmpeg) {
    return R"({"ffmpegPath": ")" + json_escaped(ffmpeg) + R"("})";
  }
  static std::string failure(std::string_view message) {
    return R"({"ok": false, "message": ")" + std::string(message) + "\"}\r\n";
  }

  fs::path root_;
  Environment variables_;
};

TEST_F(WindowsRun, UsageLineNamesTheProgramWithItsExtension) {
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

TEST_F(WindowsRun, DocumentIsOneLineEndingInCrLf) {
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

TEST_F(WindowsRun, InputPathArrivesWholeAtFfmpeg) {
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
TEST_F(WindowsRun, PayloadWithQuotesAndBackslashesArrivesWhole) {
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

TEST_F(WindowsRun, LocatesFfmpegBesideTheProgramThenOnPathExeFirst) {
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
TEST_F(WindowsRun, AutoTuneMeasuresFirstThenDetects) {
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

TEST_F(WindowsRun, ExitCodeIsShownUnsigned) {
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

TEST_F(WindowsRun, StartErrorCarriesTheSystemsNumberAndText) {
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
TEST_F(WindowsRun, BrokenStandardOutputEndsWithANonZeroStatus) {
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

TEST_F(WindowsRun, UnpairedSurrogateReachesFfmpegButNotTheDocument) {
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

TEST_F(WindowsRun, ReadsLargeOutputOnBothStreams) {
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
TEST_F(WindowsRun, BreakEndsTheChildAndGivesTheEmptyMessage) {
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

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
         nullptr;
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

// The regular-file test on Windows names.
class RegularFile : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("qs file " + std::to_string(GetCurrentProcessId()) + " " +
             test->name());
    fs::remove_all(root_);
    write_file(root_ / "take one.wav", "RIFF");
    fs::create_directories(root_ / "folder.wav");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string at(std::string_view name) const {
    return path_text(root_) + "\\" + std::string(name);
  }

  fs::path root_;
};

TEST_F(RegularFile, HoldsForFilesOnly) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {.path = at("take one.wav"), .want = true},
      {.path = path_text(root_) + "/take one.wav", .want = true},
      {.path = at("folder.wav"), .want = false},
      {.path = at("missing.wav"), .want = false},
      {.path = at("missing\\take one.wav"), .want = false},
      {.path = at("take one.wav") + std::string(1, '\0') + "x", .want = false},
      {.path = "NUL", .want = false},
      {.path = "CON", .want = false},
      {.path = "\\\\.\\NUL", .want = false},
      {.path = "", .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_regular_file(c.path), c.want);
  }
}

TEST_F(RegularFile, HoldsForAFileThatAnotherProcessKeepsToItself) {
  const std::wstring name = wide(at("take one.wav"));
  const HANDLE locked =
      CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(is_regular_file(at("take one.wav")));
  CloseHandle(locked);
}

TEST_F(RegularFile, FollowsSymbolicLinks) {
  struct Case {
    std::string_view link;
    std::string_view target;
    DWORD flags;
    bool want;
  };
  const Case cases[] = {
      {.link = "to file.wav",
       .target = "take one.wav",
       .flags = 0,
       .want = true},
      {.link = "to folder.wav",
       .target = "folder.wav",
       .flags = SYMBOLIC_LINK_FLAG_DIRECTORY,
       .want = false},
      {.link = "broken.wav",
       .target = "missing.wav",
       .flags = 0,
       .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link));
    const std::wstring link = wide(at(c.link));
    const std::wstring target = wide(at(c.target));
    // Windows lets a user without the right make links only in developer
    // mode; Wine reports success and makes none.
    if (!CreateSymbolicLinkW(
            link.c_str(), target.c_str(),
            c.flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
      GTEST_SKIP() << "cannot make symbolic links here";
    }
    EXPECT_EQ(is_regular_file(at(c.link)), c.want);
  }
}

}  // namespace
}  // namespace qs
