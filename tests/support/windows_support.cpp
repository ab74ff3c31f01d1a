/*
 * Gives Windows tests scratch folders, UTF-8 and UTF-16 conversions, and process starts whose
 * output is captured in files. A test takes a folder, builds an environment that points the fake
 * at a record in it, and starts a program through launch, directly or by way of launch_words. The
 * fake's record is then read back and parsed into runs. Cleanup depends on the same record: it
 * names the processes to end before the folder is deleted.
 */
#include "support/windows_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>

#include "os/win_command_line.h"

namespace qs {

namespace fs = std::filesystem;

// wchar_t is 16 bits wide on Windows, so the UTF-16 units are copied one for one.
std::wstring wide(std::string_view utf8) {
  const std::u16string utf16 = utf16_from_wtf8(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) {
  return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

// The native form of a path is already wide here. Converting from it avoids path.string(), which
// goes through the active code page and can lose characters.
std::string path_text(const fs::path& path) {
  return narrow(std::wstring_view(path.native()));
}

fs::path beside_this_test(const char* file_name) {
  // A null module means the running executable. The returned length leaves out the closing null,
  // so it is exactly the text to keep.
  wchar_t own[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  return fs::path(std::wstring(own, length)).parent_path() / file_name;
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Callers may name a file in a folder that does not exist yet; launch relies on this to create
  // its scratch folder.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string, so a
// missing record means no runs.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string json_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Only these two characters get a backslash: C:\a becomes C:\\a. Control characters pass
    // through unchanged.
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  return out;
}

// The message is inserted as it stands, so one with quotes or backslashes has to go through
// json_escaped first.
std::string failure(std::string_view message) {
  return R"({"ok": false, "message": ")" + std::string(message) + "\"}\r\n";
}

// Must be called while a test runs, since its name becomes part of the folder's. Remains of an
// earlier folder of that name are deleted, and the folder itself is not created here: the first
// write_file into it does that.
fs::path fresh_test_folder(std::string_view prefix) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder =
      fs::temp_directory_path() /
      (std::string(prefix) + " " + std::to_string(GetCurrentProcessId()) + " " +
       test->name());
  fs::remove_all(folder);
  return folder;
}

std::vector<FakeRun> parse_record(std::string_view text) {
  std::vector<FakeRun> runs;
  std::size_t at = 0;
  // Takes the text up to the next line end and moves past it. A last line without one stops at the
  // end of the text, which leaves `at` beyond the size and ends the main loop.
  auto line = [&] {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view got = text.substr(at, end - at);
    at = end + 1;
    return got;
  };
  // The length comes first so that the text may itself hold line ends: "5:a\nb c\n" gives the five
  // bytes "a\nb c". The final + 1 skips the line end after them.
  auto counted = [&] {  // <bytes>:<text>\n
    const std::size_t colon = text.find(':', at);
    const std::size_t size =
        std::stoul(std::string(text.substr(at, colon - at)));
    std::string got(text.substr(colon + 1, size));
    at = colon + 1 + size + 1;
    return got;
  };
  // `head` is the number of words, each following as a counted text: "argv 2\n4:fake\n2:-i\n"
  // gives "fake" and "-i".
  auto words = [&](std::string_view head) {
    std::vector<std::string> got(std::stoul(std::string(head)));
    for (std::string& word : got)
      word = counted();
    return got;
  };
  while (at < text.size()) {
    // The counted text of module and stdin starts on the same line as the keyword, so both are
    // tested before line() would consume that line.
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
    } else if (next.starts_with("started ")) {
      runs.back().started = std::stoull(std::string(next.substr(8)));
    } else if (next.starts_with("done ")) {
      // done <pid> <tick>: the run's own, wherever it falls among the
      // records of others running at once.
      const std::string rest(next.substr(5));
      const std::size_t blank = rest.find(' ');
      const DWORD pid = std::stoul(rest.substr(0, blank));
      // The latest run of that id, which a later run may have been given.
      const auto run =
          std::find_if(runs.rbegin(), runs.rend(),
                       [pid](const FakeRun& r) { return r.pid == pid; });
      // A done line that matches no run is ignored. For "done 812 5000" the run with pid 812 gets
      // 5000 as its end.
      if (run != runs.rend()) {
        run->done = true;
        run->ended = std::stoull(rest.substr(blank + 1));
      }
    }
  }
  return runs;
}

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

std::vector<FakeRun> fake_runs_in(const fs::path& folder) {
  return parse_record(read_file(folder / "record.txt"));
}

void remove_test_folder(const fs::path& folder) {
  // Processes go first, because Windows may refuse to delete files that a running one holds open.
  // A removal that still fails is ignored rather than thrown.
  end_leftover_fakes(fake_runs_in(folder));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The program is the first element here, whereas launch_words adds the program itself. The null
// format makes ffmpeg decode and filter without writing a media file.
std::vector<std::string> ffmpeg_words(const std::string& program,
                                      const std::string& input,
                                      std::string_view filter) {
  return {program, "-hide_banner",      "-nostdin", "-i",   input,
          "-af",   std::string(filter), "-f",       "null", "-"};
}

bool NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  // Names that differ only in case are neither less nor greater, so the map treats them as one
  // key: erasing "PATH" also removes "Path".
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
}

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

// Each entry is name=value with a closing null, and one more null ends the block. The map's order
// gives the entries sorted without regard to case.
std::wstring environment_block(const Environment& variables) {
  std::wstring block;
  for (const auto& [name, value] : variables)
    block += name + L"=" + value + L'\0';
  block += L'\0';
  return block;
}

Environment fake_run_environment(const fs::path& folder) {
  Environment variables = current_environment();
  variables.erase(L"PATH");
  // Done before the two assignments below, whose names have the same prefix.
  std::erase_if(variables,
                [](const auto& v) { return v.first.starts_with(L"QS_FAKE_"); });
  variables[L"QS_FAKE_RECORD"] = (folder / "record.txt").native();
  variables[L"QS_FAKE_LOG"] = (folder / "log.txt").native();
  return variables;
}

namespace {

HANDLE inheritable_file(const fs::path& path, bool write) {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

// When QS_DOCUMENT_DIR names a directory, every non-empty standard output
// is kept there in a file of its own, for the check against the schemas.
void keep_standard_output(const std::string& out) {
  const wchar_t* dir = _wgetenv(L"QS_DOCUMENT_DIR");
  if (dir == nullptr || *dir == L'\0' || out.empty())
    return;
  // The process id and this counter keep names apart, as in 812-1.out and then 812-2.out.
  static int count = 0;
  fs::create_directories(dir);
  const fs::path name =
      fs::path(dir) / (std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++count) + L".out");
  write_file(name, out);
}

}  // namespace

ProgramRun launch(const fs::path& program, const std::wstring& command_line,
                  const Environment& variables, const fs::path& scratch,
                  const LaunchOptions& options) {
  const fs::path out_file = scratch / "stdout.bin";
  const fs::path err_file = scratch / "stderr.bin";
  const fs::path in_file = scratch / "stdin.bin";
  // Gives the child an empty standard input and creates the scratch folder, so it has to come
  // before the output files are opened.
  write_file(in_file, "");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_file(in_file, false);
  startup.hStdOutput = inheritable_file(out_file, true);
  startup.hStdError = inheritable_file(err_file, true);
  // The read end is closed before the child starts, so its writes to standard output fail.
  // stdout.bin was already created and stays empty, hence run.out is empty too.
  if (options.broken_output) {
    CloseHandle(startup.hStdOutput);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    CreatePipe(&read_end, &startup.hStdOutput, &inherit, 0);
    CloseHandle(read_end);
  }
  // CreateProcessW may write into the command line it is given, so it gets a modifiable copy.
  std::wstring line = command_line;
  std::wstring block = environment_block(variables);
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     options.flags | CREATE_UNICODE_ENVIRONMENT, block.data(),
                     nullptr, &startup, &process);
  // Saved at once, since the CloseHandle calls below could replace the error.
  const DWORD error = GetLastError();
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  ProgramRun run;
  EXPECT_TRUE(started) << "CreateProcessW failed with " << error;
  if (!started)
    return run;
  // Runs on this thread before the wait, so the callback has to return for the launch to go on.
  // The handles it gets are closed further down and must not be kept.
  if (options.while_running)
    options.while_running(process);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.out = read_file(out_file);
  run.err = read_file(err_file);
  keep_standard_output(run.out);
  return run;
}

