// Runs the built program as a host would: against fake FFmpeg scripts for
// exit statuses, signals and odd logs, and against the real FFmpeg on media
// made here.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/real.h"
#include "support/e2e_support.h"

namespace qs_test {
namespace {

// clang-format off
const std::string kDefaultOptions =
    R"("options": {"thresholdDb": -30.0, "minSilenceMs": 300.0, "inPaddingMs": 0.0, "outPaddingMs": 0.0, "mergeGapMs": 0.0, "minKeepMs": 0.0, "detectorMode": "silence", "maxLogging": false, "useWorkArea": false, "autoTune": false})";
// clang-format on

std::string failure(const std::string& message) {
  // Pastes the message in without escaping, so it takes only texts that JSON can hold as they are;
  // single quotes are fine, double quotes and backslashes are not. The line feed is part of the
  // expected output.
  return "{\"ok\": false, \"message\": \"" + message + "\"}\n";
}

// A scratch directory with bin/ as the program's whole PATH, an input file
// in.wav, and a fake FFmpeg in bin/ that answers from files the test writes:
// silence.log / silence.code for the detection run, volume.log / volume.code
// for the loudness run. Every call appends its argument vector (NUL after
// each word, a line feed after each call) to calls.
class FakeFfmpegTest : public ::testing::Test {
 protected:
  // With neither a log nor a code file written yet, the fake prints nothing and exits with 0, so a
  // test that needs no particular answer can run at once.
  void SetUp() override {
    input_ = dir_.write("in.wav", "not really audio");
    install_fake("bin/ffmpeg", "");
  }

  // `before` runs in the fake before it answers (for sleeps, traps, kills).
  std::string install_fake(const std::string& name, const std::string& before) {
    // The order inside the script matters. The call and the process id are recorded before
    // `before` runs, so they are there even when that text kills the shell or replaces it by exec,
    // which keeps the id. An `exit` in `before` skips the prepared answer.
    const std::string d = dir_.path();
    // Word $6 is the filter after -af, the same word that calls() gives at index 6, since index 0
    // is the program. The scratch path sits in single quotes with $kind left outside them so that
    // it expands. External tools are named by full path because PATH holds only the test's own
    // directory.
    return dir_.write(
        name,
        "#!/bin/sh\n" + record_call(d + "/calls") + "echo $$ > '" + d +
            "/pid'\n"
            "if [ \"$6\" = volumedetect ]; then kind=volume; "
            "else kind=silence; fi\n" +
            before + "[ -f '" + d + "/'$kind.log ] && /bin/cat '" + d +
            "/'$kind.log >&2\n"
            "code=0\n"
            "[ -f '" +
            d + "/'$kind.code ] && code=$(/bin/cat '" + d +
            "/'$kind.code)\n"
            "exit $code\n",
        true);
  }

  // Writes the code file even for 0, so a failing status from an earlier case of the same test
  // does not stay in force.
  void answer(const std::string& log, int code = 0) {
    dir_.write("silence.log", log);
    dir_.write("silence.code", std::to_string(code));
  }
  // Works like answer() but on the volume files, so the two runs of one auto-tuned call can be
  // given different logs and statuses.
  void answer_volume(const std::string& log, int code = 0) {
    dir_.write("volume.log", log);
    dir_.write("volume.code", std::to_string(code));
  }

  // Starts the program inside the scratch directory, so that relative names such as in.wav are
  // found there. An empty path_env means the default bin/, so a test that wants no FFmpeg on the
  // PATH has to name a directory without one and cannot pass an empty string.
  ProgramRun run(const std::vector<std::string>& args,
                 RunOptions options = {}) {
    options.cwd = dir_.path();
    if (options.path_env.empty())
      options.path_env = dir_.path() + "/bin";
    return run_program(args, options);
  }

  // The argument vectors of every FFmpeg call so far.
  std::vector<std::vector<std::string>> calls() const {
    // Nothing clears the record between the cases of one test. A loop therefore notes the size
    // before its run and compares with that, or looks at the last entry only.
    return recorded_calls(dir_.path() + "/calls");
  }

  // Gives the id written by the fake that started last, since each start overwrites the file. It
  // stays valid for a command that the fake turned into by exec.
  int fake_pid() const {
    return std::atoi(read_file(dir_.path() + "/pid").c_str());
  }

