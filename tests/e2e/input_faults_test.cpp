// Media whose samples do not simply run from 0 to the end, as FFmpeg's own
// command lines make them: audio that starts late, a jump in the
// timestamps, frames lost to damage, samples that are no number, channels
// out of phase. Every method must put the pauses where the plain method
// finds the same sound; and bytes on FFmpeg's standard output that are not
// its samples must never be taken for levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_support.h"

namespace qs_test {
namespace {

// A take of 12 s: a voice with pauses at 2.5-3.4, 6.0-6.4 and 8.8-10.0 s,
// over pink noise 40 dB below it.
const std::string kTakeVoice =
    "aevalsrc='(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*800*t))"
    "*(0.5+0.5*cos(2*PI*4*(t-0.3)))^3*0.5*(between(t,0.3,2.5)+between(t,3.4,"
    "6.0)+between(t,6.4,8.8)+between(t,10.0,11.8))':s=48000:d=12";
const std::string kTakeNoise =
    "anoisesrc=color=pink:amplitude=0.01:seed=7:r=48000:d=12";

struct Method {
  const char* name;
  std::string payload;
};

const Method kMethods[] = {
    {"plain", R"({"options": {"thresholdDb": -40, "minSilenceMs": 350}})"},
    {"noise", R"({"options": {"autoTune": true, "autoTuneMethod": "noise"}})"},
    {"speech",
     R"({"options": {"autoTune": true, "autoTuneMethod": "speech"}})"},
    {"speech with parallel",
     R"({"options": {"autoTune": true, "autoTuneMethod": "speech", )"
     R"("parallel": true}})"},
};

// One faulty medium and the same sound without the fault.
struct Fault {
  const char* name;
  std::string clean;   // the arguments that make clean.* from take.wav
  std::string faulty;  // those that make the faulty medium
  std::string clean_file;
  std::string faulty_file;
  // Where a time of the clean medium lies in the faulty one.
  std::function<double(double)> moved;
  // silencedetect takes a sample that is no number for sound, which
  // splits a pause it lies in: then the plain method is no witness.
  bool plain_too = true;
};

double same(double t) {
  return t;
}

// The edges of the ranges that do not overlap `lost`.
std::vector<double> kept(const std::vector<double>& edges,
                         std::optional<std::pair<double, double>> lost) {
  std::vector<double> out;
  for (std::size_t k = 0; k + 1 < edges.size(); k += 2) {
    if (lost && edges[k] < lost->second && edges[k + 1] > lost->first)
      continue;
    out.insert(out.end(), {edges[k], edges[k + 1]});
  }
  return out;
}

class InputFaultsTest : public GeneratedMediaTest {
 protected:
  void SetUp() override { make("take.wav", {kTakeVoice, kTakeNoise}); }

