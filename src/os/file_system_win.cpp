// clang-format off
#include "os/file_system.h"

#include <windows.h>
// clang-format on

#include <string>
#include <vector>

#include "base/paths.h"
#include "base/utf16.h"

// Paths travel through the program as WTF-8 and become UTF-16 only here, so
// a name holding an unpaired surrogate still finds its file.

namespace qs {
namespace {

std::wstring wide(std::string_view utf8) {
  const std::u16string utf16 = utf16_from_wtf8(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) {
  return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The long-path prefixes \\?\C:\ and \\?\UNC\server\ become the ordinary
// forms, which the path rules of the locator understand.
std::wstring without_long_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\"))
    return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':') {
    return path.substr(4);
  }
  return path;
}

// The directory part of a full path; at a root (C:\, \\server\share\) the
// separator stays, as it belongs to the root.
std::wstring directory_part(const std::wstring& path) {
  std::size_t last = path.size();
  while (last > 0 && !is_separator(path[last - 1]))
    --last;
  if (last == 0)
    return L"";
  std::wstring dir = path.substr(0, last - 1);
  const bool drive_root = dir.size() == 2 && dir[1] == L':';
  bool share_root = false;
  if (dir.size() > 2 && is_separator(dir[0]) && is_separator(dir[1])) {
    const std::size_t server_end = dir.find_first_of(L"\\/", 2);
    share_root =
        server_end != std::wstring::npos &&
        dir.find_first_of(L"\\/", server_end + 1) == std::wstring::npos;
  }
  if (dir.empty() || drive_root || share_root)
    dir += L'\\';
  return dir;
}

}  // namespace

PathStyle native_path_style() {
  return PathStyle::kWindows;
}

bool is_regular_file(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return false;
  const std::wstring name = wide(path);
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links; the
  // backup-semantics flag lets it open a directory too, which the
  // attributes then rule out.
  const HANDLE file =
      CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
      return false;
    // A file that another process holds without sharing, or that we may
    // not open, is still a file: its directory entry says so. An entry that
    // is a link cannot be followed this way and does not count.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
      return false;
    return (data.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
             FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // A device (NUL, CON, COM1) or a pipe opens as well, but is no disk file.
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return regular;
}

std::string program_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return "";
    if (length < buffer.size()) {
      const std::wstring dir = directory_part(
          without_long_prefix(std::wstring(buffer.data(), length)));
      if (dir.empty())
        return "";
      return normalize_path(narrow(dir), PathStyle::kWindows);
    }
    buffer.resize(buffer.size() * 2);  // the name was cut short
  }
}

std::string path_variable() {
  // The lookup ignores the letter case of the name, as PATH needs.
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0)
    return "";
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), size);
  if (length == 0 || length >= size)
    return "";
  value.resize(length);
  return narrow(value);
}

}  // namespace qs
