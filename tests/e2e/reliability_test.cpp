// The program against what a host or the system does to it: signals to end
// it while FFmpeg runs, its own death by SIGKILL, a file-size limit on its
// output, a wrapper that leaves a process behind, and files without audio.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_support.h"

namespace qs_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

std::string failure(const std::string& message) {
  return "{\"ok\": false, \"message\": \"" + message + "\"}\n";
}

// The pids whose parent is `pid`, from /proc.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return children;
  while (const dirent* entry = readdir(proc)) {
    const int candidate = std::atoi(entry->d_name);
    if (candidate <= 0)
      continue;
    const std::string stat =
        read_file("/proc/" + std::to_string(candidate) + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
      continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) ==
            2 &&
        parent == pid) {
      children.push_back(candidate);
    }
  }
  closedir(proc);
  return children;
}

// The program started with its standard output and error going to files,
// optionally under a file-size limit.
struct Started {
  pid_t pid = -1;
  std::string out_file;
  std::string err_file;
};

Started start_program(const std::vector<std::string>& args,
                      const ScratchDir& dir, const std::string& path_env,
                      rlim_t file_size_limit = RLIM_INFINITY) {
  Started started;
  started.out_file = dir.path() + "/program.out";
  started.err_file = dir.path() + "/program.err";
  std::vector<std::string> words = {QS_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  started.pid = fork();
  if (started.pid == 0) {
    if (chdir(dir.path().c_str()) != 0)
      _exit(126);
    setenv("PATH", path_env.c_str(), 1);
    const int out =
        open(started.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        open(started.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    close(out);
    close(err);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
      signal(s, SIG_DFL);
    if (file_size_limit != RLIM_INFINITY) {
      rlimit limit = {};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = file_size_limit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(126);
    }
    execv(QS_PROGRAM, argv.data());
    _exit(127);
  }
  return started;
}

// The exit status (or -signal) of the started program, which gets
// `limit` to end before it is killed.
int wait_for(const Started& started, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(started.pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the program did not end in time";
      kill(started.pid, SIGKILL);
      waitpid(started.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// FFmpeg's pid once the program has started it, or 0.
int wait_for_ffmpeg(int program_pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const std::vector<int> children = children_of(program_pid);
    if (!children.empty())
      return children.front();
    std::this_thread::sleep_for(milliseconds(5));
  }
  return 0;
}

// An FFmpeg run over a generated file long enough (about 20000 s of audio
// in a concat list of one short tone) that it is still going when the
// program is signalled.
class LongRealRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i sine=f=440:r=8000:d=10 '" +
        dir_.path() + "/short.wav'";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << "FFmpeg is needed for this test";
    std::string list = "ffconcat version 1.0\n";
    for (int i = 0; i < 2000; ++i)
      list += "file short.wav\n";
    dir_.write("long.ffconcat", list);
  }

  void TearDown() override { end_leftover_ffmpeg(); }

  // Kills what a failed case left running: it would go on for minutes.
  void end_leftover_ffmpeg() {
    if (ffmpeg_ > 0 && process_exists(ffmpeg_))
      kill(ffmpeg_, SIGKILL);
  }

  Started start() {
    return start_program({"long.ffconcat"}, dir_, kSystemPath);
  }

  // Starts the program, waits for its FFmpeg and sends it `signal_number`
  // 200 ms later.
  void start_and_signal(int signal_number, Started& program) {
    program = start();
    ffmpeg_ = wait_for_ffmpeg(program.pid);
    ASSERT_GT(ffmpeg_, 0) << "FFmpeg was not started";
    std::this_thread::sleep_for(milliseconds(200));
    kill(program.pid, signal_number);
  }

  ScratchDir dir_;
  int ffmpeg_ = 0;
};

// SIGTERM and SIGHUP end the run as the break does: FFmpeg is ended and
// reaped, the failure document has the empty message, the exit status is 0.
TEST_F(LongRealRunTest, EachSignalToEndGivesTheEmptyMessageAndLeavesNoFfmpeg) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    Started program;
    ASSERT_NO_FATAL_FAILURE(start_and_signal(signal_number, program));
    EXPECT_EQ(wait_for(program, milliseconds(5000)), 0);
    EXPECT_EQ(read_file(program.out_file), failure(""));
    EXPECT_EQ(read_file(program.err_file), "");
    EXPECT_FALSE(process_exists(ffmpeg_)) << "FFmpeg outlived the program";
    end_leftover_ffmpeg();
  }
}

// Killed outright, or by a signal it leaves at its default (SIGUSR1,
// SIGALRM), the program cannot end FFmpeg itself; the parent-death signal
// does. The test takes over the orphans (as a subreaper) to see FFmpeg end.
TEST_F(LongRealRunTest, FfmpegEndsWithinASecondOfTheProgramsDeath) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int signal_number : {SIGKILL, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    Started program;
    ASSERT_NO_FATAL_FAILURE(start_and_signal(signal_number, program));
    EXPECT_EQ(wait_for(program, milliseconds(5000)), -signal_number);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    int status = 0;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
      ended = waitpid(ffmpeg_, &status, WNOHANG) == ffmpeg_;
      if (!ended)
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(ended) << "FFmpeg still runs a second after the program died";
    if (ended) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      kill(ffmpeg_, SIGKILL);
      waitpid(ffmpeg_, &status, 0);
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Fake FFmpeg scripts in bin/, the program's whole PATH, with in.wav as the
// input.
class FakeRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("in.wav", "not really audio"); }

  void install_fake(const std::string& body) {
    dir_.write("bin/ffmpeg", "#!/bin/sh\n" + body, true);
  }
  std::string path_env() const { return dir_.path() + "/bin"; }

  ScratchDir dir_;
};

