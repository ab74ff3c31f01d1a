// The request options that change how FFmpeg reads the input: audioOnly
// against the real FFmpeg on every kind of media a host sends, through a
// wrapper that records what the program passed to it.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/e2e_support.h"

namespace qs_test {
namespace {

// What one run gave: its document, and the FFmpeg calls it made.
struct Outcome {
  std::string document;
  std::vector<std::vector<std::string>> calls;
};

// Runs the program in `dir` with dir/bin as its whole PATH; every run here
// ends cleanly.
ProgramRun run_in(const std::string& dir,
                  const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir;
  options.path_env = dir + "/bin";
  const ProgramRun r = run_program(args, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  return r;
}

bool has_words(const std::vector<std::string>& call,
               const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + words.size() <= call.size(); ++i) {
    if (std::equal(words.begin(), words.end(), call.begin() + i))
      return true;
  }
  return false;
}

// Media made once with FFmpeg: a tone at half scale, silent from 1.0 to 2.0 s
// and from 3.0 to 3.5 s, in each kind of file a host hands over.
class AudioOnlyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const std::string d = dir_->path();
    const std::string tone =
        "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*"
        "not(between(t,3,3.5))':s=48000:d=5\"";
    const std::string hum =
        "-f lavfi -i \"aevalsrc='0.3*sin(2*PI*220*t)':s=44100:d=5\"";
    const std::string picture =
        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=5";
    const std::string commands[] = {
        tone + " tone.wav",
        picture + " " + tone +
            " -c:v libx264 -preset ultrafast -c:a aac video_audio.mp4",
        picture + " -c:v libx264 -preset ultrafast video_only.mp4",
        "-f lavfi -i color=c=red:size=64x64:duration=1 -frames:v 1 cover.png",
        tone +
            " -i cover.png -map 0:a -map 1:v -c:a libmp3lame -c:v mjpeg "
            "-disposition:v attached_pic -id3v2_version 3 cover.mp3",
        picture + " " + tone + " " + hum +
            " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast "
            "-c:a flac tracks.mkv",
    };
    for (const std::string& command : commands)
      ASSERT_TRUE(made_with_ffmpeg(d, command));
    dir_->write("broken.mp4", std::string(4096, 'x'));
    // Records each argument vector (NUL after each word, LF after each call)
    // and hands it to the real FFmpeg.
    dir_->write("bin/ffmpeg",
                "#!/bin/sh\n" + record_call(d + "/calls") + "exec '" +
                    real_ffmpeg() + "' \"$@\"\n",
                true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static Outcome run_with(const std::string& input,
                          const std::string& payload) {
    std::remove((dir_->path() + "/calls").c_str());
    const ProgramRun r = run_in(dir_->path(), {input, payload});
    return {r.out, recorded_calls(dir_->path() + "/calls")};
  }

  static ScratchDir* dir_;
};

ScratchDir* AudioOnlyTest::dir_ = nullptr;

TEST_F(AudioOnlyTest, EveryKindOfMediaGivesTheDocumentOfTheRunWithoutIt) {
  struct Case {
    std::string input;
    // A part of the document that shows the run did what it should.
    std::string expect;
  };
  const Case cases[] = {
      {"tone.wav", "\"Silent ranges detected: 2\""},
      {"video_audio.mp4", "\"Silent ranges detected: 2\""},
      {"video_only.mp4",
       "{\"ok\": false, \"message\": \"Input file has no audio stream\"}"},
      {"cover.mp3", "\"Silent ranges detected: 2\""},
      {"tracks.mkv", "\"Silent ranges detected: 2\""},
      {"broken.mp4", "{\"ok\": false, \"message\": \"FFmpeg error: exit code "},
  };
  struct Request {
    std::string name;
    std::string options;  // the other options, before audioOnly
    std::size_t runs;
  };
  const Request requests[] = {
      {"detection", "", 1},
      {"auto-tune", "\"autoTune\": true, ", 2},
  };
  for (const Case& c : cases) {
    for (const Request& request : requests) {
      SCOPED_TRACE(c.input + ", " + request.name);
      const Outcome plain =
          run_with(c.input, "{\"options\": {" + request.options +
                                "\"audioOnly\": false}}");
      const Outcome fast =
          run_with(c.input, "{\"options\": {" + request.options +
                                "\"audioOnly\": \"on\"}}");
      EXPECT_NE(plain.document.find(c.expect), std::string::npos)
          << plain.document;
      EXPECT_EQ(fast.document, plain.document);
      // The flag is not echoed: the options member keeps its members.
      EXPECT_EQ(fast.document.find("audioOnly"), std::string::npos);

      ASSERT_EQ(plain.calls.size(), request.runs);
      ASSERT_EQ(fast.calls.size(), request.runs);
      for (std::size_t i = 0; i < request.runs; ++i) {
        const std::vector<std::string>& without = plain.calls[i];
        std::vector<std::string> want = without;
        want.insert(want.end() - 3, {"-c:v", "copy"});
        EXPECT_EQ(without.size(), 10u);
        EXPECT_FALSE(has_words(without, {"-c:v", "copy"}));
        EXPECT_EQ(fast.calls[i], want);
      }
    }
  }
}

std::string failure(const std::string& message) {
  return "{\"ok\": false, \"message\": \"" + message + "\"}\n";
}

// The silenceRanges of a document, as numbers.
std::vector<double> edges(const std::string& document) {
  std::vector<double> result;
  const std::string key = "\"silenceRanges\": [";
  std::size_t at = document.find(key);
  if (at == std::string::npos)
    return result;
  at += key.size();
  const std::size_t end = document.find("]]", at);
  const char* p = document.c_str() + at;
  const char* stop = document.c_str() + (end == std::string::npos ? at : end);
  while (p < stop) {
    if ((*p >= '0' && *p <= '9') || *p == '-') {
      char* next = nullptr;
      result.push_back(std::strtod(p, &next));
      p = next;
    } else {
      ++p;
    }
  }
  return result;
}

// The calls that read a window: those with "-ss" or "-t" before "-i".
std::size_t window_calls(const std::vector<std::vector<std::string>>& calls) {
  std::size_t count = 0;
  for (const auto& call : calls) {
    if (has_words(call, {"-t"}) || has_words(call, {"-ss"}))
      ++count;
  }
  return count;
}

// Media of 150 s made once: a 1 kHz square wave at half scale without a
// single quiet sample, silent exactly over known sample spans, among them
// pauses that straddle the window edges of a two-window plan (75 s), one
// exactly as long as the minimum silence and one longer than a window.
class WindowedAnalysisTest : public ::testing::Test {
 protected:
  static constexpr double kPauses[][2] = {
      {0.0, 0.5},   {10.25, 10.75},     {74.9, 75.3},   {75.02, 75.0 + 0.1},
      {80.5, 80.8}, {119.123, 119.423}, {130.0, 149.0},
  };
  // Minimum silence 300 ms: the pause at 80.5 is exactly that long; the
  // one at 75.02 is too short; 130 to 149 holds most of the last window.

  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    std::string pauses;
    for (const auto& pause : kPauses) {
      pauses += "*not(gte(t," + std::to_string(pause[0]) + ")*lt(t," +
                std::to_string(pause[1]) + "))";
    }
    const std::string commands[] = {
        "-f lavfi -i \"aevalsrc='0.5*(1-2*mod(floor(t*2000),2))" + pauses +
            "':s=48000:d=150\" -c:a pcm_s16le square.wav",
        "-i square.wav -c:a pcm_s24le square24.wav",
        "-i square.wav -c:a flac square.flac",
        "-i square.wav -c:a aac square.m4a",
        "-i square.wav -c:a libopus square.ogg",
        "-i square.wav -c:a libmp3lame square.mp3",
    };
    for (const std::string& command : commands)
      ASSERT_TRUE(made_with_ffmpeg(dir_->path(), command));
    // The children run at once here: each records its words in a file of
    // its own.
    dir_->write("bin/ffmpeg",
                "#!/bin/sh\n" + record_call_per_process(dir_->path()) +
                    "exec '" + real_ffmpeg() + "' \"$@\"\n",
                true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static Outcome run_with(const std::string& input,
                          const std::string& payload) {
    forget_calls_per_process(dir_->path());
    const ProgramRun r = run_in(dir_->path(), {input, payload});
    return {r.out, calls_per_process(dir_->path())};
  }

  // The one recorded call that has all of `words` in a row.
  static std::vector<std::string> call_with(
      const Outcome& outcome, const std::vector<std::string>& words) {
    std::vector<std::string> found;
    for (const auto& call : outcome.calls) {
      if (has_words(call, words)) {
        EXPECT_TRUE(found.empty()) << "two calls with " << words[0];
        found = call;
      }
    }
    EXPECT_FALSE(found.empty()) << "no call with " << words[0];
    return found;
  }

  static ScratchDir* dir_;
};

ScratchDir* WindowedAnalysisTest::dir_ = nullptr;

// Each entry of the list of inputs that seek to the sample, and MP3, which
// must keep the single pass. Lossless files must give the true edges to the
// sample; lossy ones the single pass's edges within its precision.
TEST_F(WindowedAnalysisTest, EachListedFormatGivesTheSinglePassDocument) {
  struct Case {
    std::string input;
    bool windows;
    bool lossless;
  };
  const Case cases[] = {
      {"square.wav", true, true},  {"square24.wav", true, true},
      {"square.flac", true, true}, {"square.m4a", false, false},
      {"square.ogg", true, false}, {"square.mp3", false, false},
  };
  std::vector<double> truth;
  for (const auto& pause : kPauses) {
    if (pause[1] - pause[0] >= 0.3 - 1e-9) {
      truth.push_back(pause[0]);
      truth.push_back(pause[1]);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome single = run_with(c.input, "");
    const Outcome parallel =
        run_with(c.input, "{\"options\": {\"parallel\": true}}");
    EXPECT_EQ(single.calls.size(), 1u);
    EXPECT_EQ(window_calls(single.calls), 0u);
    // The first look, then one child per window (two for 150 s), or the
    // single pass.
    if (c.windows) {
      ASSERT_EQ(parallel.calls.size(), 3u);
      EXPECT_EQ(window_calls(parallel.calls), 2u);
      // The first window from 0, the last to the end.
      std::size_t first = 0;
      std::size_t last = 0;
      for (const auto& call : parallel.calls) {
        first += has_words(call, {"-t"}) && !has_words(call, {"-ss"});
        last += has_words(call, {"-ss"}) && !has_words(call, {"-t"});
      }
      EXPECT_EQ(first, 1u);
      EXPECT_EQ(last, 1u);
    } else {
      ASSERT_EQ(parallel.calls.size(), 2u);
      EXPECT_EQ(window_calls(parallel.calls), 0u);
      EXPECT_EQ(parallel.document, single.document);
    }
    EXPECT_EQ(parallel.document.find("parallel"), std::string::npos);

    // Everything but the edges is the same.
    EXPECT_EQ(without_numbers(parallel.document),
              without_numbers(single.document));
    const std::vector<double> one = edges(single.document);
    const std::vector<double> windowed = edges(parallel.document);
    ASSERT_EQ(windowed.size(), one.size()) << parallel.document;
    if (c.lossless) {
      ASSERT_EQ(windowed, truth) << parallel.document;
    }
    for (std::size_t i = 0; i < one.size(); ++i) {
      // Six significant digits: half a unit of the last one, and 40 us.
      const double unit =
          std::pow(10.0, std::floor(std::log10(std::max(one[i], 1e-3))) - 5);
      EXPECT_NEAR(windowed[i], one[i], unit / 2 + 40e-6) << i;
    }
  }
}

// Past 10,000 s one pass prints edges to 0.1 s; the windows give them to
// the millisecond. Three hours of mostly digital silence, 8 kHz FLAC.
TEST_F(WindowedAnalysisTest, ThreeHourFlacKeepsTheMillisecond) {
  const std::string command =
      "cd '" + dir_->path() +
      "' && ffmpeg -v error -nostdin -y "
      "-f lavfi -i anullsrc=r=8000:cl=mono:d=100:n=16384 "
      "-f lavfi -i sine=f=1000:r=8000:d=5 "
      "-f lavfi -i anullsrc=r=8000:cl=mono:d=10129.567:n=16384 "
      "-f lavfi -i sine=f=1000:r=8000:d=0.433 "
      "-f lavfi -i anullsrc=r=8000:cl=mono:d=565.5:n=16384 "
      "-filter_complex '[0][1][2][3][4]concat=n=5:v=0:a=1' "
      "-c:a flac -compression_level 0 long.flac";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Outcome parallel =
      run_with("long.flac", "{\"options\": {\"parallel\": true}}");
  EXPECT_GE(window_calls(parallel.calls), 2u);
  const std::vector<double> got = edges(parallel.document);
  const std::vector<double> want = {0.0,       100.0,   105.0,
                                    10234.567, 10235.0, 10800.5};
  ASSERT_EQ(got.size(), want.size()) << parallel.document;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-3) << i;
  }
  // One pass could say no better than 10234.6 there.
  EXPECT_GT(std::abs(10234.6 - want[3]), 1e-2);
}

// volumedetect split over the windows: the combined levels are within
// 0.1 dB of one pass's, and everything derived from them follows.
TEST_F(WindowedAnalysisTest, AutoTuneMeasuresOverTheWindows) {
  for (const std::string input : {"square.wav", "square.flac"}) {
    SCOPED_TRACE(input);
    const Outcome single =
        run_with(input, "{\"options\": {\"autoTune\": true}}");
    const Outcome parallel = run_with(
        input, "{\"options\": {\"autoTune\": true, \"parallel\": true}}");
    // The first look, two measurements, two detections.
    ASSERT_EQ(parallel.calls.size(), 5u);
    // The measurement's windows meet; the detection's overlap.
    EXPECT_FALSE(has_words(
        call_with(parallel, {"-t", "75.0", "-i", input, "-af", "volumedetect"}),
        {"-ss"}));
    EXPECT_FALSE(has_words(call_with(parallel, {"-ss", "75.0", "-i", input,
                                                "-af", "volumedetect"}),
                           {"-t"}));
    // 75 - 0.35 - 0.1 - 0.5
    EXPECT_FALSE(
        has_words(call_with(parallel, {"-ss", "74.05", "-i"}), {"-t"}));
    const std::string key = "\"measuredMeanDb\": ";
    const std::size_t a = single.document.find(key);
    const std::size_t b = parallel.document.find(key);
    ASSERT_NE(a, std::string::npos) << single.document;
    ASSERT_NE(b, std::string::npos) << parallel.document;
    EXPECT_NEAR(
        std::strtod(single.document.c_str() + a + key.size(), nullptr),
        std::strtod(parallel.document.c_str() + b + key.size(), nullptr),
        0.1 + 1e-9);
  }
}

// A fake FFmpeg for the windowed runs: the first look lists an hour of WAV;
// each window's child records its pid and then sleeps, except the one that
// reads from `failing_seek`, which fails at once.
class WindowedFakeTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("in.wav", "not really audio"); }