std::string job_close_ends_processes(const fs::path& fake) {
  // The fake inherits this process's environment, so the variable is set only around the start and
  // then removed.
  SetEnvironmentVariableW(L"QS_FAKE_SLEEP_MS", L"60000");
  std::wstring line = L"fake";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(fake.c_str(), line.data(), nullptr, nullptr, FALSE,
                     CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(L"QS_FAKE_SLEEP_MS", nullptr);
  if (!started)
    return "cannot start the fake: error " + std::to_string(GetLastError());
  std::string why;
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits) ||
      !AssignProcessToJobObject(job, process.hProcess)) {
    why = "no job that ends its processes can be made here (error " +
          std::to_string(GetLastError()) + ")";
  }
  ResumeThread(process.hThread);
  // This is the job's only handle, so closing it triggers the limit set above.
  if (job != nullptr)
    CloseHandle(job);
  if (why.empty() &&
      WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
    why = "closing a job's last handle does not end its processes here";
  }
  // Ends the fake where the job did not; if it has already ended, the call changes nothing.
  TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return why;
}

bool ends_within(DWORD pid, DWORD milliseconds) {
  // SYNCHRONIZE is the access right that waiting on a process needs. A wait of 0 milliseconds only
  // checks its state.
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr)
    return true;
  const bool ended =
      WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

ProgramRun launch_words(const fs::path& program, std::vector<std::string> words,
                        const Environment& variables, const fs::path& scratch,
                        const LaunchOptions& options) {
  words.insert(words.begin(), path_text(program));
  return launch(program, wide(join_windows_command_line(words)), variables,
                scratch, options);
}

bool running_under_wine() {
  // Wine's ntdll exports this function and that of Windows does not. The module is loaded in every
  // process, so a lookup without loading is enough.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
         nullptr;
}

}  // namespace qs
