// What the Windows tests share: text conversions, scratch files, the record
// that fake_ffmpeg.exe (tests/e2e/fake_ffmpeg_win.cpp) writes of each run,
// and a start of a program as a host makes it.
#ifndef QS_TESTS_SUPPORT_WINDOWS_SUPPORT_H_
#define QS_TESTS_SUPPORT_WINDOWS_SUPPORT_H_

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);
std::string path_text(const std::filesystem::path& path);

// A file that lies beside the running test program.
std::filesystem::path beside_this_test(const char* file_name);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// A JSON string's contents for a text of printable characters.
std::string json_escaped(std::string_view text);

// The failure document the program prints for `message`.
std::string failure(std::string_view message);

// A log of ten seconds of WAV with one silence, and what the program's
// document says of it.
inline constexpr std::string_view kOneSilenceLog =
    "Input #0, wav, from 'x':\n"
    "  Duration: 00:00:10.00, bitrate: 1411 kb/s\n"
    "[silencedetect @ 0x1] silence_start: 1.5\n"
    "[silencedetect @ 0x1] silence_end: 3 | silence_duration: 1.5\n";
inline constexpr std::string_view kOneSilenceRanges =
    R"("silenceRanges": [[1.5, 3.0]])";

// An empty scratch folder of the running test's own:
// %TEMP%\<prefix> <pid> <test name>.
std::filesystem::path fresh_test_folder(std::string_view prefix);

// What one run of the fake wrote to its record.
struct FakeRun {
  DWORD pid = 0;
  std::string module;              // the file that ran
  std::vector<std::string> argv;   // the words by the C runtime's reading
  std::vector<std::string> shell;  // the words by CommandLineToArgvW
  std::optional<std::string> handle;
  std::optional<std::string> input;
  bool done = false;  // ran to its end rather than being killed
  // GetTickCount64() at its start and, when done, at its end.
  ULONGLONG started = 0;
  ULONGLONG ended = 0;
};

std::vector<FakeRun> parse_record(std::string_view text);

// A fake that a failed test left running would hold pipes open, and keep
// ctest waiting, for as long as it sleeps.
void end_leftover_fakes(const std::vector<FakeRun>& runs);

// The runs of the fake recorded in `folder`\record.txt.
std::vector<FakeRun> fake_runs_in(const std::filesystem::path& folder);

// Ends the fakes that a run in `folder` left behind, then removes it.
void remove_test_folder(const std::filesystem::path& folder);

std::vector<std::string> ffmpeg_words(const std::string& program,
                                      const std::string& input,
                                      std::string_view filter);

// The names of environment variables compare without regard to case.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using Environment = std::map<std::wstring, std::wstring, NameLess>;

Environment current_environment();
std::wstring environment_block(const Environment& variables);

// This process's environment without PATH (in whatever case it is spelt)
// or any QS_FAKE_ variable, and with the fake's record and log in `folder`.
Environment fake_run_environment(const std::filesystem::path& folder);

struct ProgramRun {
  std::string out;
  std::string err;
  DWORD exit_code = 0;
};

// How a run is started, beyond its command line and environment.
struct LaunchOptions {
  DWORD flags = 0;
  // Gets the process while it runs.
  std::function<void(const PROCESS_INFORMATION&)> while_running = {};
  // Standard output is a pipe that nobody reads any more.
  bool broken_output = false;
};

// Starts `program` with one command line, as a host would, with its
// standard output and error going to files in `scratch`, and waits for its
// end.
ProgramRun launch(const std::filesystem::path& program,
                  const std::wstring& command_line,
                  const Environment& variables,
                  const std::filesystem::path& scratch,
                  const LaunchOptions& options = {});

// Starts `program` with `words` after its own name, joined into one
// command line as a host joins them, and waits for its end.
ProgramRun launch_words(const std::filesystem::path& program,
                        std::vector<std::string> words,
                        const Environment& variables,
                        const std::filesystem::path& scratch,
                        const LaunchOptions& options = {});

bool running_under_wine();

// Starts `fake` on its own, sleeping, in a job that ends its processes when
// its last handle closes, then closes that handle. Empty when the fake
// ended, else why the system here cannot end a job's processes that way.
std::string job_close_ends_processes(const std::filesystem::path& fake);

// Waits for the process `pid` to end; true when it has, or is gone already.
bool ends_within(DWORD pid, DWORD milliseconds);

}  // namespace qs

#endif  // QS_TESTS_SUPPORT_WINDOWS_SUPPORT_H_
