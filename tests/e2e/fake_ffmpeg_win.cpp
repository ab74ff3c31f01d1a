// A stand-in for ffmpeg.exe in the Windows end-to-end tests. It records what
// it received and answers as the test prepared it, all through environment
// variables, which it inherits from quenfold-silence.exe:
//   QS_FAKE_RECORD  file that each run appends its record to:
//                     run
//                     pid <process id>
//                     started <GetTickCount64() at the start>
//                     module <bytes>:<this program's own file>
//                     argv <n>, then n lines <bytes>:<word> (the C runtime's
//                     words) shell <n>, then n lines (CommandLineToArgvW's
//                     words) handle open|closed      (with
//                     QS_FAKE_PROBE_HANDLE) done <pid> <GetTickCount64()>
//                     (written last, before exiting, as a record of its own
//                     line, since runs at once append in turns)
//                   Words are UTF-8; an unpaired surrogate keeps its three
//                   bytes.
//   QS_FAKE_FILL    that many bytes to standard output and to standard error,
//                   in turns, before the log; each stream ends in a line end
//   QS_FAKE_LOG     file whose bytes go to standard error
//   QS_FAKE_OUT     file whose bytes go to standard output, after the log
//   QS_FAKE_SLEEP_MS  pause before the end
//   QS_FAKE_SLEEP_IF  when set, the pause is only for a run that has this
//                   word
//   QS_FAKE_FAIL_IF  a run that has this word ends without the pause, with
//                   exit code 3
//   QS_FAKE_MEET    a run that would pause or fail first waits until the
//                   record holds this many runs, 30 s at most
//   QS_FAKE_ECHO    when set, "out <last word>" to standard output and
//                   "err <last word>" to standard error, each with a line end
//   QS_FAKE_IGNORE_BREAK  when set, Ctrl+C and Ctrl+Break do not end it
//   QS_FAKE_PROBE_HANDLE  a handle value of the parent (decimal): is it open
//   here? QS_FAKE_READ_STDIN  when set, standard input is read to its end and
//                   recorded as: stdin <bytes>:<text>
//   QS_FAKE_EXIT    the exit code, 0 to 4294967295
//   QS_FAKE_SPAWN_MS  at the end, start a copy of this program that keeps
//                   standard output and error open for that long, as a
//                   wrapper's background process would, and end without
//                   waiting for it; the copy writes its own record, no log
//   QS_FAKE_FLOOD   when set, the pause before the end (the copy's too) is
//                   spent writing lines of "f" to standard output without a
//                   break, as a process left behind that never stops talking
// It is built from the project's test sources and uses no project code, so
// it checks the program's conversions instead of sharing them.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768)
    return L"";
  return std::wstring(buffer, length);
}

std::uint64_t number(const wchar_t* name) {
  const std::wstring text = variable(name);
  return text.empty() ? 0 : std::wcstoull(text.c_str(), nullptr, 10);
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    const std::uint32_t unit = static_cast<std::uint16_t>(*text);
    const std::uint32_t next = static_cast<std::uint16_t>(text[1]);
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++text;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string counted(const wchar_t* word) {
  const std::string bytes = utf8(word);
  return std::to_string(bytes.size()) + ":" + bytes + "\n";
}

std::string words_record(const char* label, int count, wchar_t** words) {
  std::string out = std::string(label) + " " + std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i)
    out += counted(words[i]);
  return out;
}

void write_all(HANDLE handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done,
                   static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return;
    }
    done += written;
  }
}

void append_record(const std::wstring& file, const std::string& text) {
  if (file.empty())
    return;
  // Opened for us alone, so a record of another run at once waits for
  // this one to be whole.
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int tries = 0; handle == INVALID_HANDLE_VALUE && tries < 10000;
       ++tries) {
    handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION)
        return;
      Sleep(1);
    }
  }
  if (handle == INVALID_HANDLE_VALUE)
    return;
  write_all(handle, text);
  CloseHandle(handle);
}

std::string file_bytes(const std::wstring& file) {
  std::string bytes;
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  CloseHandle(handle);
  return bytes;
}

BOOL WINAPI ignore_break(DWORD) {
  return TRUE;
}

