#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os/file_system.h"

namespace qs {

bool is_regular_file(const std::string& path) {
  // The system call would stop at the NUL and test a different path.
  if (path.find('\0') != std::string::npos) {
    return false;
  }
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

PathStyle native_path_style() {
  return PathStyle::kPosix;
}

std::string program_directory() {
  // The kernel gives the program file's absolute path with every link
  // already resolved, so the text is in normal form.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n =
        ::readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) {
      return "";
    }
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (target.empty() || target.front() != '/') {
    return "";
  }
  const std::size_t slash = target.rfind('/');
  return slash == 0 ? std::string("/") : target.substr(0, slash);
}

std::string path_variable() {
  const char* value = std::getenv("PATH");
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace qs