// A wrapper that starts a background process holding FFmpeg's pipes and
// then exits: the run goes on a second after the wrapper's end at most,
// with what was written.
TEST_F(FakeRunTest, LeftBehindProcessCannotHoldTheRun) {
  dir_.write("silence.log",
             "Input #0, wav, from 'in.wav':\n"
             "  Duration: 00:00:04.00, bitrate: 705 kb/s\n"
             "[silencedetect @ 0x1] silence_start: 1\n"
             "[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\n");
  install_fake("/bin/cat '" + dir_.path() +
               "/silence.log' >&2\n"
               "/bin/sleep 30 &\n"
               "echo $! > '" +
               dir_.path() + "/left_behind'\n");
  RunOptions options;
  options.cwd = dir_.path();
  options.path_env = path_env();
  const auto started = Clock::now();
  const ProgramRun r = run_program({"in.wav"}, options);
  const auto took = Clock::now() - started;
  const int left_behind =
      std::atoi(read_file(dir_.path() + "/left_behind").c_str());
  if (left_behind > 0)
    kill(left_behind, SIGKILL);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(
      r.out.starts_with("{\"ok\": true, \"message\": \"Silent ranges "
                        "detected: 1\", \"path\": \"in.wav\", "
                        "\"silenceRanges\": [[1.0, 2.0]], "))
      << r.out;
  // About the one second of reading after the wrapper's end; the process
  // left behind would have held it for 30.
  EXPECT_LT(took, std::chrono::seconds(4));
}

// Under a file-size limit smaller than the document, the write fails with
// an error instead of ending the program by SIGXFSZ: the failure document
// cannot be written either, so the program reports it on standard error
// and ends with status 1.
TEST_F(FakeRunTest, FileSizeLimitOnTheDocumentGivesAWriteError) {
  std::string log =
      "Input #0, wav, from 'in.wav':\n"
      "  Duration: 00:01:00.00, bitrate: 705 kb/s\n";
  for (int i = 0; i < 20; ++i) {
    log += "[silencedetect @ 0x1] silence_start: " + std::to_string(2 * i) +
           "\n[silencedetect @ 0x1] silence_end: " + std::to_string(2 * i) +
           ".5\n";
  }
  dir_.write("silence.log", log);
  install_fake("/bin/cat '" + dir_.path() + "/silence.log' >&2\n");
  const Started program = start_program({"in.wav"}, dir_, path_env(), 512);
  EXPECT_EQ(wait_for(program, milliseconds(10000)), 1);
  EXPECT_EQ(read_file(program.out_file).size(), 512u);
  EXPECT_EQ(read_file(program.err_file),
            "quenfold-silence: cannot write the failure document: [Errno 27] "
            "File too large\n");
}

