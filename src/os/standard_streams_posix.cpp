// The standard streams on POSIX, written with write(2) directly so that
// every failure is seen where it happens. SIGPIPE is ignored by the program,
// so a reader that went away shows up here as EPIPE.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error.h"
#include "os/error_text.h"
#include "os/standard_streams.h"

namespace qs {
namespace {

// Writes all of `bytes` to `fd`. Returns 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    const int error = errno;
    if (error == EINTR)
      continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // The host may hand us a non-blocking pipe: wait until it drains.
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
        return errno;
      continue;
    }
    return error;
  }
  return 0;
}

}  // namespace

std::string_view standard_line_end() {
  return "\n";
}

void write_standard_output(std::string_view bytes) {
  const int error = write_all(STDOUT_FILENO, bytes);
  if (error != 0) {
    throw Error(system_error_text(error));
  }
}

void write_standard_error(std::string_view bytes) {
  (void)write_all(STDERR_FILENO, bytes);
}

int standard_output_width() {
  constexpr int kDefaultWidth = 80;
  if (!::isatty(STDOUT_FILENO))
    return kDefaultWidth;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return kDefaultWidth;
  }
  return size.ws_col;
}

int standard_error_terminal_columns() {
  if (!::isatty(STDERR_FILENO))
    return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return 80;
  }
  return size.ws_col;
}

}  // namespace qs