  void install(const std::string& failing_seek) {
    const std::string d = dir_.path();
    dir_.write("bin/ffmpeg",
               "#!/bin/sh\n"
               "case \"$*\" in\n"
               "  *-af*) ;;\n"
               "  *) printf \"Input #0, wav, from 'in.wav':\\n"
               "  Duration: 01:00:00.00, bitrate: 1536 kb/s\\n"
               "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\\n\" >&2\n"
               "     exit 1;;\n"
               "esac\n"
               "echo $$ > '" +
                   d +
                   "/pid.'$$\n"
                   "case \"$*\" in\n"
                   "  *'-ss " +
                   failing_seek +
                   " '*) echo 'window broke' >&2; exit 7;;\n"
                   "esac\n"
                   "trap '' INT TERM\n"
                   "exec /bin/sleep 30\n",
               true);
  }

  ProgramRun run(RunOptions options = {}) {
    options.cwd = dir_.path();
    options.path_env = dir_.path() + "/bin";
    return run_program({"in.wav", "{\"options\": {\"parallel\": true}}"},
                       options);
  }

  // The pids of every window child that started.
  std::vector<int> children() const {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("pid."))
        pids.push_back(std::atoi(read_file(entry.path().string()).c_str()));
    }
    return pids;
  }

  ScratchDir dir_;
};

