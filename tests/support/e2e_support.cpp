#include "support/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qs_test {
namespace {

// When QS_DOCUMENT_DIR names a directory, every non-empty standard output
// the program wrote is kept there in a file of its own, so that a later step
// can check each document against the published schemas.
void keep_standard_output(const std::string& out) {
  const char* dir = std::getenv("QS_DOCUMENT_DIR");
  if (dir == nullptr || *dir == '\0' || out.empty())
    return;
  static int count = 0;
  std::filesystem::create_directories(dir);
  // The process id keeps test programs that run at once from overwriting each other's files, and
  // the counter does the same for runs within one of them: the first file of process 812 is
  // 812-1.out.
  const std::string name = std::string(dir) + "/" + std::to_string(getpid()) +
                           "-" + std::to_string(++count) + ".out";
  std::ofstream stream(name, std::ios::binary);
  stream << out;
  // Flushing here brings a write error to light; the stream's destructor would swallow it.
  if (!stream.flush())
    throw std::runtime_error("cannot keep the document in " + name);
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& args,
                       const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe");
  // With the only read end closed before the fork, the child's first write to standard output
  // meets a broken pipe. The -1 also keeps this stream out of the poll loop.
  if (options.stdout_mode == StdoutMode::kBrokenPipe) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  std::vector<std::string> words;
  words.push_back(options.argv0.empty() ? std::string(QS_PROGRAM)
                                        : options.argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must not change between here and
  // execv.
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string path_assignment = "PATH=" + options.path_env;

  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork");
  if (pid == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    setenv("PATH", options.path_env.c_str(), 1);
    // An ignored SIGPIPE would be inherited through execv, and a broken pipe would then show up as
    // a write error instead of the signal.
    signal(SIGPIPE, SIG_DFL);
    if (options.stdout_mode == StdoutMode::kClosed) {
      close(1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    // The child must not keep spare copies of the pipe ends. Descriptors up to 2 are spared
    // because they may be the standard streams just set up, and a -1 is skipped too.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd > 2)
        close(fd);
    }
    // The file that runs is fixed; argv0 changes only the name the program sees for itself.
    execv(QS_PROGRAM, argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the stdio buffers copied from the test process.
    _exit(127);
  }
  // While the parent holds a write end, read never reports the end of that stream and the loop
  // below would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProgramRun run;
  const auto started = std::chrono::steady_clock::now();
  // Starts out true when no interrupt is wanted, so the loop then waits without a time limit.
  bool signalled = options.sigint_after_ms < 0;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&run.out, &run.err};
  char buffer[65536];
  // Both streams are read side by side. Reading one to its end first could block the child on a
  // full pipe of the other, and both processes would wait forever.
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfds[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    int timeout = -1;
    if (!signalled) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started)
              .count();
      // Output can wake poll early, so the wait is worked out anew each round: with an interrupt
      // due at 200 ms and data at 150 ms, the next wait is 50 ms. An overdue moment gives 0, not a
      // negative value, which would mean no limit.
      timeout =
          std::max<int>(0, options.sigint_after_ms - static_cast<int>(elapsed));
    }
    const int ready = poll(pfds, n, timeout);
    if (ready == 0 && !signalled) {
      kill(pid, SIGINT);
      signalled = true;
      continue;
    }
    for (int k = 0; k < n; ++k) {
      // A hang-up without data also sets revents; the read below then returns 0 and the stream is
      // closed.
      if (pfds[k].revents == 0)
        continue;
      const ssize_t got = read(pfds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[which[k]]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(pfds[k].fd);
        fds[which[k]] = -1;
      }
    }
  }
  // The child is not reaped until wait4 below, so the pid still belongs to it even if it has
  // already exited.
  if (!signalled) {
    // Both streams ended before the moment to interrupt came.
    kill(pid, SIGINT);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.max_rss_kb = usage.ru_maxrss;
  // A death by signal is given as a negative number, so an unhandled SIGINT yields -2 and cannot
  // be confused with an exit code.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  keep_standard_output(run.out);
  return run;
}

ScratchDir::ScratchDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "qs-e2e-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name,
                              const std::string& content,
                              bool executable) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  {
    // The inner block closes the file before it is made executable and handed back; a script still
    // open for writing may be refused by exec, and its text might not be on disk yet.
    std::ofstream stream(file, std::ios::binary);
    stream << content;
  }
  if (executable)
    chmod(file.c_str(), 0755);
  return file.string();
}

