#include "ffmpeg/ffmpeg_run.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "os/file_system.h"
#include "os/interrupt.h"

#ifndef _WIN32
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/posix_test_support.h"
#endif

namespace qs {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// U+FFFD in UTF-8.
#define FFFD "\xEF\xBF\xBD"

TEST(DecodeOutput, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF"},
      // A byte-order mark is an ordinary character.
      {"\xEF\xBB\xBF|Duration", "\xEF\xBB\xBF|Duration"},
      {"\x80", FFFD},
      {"\xBF\x80", FFFD FFFD},
      {"\xC0\xAF", FFFD FFFD},  // overlong lead bytes start nothing
      {"\xC1\xBF", FFFD FFFD},
      {"\xE0\x80\xAF", FFFD FFFD FFFD},  // overlong three-byte form
      {"\xF0\x80\x80", FFFD FFFD FFFD},
      {"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // a surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xFE\xFF", FFFD FFFD},
      // A truncated sequence is one subpart, wherever it is cut off.
      {"\xE2\x82", FFFD},
      {"\xE2\x82x", FFFD "x"},
      {"\xF0\x9F\x8E", FFFD},
      {"\xF0\x9F\x8E\xF0\x9F\x8E\xB5", FFFD "\xF0\x9F\x8E\xB5"},
      {"\xC3\r\n", FFFD "\n"},
      // The example of the Unicode Standard's recommended practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_output(c.bytes), c.want);
  }
}

TEST(DecodeOutput, TurnsEveryLineEndIntoLf) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"frame=1\rframe=2\rdone\n", "frame=1\nframe=2\ndone\n"},
      {"\r", "\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"a\n\rb", "a\n\nb"},
      {"a\r\n\r\n", "a\n\n"},
      {"\r\r", "\n\n"},
      {"a\nb", "a\nb"},
      {"\xE2\x82\r\xE2\x82\xAC\r", FFFD "\n\xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_output(c.bytes), c.want);
  }
}

// Long ASCII runs are copied a word at a time; a CR or a non-ASCII byte must
// be found at every offset within such a word.
TEST(DecodeOutput, FindsSpecialBytesAtEveryOffset) {
  struct Case {
    std::string_view special;
    std::string_view want;
  };
  const Case cases[] = {
      {"\r", "\n"},       {"\r\n", "\n"},
      {"\xFF", FFFD},     {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", FFFD},
  };
  for (const Case& c : cases) {
    for (std::size_t offset = 0; offset < 17; ++offset) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.special)) + " at " +
                   std::to_string(offset));
      const std::string head(offset, 'a');
      const std::string tail(19, 'b');
      EXPECT_EQ(decode_output(head + std::string(c.special) + tail),
                head + std::string(c.want) + tail);
    }
  }
}

TEST(FfmpegInputArgument, ShieldsNamesFfmpegWouldNotOpenAsFiles) {
  struct Case {
    std::string_view path;
    PathStyle style;
    std::string_view want;
  };
  const Case cases[] = {
      {"-", kPosix, "./-"},
      {"x:y", kPosix, "./x:y"},
      {"http:foo", kPosix, "./http:foo"},
      {"a+b-c.d:e", kPosix, "./a+b-c.d:e"},
      {"1x:y", kPosix, "./1x:y"},
      {":x", kPosix, "./:x"},
      {"C:clip.wav", kPosix, "./C:clip.wav"},
      {"subfile,,0,10,:clip.wav", kPosix, "./subfile,,0,10,:clip.wav"},
      {"./x:y", kPosix, "./x:y"},
      {"/abs/x:y", kPosix, "/abs/x:y"},
      {"dir/x:y", kPosix, "dir/x:y"},
      {"x_y:z", kPosix, "x_y:z"},
      {"\\x:y", kPosix, "\\x:y"},
      {"a b.wav", kPosix, "a b.wav"},
      {"clip.wav", kPosix, "clip.wav"},
      {"--", kPosix, "--"},
      {"-x", kPosix, "-x"},
      {"subfile,clip.wav", kPosix, "subfile,clip.wav"},
      {"", kPosix, ""},

      {"-", kWindows, ".\\-"},
      {"ab:c", kWindows, ".\\ab:c"},
      {"http:foo", kWindows, ".\\http:foo"},
      {"1x:y", kWindows, ".\\1x:y"},
      {"1:y", kWindows, ".\\1:y"},
      {"x:y", kWindows, "x:y"},  // drive X, relative to its directory
      {"C:clip.wav", kWindows, "C:clip.wav"},
      {"C:\\clips\\take1.wav", kWindows, "C:\\clips\\take1.wav"},
      {"\\x:y", kWindows, "\\x:y"},
      {"/x:y", kWindows, "/x:y"},
      {"\\\\server\\share\\a:b", kWindows, "\\\\server\\share\\a:b"},
      {".\\x:y", kWindows, ".\\x:y"},
      {"a b.wav", kWindows, "a b.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) +
                 (c.style == kWindows ? " (Windows)" : " (POSIX)"));
    EXPECT_EQ(ffmpeg_input_argument(c.path, c.style), c.want);
  }
}

TEST(FfmpegArguments, AreTheTenWords) {
  const std::vector<std::string> want = {
      "/opt/ff/ffmpeg", "-hide_banner", "-nostdin", "-i", "my clip.wav", "-af",
      "volumedetect",   "-f",           "null",     "-"};
  EXPECT_EQ(ffmpeg_arguments("/opt/ff/ffmpeg", "my clip.wav", "volumedetect"),
            want);
  const std::string prefix = native_path_style() == kWindows ? ".\\" : "./";
  // "ab:y", not "x:y": on Windows a single letter and a colon is a drive.
  EXPECT_EQ(ffmpeg_arguments("ffmpeg", "ab:y", "volumedetect")[4],
            prefix + "ab:y");
}

