// The audioOnly and parallel options in the Windows build, with
// fake_ffmpeg.exe standing in for FFmpeg (tests/e2e/fake_ffmpeg_win.cpp):
// the words each run receives, and the windows joined as on other systems.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/real.h"
#include "ffmpeg/window_plan.h"
#include "support/windows_support.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

// Five minutes of WAV, one silence from 10 to 12 s in whatever each run
// reads.
constexpr std::string_view kLog =
    "Input #0, wav, from 'x':\n"
    "  Duration: 00:05:00.00, bitrate: 1411 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, "
    "stereo, s16, 1411 kb/s\n"
    "[silencedetect @ 0x1] silence_start: 10\n"
    "[silencedetect @ 0x1] silence_end: 12 | silence_duration: 2\n"
    "size=N/A time=00:05:00.00 bitrate=N/A speed=1x\n";

class WindowsFastTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder("qs fast");
    fs::create_directories(root_ / "host");
    fs::create_directories(root_ / "tools");
    fs::copy_file(beside_this_test(QS_PROGRAM_FILE_NAME), program());
    fs::copy_file(beside_this_test(QS_FAKE_FFMPEG_FILE_NAME), ffmpeg());
    write_file(root_ / "in.wav", "RIFF");
    write_file(root_ / "log.txt", kLog);
    variables_ = fake_run_environment(root_);
  }

  void TearDown() override { remove_test_folder(root_); }

  fs::path program() const { return root_ / "host" / "quenfold-silence.exe"; }
  fs::path ffmpeg() const { return root_ / "tools" / "ffmpeg.exe"; }
  std::string input() const { return path_text(root_ / "in.wav"); }

  ProgramRun run(const std::string& options) {
    const std::string payload = R"({"ffmpegPath": ")" +
                                json_escaped(path_text(ffmpeg())) +
                                R"(", "options": {)" + options + "}}";
    return launch_words(program(), {input(), payload}, variables_, root_);
  }

  std::vector<FakeRun> fake_runs() const { return fake_runs_in(root_); }
  void forget_runs() { fs::remove(root_ / "record.txt"); }

  fs::path root_;
  Environment variables_;
};

TEST_F(WindowsFastTest, AudioOnlyCopiesTheVideoInBothRuns) {
  write_file(root_ / "log.txt",
             std::string(kLog) +
                 "[Parsed_volumedetect_0 @ 0x2] mean_volume: -20.5 dB\n"
                 "[Parsed_volumedetect_0 @ 0x2] max_volume: -3.0 dB\n");
  const ProgramRun plain = run(R"("autoTune": true)");
  const std::vector<FakeRun> plain_runs = fake_runs();
  forget_runs();
  const ProgramRun fast = run(R"("autoTune": true, "audioOnly": "yes")");
  const std::vector<FakeRun> fast_runs = fake_runs();
  EXPECT_EQ(fast.out, plain.out);
  EXPECT_EQ(fast.out.find("audioOnly"), std::string::npos);
  ASSERT_EQ(plain_runs.size(), 2u);
  ASSERT_EQ(fast_runs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    std::vector<std::string> want = plain_runs[i].argv;
    ASSERT_EQ(want.size(), 10u);
    want.insert(want.end() - 3, {"-c:v", "copy"});
    EXPECT_EQ(fast_runs[i].argv, want);
  }
}

