// A host for the Windows test of the host's end:
//   fake_host.exe PID_FILE OUTPUT COMMAND_LINE
// starts COMMAND_LINE (one word, the program's quoted path first) with its
// standard output a new pipe that nobody reads (OUTPUT "pipe") or the file
// OUTPUT, and standard input and error this program's own; writes the
// child's process id and a line end to PID_FILE; then waits to be ended.
// It uses no project code.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4)
    return 2;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE kept = nullptr;  // our end of the pipe, never read
  HANDLE output = INVALID_HANDLE_VALUE;
  if (std::wstring(argv[2]) == L"pipe") {
    if (!CreatePipe(&kept, &output, &inherit, 0))
      return 3;
    SetHandleInformation(kept, HANDLE_FLAG_INHERIT, 0);
  } else {
    output = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
      return 3;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = argv[3];
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &child)) {
    return 4;
  }
  CloseHandle(output);
  const std::string pid = std::to_string(child.dwProcessId) + "\n";
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written,
            nullptr);
  CloseHandle(file);
  Sleep(INFINITE);
  return 0;
}