// Starts this program again with our standard output and error, which it
// keeps open while it sleeps `sleep_ms`.
void start_background_copy(const std::wstring& sleep_ms) {
  wchar_t own[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  if (length == 0 || length >= 32768)
    return;
  SetEnvironmentVariableW(L"QS_FAKE_SPAWN_MS", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_LOG", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_OUT", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_FILL", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_ECHO", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_SLEEP_IF", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_FAIL_IF", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_MEET", nullptr);
  SetEnvironmentVariableW(L"QS_FAKE_SLEEP_MS", sleep_ms.c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = L"background";
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(own, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (!variable(L"QS_FAKE_IGNORE_BREAK").empty()) {
    SetConsoleCtrlHandler(ignore_break, TRUE);
  }
  const std::wstring record_file = variable(L"QS_FAKE_RECORD");

  const std::string pid = std::to_string(GetCurrentProcessId());
  std::string record = "run\npid " + pid + "\nstarted " +
                       std::to_string(GetTickCount64()) + "\n";
  wchar_t module[32768];
  const DWORD module_length = GetModuleFileNameW(nullptr, module, 32768);
  module[module_length < 32768 ? module_length : 0] = 0;
  record += "module " + counted(module);
  record += words_record("argv", argc, argv);
  int shell_count = 0;
  wchar_t** shell_words = CommandLineToArgvW(GetCommandLineW(), &shell_count);
  if (shell_words != nullptr) {
    record += words_record("shell", shell_count, shell_words);
    LocalFree(shell_words);
  }
  if (!variable(L"QS_FAKE_PROBE_HANDLE").empty()) {
    const auto probe = reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(number(L"QS_FAKE_PROBE_HANDLE")));
    DWORD flags = 0;
    record += GetHandleInformation(probe, &flags) ? "handle open\n"
                                                  : "handle closed\n";
  }
  if (!variable(L"QS_FAKE_READ_STDIN").empty()) {
    std::string input;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got,
                    nullptr) &&
           got > 0) {
      input.append(chunk, got);
    }
    record += "stdin " + std::to_string(input.size()) + ":" + input + "\n";
  }
  append_record(record_file, record);

  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // Alternate between the streams, in lines of 100 bytes written 40 at a
  // time, so that a parent reading one stream to its end before the other
  // stalls with both pipes full.
  std::uint64_t fill = number(L"QS_FAKE_FILL");
  std::string out_lines, err_lines;
  for (int i = 0; i < 40; ++i) {
    out_lines += std::string(99, 'o') + "\n";
    err_lines += std::string(99, 'e') + "\n";
  }
  while (fill > 0) {
    const std::size_t size = fill < out_lines.size()
                                 ? static_cast<std::size_t>(fill)
                                 : out_lines.size();
    write_all(out, out_lines.substr(out_lines.size() - size));
    write_all(err, err_lines.substr(err_lines.size() - size));
    fill -= size;
  }
  const std::wstring log_file = variable(L"QS_FAKE_LOG");
  if (!log_file.empty())
    write_all(err, file_bytes(log_file));
  const std::wstring out_file = variable(L"QS_FAKE_OUT");
  if (!out_file.empty())
    write_all(out, file_bytes(out_file));

  const auto has_word = [&](const std::wstring& word) {
    for (int i = 0; i < argc; ++i) {
      if (argv[i] == word)
        return true;
    }
    return false;
  };
  if (!variable(L"QS_FAKE_ECHO").empty()) {
    const std::string last = utf8(argv[argc - 1]);
    write_all(out, "out " + last + "\n");
    write_all(err, "err " + last + "\n");
  }
  const std::wstring fail_if = variable(L"QS_FAKE_FAIL_IF");
  const bool fails = !fail_if.empty() && has_word(fail_if);
  const std::wstring sleep_if = variable(L"QS_FAKE_SLEEP_IF");
  const bool sleeps = sleep_if.empty() || has_word(sleep_if);
  if (fails || sleeps) {
    const std::uint64_t meet = number(L"QS_FAKE_MEET");
    for (int waited = 0; waited < 1500; ++waited) {
      const std::string text = "\n" + file_bytes(record_file);
      std::uint64_t runs = 0;
      for (std::size_t at = text.find("\nrun\n"); at != std::string::npos;
           at = text.find("\nrun\n", at + 1)) {
        ++runs;
      }
      if (runs >= meet)
        break;
      Sleep(20);
    }
  }
  if (fails) {
    append_record(record_file, "done " + pid + " " +
                                   std::to_string(GetTickCount64()) + "\n");
    ExitProcess(3);
  }
  if (sleeps && !variable(L"QS_FAKE_FLOOD").empty()) {
    const ULONGLONG until = GetTickCount64() + number(L"QS_FAKE_SLEEP_MS");
    const std::string line = std::string(64 * 1024 - 1, 'f') + "\n";
    while (GetTickCount64() < until)
      write_all(out, line);
  } else if (sleeps) {
    Sleep(static_cast<DWORD>(number(L"QS_FAKE_SLEEP_MS")));
  }
  append_record(record_file,
                "done " + pid + " " + std::to_string(GetTickCount64()) + "\n");
  // After "done", so that the copy's record follows this one whole.
  const std::wstring spawn_ms = variable(L"QS_FAKE_SPAWN_MS");
  if (!spawn_ms.empty())
    start_background_copy(spawn_ms);
  ExitProcess(static_cast<UINT>(number(L"QS_FAKE_EXIT")));
}