  // Overwrites `count` bytes at `share` of the file with bytes of no
  // meaning, as damage on a disk would.
  void damage(const std::string& name, double share, std::size_t count) {
    const std::string path = dir_.path() + "/" + name;
    std::string bytes = read_file(path);
    ASSERT_GT(bytes.size(), count);
    const auto at = static_cast<std::size_t>(share * bytes.size());
    std::uint32_t state = 2027;
    for (std::size_t k = at; k < at + count && k < bytes.size(); ++k) {
      state = (state * 1103515245U) + 12345U;
      bytes[k] = static_cast<char>(state >> 24);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(InputFaultsTest, EveryMethodPutsThePausesOnTheFilesTimeline) {
  const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:d=15 ";
  const std::string video_map =
      " -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p ";
  // One NaN and two infinities of a float WAV at 16 kHz, inside the speech
  // or inside each pause.
  const auto bad_samples = [](int a, int b, int c) {
    return "-i take.wav -af \"aresample=16000,aeval='if(eq(n," +
           std::to_string(a) + "),0/0,if(eq(n," + std::to_string(b) +
           "),log(0),if(eq(n," + std::to_string(c) +
           "),-log(0),val(0))))'\" -c:a pcm_f32le ";
  };
  const std::string float_wav = "-i take.wav -ar 16000 -c:a pcm_f32le ";
  const Fault faults[] = {
      {"audio from 2.5 s in a video", "-i take.wav -c:a flac clean.mkv",
       video + "-itsoffset 2.5 -i take.wav" + video_map + "-c:a flac off.mkv",
       "clean.mkv", "off.mkv", [](double t) { return t + 2.5; }},
      {"an MP4 whose audio starts at 0.278 s",
       video + "-i take.wav" + video_map + "-c:a aac clean.mp4",
       video + "-itsoffset 0.278 -i take.wav" + video_map + "-c:a aac off.mp4",
       "clean.mp4", "off.mp4", [](double t) { return t + 0.278; }},
      {"a jump of 2 s in the timestamps at 4.6 s",
       "-i take.wav -c:a flac clean.mkv",
       "-i take.wav -af \"asetpts='PTS+if(gte(T,4.5),2/TB,0)'\" -c:a flac "
       "gap.mkv",
       "clean.mkv", "gap.mkv", [](double t) { return t < 4.6 ? t : t + 2.0; }},
      {"a NaN and infinities in the speech", float_wav + "clean.wav",
       bad_samples(16000, 80000, 120000) + "bad.wav", "clean.wav", "bad.wav",
       same},
      {"a NaN and infinities in the pauses", float_wav + "clean.wav",
       bad_samples(44000, 100000, 150000) + "bad.wav", "clean.wav", "bad.wav",
       same, false},
      {"the right channel inverted over 3.4-6.0 s",
       "-i take.wav -af \"aeval='val(0)|val(0)':c=stereo\" clean.wav",
       "-i take.wav -af \"aeval='val(0)|val(0)*if(between(t,3.4,6),-1,1)':"
       "c=stereo\" phase.wav",
       "clean.wav", "phase.wav", same},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(made_with_ffmpeg(dir_.path(), f.clean));
    ASSERT_TRUE(made_with_ffmpeg(dir_.path(), f.faulty));
    for (const Method& m : kMethods) {
      if (!f.plain_too && std::string(m.name) == "plain")
        continue;
      SCOPED_TRACE(m.name);
      const std::string clean = run_with(f.clean_file, m.payload);
      const std::string faulty = run_with(f.faulty_file, m.payload);
      std::vector<double> want = range_edges(clean);
      ASSERT_GE(want.size(), 6U) << clean;
      for (double& edge : want)
        edge = f.moved(edge);
      expect_edges_near(range_edges(faulty), want, 0.01);
    }
  }
}

// Ten minutes of FLAC with 60,000 bytes overwritten at 30 %: FFmpeg loses
// the frames there, and the pauses after them stay where they were.
TEST_F(InputFaultsTest, FramesLostToDamageMoveNoLaterPause) {
  ASSERT_TRUE(made_with_ffmpeg(dir_.path(),
                               "-stream_loop 49 -i take.wav -c:a flac "
                               "clean.flac"));
  ASSERT_TRUE(made_with_ffmpeg(dir_.path(),
                               "-stream_loop 49 -i take.wav -c:a flac "
                               "lost.flac"));
  damage("lost.flac", 0.3, 60000);
  // The damage lies at about 180 s and takes a few seconds of audio.
  const std::pair<double, double> lost = {170.0, 195.0};
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    const std::string clean = run_with("clean.flac", m.payload);
    const std::string faulty = run_with("lost.flac", m.payload);
    const std::vector<double> want = kept(range_edges(clean), lost);
    ASSERT_GE(want.size(), 2U * 190U) << clean;
    expect_edges_near(kept(range_edges(faulty), lost), want, 0.01);
  }
}

// Windows that start anywhere, not on the envelope's 10 ms frames, give the
// single pass's ranges and record.
TEST_F(InputFaultsTest, ParallelGivesTheSinglePassWhateverTheLength) {
  ASSERT_TRUE(made_with_ffmpeg(
      dir_.path(),
      "-stream_loop 149 -i take.wav -t 1799.37 -ar 16000 odd.wav"));
  const std::string single = run_with("odd.wav", kMethods[2].payload);
  const std::string parallel = run_with("odd.wav", kMethods[3].payload);
  const std::vector<double> one = range_edges(single);
  ASSERT_GE(one.size(), 2U * 590U) << single;
  EXPECT_EQ(range_edges(parallel), one);
  const std::string record = "\"autoTuneResult\": ";
  ASSERT_NE(single.find(record), std::string::npos) << single;
  EXPECT_EQ(parallel.substr(parallel.find(record)),
            single.substr(single.find(record)));
}

// A wrapper given as ffmpegPath that writes to standard output before it
// runs FFmpeg: its bytes are no levels. The speech method then falls back
// to the ordinary detection and says so; its document is the one the
// fallback's options give.
TEST_F(InputFaultsTest, BytesOnStandardOutputAreNotTakenForLevels) {
  struct Case {
    const char* name;
    std::string print;  // the wrapper's command before FFmpeg
  };
  const Case cases[] = {
      {"a line of 38 bytes",
       "printf 'ffmpeg wrapper 1.0, (c) Example Ltd.\\n'"},
      {"a banner of 40 bytes",
       "printf 'ffmpeg wrapper 1.0.1, (c) Example Ltd.\\n'"},
      {"a megabyte of random bytes", "head -c 1000000 /dev/urandom"},
  };
  const std::string fallback =
      R"({"options": {"thresholdDb": -30, "minSilenceMs": 350, )"
      R"("inPaddingMs": 120, "outPaddingMs": 220}})";
  const std::string plain = run_with("take.wav", fallback);
  const std::string options = "\"options\": ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("wrapper.sh", "#!/bin/sh\n" + c.print + "\nexec ffmpeg \"$@\"\n",
               true);
    for (const char* parallel : {"false", "true"}) {
      SCOPED_TRACE(std::string("parallel ") + parallel);
      const std::string out = run_with(
          "take.wav",
          R"({"ffmpegPath": "./wrapper.sh", "options": {"autoTune": true, )"
          R"("autoTuneMethod": "speech", "parallel": )" +
              std::string(parallel) + "}}");
      EXPECT_EQ(member_text(out, "logic"),
                "\"Auto-tune fallback: the level envelope measurement "
                "failed; using conservative defaults.\"")
          << out;
      EXPECT_EQ(out.substr(0, out.find(options)),
                plain.substr(0, plain.find(options)));
    }
  }
}

}  // namespace
}  // namespace qs_test