TEST_F(WindowsFastTest, ParallelReadsTheWindowsAndJoinsThem) {
  const int children = static_cast<int>(
      std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
  const std::vector<TimeWindow> windows = plan_windows(300.0, 0.3, children);
  if (windows.size() < 2)
    GTEST_SKIP() << "one processor: the single pass";
  const ProgramRun got = run(R"("parallel": true)");
  // Each window reports the silence at 10 s of its own reading.
  std::string ranges;
  for (const TimeWindow& w : windows) {
    ranges += (ranges.empty() ? "[" : ", [") + real_text(w.read_start + 10) +
              ", " + real_text(w.read_start + 12) + "]";
  }
  EXPECT_NE(got.out.find("\"silenceRanges\": [" + ranges + "]"),
            std::string::npos)
      << got.out;
  EXPECT_NE(got.out.find("\"durationSeconds\": 300.0}"), std::string::npos)
      << got.out;
  EXPECT_EQ(got.out.find("parallel"), std::string::npos);

  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), windows.size() + 1);
  // The first look: -i alone.
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{path_text(ffmpeg()), "-hide_banner",
                                      "-nostdin", "-i", input()}));
  // The windows run at once, so their records come in any order.
  std::vector<std::vector<std::string>> got_words, want_words;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    got_words.push_back(runs[k + 1].argv);
    std::vector<std::string> want = {path_text(ffmpeg()), "-hide_banner",
                                     "-nostdin"};
    const InputReading reading = detection_reading(windows[k]);
    if (reading.seek_sec)
      want.insert(want.end(), {"-ss", real_text(*reading.seek_sec)});
    if (reading.length_sec)
      want.insert(want.end(), {"-t", real_text(*reading.length_sec)});
    want.insert(want.end(),
                {"-i", input(), "-af", "silencedetect=noise=-30.0dB:d=0.3",
                 "-f", "null", "-"});
    want_words.push_back(want);
  }
  std::sort(got_words.begin(), got_words.end());
  std::sort(want_words.begin(), want_words.end());
  EXPECT_EQ(got_words, want_words);
}

TEST_F(WindowsFastTest, AFailingWindowEndsTheRunWithItsFailure) {
  const int children = static_cast<int>(
      std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
  const std::vector<TimeWindow> windows = plan_windows(300.0, 0.3, children);
  if (windows.size() < 2)
    GTEST_SKIP() << "one processor: the single pass";
  variables_[L"QS_FAKE_EXIT"] = L"3221225477";
  // Every window records its start before any fails.
  variables_[L"QS_FAKE_SLEEP_IF"] = L"-af";
  variables_[L"QS_FAKE_MEET"] = std::to_wstring(windows.size() + 1);
  const ProgramRun got = run(R"("parallel": true)");
  EXPECT_EQ(got.out,
            "{\"ok\": false, \"message\": \"FFmpeg error: exit code "
            "3221225477\"}\r\n");
  // The first look, whose status is not looked at, and the windows, all
  // started before the first failure is seen.
  EXPECT_EQ(fake_runs().size(), windows.size() + 1);
}

// One window fails at once while the others would sleep a minute, ignoring
// the break: the run ends with the failure, every other window killed.
TEST_F(WindowsFastTest, AFailingWindowEndsTheOthers) {
  const int children = static_cast<int>(
      std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
  const std::vector<TimeWindow> windows = plan_windows(300.0, 0.3, children);
  if (windows.size() < 2)
    GTEST_SKIP() << "one processor: the single pass";
  variables_[L"QS_FAKE_SLEEP_MS"] = L"60000";
  variables_[L"QS_FAKE_SLEEP_IF"] = L"-af";
  variables_[L"QS_FAKE_IGNORE_BREAK"] = L"1";
  // The failing window fails once every window has recorded its start.
  variables_[L"QS_FAKE_MEET"] = std::to_wstring(windows.size() + 1);
  // The last window alone reads to the end, without -t.
  const InputReading last = detection_reading(windows.back());
  ASSERT_TRUE(last.seek_sec && !last.length_sec);
  variables_[L"QS_FAKE_FAIL_IF"] = wide(real_text(*last.seek_sec));
  const ULONGLONG start = GetTickCount64();
  const ProgramRun got = run(R"("parallel": true)");
  EXPECT_LT(GetTickCount64() - start, 30000u) << "the other windows ran on";
  EXPECT_EQ(got.out,
            "{\"ok\": false, \"message\": \"FFmpeg error: exit code "
            "3\"}\r\n");
  const std::vector<FakeRun> runs = fake_runs();
  ASSERT_EQ(runs.size(), windows.size() + 1);
  EXPECT_TRUE(runs[0].done) << "the first look";
  int done = 0;
  for (std::size_t k = 1; k < runs.size(); ++k) {
    done += runs[k].done;
    EXPECT_TRUE(ends_within(runs[k].pid, 10000)) << k;
  }
  EXPECT_EQ(done, 1) << "only the failing window ran to its end";
}

}  // namespace
}  // namespace qs