TEST(FfmpegArguments, ReadingWordsGoAroundTheTen) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    InputReading reading;
    V want;
  };
  const Case cases[] = {
      {"audio only",
       {.audio_only = true},
       {"ff", "-hide_banner", "-nostdin", "-i", "in.mp4", "-af", "volumedetect",
        "-c:v", "copy", "-f", "null", "-"}},
      {"window",
       {.seek_sec = 599.7, .length_sec = 300.3},
       {"ff", "-hide_banner", "-nostdin", "-ss", "599.7", "-t", "300.3", "-i",
        "in.mp4", "-af", "volumedetect", "-f", "null", "-"}},
      {"first window",
       {.audio_only = true, .length_sec = 300.0},
       {"ff", "-hide_banner", "-nostdin", "-t", "300.0", "-i", "in.mp4", "-af",
        "volumedetect", "-c:v", "copy", "-f", "null", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ffmpeg_arguments("ff", "in.mp4", "volumedetect", c.reading),
              c.want);
  }
}

TEST(SilencedetectFilter, WritesBothValuesAsRealTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double threshold;
    double min_silence;
    std::string_view want;
  };
  const Case cases[] = {
      {-30, 0.3, "silencedetect=noise=-30.0dB:d=0.3"},
      {5, 0.35, "silencedetect=noise=5.0dB:d=0.35"},
      {-30, 0.001, "silencedetect=noise=-30.0dB:d=0.001"},
      {-42.5, 5e-05, "silencedetect=noise=-42.5dB:d=5e-05"},
      {0.0, 2.0, "silencedetect=noise=0.0dB:d=2.0"},
      {nan, 0.3, "silencedetect=noise=nandB:d=0.3"},
      {-inf, inf, "silencedetect=noise=-infdB:d=inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(silencedetect_filter(c.threshold, c.min_silence), c.want);
  }
}

#ifndef _WIN32

using RunFfmpegTest = ScratchTest;

TEST_F(RunFfmpegTest, PassesTheTenWordsAndDecodesTheLog) {
  // Writes its words to standard error with CR LF line ends, then a
  // progress line ended by a lone CR and a byte that is no UTF-8.
  const std::string ffmpeg =
      script("ffmpeg",
             "for a in \"$0\" \"$@\"; do printf '%s\\r\\n' \"$a\" >&2; done\n"
             "printf 'size=1\\rsize=2\\r\\377\\n' >&2\n"
             "printf 'o\\r\\n'\n"
             "exit 0");
  const RunOutcome outcome = run_ffmpeg(ffmpeg, "x:y clip.wav", "volumedetect");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(
      outcome.error_text,
      ffmpeg +
          "\n-hide_banner\n-nostdin\n-i\n./x:y clip.wav\n-af\nvolumedetect\n"
          "-f\nnull\n-\nsize=1\nsize=2\n" FFFD "\n");
  EXPECT_EQ(outcome.output_text, "o\n");
}

TEST_F(RunFfmpegTest, SilencedetectRunCarriesItsFilter) {
  const std::string ffmpeg =
      script("ffmpeg", "shift 5; printf '%s' \"$1\" >&2");
  const RunOutcome outcome = run_silencedetect(ffmpeg, "clip.wav", -30, 0.3);
  EXPECT_EQ(outcome.error_text, "silencedetect=noise=-30.0dB:d=0.3");
}

TEST_F(RunFfmpegTest, ReturnsAFailedExitWithItsLog) {
  const RunOutcome outcome =
      run_ffmpeg(script("ffmpeg", "echo 'clip.wav: Invalid data' >&2; exit 1"),
                 "clip.wav", "volumedetect");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.error_text, "clip.wav: Invalid data\n");
}

TEST_F(RunFfmpegTest, StartFailureIsAnErrorWithTheSystemsText) {
  const std::string ffmpeg = write_file("ffmpeg", "#!/bin/sh\n", 0644);
  try {
    (void)run_ffmpeg(ffmpeg, "clip.wav", "volumedetect");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              errno_text(13, "Permission denied", ffmpeg));
  }
}

TEST_F(RunFfmpegTest, FailedWaitIsAnErrorWithTheSystemsText) {
  const std::string ffmpeg = script("ffmpeg", "exit 0");
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);  // the kernel reaps the child itself
        std::string failure = "no Error";
        try {
          (void)run_ffmpeg(ffmpeg, "clip.wav", "volumedetect");
        } catch (const Error& error) {
          failure = error.what() == std::string("[Errno 10] No child processes")
                        ? ""
                        : "Error '" + std::string(error.what()) + "'";
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

using InterruptTest = ScratchTest;

TEST_F(InterruptTest, RunFfmpegPassesTheBreakOn) {
  const std::string ffmpeg = script("ffmpeg", "exec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = signal_after(std::chrono::milliseconds(200));
        std::string failure = "no Interrupted";
        try {
          (void)run_ffmpeg(ffmpeg, "clip.wav", "volumedetect");
        } catch (const Interrupted&) {
          failure = "";
        }
        sender.join();
        try {
          throw_if_interrupted();
          failure += " throw_if_interrupted did not throw";
        } catch (const Interrupted&) {
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

#endif  // _WIN32

#undef FFFD

}  // namespace
}  // namespace qs