// Where the second of an hour's windows starts reading: 3600 / n s less the
// minimum silence (0.3), the slack (0.1) and the decoder margin (0.5). There
// is a window for each processor (at most 16), and at least four, so that
// no child reads 1000 s or more.
std::string second_window_seek() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int processors =
      sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  const int n = std::max(std::min(processors, 16), 4);
  char seek[32];
  std::snprintf(seek, sizeof seek, "%.1f", 3600.0 / n - 0.9);
  return seek;
}

TEST_F(WindowedFakeTest, AFailingWindowEndsTheRunWithItsFailure) {
  install(second_window_seek());
  const ProgramRun r = run();
  EXPECT_EQ(r.out, failure("FFmpeg error: exit code 7"));
  EXPECT_EQ(r.err, "");
  const std::vector<int> pids = children();
  EXPECT_GE(pids.size(), 2u);
  for (int pid : pids)
    EXPECT_FALSE(process_exists(pid)) << pid;
}

TEST_F(WindowedFakeTest, BreakEndsEveryWindow) {
  install("none");
  RunOptions options;
  options.sigint_after_ms = 800;
  const ProgramRun r = run(options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, failure(""));
  const std::vector<int> pids = children();
  EXPECT_GE(pids.size(), 2u);
  for (int pid : pids)
    EXPECT_FALSE(process_exists(pid)) << pid;
}