// The stream list decides before the exit status: a failing FFmpeg on a
// file without audio gives the same message as one that ends with 0.
TEST_F(FakeRunTest, StreamsWithoutAudioGiveTheNoAudioMessageWhateverTheExit) {
  dir_.write("silence.log",
             "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.wav':\n"
             "  Duration: 00:00:20.00, start: 0.000000, bitrate: 65 kb/s\n"
             "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 64x48, 25 "
             "fps (default)\n"
             "Stream mapping:\n"
             "  Stream #0:0 -> #0:0 (h264 (native) -> wrapped_avframe "
             "(native))\n");
  for (const int code : {0, 1, 234}) {
    SCOPED_TRACE(code);
    install_fake("/bin/cat '" + dir_.path() + "/silence.log' >&2\nexit " +
                 std::to_string(code) + "\n");
    RunOptions options;
    options.cwd = dir_.path();
    options.path_env = path_env();
    const ProgramRun r = run_program({"in.wav"}, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, failure("Input file has no audio stream"));
    EXPECT_EQ(r.err, "");
  }
}

// Media made with FFmpeg: a video without audio, and files whose audio is a
// tone with a pause from 1.0 to 2.0 s: an MP3 with cover art, a video with
// audio, and a Matroska file with two audio tracks.
class RealMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tone =
        "-f lavfi -i "
        "\"aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))':s=44100:d=3\"";
    const std::string picture = "-f lavfi -i testsrc=s=64x48:d=3";
    const std::string commands[] = {
        picture + " -c:v mpeg4 video.mp4",
        tone + " " + picture + " -c:v mpeg4 -c:a aac -shortest with_audio.mp4",
        tone + " " + picture +
            " -map 0 -map 1 -c:a libmp3lame -c:v mjpeg -frames:v 1 "
            "-disposition:v attached_pic -id3v2_version 3 cover.mp3",
        tone + " " + tone + " -map 0 -map 1 -c:a pcm_s16le two_tracks.mkv",
    };
    for (const std::string& c : commands)
      ASSERT_TRUE(made_with_ffmpeg(dir_.path(), c));
  }

  ProgramRun run(const std::string& file, const std::string& payload = "") {
    RunOptions options;
    options.cwd = dir_.path();
    options.path_env = kSystemPath;
    if (payload.empty())
      return run_program({file}, options);
    return run_program({file, payload}, options);
  }

  ScratchDir dir_;
};

// With auto-tune the measurement falls back, and the detection run gives
// the message.
TEST_F(RealMediaTest, VideoWithoutAudioGivesTheNoAudioMessage) {
  for (const std::string payload :
       {"", "{\"options\": {\"autoTune\": true}}"}) {
    SCOPED_TRACE(payload);
    const ProgramRun r = run("video.mp4", payload);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, failure("Input file has no audio stream"));
  }
}

TEST_F(RealMediaTest, FilesWithAudioStillGiveTheirPause) {
  for (const std::string file :
       {"with_audio.mp4", "cover.mp3", "two_tracks.mkv"}) {
    SCOPED_TRACE(file);
    const ProgramRun r = run(file);
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_TRUE(
        r.out.starts_with("{\"ok\": true, \"message\": \"Silent ranges "
                          "detected: 1\", \"path\": \"" +
                          file + "\", \"silenceRanges\": [["))
        << r.out;
    // The encoders shift the edges by a few milliseconds.
    double start = 0;
    double end = 0;
    const std::size_t at = r.out.find("\"silenceRanges\": [[");
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\"silenceRanges\": [[%lf, %lf]]",
                          &start, &end),
              2)
        << r.out;
    EXPECT_NEAR(start, 1.0, 0.05) << r.out;
    EXPECT_NEAR(end, 2.0, 0.05) << r.out;
  }
}

}  // namespace
}  // namespace qs_test