std::string read_file(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

bool process_exists(int pid) {
  // Signal 0 only tests whether the process can be signalled. EPERM means that it exists but may
  // not be signalled by this user.
  return kill(pid, 0) == 0 || errno == EPERM;
}

namespace {
std::string test_ffmpeg_dir() {
  const char* dir = std::getenv("QS_TEST_FFMPEG_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}
}  // namespace

std::string real_ffmpeg() {
  const std::string dir = test_ffmpeg_dir();
  return dir.empty() ? "/usr/bin/ffmpeg" : dir + "/ffmpeg";
}

std::string real_ffmpeg_path_env() {
  const std::string dir = test_ffmpeg_dir();
  return (dir.empty() ? "" : dir + ":") + "/usr/local/bin:/usr/bin:/bin";
}

testing::AssertionResult made_with_ffmpeg(const std::string& dir,
                                          const std::string& arguments) {
  const std::string line =
      "cd '" + dir + "' && ffmpeg -v error -nostdin -y " + arguments;
  if (std::system(line.c_str()) == 0)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "FFmpeg is needed for this test: " << line;
}

std::string record_call(const std::string& file) {
  // The shell's printf repeats its format for each argument, so every word, $0 included, gets its
  // own NUL. NUL cannot occur in an argument, which lets words hold blanks and quotes.
  return "printf '%s\\0' \"$0\" \"$@\" >> '" + file +
         "'\n"
         "printf '\\n' >> '" +
         file + "'\n";
}

std::string record_call_per_process(const std::string& dir) {
  // The quote closes before $$ so that the shell puts in its own process id. The first line
  // truncates the file and the second appends to it.
  return "printf '%s\\0' \"$0\" \"$@\" > '" + dir +
         "/call.'$$\n"
         "printf '\\n' >> '" +
         dir + "/call.'$$\n";
}

std::vector<std::vector<std::string>> recorded_calls(const std::string& file) {
  std::vector<std::vector<std::string>> result;
  std::vector<std::string> call;
  std::string word;
  for (char c : read_file(file)) {
    if (c == '\0') {
      call.push_back(word);
      word.clear();
    } else if (c == '\n' && word.empty()) {
      result.push_back(call);
      call.clear();
    } else {
      word += c;
    }
  }
  return result;
}

namespace {

bool is_call_file(const std::filesystem::path& path) {
  return path.filename().string().starts_with("call.");
}

}  // namespace

std::vector<std::vector<std::string>> calls_per_process(
    const std::string& dir) {
  std::vector<std::vector<std::string>> calls;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (is_call_file(entry.path())) {
      for (auto& call : recorded_calls(entry.path().string()))
        calls.push_back(std::move(call));
    }
  }
  return calls;
}

void forget_calls_per_process(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (is_call_file(entry.path()))
      std::filesystem::remove(entry.path());
  }
}

std::string without_numbers(const std::string& text) {
  std::string kept;
  for (char ch : text) {
    if ((ch >= '0' && ch <= '9') || ch == '.') {
      if (kept.empty() || kept.back() != '#')
        kept += '#';
    } else {
      kept += ch;
    }
  }
  return kept;
}

std::string quiet_then_loud_levels() {
  std::string levels;
  for (int i = 0; i < 20; ++i) {
    levels += "[Parsed_ametadata_5 @ 0x1] lavfi.astats.Overall.Peak_level=" +
              std::string(i < 6 ? "-52.5" : "-12.0") + "\n";
  }
  return levels;
}

std::vector<double> range_edges(const std::string& document) {
  const std::string key = "\"silenceRanges\": [";
  const std::size_t at = document.find(key);
  if (at == std::string::npos)
    return {NAN};
  const std::size_t start = at + key.size();
  if (document.compare(start, 1, "]") == 0)
    return {};
  std::string body = document.substr(start, document.find("]]", start) - start);
  for (char& c : body) {
    if (c == '[' || c == ']' || c == ',')
      c = ' ';
  }
  std::istringstream numbers(body);
  std::vector<double> edges;
  for (double edge; numbers >> edge;)
    edges.push_back(edge);
  return edges;
}

std::string member_text(const std::string& document, const std::string& key) {
  const std::size_t at = document.find("\"" + key + "\": ");
  if (at == std::string::npos)
    return "missing";
  const std::size_t start = at + key.size() + 4;
  const std::size_t end = document[start] == '"'
                              ? document.find('"', start + 1) + 1
                              : document.find_first_of(",}", start);
  return document.substr(start, end - start);
}

void expect_edges_near(const std::vector<double>& got,
                       const std::vector<double>& want, double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tolerance) << "edge " << i;
}

double file_rms_db(const std::string& path, double from, double to) {
  const std::string command = "ffmpeg -hide_banner -nostdin -i '" + path +
                              "' -af atrim=" + std::to_string(from) + ":" +
                              std::to_string(to) +
                              ",astats=measure_perchannel=none -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return NAN;
  std::string log;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    log.append(buffer, n);
  pclose(pipe);
  const std::string label = "RMS level dB: ";
  const std::size_t at = log.find(label);
  return at == std::string::npos
             ? NAN
             : std::strtod(log.c_str() + at + label.size(), nullptr);
}

void GeneratedMediaTest::make(const std::string& name,
                              const std::vector<std::string>& sources) {
  std::string arguments;
  for (const std::string& source : sources)
    arguments += " -f lavfi -i \"" + source + "\"";
  if (sources.size() == 2) {
    arguments +=
        " -filter_complex '[0][1]amix=inputs=2:duration=first:normalize=0'";
  }
  ASSERT_TRUE(made_with_ffmpeg(dir_.path(), arguments + " '" + name + "'"));
}

std::string GeneratedMediaTest::run_with(const std::string& name,
                                         const std::string& payload) {
  RunOptions options;
  options.cwd = dir_.path();
  options.path_env = real_ffmpeg_path_env();
  const ProgramRun r = run_program({name, payload}, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

double GeneratedMediaTest::rms_db(const std::string& name, double from,
                                  double to) {
  return file_rms_db(dir_.path() + "/" + name, from, to);
}

}  // namespace qs_test
