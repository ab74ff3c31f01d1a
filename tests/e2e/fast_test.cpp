// The request options that change how FFmpeg reads the input: audioOnly
// against the real FFmpeg on every kind of media a host sends, through a
// wrapper that records what the program passed to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qs_test {
namespace {

// The argument vectors recorded by the wrapper, one per call.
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
class AudioOnly : public ::testing::Test {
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
    for (const std::string& command : commands) {
      const std::string line =
          "cd '" + d + "' && ffmpeg -v error -nostdin -y " + command;
      ASSERT_EQ(std::system(line.c_str()), 0)
          << "FFmpeg is needed for this test: " << line;
    }
    dir_->write("broken.mp4", std::string(4096, 'x'));
    // Records each argument vector (NUL after each word, LF after each call)
    // and hands it to the real FFmpeg.
    dir_->write("bin/ffmpeg",
                "#!/bin/sh\n"
                "printf '%s\\0' \"$0\" \"$@\" >> '" +
                    d +
                    "/calls'\n"
                    "printf '\\n' >> '" +
                    d +
                    "/calls'\n"
                    "exec /usr/bin/ffmpeg \"$@\"\n",
                true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  struct Outcome {
    std::string document;
    std::vector<std::vector<std::string>> calls;
  };

  static Outcome run_with(const std::string& input,
                          const std::string& payload) {
    std::remove((dir_->path() + "/calls").c_str());
    RunOptions options;
    options.cwd = dir_->path();
    options.path_env = dir_->path() + "/bin";
    const ProgramRun r = run_program({input, payload}, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    return {r.out, recorded_calls(dir_->path() + "/calls")};
  }

  static ScratchDir* dir_;
};

ScratchDir* AudioOnly::dir_ = nullptr;

TEST_F(AudioOnly, EveryKindOfMediaGivesTheDocumentOfTheRunWithoutIt) {
  struct Case {
    std::string input;
    // A part of the document that shows the run did what it should.
    std::string expect;
  };
  const Case cases[] = {
      {"tone.wav", "\"Silent ranges detected: 2\""},
      {"video_audio.mp4", "\"Silent ranges detected: 2\""},
      {"video_only.mp4", "\"ok\": "},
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

}  // namespace
}  // namespace qs_test