  ScratchDir dir_;
  std::string input_;
};

// No payload is given, so the defaults apply and the analysis range is the logged media duration,
// 0 to 10 s. The two silences last 1.5 s and 0.75 s, which makes the total of 2.25, and
// startsWithSilence is true because the first one begins where the range begins.
TEST_F(FakeFfmpegTest, WritesTheDocumentForTheLoggedSilences) {
  answer(
      "Input #0, wav, from 'in.wav':\n"
      "  Duration: 00:00:10.00, bitrate: 705 kb/s\n"
      "[silencedetect @ 0x1] silence_start: 0\n"
      "[silencedetect @ 0x1] silence_end: 1.5 | silence_duration: 1.5\n"
      "[silencedetect @ 0x1] silence_start: 4.25\n"
      "[silencedetect @ 0x1] silence_end: 5 | silence_duration: 0.75\n");
  const ProgramRun r = run({"in.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // clang-format off
  EXPECT_EQ(r.out,
            R"({"ok": true, "message": "Silent ranges detected: 2", "path": "in.wav", "silenceRanges": [[0.0, 1.5], [4.25, 5.0]], "startsWithSilence": true, "segments": [{"id": 1, "startSeconds": 0.0, "endSeconds": 1.5, "durationSeconds": 1.5}, {"id": 2, "startSeconds": 4.25, "endSeconds": 5.0, "durationSeconds": 0.75}], "analysisRange": {"startSeconds": 0.0, "endSeconds": 10.0, "durationSeconds": 10.0}, "workArea": {"enabled": false, "hasRange": false, "startSeconds": null, "endSeconds": null, "durationSeconds": 0}, "summary": {"segmentCount": 2, "totalDurationSeconds": 2.25, "analysisDurationSeconds": 10.0}, "stats": {"detectedSilenceCount": 2}, "options": {"thresholdDb": -30.0, "minSilenceMs": 300.0, "inPaddingMs": 0.0, "outPaddingMs": 0.0, "mergeGapMs": 0.0, "minKeepMs": 0.0, "detectorMode": "silence", "maxLogging": false, "useWorkArea": false, "autoTune": false}, "warnings": []})" "\n");
  // clang-format on
  const auto argv = calls();
  ASSERT_EQ(argv.size(), 1u);
  // The default of 300 ms reaches the filter in seconds, as d=0.3. The order of the words is part
  // of the check, because the fake picks its answer by the position of the filter.
  EXPECT_EQ(argv[0],
            (std::vector<std::string>{
                dir_.path() + "/bin/ffmpeg", "-hide_banner", "-nostdin", "-i",
                "in.wav", "-af", "silencedetect=noise=-30.0dB:d=0.3", "-f",
                "null", "-"}));
}

// The host's own example: a Windows path, an analysis start of 12.5 s and a
// ten-second file, byte for byte.
TEST_F(FakeFfmpegTest, HostExampleComesOutByteForByte) {
  // Backslashes and the colon are ordinary name characters on this platform, so this is one file
  // in the scratch directory and not a path of three parts.
  dir_.write("C:\\clips\\take1.wav", "x");
  answer(
      "  Duration: 00:00:10.00, start: 0.000000, bitrate: 1411 kb/s\n"
      "[silencedetect @ 0x5] silence_start: 0\n"
      "[silencedetect @ 0x5] silence_end: 1.5 | silence_duration: 1.5\n"
      "[silencedetect @ 0x5] silence_start: 4.25\n"
      "[silencedetect @ 0x5] silence_end: 5 | silence_duration: 0.75\n");
  // The times in the log count from the start of the file, and the request's start is added to
  // each: 4.25 becomes 16.75, and the end of the range is 12.5 + 10 = 22.5. startsWithSilence is
  // judged against 12.5, not against zero.
  const ProgramRun r = run({"C:\\clips\\take1.wav",
                            "{\"analysisRange\": {\"startSeconds\": 12.5}}"});
  // clang-format off
  EXPECT_EQ(r.out,
            R"({"ok": true, "message": "Silent ranges detected: 2", "path": "C:\\clips\\take1.wav", "silenceRanges": [[12.5, 14.0], [16.75, 17.5]], "startsWithSilence": true, "segments": [{"id": 1, "startSeconds": 12.5, "endSeconds": 14.0, "durationSeconds": 1.5}, {"id": 2, "startSeconds": 16.75, "endSeconds": 17.5, "durationSeconds": 0.75}], "analysisRange": {"startSeconds": 12.5, "endSeconds": 22.5, "durationSeconds": 10.0}, "workArea": {"enabled": false, "hasRange": false, "startSeconds": null, "endSeconds": null, "durationSeconds": 0}, "summary": {"segmentCount": 2, "totalDurationSeconds": 2.25, "analysisDurationSeconds": 10.0}, "stats": {"detectedSilenceCount": 2}, "options": {"thresholdDb": -30.0, "minSilenceMs": 300.0, "inPaddingMs": 0.0, "outPaddingMs": 0.0, "mergeGapMs": 0.0, "minKeepMs": 0.0, "detectorMode": "silence", "maxLogging": false, "useWorkArea": false, "autoTune": false}, "warnings": []})" "\n");
  // clang-format on
  // FFmpeg would read "C:..." as a protocol; it gets the same file as ./C:...
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0][4], "./C:\\clips\\take1.wav");
}

// The second row fixes the order of the checks: with both FFmpeg and the input missing, FFmpeg is
// the one reported. A directory does not count as an input file. These failures still end with
// exit status 0, so a host has to read "ok" in the document.
TEST_F(FakeFfmpegTest, EarlyStopsWriteOneFailureDocument) {
  const std::string kAutoTune = "{\"options\": {\"autoTune\": true}}";
  // The directory exists but holds no ffmpeg. The .keep file is written only to bring the
  // directory into being.
  const std::string empty_bin = dir_.path() + "/empty";
  dir_.write("empty/.keep", "");
  dir_.write("folder/.keep", "");
  struct Case {
    std::vector<std::string> args;
    std::string path_env;
    std::string want;
  };
  const Case cases[] = {
      {{"in.wav"}, empty_bin, failure("FFmpeg not found")},
      {{"missing.wav"}, empty_bin, failure("FFmpeg not found")},
      {{"missing.wav"}, "", failure("Input file not found")},
      {{"folder"}, "", failure("Input file not found")},
      // Auto-tune measures only once both checks have passed.
      {{"in.wav", kAutoTune}, empty_bin, failure("FFmpeg not found")},
      {{"missing.wav", kAutoTune}, "", failure("Input file not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " PATH=" + c.path_env +
                 (c.args.size() > 1 ? " auto-tune" : ""));
    RunOptions options;
    options.path_env = c.path_env;
    const ProgramRun r = run(c.args, options);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
  }
  // The fake records its call before anything else, so an empty record proves that neither the
  // detection nor the auto-tune measurement was started in any row.
  EXPECT_TRUE(calls().empty());
}

// A child ended by a signal is reported with the negated signal number, so SIGKILL gives -9 and
// SIGTERM -15. The fake sends the signal to itself before it reaches its answer, which is why the
// code of 0 in those rows has no effect.
TEST_F(FakeFfmpegTest, NonZeroExitStatusesAndSignalsAreReported) {
  struct Case {
    std::string before;  // shell run by the fake before it answers
    int code;
    std::string want;
  };
  const Case cases[] = {
      {"", 1, failure("FFmpeg error: exit code 1")},
      {"", 255, failure("FFmpeg error: exit code 255")},
      {"kill -KILL $$\n", 0, failure("FFmpeg error: exit code -9")},
      {"kill -TERM $$\n", 0, failure("FFmpeg error: exit code -15")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    install_fake("bin/ffmpeg", c.before);
    // The log holds a complete silence on purpose: with a failing status the error has to win over
    // events that could have been read.
    answer("silence_start: 1\nsilence_end: 2\n", c.code);
    EXPECT_EQ(run({"in.wav"}).out, c.want);
  }
}

// The speech method's one pass is the detection: when it finds no audio or
// FFmpeg fails, that is the document, and FFmpeg does not run again.
TEST_F(FakeFfmpegTest, SpeechMethodReportsWhatItsOnePassSaw) {
  const std::string kSpeech =
      "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"speech\"}}";
  const std::string kVideoOnly =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.wav':\n"
      "  Duration: 00:00:20.00, start: 0.000000, bitrate: 65 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 64x48\n"
      "Stream mapping:\n";
  const struct {
    const char* name;
    std::string log;
    int code;
    std::string want;
  } cases[] = {
      {"no audio", kVideoOnly, 0, failure("Input file has no audio stream")},
      {"no audio, and a failure", kVideoOnly, 1,
       failure("Input file has no audio stream")},
      {"FFmpeg failed", "Input #0, wav, from 'in.wav':\n", 3,
       failure("FFmpeg error: exit code 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("calls", "");
    answer(c.log, c.code);
    const ProgramRun r = run({"in.wav", kSpeech});
    EXPECT_EQ(r.out, c.want);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0][8], "f32le");
  }
}

TEST_F(FakeFfmpegTest, OddLogsAreStillRead) {
  struct Case {
    std::string name;
    std::string log;
    std::string want_ranges;
  };
  // The start 2.08333e-05 is 0.0000208333 and comes out as 2.1e-05, rounded to six decimals. A
  // start slightly below zero is raised to 0.0. A lone CR ends a line just as LF does, and
  // ill-formed bytes right before an event or right after its number do not hide it. A log without
  // events gives an empty list.
  const Case cases[] = {
      {"invalid UTF-8 before the events",
       "\xff\xfe Duration: 00:00:04.00\xc3\n\x80silence_start: 1\nsilence_end: "
       "2\xed\xa0\x80\n",
       "[[1.0, 2.0]]"},
      {"progress lines ended by a lone CR",
       "size=N/A time=00:00:01.00\rsilence_start: 0.5\rsize=N/A\rsilence_end: "
       "1.25\r",
       "[[0.5, 1.25]]"},
      {"CR LF line ends", "silence_start: 3\r\nsilence_end: 3.5\r\n",
       "[[3.0, 3.5]]"},
      {"tiny start in exponent form",
       "silence_start: 2.08333e-05\nsilence_end: 1\n", "[[2.1e-05, 1.0]]"},
      {"negative start near the beginning",
       "silence_start: -0.0123\nsilence_end: 0.5\n", "[[0.0, 0.5]]"},
      {"open start closed at the media duration",
       "Duration: 00:00:12.00\nsilence_start: 10\n", "[[10.0, 12.0]]"},
      {"no events at all", "Duration: N/A\n", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.log);
    const ProgramRun r = run({"in.wav"});
    EXPECT_NE(r.out.find("\"silenceRanges\": " + c.want_ranges + ","),
              std::string::npos)
        << r.out;
  }
}

// FFmpeg would take a leading dash for an option and a colon ahead of any slash for a protocol, so
// those names get "./" in front. In sub/x:y.wav the slash comes first and the name is passed
// unchanged. Spaces and quotes arrive as typed, within one word.
TEST_F(FakeFfmpegTest, InputPathsReachFfmpegWhole) {
  struct Case {
    std::string input;
    std::string want_argument;
  };
  const Case cases[] = {
      {"a b 'c' \"d\".wav", "a b 'c' \"d\".wav"},
      {"-", "./-"},
      {"x:y.wav", "./x:y.wav"},
      {"sub/x:y.wav", "sub/x:y.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    dir_.write(c.input, "x");
    const std::size_t before = calls().size();
    // The "--" ends the options, so whatever follows is taken as the input file, even a name that
    // starts with a dash.
    const ProgramRun r = run({"--", c.input});
    EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos) << r.out;
    // Has to be fatal: if FFmpeg was not started, the last entry would belong to the previous
    // case, or there would be none to look at.
    ASSERT_EQ(calls().size(), before + 1);
    EXPECT_EQ(calls().back()[4], c.want_argument);
  }
}

// A file that is there but cannot be started is reported with the system's error number, its text
// and the path, unlike a failed search, which gives "FFmpeg not found". The first file lacks the
// execute permission; the second has it, but its content is no format the kernel can start.
TEST_F(FakeFfmpegTest, StartErrorsNameTheProgram) {
  const std::string plain =
      dir_.write("tools/ffmpeg", "#!/bin/sh\nexit 0\n", false);
  const std::string garbage =
      dir_.write("other/ffmpeg", "\x01\x02 not a program", true);
  struct Case {
    std::string program;
    std::string want;
  };
  const Case cases[] = {
      {plain, failure("[Errno 13] Permission denied: '" + plain + "'")},
      {garbage, failure("[Errno 8] Exec format error: '" + garbage + "'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RunOptions options;
    // This directory is never created, so the PATH cannot supply an FFmpeg and the error has to
    // come from the path given in the payload.
    options.path_env = dir_.path() + "/empty-none";
    const ProgramRun r =
        run({"in.wav", "{\"ffmpegPath\": \"" + c.program + "\"}"}, options);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.exit_status, 0);
  }
}

// Where a command-line program would exit with a status, that status becomes the message: "0"
// after the help, "2" after a usage error, which itself still ends the process with 0. The help
// request is served although an unknown option follows it.
TEST_F(FakeFfmpegTest, CommandLineExitsWriteTheirStatusAsTheMessage) {
  const ProgramRun help = run({"-h", "--bogus"});
  EXPECT_EQ(
      help.out.rfind(
          "usage: quenfold-silence [-h] [--payload PAYLOAD_FLAG] input_file "
          "[payload]\n\nQuenfold silence detection helper\n",
          0),
      0u);
  EXPECT_NE(help.out.find("\n  --payload PAYLOAD_FLAG\n"), std::string::npos);
  // The help text and the document share standard output, so the document is compared at the very
  // end, after the text.
  EXPECT_EQ(help.out.substr(help.out.size() - failure("0").size()),
            failure("0"));
  EXPECT_EQ(help.err, "");

  const ProgramRun none = run({});
  EXPECT_EQ(none.out, failure("2"));
  // clang-format off
  EXPECT_EQ(none.err, R"(usage: quenfold-silence [-h] [--payload PAYLOAD_FLAG] input_file [payload]
quenfold-silence: error: the following arguments are required: input_file
)");
  // clang-format on
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_TRUE(calls().empty());
}

// The byte E9 opens a three-byte form in UTF-8, and the full stop after it cannot continue that
// form. Detection itself succeeds here; it is the finished document that cannot be written with
// this path in it, so a failure document takes its place.
TEST_F(FakeFfmpegTest, PathBytesThatAreNotUtf8GiveAWriteFailure) {
  dir_.write("caf\xe9.wav", "x");
  answer("silence_start: 1\nsilence_end: 2\n");
  const ProgramRun r = run({"caf\xe9.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.rfind("{\"ok\": false, \"message\": \"", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("UTF-8"), std::string::npos) << r.out;
  // The first line feed is also the last byte, so exactly one line came out and no part of the
  // abandoned document stands before it. The check needs a non-empty output, which the prefix
  // check above it covers.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

// Both children would sleep far longer than the test waits. An ignored signal stays ignored across
// exec, so in the second row the sleep command cannot be ended by SIGINT, and the program has to
// end it by other means before it writes its document.
TEST_F(FakeFfmpegTest, InterruptionDuringTheDetectionRunKillsTheChild) {
  struct Case {
    std::string name;
    std::string before;
  };
  const Case cases[] = {
      {"child that ends on its own", "exec /bin/sleep 30\n"},
      {"child that ignores SIGINT", "trap '' INT\nexec /bin/sleep 30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_fake("bin/ffmpeg", c.before);
    RunOptions options;
    // The delay leaves time for the fake to start and to write its process id, which the last
    // check of the loop depends on.
    options.sigint_after_ms = 400;
    const ProgramRun r = run({"in.wav"}, options);
    EXPECT_EQ(r.out, failure(""));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(process_exists(fake_pid()));
  }
}

// When the document cannot be delivered, the exit status is the one sign left for the host, so
// this is a failure that must not end with 0.
TEST_F(FakeFfmpegTest, UnwritableStandardOutputGivesANonZeroExit) {
  answer("silence_start: 1\nsilence_end: 2\n");
  for (StdoutMode mode : {StdoutMode::kClosed, StdoutMode::kBrokenPipe}) {
    RunOptions options;
    options.stdout_mode = mode;
    const ProgramRun r = run({"in.wav"}, options);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(FakeFfmpegTest, PayloadReachesTheRunThroughEitherForm) {
  // The fake lies outside the directory used as PATH, so the run can succeed only if ffmpegPath
  // from the payload was taken over.
  const std::string hidden = install_fake("hidden/ffmpeg", "");
  dir_.write("empty/.keep", "");
  answer("Duration: 00:00:08.00\nsilence_start: 1\nsilence_end: 2\n");
  // The values are loosely typed on purpose. The number 5 becomes 5.0, the text "250" becomes
  // 250.0 and reaches the filter as d=0.25, and "yes" counts as true. The detectorMode object
  // comes back with its keys in the order given, and the 30-digit integer keeps all its digits,
  // which a double could not hold.
  const std::string payload =
      "{\"ffmpegPath\": \"" + hidden +
      "\", \"options\": {\"thresholdDb\": 5, \"minSilenceMs\": \"250\", "
      "\"detectorMode\": {\"b\": 1, \"a\": [2.0, \"x\"]}}, "
      "\"workArea\": {\"enabled\": \"yes\", \"durationSeconds\": "
      "123456789012345678901234567890}}";
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // A shortened option name is accepted, and the flag may stand before the input file. An empty
  // flag value counts as not given, so the positional payload stays in force.
  const Case cases[] = {
      {"positional", {"in.wav", payload}},
      {"--payload", {"in.wav", "--payload", payload}},
      {"--pay=", {"--pay=" + payload, "in.wav"}},
      {"an empty --payload leaves the positional one",
       {"in.wav", payload, "--payload="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.path_env = dir_.path() + "/empty";
    const ProgramRun r = run(c.args, options);
    EXPECT_NE(r.out.find("\"thresholdDb\": 5.0, \"minSilenceMs\": 250.0,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"detectorMode\": {\"b\": 1, \"a\": [2.0, \"x\"]}"),
              std::string::npos);
    EXPECT_NE(r.out.find("\"workArea\": {\"enabled\": true, \"hasRange\": "
                         "false, \"startSeconds\": "
                         "null, \"endSeconds\": null, \"durationSeconds\": "
                         "123456789012345678901234567890}"),
              std::string::npos);
    EXPECT_NE(
        r.out.find(
            "\"analysisRange\": {\"startSeconds\": 0.0, \"endSeconds\": 8.0, "
            "\"durationSeconds\": 8.0}"),
        std::string::npos);
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back()[0], hidden);
    EXPECT_EQ(calls().back()[6], "silencedetect=noise=5.0dB:d=0.25");
  }
}

// The media duration fills in only what the request left out, and the
// refinement closes the timeline at the request's duration when it gave
// one. The silence reader itself always closes an open start at the media
// duration.
TEST_F(FakeFfmpegTest, AnalysisRangeIsCompletedFromTheMediaDuration) {
  struct Case {
    std::string name;
    std::string log;
    std::string payload;
    std::string want_ranges;
    std::string want_range;
  };
  // In the first row 12.5 is added throughout: the silence from 1 to 2 becomes 13.5 to 14.5, and
  // the open start at 6 ends at 8 + 12.5 = 20.5. In the second, the two seconds of speech before
  // the first silence are below the 7 s minimum and join it, so the range starts at 10.0; the
  // speech from 4 to 30 s is kept. In the third, the one second before the silence stays, although
  // it is below 5 s.
  const Case cases[] = {
      {"start as text, unreadable duration: both from the media",
       "Duration: 00:00:08.00\nsilence_start: 1\nsilence_end: "
       "2\nsilence_start: 6\n",
       "{\"analysisRange\": {\"startSeconds\": \"12.5\", \"durationSeconds\": "
       "\"x\"}}",
       "[[13.5, 14.5], [18.5, 20.5]]",
       "{\"startSeconds\": 12.5, \"endSeconds\": 20.5, \"durationSeconds\": "
       "8.0}"},
      // With a total of 30 s the speech from 4 s on is long enough to keep;
      // with the media's 10 s it would not be, and the reader would not
      // close the start at 12 s either.
      {"the request's range stays as given, its duration closes the timeline",
       "Duration: 00:00:10.00\nsilence_start: 2\nsilence_end: "
       "4\nsilence_start: 12\n",
       "{\"analysisRange\": {\"startSeconds\": 10, \"endSeconds\": 5, "
       "\"durationSeconds\": 30}, "
       "\"options\": {\"minKeepMs\": 7000}}",
       "[[10.0, 14.0]]",
       "{\"startSeconds\": 10.0, \"endSeconds\": 5.0, \"durationSeconds\": "
       "30.0}"},
      // No total at all: the minimum has nothing to work on (a total of 0
      // would leave no range).
      {"no duration anywhere", "silence_start: 1\nsilence_end: 2\n",
       "{\"options\": {\"minKeepMs\": 5000}}", "[[1.0, 2.0]]",
       "{\"startSeconds\": 0.0, \"endSeconds\": null, \"durationSeconds\": "
       "null}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.log);
    const ProgramRun r = run({"in.wav", c.payload});
    EXPECT_NE(r.out.find("\"silenceRanges\": " + c.want_ranges + ","),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"analysisRange\": " + c.want_range + ","),
              std::string::npos)
        << r.out;
  }
}

// 400 digits are a valid JSON integer but exceed the range of a double, which ends near 1.8e308.
// The PATH is empty and the input is missing too, so getting "too large" instead of one of those
// messages shows that the numbers are converted before either search.
TEST_F(FakeFfmpegTest, IntegerTooLargeForADoubleEndsTheRunBeforeTheSearch) {
  dir_.write("empty/.keep", "");
  const std::string huge(400, '9');
  for (const std::string& payload :
       {"{\"options\": {\"minKeepMs\": " + huge + "}}",
        "{\"analysisRange\": {\"durationSeconds\": -" + huge + "}}"}) {
    SCOPED_TRACE(payload.substr(0, 40));
    RunOptions options;
    options.path_env = dir_.path() + "/empty";
    const ProgramRun r = run({"missing.wav", payload}, options);
    EXPECT_EQ(r.out.rfind("{\"ok\": false, \"message\": \"", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("too large"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(FakeFfmpegTest, AutoTuneMeasuresFirstAndDerivesTheSettings) {
  struct Case {
    std::string name;
    std::string volume_log;
    int volume_code;
    std::string want_filter;
    std::string want_options;  // the four replaced settings
    std::string want_record;
  };
  // These three settings are constants: they do not depend on the measurement and apply in the
  // fallback as well.
  const std::string fixed =
      ", \"minSilenceMs\": 350.0, \"inPaddingMs\": 120.0, \"outPaddingMs\": "
      "220.0";
  const std::string fallback =
      "{\"measuredMeanDb\": null, \"appliedThresholdDb\": -30.0, \"logic\": "
      "\"Auto-tune "
      "fallback: volumedetect failed; using conservative defaults.\"}";
  // The threshold lies below the mean by half the distance from mean to maximum, kept within -55
  // and -15 dB. For -44.9 and -40.0 that is -44.9 - 2.45 = -47.35; for -10 and -1 it is -14.5,
  // which the limit turns into -15. The options and the filter carry the unrounded value, the
  // record two decimals. -inf is read as -91, while INF without the minus sign makes the
  // measurement fail.
  const Case cases[] = {
      {"low dynamic range",
       "[Parsed_volumedetect_0 @ 0x1] n_samples: 1000\n"
       "[Parsed_volumedetect_0 @ 0x1] mean_volume: -44.9 dB\n"
       "[Parsed_volumedetect_0 @ 0x1] max_volume: -40.0 dB\n",
       0, "silencedetect=noise=-47.349999999999994dB:d=0.35",
       "\"thresholdDb\": -47.349999999999994" + fixed,
       "{\"measuredMeanDb\": -44.9, \"appliedThresholdDb\": -47.35, \"logic\": "
       "\"Low dynamic "
       "range detected.\"}"},
      {"exactly 6 dB is moderate",
       "mean_volume: -20.0 dB\nmax_volume: -14.0 dB\n", 0,
       "silencedetect=noise=-23.0dB:d=0.35", "\"thresholdDb\": -23.0" + fixed,
       "{\"measuredMeanDb\": -20.0, \"appliedThresholdDb\": -23.0, \"logic\": "
       "\"Moderate "
       "dynamic range detected.\"}"},
      {"exactly 12 dB is high; both on one line",
       "mean_volume: -20 dB max_volume: -8 dB\n", 0,
       "silencedetect=noise=-26.0dB:d=0.35", "\"thresholdDb\": -26.0" + fixed,
       "{\"measuredMeanDb\": -20.0, \"appliedThresholdDb\": -26.0, \"logic\": "
       "\"High dynamic "
       "range detected.\"}"},
      {"clamped at -15 dB", "max_volume: -1.0 dB\nmean_volume: -10.0 dB\n", 0,
       "silencedetect=noise=-15.0dB:d=0.35", "\"thresholdDb\": -15.0" + fixed,
       "{\"measuredMeanDb\": -10.0, \"appliedThresholdDb\": -15.0, \"logic\": "
       "\"Moderate "
       "dynamic range detected.\"}"},
      {"a silent file", "mean_volume: -inf dB\nmax_volume: -Inf dB\n", 0,
       "silencedetect=noise=-55.0dB:d=0.35", "\"thresholdDb\": -55.0" + fixed,
       "{\"measuredMeanDb\": -91.0, \"appliedThresholdDb\": -55.0, \"logic\": "
       "\"Low dynamic "
       "range detected.\"}"},
      {"the first line with a statistic wins",
       "mean_volume: -20.0 dB\nmean_volume: -50.0 dB\nmax_volume: -20.0 dB\n",
       0, "silencedetect=noise=-20.0dB:d=0.35",
       "\"thresholdDb\": -20.0" + fixed,
       "{\"measuredMeanDb\": -20.0, \"appliedThresholdDb\": -20.0, \"logic\": "
       "\"Low dynamic "
       "range detected.\"}"},
      {"a statistic in a form that does not count",
       "mean_volume: -20.0 dB\nmax_volume: INF dB\n", 0,
       "silencedetect=noise=-30.0dB:d=0.35", "\"thresholdDb\": -30.0" + fixed,
       fallback},
      {"good statistics from a failed run",
       "mean_volume: -20.0 dB\nmax_volume: -10.0 dB\n", 1,
       "silencedetect=noise=-30.0dB:d=0.35", "\"thresholdDb\": -30.0" + fixed,
       fallback},
  };
  // The detection log has no events and is the same for all rows, so what differs between the
  // documents comes from the measurement.
  answer("Duration: 00:00:05.00\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_volume(c.volume_log, c.volume_code);
    const std::size_t before = calls().size();
    // The request's own threshold of -40 has to give way to the tuned one, in the fallback too.
    // The text "on" switches auto-tune on just as true does.
    const ProgramRun r =
        run({"in.wav",
             "{\"options\": {\"autoTune\": \"on\", \"thresholdDb\": -40}}"});
    const auto argv = calls();
    // Each case adds exactly two calls, the measurement at index `before` and the detection after
    // it. The check is fatal because the next lines index both.
    ASSERT_EQ(argv.size(), before + 2);
    EXPECT_EQ(argv[before][6], "volumedetect");
    EXPECT_EQ(argv[before + 1][6], c.want_filter);
    EXPECT_NE(
        r.out.find("\"options\": {" + c.want_options + ", \"mergeGapMs\": 0.0"),
        std::string::npos)
        << r.out;
    // The record is the last member of the document, so comparing the tail also shows that nothing
    // follows it but the line feed.
    const std::string tail =
        ", \"warnings\": [], \"autoTuneResult\": " + c.want_record + "}\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  }
}

// Without auto-tune the record is left out altogether, not written as null, and "warnings" becomes
// the last member.
TEST_F(FakeFfmpegTest, WithoutAutoTuneFfmpegRunsOnce) {
  answer("silence_start: 1\nsilence_end: 2\n");
  const ProgramRun r = run({"in.wav", "{\"options\": {\"autoTune\": false}}"});
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_NE(calls()[0][6].find("silencedetect="), std::string::npos);
  EXPECT_EQ(r.out.find("autoTuneResult"), std::string::npos);
  EXPECT_NE(r.out.find("\"warnings\": []}\n"), std::string::npos);
}

TEST_F(FakeFfmpegTest, InterruptionDuringTheMeasurementIsNoFallback) {
  // Only the measurement hangs; a detection run would answer normally. If the break were taken for
  // a failed measurement, the program would go on with the fallback settings and a second call
  // would be recorded.
  install_fake("bin/ffmpeg", "[ $kind = volume ] && exec /bin/sleep 30\n");
  RunOptions options;
  options.sigint_after_ms = 400;
  const ProgramRun r =
      run({"in.wav", "{\"options\": {\"autoTune\": true}}"}, options);
  EXPECT_EQ(r.out, failure(""));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(calls().size(), 1u);  // no detection run after the break
  EXPECT_FALSE(process_exists(fake_pid()));
}

// Both pipes have to be read at the same time. A child that fills one while the reader waits on
// the other would block for good and never reach its two events.
TEST_F(FakeFfmpegTest, FloodsOnBothStreamsNeitherStallNorLeakIntoTheDocument) {
  // 100 MB to each stream, interleaved in 1 MB pieces, then two events.
  install_fake("bin/ffmpeg",
               "i=0\n"
               "while [ $i -lt 100 ]; do\n"
               "  /usr/bin/head -c 1048576 /dev/zero\n"
               "  /usr/bin/head -c 1048576 /dev/zero >&2\n"
               "  i=$((i+1))\n"
               "done\n"
               "echo 'silence_start: 1' >&2\necho 'silence_end: 2' >&2\n");
  // The flood on the error stream contains no line feed, so the first event stands at the end of a
  // line of 100 MiB of NUL bytes and still has to be found there.
  const ProgramRun r = run({"in.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.rfind(
                "{\"ok\": true, \"message\": \"Silent ranges detected: 1\"", 0),
            0u)
      << r.out.substr(0, 200);
  EXPECT_EQ(r.out.back(), '\n');
  // The child's standard output was nothing but NUL bytes, so a single one here would mean that it
  // had been passed on.
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
  // What is kept: the two captures and their decoded texts, 400 MiB, with
  // room for the buffers' growth. A sanitizer's allocator needs more.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(r.max_rss_kb, 600 * 1024);
#endif
}

TEST_F(FakeFfmpegTest, ChildThatClosesItsLogEarlyIsStillWaitedFor) {
  // The shell closes both its streams and then lives on for 0.3 s. The end of the log is therefore
  // not the end of the child, whose exit status still decides between a result and an error.
  install_fake("bin/ffmpeg",
               "echo 'silence_start: 1' >&2\necho 'silence_end: 2.5' >&2\n"
               "exec 2>&- 1>&-\n/bin/sleep 0.3\nexit 0\n");
  answer("");
  const ProgramRun r = run({"in.wav"});
  EXPECT_NE(r.out.find("\"silenceRanges\": [[1.0, 2.5]]"), std::string::npos)
      << r.out;
  EXPECT_FALSE(process_exists(fake_pid()));
}

TEST_F(FakeFfmpegTest, LargeLogWithManyEventsComesOutWhole) {
  std::string log =
      "  Duration: 1388:53:20.00, start: 0.000000, bitrate: 1536 kb/s\n";
  // The logged duration of 1388:53:20 is 5,000,000 s, exactly 500,000 steps of 10 s. Each silence
  // lasts 0.5 s, which gives the total of 250,000, and the last one starts at 499,999 * 10 + 1.25
  // = 4999991.25.
  constexpr int kEvents = 500000;
  log.reserve(50u << 20);
  for (int i = 0; i < kEvents; ++i) {
    const std::string t = std::to_string(i * 10 + 1);
    log += "[silencedetect @ 0x5581f0c2e3c0] silence_start: " + t + ".25\n";
    // Ends in a lone CR directly before an event, so the reader has to split there half a million
    // times without losing the line that follows.
    log += "size=N/A time=00:00:00.00 bitrate=N/A speed= 900x    \r";
    log += "[silencedetect @ 0x5581f0c2e3c0] silence_end: " + t +
           ".75 | silence_duration: 0.5\n";
  }
  answer(log);
  const ProgramRun r = run({"in.wav"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(
      r.out.rfind(
          "{\"ok\": true, \"message\": \"Silent ranges detected: 500000\"", 0),
      0u)
      << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("[4999991.25, 4999991.75]]"), std::string::npos);
  EXPECT_NE(
      r.out.find(
          "\"summary\": {\"segmentCount\": 500000, \"totalDurationSeconds\": "
          "250000.0, \"analysisDurationSeconds\": 5000000.0}"),
      std::string::npos);
}

TEST_F(FakeFfmpegTest,
       ProgramDeletedBetweenLocatingAndStartingGivesTheStartError) {
  // The measurement run removes the program, so the detection run that
  // follows finds nothing to start at the path located before.
  const std::string program = install_fake("bin/ffmpeg", "/bin/rm -f \"$0\"\n");
  // The measurement has to succeed, so that the error can come only from starting the second run.
  answer_volume("mean_volume: -20.0 dB\nmax_volume: -10.0 dB\n");
  const ProgramRun r = run({"in.wav", "{\"options\": {\"autoTune\": true}}"});
  EXPECT_EQ(r.out,
            failure("[Errno 2] No such file or directory: '" + program + "'"));
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(FakeFfmpegTest, DeeplyNestedPayloadIsNoPayload) {
  // As deep as one command-line word allows (128 KiB on Linux).
  const std::string deep = std::string(65000, '[') + std::string(65000, ']');
  answer("silence_start: 1\nsilence_end: 2\n");
  const ProgramRun r = run({"in.wav", deep});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find(kDefaultOptions), std::string::npos)
      << r.out.substr(0, 300);
}

// Wherever a break lands, the program ends with one document or, when it
// lands before the handler is in place, is ended by the signal with none.
TEST_F(FakeFfmpegTest, BreakAtAnyMomentLeavesOneDocumentOrNone) {
  answer("Duration: 00:00:03.00\nsilence_start: 1\nsilence_end: 2\n");
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE(attempt);
    RunOptions options;
    // Cycles through delays of 0 to 3 ms, ten times each, to hit start-up, the FFmpeg run and the
    // writing of the document at varying points.
    options.sigint_after_ms = attempt % 4;
    const ProgramRun r = run({"in.wav"}, options);
    // The negative status means that the signal itself ended the program. Then nothing at all may
    // have been written, not even a part of a document.
    if (r.exit_status == -SIGINT) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.exit_status, 0);
    // Has to come first and be fatal. For an empty output find() gives npos and size() - 1 wraps
    // round to the same value, so the next check would pass.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    // Either the break was noticed and gave the empty message, or it came too late and the
    // complete result stands. Any other failure text is wrong.
    EXPECT_TRUE(r.out == failure("") || r.out.rfind("{\"ok\": true, ", 0) == 0)
        << r.out;
  }
}

// Media made with FFmpeg itself: a 440 Hz tone at half scale for five
// seconds, silent from 1.0 to 2.0 s and from 3.0 to 3.5 s.
class RealFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i "
        "\"aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3."
        "5))'"
        ":s=48000:d=5\" '" +
        dir_.path() + "/tone.wav'";
    // A fatal failure in SetUp keeps the test body from running, so a machine without FFmpeg gets
    // this one message and no misleading mismatches afterwards.
    ASSERT_EQ(std::system(command.c_str()), 0)
        << "FFmpeg is needed for this test";
  }

  // Uses the usual system directories as PATH, so the program has to find the real FFmpeg by
  // itself. The payload is passed even when it is empty, which counts as none.
  std::string run_with(const std::string& payload) {
    RunOptions options;
    options.cwd = dir_.path();
    options.path_env = "/usr/local/bin:/usr/bin:/bin";
    const ProgramRun r = run_program({"tone.wav", payload}, options);
    EXPECT_EQ(r.exit_status, 0);
    return r.out;
  }

  // The silenceRanges member's text.
  static std::string ranges(const std::string& document) {
    const std::string key = "\"silenceRanges\": ";
    const std::size_t at = document.find(key);
    if (at == std::string::npos)
      return "missing in " + document;
    // Looks for the end of the last inner list and keeps its two closing brackets, hence the + 2
    // below. An empty list has no such end, and then the two characters "[]" are taken.
    const std::size_t end = document.find("]], ", at);
    if (end == std::string::npos)
      return document.substr(at + key.size(), 2);
    return document.substr(at + key.size(), end + 2 - at - key.size());
  }

  // The numbers of a text written with `places` decimals, trailing zeros
  // dropped.
  static std::string at_precision(const std::string& text, int places) {
    // Walks through the text, gathers each run of number characters and writes it out rounded when
    // the run ends; brackets, commas and spaces are copied as they are. With three places,
    // "[1.10002, 2.0]" becomes "[1.1, 2.0]". The text should hold only numbers and punctuation,
    // because the letter e counts as part of a number.
    std::string rounded;
    std::string number;
    auto flush = [&] {
      if (number.empty())
        return;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.*f", places,
                    std::strtod(number.c_str(), nullptr));
      std::string digits = buffer;
      // Stops at the digit after the point, so 2.000 becomes 2.0, the way the program writes whole
      // numbers. This needs `places` to be at least 1; without a point the zeros of 10 would be
      // taken away.
      while (digits.back() == '0' && digits[digits.size() - 2] != '.')
        digits.pop_back();
      rounded += digits;
      number.clear();
    };
    for (char ch : text) {
      if ((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == '-') {
        number += ch;
      } else {
        flush();
        rounded += ch;
      }
    }
    // Writes out a number that ends the text, with no other character after it to trigger the
    // flush.
    flush();
    return rounded;
  }

  ScratchDir dir_;
};

TEST_F(RealFfmpegTest, FindsThePausesAndShapesThemBySettings) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want_ranges;
  };
  // The out padding delays a start, 1.0 to 1.1, and the in padding brings an end forward, 2.0 to
  // 1.95. The merge closes the 1.0 s gap because it is below 1.1 s. With a minimum of 1.1 s the
  // tone from 0 to 1 and from 2 to 3 is dropped, while the last 1.5 s stay, giving 0.0 to 3.5. The
  // pause of 0.5 s is below the minimum silence of 0.7 s.
  const Case cases[] = {
      {"defaults", "", "[[1.0, 2.0], [3.0, 3.5]]"},
      {"paddings pull the silences back from the tone",
       "{\"options\": {\"outPaddingMs\": 100, \"inPaddingMs\": 50}}",
       "[[1.1, 1.95], [3.1, 3.45]]"},
      {"a gap merge over the second of tone between them",
       "{\"options\": {\"mergeGapMs\": 1100}}", "[[1.0, 3.5]]"},
      {"the one-second stretches of tone are too short to keep",
       "{\"options\": {\"minKeepMs\": 1100}}", "[[0.0, 3.5]]"},
      {"a pause shorter than the minimum silence is not reported",
       "{\"options\": {\"minSilenceMs\": 700}}", "[[1.0, 2.0]]"},
      {"host time", "{\"analysisRange\": {\"startSeconds\": 100}}",
       "[[101.0, 102.0], [103.0, 103.5]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = run_with(c.payload);
    // FFmpeg finds the edges to the sample; compare at 1 ms.
    const std::string rounded = at_precision(ranges(out), 3);
    EXPECT_EQ(rounded, c.want_ranges) << out;
    EXPECT_NE(out.find("\"analysisRange\": {\"startSeconds\": "),
              std::string::npos);
  }
}

// The tone is at half scale, so FFmpeg measures about -9 dB for its mean;
// the threshold comes from what FFmpeg itself reports for the same file.
TEST_F(RealFfmpegTest, AutoTuneUsesWhatVolumedetectMeasures) {
  // FFmpeg writes its statistics to the error stream and popen reads only standard output, so the
  // two are joined.
  const std::string command = "ffmpeg -hide_banner -nostdin -i '" +
                              dir_.path() +
                              "/tone.wav' -af volumedetect -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string log;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    log.append(buffer, n);
  }
  ASSERT_EQ(pclose(pipe), 0);
  // Reads the number right behind the label; strtod skips the space before it and stops at the
  // unit.
  auto statistic = [&](const std::string& label) {
    const std::size_t at = log.find(label);
    EXPECT_NE(at, std::string::npos) << log;
    return std::strtod(log.c_str() + at + label.size(), nullptr);
  };
  const double mean = statistic("mean_volume:");
  const double max = statistic("max_volume:");
  ASSERT_GT(mean, -20.0);
  // Also catches a statistic that could not be read, because strtod gives 0 for it.
  ASSERT_LT(mean, -6.0);
  // Works out the expected threshold independently of the program: a mean of -20 and a maximum of
  // -8 would give -20 - 6 = -26. The two limits come after the subtraction, as they bound the
  // result and not the measured values.
  double threshold = mean - (max - mean) * 0.5;
  threshold = std::min(threshold, -15.0);
  threshold = std::max(threshold, -55.0);
  // A difference of exactly 6 counts as moderate and one of exactly 12 as high, the same borders
  // that the table with the fake fixes.
  const std::string logic = max - mean < 6.0 ? "Low dynamic range detected."
                            : max - mean < 12.0
                                ? "Moderate dynamic range detected."
                                : "High dynamic range detected.";

  // Auto-tune also sets the minimum silence to 350 ms, which the half-second pause at 3.0 s still
  // exceeds, so both pauses are expected in the result.
  const std::string out = run_with("{\"options\": {\"autoTune\": true}}");
  EXPECT_NE(
      out.find("\"options\": {\"thresholdDb\": " + qs::real_text(threshold) +
               ", \"minSilenceMs\": 350.0, \"inPaddingMs\": 120.0, "
               "\"outPaddingMs\": 220.0,"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\"autoTuneResult\": {\"measuredMeanDb\": " +
                     qs::real_text(qs::decimal_round(mean, 2)) +
                     ", \"appliedThresholdDb\": " +
                     qs::real_text(qs::decimal_round(threshold, 2)) +
                     ", \"logic\": \"" + logic + "\"}}"),
            std::string::npos)
      << out;
  // The paddings the measurement brings shape the pauses: 1.22 to 1.88 and
  // 3.22 to 3.38.
  EXPECT_EQ(at_precision(ranges(out), 2), "[[1.22, 1.88], [3.22, 3.38]]")
      << out;
}

}  // namespace
}  // namespace qs_test
