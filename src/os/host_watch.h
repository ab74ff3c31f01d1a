// The host's end. A host that reads the document from a pipe waits for it;
// once the process that started us is gone, nobody will, and the run ends
// as the user's break ends it: FFmpeg is ended the same way and the
// failure document with the empty message goes to the pipe, if it still
// takes it. A run whose document goes to a file or a terminal is read
// later or by a person, and one started with SIGHUP ignored (nohup) was
// asked to outlive its starter: both go on to their end.
#ifndef QS_OS_HOST_WATCH_H_
#define QS_OS_HOST_WATCH_H_

namespace qs {

// Watches the parent process when standard output is a pipe (or a socket,
// which some hosts use for one) and SIGHUP is not ignored (Windows has no
// such signal). The parent's end then comes as the break: on POSIX as
// SIGHUP, on Windows as the event of the console's break. A parent that
// ended before the watch began counts as ended. On POSIX this is Linux's
// parent-death signal; elsewhere the parent is not watched. Called once, in
// main, after install_interrupt_handler.
void watch_host();

}  // namespace qs

#endif  // QS_OS_HOST_WATCH_H_