// A window whose child ends well without having read its part (it says
// nothing, as a child past the real end of a truncated file says nothing of
// it) is no window without silences: the run reads the whole file in one
// pass instead, and the document is that pass's.
TEST(WindowedRead, AWindowThatSaysNothingGivesTheSinglePassDocument) {
  ScratchDir dir;
  const std::string d = dir.path();
  dir.write("in.wav", "not really audio");
  dir.write("bin/ffmpeg",
            "#!/bin/sh\n"
            "printf \"Input #0, wav, from 'in.wav':\\n"
            "  Duration: 01:00:00.00, bitrate: 1536 kb/s\\n"
            "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\\n\" >&2\n"
            "case \"$*\" in *-af*) ;; *) exit 1;; esac\n"
            "case \"$*\" in\n"
            "  *'-ss " +
                second_window_seek() +
                " '*) exit 0;;\n"
                "  *' -t '*|*'-ss '*) echo 'size=N/A time=01:00:00.00' >&2;"
                " exit 0;;\n"
                "esac\n"
                "echo one >> '" +
                d +
                "/single'\n"
                "echo '[silencedetect @ 0x1] silence_start: 2000.5' >&2\n"
                "echo '[silencedetect @ 0x1] silence_end: 2002.25 | "
                "silence_duration: 1.75' >&2\n"
                "echo 'size=N/A time=01:00:00.00' >&2\n",
            true);
  const ProgramRun r =
      run_in(d, {"in.wav", "{\"options\": {\"parallel\": true}}"});
  EXPECT_NE(r.out.find("\"silenceRanges\": [[2000.5, 2002.25]]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(d + "/single"), "one\n") << "one single pass";
}

// The word after `flag` in a call, or "" when the call has no `flag`.
std::string word_after(const std::vector<std::string>& call,
                       const std::string& flag) {
  const auto at = std::find(call.begin(), call.end(), flag);
  return at == call.end() || at + 1 == call.end() ? std::string() : *(at + 1);
}

// The noise method of auto-tune with both options, against a fake FFmpeg:
// every call lists an hour of WAV, a frame level measurement answers with
// levels, and each call records its words in a file of its own.
TEST(NoiseMethodWithBothOptions, EveryRunCopiesTheVideoAndWindowsTileTheFile) {
  ScratchDir dir;
  const std::string d = dir.path();
  dir.write("in.wav", "not really audio");
  dir.write("levels.log", quiet_then_loud_levels());
  dir.write("bin/ffmpeg",
            "#!/bin/sh\n" + record_call_per_process(d) +
                "printf \"Input #0, wav, from 'in.wav':\\n"
                "  Duration: 01:00:00.00, bitrate: 1536 kb/s\\n"
                "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\\n\" >&2\n"
                "case \"$*\" in *astats*) /bin/cat '" +
                d +
                "/levels.log' >&2;; esac\n"
                "case \"$*\" in *-af*) echo 'size=N/A time=01:00:00.00' >&2;"
                " exit 0;; esac\n"
                "exit 1\n",
            true);
  auto run_with = [&](const std::string& extra) {
    forget_calls_per_process(d);
    const ProgramRun r =
        run_in(d, {"in.wav",
                   "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": "
                   "\"noise\"" +
                       extra + "}}"});
    return Outcome{r.out, calls_per_process(d)};
  };
  auto is_measurement = [](const std::vector<std::string>& call) {
    return word_after(call, "-af").find("astats") != std::string::npos;
  };

  const Outcome plain = run_with("");
  const Outcome audio_only = run_with(", \"audioOnly\": true");
  const Outcome both = run_with(", \"audioOnly\": true, \"parallel\": true");
  ASSERT_NE(plain.document.find("\"appliedThresholdDb\": -48.5"),
            std::string::npos)
      << plain.document;
  EXPECT_EQ(audio_only.document, plain.document);
  EXPECT_EQ(both.document, plain.document);

  // Alone, the method's two runs of ten words; audioOnly adds "-c:v copy"
  // after the filter of each.
  ASSERT_EQ(plain.calls.size(), 2u);
  ASSERT_EQ(audio_only.calls.size(), 2u);
  std::vector<std::string> measurement;
  std::vector<std::string> detection;
  for (const auto& call : plain.calls) {
    EXPECT_EQ(call.size(), 10u);
    (is_measurement(call) ? measurement : detection) = call;
  }
  ASSERT_FALSE(measurement.empty());
  ASSERT_FALSE(detection.empty());
  EXPECT_EQ(word_after(detection, "-af"),
            "aeval=if(lt(abs(val(ch))\\,1e10)\\,val(ch)\\,0):c=same,"
            "highpass=f=100:threads=1,lowpass=f=4000:threads=1,"
            "silencedetect=noise=-48.5dB:d=0.35");
  for (const auto& call : audio_only.calls) {
    std::vector<std::string> want =
        is_measurement(call) ? measurement : detection;
    want.insert(want.end() - 3, {"-c:v", "copy"});
    EXPECT_EQ(call, want);
  }

  // With parallel too: the first look, then the measurement over windows
  // that meet without overlap from 0 to the end, then as many detection
  // windows; each reads the same filter as the single pass and copies the
  // video.
  std::vector<std::pair<double, std::string>> measured;  // start, length
  std::size_t looks = 0;
  std::size_t detections = 0;
  for (const auto& call : both.calls) {
    if (word_after(call, "-af").empty()) {
      ++looks;
      EXPECT_EQ(call, std::vector<std::string>(measurement.begin(),
                                               measurement.begin() + 5));
      continue;
    }
    const std::string filter = word_after(call, "-af");
    EXPECT_EQ(filter, word_after(is_measurement(call) ? measurement : detection,
                                 "-af"));
    EXPECT_TRUE(has_words(call, {filter, "-c:v", "copy", "-f", "null", "-"}))
        << filter;
    const std::string seek = word_after(call, "-ss");
    if (is_measurement(call)) {
      measured.emplace_back(
          seek.empty() ? 0.0 : std::strtod(seek.c_str(), nullptr),
          word_after(call, "-t"));
    } else {
      ++detections;
    }
  }
  EXPECT_EQ(looks, 1u);
  ASSERT_GE(measured.size(), 2u);
  EXPECT_EQ(detections, measured.size());
  std::sort(measured.begin(), measured.end());
  for (std::size_t i = 0; i + 1 < measured.size(); ++i) {
    ASSERT_FALSE(measured[i].second.empty()) << i;
    EXPECT_NEAR(
        measured[i].first + std::strtod(measured[i].second.c_str(), nullptr),
        measured[i + 1].first, 1e-9)
        << i;
  }
  EXPECT_EQ(measured.back().second, "") << "the last reads to the end";
}

}  // namespace
}  // namespace qs_test
