// The noise method of auto-tune, run as a host runs the program: against the
// real FFmpeg on noisy and clean media made here, and against a fake FFmpeg
// for the argument vectors of its two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace qs_test {
namespace {

const std::string kNoise =
    "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"noise\"}}";
const std::string kVolume = "{\"options\": {\"autoTune\": true}}";
// What the band filters of the noise method begin with: every sample that
// is no finite number made 0.
const std::string kFiniteSamples =
    "aeval=if(lt(abs(val(ch))\\,1e10)\\,val(ch)\\,0):c=same";

const std::string kNotToldApart =
    "\"warnings\": [\"Speech and noise could not be told apart; pauses may "
    "be missed\"], \"autoTuneResult\": ";

// Five seconds of synthetic speech: a 200 Hz voice with two harmonics, in
// syllables of 250 ms, talking from 0.3 to 1.55 s, 2.3 to 3.05 s and 4.05 to
// 4.8 s, each stretch beginning and ending at the loud middle of a syllable.
// Its RMS level while it talks is -14.2 dB.
const std::string kSpeech =
    "0.5*(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*800*t))"
    "*(0.5+0.5*cos(2*PI*4*(t-0.3)))^3"
    "*(between(t,0.3,1.55)+between(t,2.3,3.05)+between(t,4.05,4.8))";
// Pink noise at -34.2 dB RMS: 20 dB below the speech.
const std::string kPinkNoise =
    "anoisesrc=color=pink:amplitude=0.1006:seed=7:r=48000:d=5";

class NoiseMethodTest : public GeneratedMediaTest {};

// Every member name of a document, in order.
std::vector<std::string> member_names(const std::string& document) {
  std::vector<std::string> names;
  for (std::size_t at = document.find("\": "); at != std::string::npos;
       at = document.find("\": ", at + 1)) {
    const std::size_t open = document.rfind('"', at - 1);
    names.push_back(document.substr(open + 1, at - open - 1));
  }
  return names;
}

TEST_F(NoiseMethodTest, FindsThePausesUnderPinkNoiseThatTodaysMethodMisses) {
  make("speech.wav", {"aevalsrc='" + kSpeech + "':s=48000:d=5"});
  make("pink.wav", {kPinkNoise});
  make("noisy.wav", {"aevalsrc='" + kSpeech + "':s=48000:d=5", kPinkNoise});
  // The fixture is what it claims: noise 20 dB below the speech.
  const double speech_db = rms_db("speech.wav", 0.3, 1.55);
  EXPECT_NEAR(speech_db - rms_db("pink.wav", 0.0, 5.0), 20.0, 0.5);

  const std::string volume = run_with("noisy.wav", kVolume);
  EXPECT_EQ(member_text(volume, "segmentCount"), "0") << volume;

  // The pauses 1.55 to 2.3 s and 3.05 to 4.05 s, after the paddings of
  // 220 ms and 120 ms; the 0.3 s and 0.2 s at the ends are shorter than the
  // two together.
  const std::string noise = run_with("noisy.wav", kNoise);
  expect_edges_near(range_edges(noise), {1.77, 2.18, 3.27, 3.93}, 0.02);
  EXPECT_NE(noise.find("\"minSilenceMs\": 350.0, \"inPaddingMs\": 120.0, "
                       "\"outPaddingMs\": 220.0,"),
            std::string::npos)
      << noise;
  const std::string logic = member_text(noise, "logic");
  EXPECT_EQ(logic.rfind("\"Noise floor -", 0), 0U) << noise;
  EXPECT_NE(logic.find(" in the 100-4000 Hz band\""), std::string::npos);
  // The method is not echoed: the document has today's members.
  const std::string tail = "\"analysisRange\": ";
  EXPECT_EQ(member_names(noise.substr(noise.find(tail))),
            member_names(volume.substr(volume.find(tail))))
      << noise;
}

TEST_F(NoiseMethodTest, CleanSpeechGivesTodaysRangesWithinThePaddings) {
  make("speech.wav", {"aevalsrc='" + kSpeech + "':s=48000:d=5"});
  const std::vector<double> volume =
      range_edges(run_with("speech.wav", kVolume));
  const std::string noise = run_with("speech.wav", kNoise);
  ASSERT_EQ(volume.size(), 4U);
  // The band filters ring for a few milliseconds after the voice stops at
  // full level, so the silences may begin a little later.
  expect_edges_near(range_edges(noise), volume, 0.03);
  EXPECT_EQ(member_text(noise, "measuredMeanDb"), "-91.0") << noise;
}

TEST_F(NoiseMethodTest, LevelsThatDoNotSeparateFallBack) {
  struct Case {
    const char* name;
    std::string source;
    std::string want_ranges_count;
  };
  const Case cases[] = {
      {"steady noise only", kPinkNoise, ""},
      {"a constant tone", "sine=frequency=440:sample_rate=48000:duration=5",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("level.wav", {c.source});
    const std::string out = run_with("level.wav", kNoise);
    EXPECT_EQ(member_text(out, "thresholdDb"), "-30.0") << out;
    EXPECT_EQ(member_text(out, "appliedThresholdDb"), "-30.0") << out;
    const std::string logic = member_text(out, "logic");
    EXPECT_EQ(logic.rfind("\"Noise floor -", 0), 0U) << out;
    EXPECT_NE(logic.find(" do not separate: auto-tune fallback, using "
                         "conservative defaults.\""),
              std::string::npos)
        << out;
    // The floor was measured, so it is reported.
    EXPECT_NE(member_text(out, "measuredMeanDb").substr(0, 1), "n") << out;
    EXPECT_NE(out.find(kNotToldApart), std::string::npos) << out;
    if (!c.want_ranges_count.empty()) {
      EXPECT_EQ(member_text(out, "segmentCount"), c.want_ranges_count) << out;
    }
  }
}

// A speaker who turns away and back under noise that rises and falls by
// 3 dB every 6 s: sixteen stretches of talking (1.25 and 0.75 s in turn)
// with pauses of 0.75 and 1 s, two near, two far, 12 dB quieter; the voice
// as loud as the noise over its talking, within a dB and a half. The frame
// levels do not separate; a threshold a few dB above their floor would take
// the far speech for pauses. The method says it could not tell speech from
// noise, and cuts at most 1 % of the talking, while still finding a pause.
TEST_F(NoiseMethodTest, AVoiceAsLoudAsAMovingNoiseIsNotCut) {
  struct Talk {
    double from;
    double to;
    double gain;
  };
  std::vector<Talk> talking;
  std::string gate;
  double t = 0.3;
  for (int k = 0; k < 16; ++k) {
    const double length = k % 2 == 0 ? 1.25 : 0.75;
    const double gain = (k / 2) % 2 == 0 ? 1.0 : 0.25;
    talking.push_back({t, t + length, gain});
    gate += (gate.empty() ? "" : "+") + std::to_string(0.5 * gain) +
            "*between(t," + std::to_string(t) + "," +
            std::to_string(t + length) + ")";
    t += length + (k % 3 != 0 ? 0.75 : 1.0);
  }
  const std::string seconds = std::to_string(talking.back().to + 0.2);
  const std::string voice =
      "aevalsrc='(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*800*t))"
      "*(0.5+0.5*cos(2*PI*4*(t-0.3)))^3*(" +
      gate + ")':s=48000:d=" + seconds;
  const std::string noise =
      "anoisesrc=color=pink:amplitude=1.0:seed=7:r=48000:d=" + seconds +
      ",volume='0.8*(1+0.3*sin(2*PI*t/6))':eval=frame";
  make("voice.wav", {voice});
  make("noise.wav", {noise});
  make("noisy.wav", {voice, noise});
  // The fixture is what it claims: the voice's power over its talking, from
  // the level of its first (near) stretch and the gains, against the noise.
  const double near_db = rms_db("voice.wav", talking[0].from, talking[0].to);
  double energy = 0.0;
  double talked = 0.0;
  for (const Talk& k : talking) {
    energy += (k.to - k.from) * k.gain * k.gain;
    talked += k.to - k.from;
  }
  const double voice_db = near_db + 10.0 * std::log10(energy / talked);
  const double noise_db = rms_db("noise.wav", 0.0, talking.back().to);
  EXPECT_NEAR(voice_db - noise_db, 0.0, 1.5);

  const std::string out = run_with("noisy.wav", kNoise);
  EXPECT_NE(member_text(out, "logic").find(" do not separate: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(kNotToldApart), std::string::npos) << out;
  const std::vector<double> edges = range_edges(out);
  ASSERT_GE(edges.size(), 2U) << out;
  ASSERT_EQ(edges.size() % 2, 0U) << out;
  double cut = 0.0;
  for (std::size_t i = 0; i < edges.size(); i += 2) {
    for (const Talk& k : talking) {
      cut += std::max(
          0.0, std::min(edges[i + 1], k.to) - std::max(edges[i], k.from));
    }
  }
  EXPECT_LE(cut, 0.01 * talked) << out;
  // The default auto-tune on the same file warns of nothing.
  EXPECT_NE(run_with("noisy.wav", kVolume).find("\"warnings\": [], "),
            std::string::npos);
}

// The same speech as kSpeech, repeated every 5 s for 150 s, long enough for
// windows: pauses from 1.55 to 2.3 s, 3.05 to 4.05 s and 4.8 to 5.3 s of
// every period, one of them across the two windows' edge at 75 s.
const std::string kLongSpeech =
    "0.5*(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*800*t))"
    "*(0.5+0.5*cos(2*PI*4*(t-0.3)))^3"
    "*(between(mod(t,5),0.3,1.55)+between(mod(t,5),2.3,3.05)"
    "+between(mod(t,5),4.05,4.8))";

// The windows measure the frame levels and detect in the speech band as the
// single pass does; their edges may only be finer than its six digits.
TEST_F(NoiseMethodTest, ParallelGivesTheSinglePassRanges) {
  make("long.wav",
       {"aevalsrc='" + kLongSpeech + "':s=48000:d=150",
        "anoisesrc=color=pink:amplitude=0.1006:seed=7:r=48000:d=150"});
  const std::string single = run_with("long.wav", kNoise);
  const std::string parallel = run_with(
      "long.wav",
      "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"noise\", "
      "\"parallel\": true}}");
  const std::string logic = member_text(single, "logic");
  EXPECT_NE(logic.find(" in the 100-4000 Hz band\""), std::string::npos)
      << single;
  // The same floor from the windows' frames as from one pass's.
  const std::string record = "\"autoTuneResult\": ";
  EXPECT_EQ(parallel.substr(parallel.find(record)),
            single.substr(single.find(record)));
  EXPECT_EQ(without_numbers(parallel), without_numbers(single));
  const std::vector<double> one = range_edges(single);
  const std::vector<double> windowed = range_edges(parallel);
  // Three pauses a period, 30 periods; the shortest (0.5 s) keeps 0.16 s
  // after the paddings when no noise peak splits it.
  ASSERT_GE(one.size(), 2U * 80U) << single;
  ASSERT_EQ(windowed.size(), one.size()) << parallel;
  for (std::size_t i = 0; i < one.size(); ++i) {
    // Six significant digits: half a unit of the last one, and 40 us.
    const double unit =
        std::pow(10.0, std::floor(std::log10(std::max(one[i], 1e-3))) - 5);
    EXPECT_NEAR(windowed[i], one[i], unit / 2 + 40e-6) << "edge " << i;
  }
  // The pause across the windows' edge, 74.8 to 75.3 s, is one range.
  bool across = false;
  for (std::size_t i = 0; i + 1 < windowed.size(); i += 2)
    across = across || (windowed[i] < 75.1 && windowed[i + 1] > 75.1);
  EXPECT_TRUE(across) << parallel;
}

// With audioOnly the video is passed over in both runs; the document is the
// one without it.
TEST_F(NoiseMethodTest, AudioOnlyOnAVideoGivesTheDocumentWithoutIt) {
  const std::string command =
      "cd '" + dir_.path() +
      "' && ffmpeg -v error -nostdin -y "
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=5 "
      "-f lavfi -i \"aevalsrc='" +
      kSpeech + "':s=48000:d=5\" -f lavfi -i " + kPinkNoise +
      " -filter_complex '[1][2]amix=inputs=2:duration=first:normalize=0' "
      "-c:v libx264 -preset ultrafast -c:a aac video.mp4";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string plain = run_with("video.mp4", kNoise);
  const std::string audio_only = run_with(
      "video.mp4",
      "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"noise\", "
      "\"audioOnly\": true}}");
  EXPECT_EQ(audio_only, plain);
  // Not vacuous: the noise method found the two pauses of the audio.
  EXPECT_NE(member_text(plain, "logic").find(" in the 100-4000 Hz band\""),
            std::string::npos)
      << plain;
  EXPECT_EQ(range_edges(plain).size(), 4U) << plain;
}

// A fake FFmpeg that records its argument vectors (NUL after each word, a
// line feed after each call), names the input in its log as FFmpeg does and
// answers the measurement with frame levels.
TEST(NoiseMethodRuns, MeasureThenDetectInTheSpeechBand) {
  ScratchDir dir;
  const std::string d = dir.path();
  dir.write("in.wav", "not really audio");
  dir.write("levels.log", quiet_then_loud_levels());
  dir.write("bin/ffmpeg",
            "#!/bin/sh\n" + record_call(d + "/calls") +
                "echo \"Input #0, wav, from 'in.wav':\" >&2\n"
                "case \"$6\" in *astats*) /bin/cat '" +
                d +
                "/levels.log' >&2;; esac\n"
                "exit 0\n",
            true);
  RunOptions options;
  options.cwd = d;
  options.path_env = d + "/bin";
  const ProgramRun r = run_program({"in.wav", kNoise}, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("\"autoTuneResult\": {\"measuredMeanDb\": -52.5, "
                       "\"appliedThresholdDb\": -48.5, \"logic\": \"Noise "
                       "floor -52.5 dB, speech -12.0 dB: threshold -48.5 dB "
                       "in the 100-4000 Hz band\"}}\n"),
            std::string::npos)
      << r.out;

  const std::string program = d + "/bin/ffmpeg";
  const std::string want =
      program + '\0' + "-hide_banner" + '\0' + "-nostdin" + '\0' + "-i" + '\0' +
      "in.wav" + '\0' + "-af" + '\0' + "aresample=16000," + kFiniteSamples +
      ",highpass=f=100:threads=1,lowpass=f=4000:threads=1,asetnsamples=n=800:"
      "p=0,astats=metadata=1:reset=1:measure_perchannel=none:measure_overall="
      "Peak_level:threads=1,ametadata=print:key=lavfi.astats.Overall."
      "Peak_level" +
      '\0' + "-f" + '\0' + "null" + '\0' + "-" + '\0' + "\n" + program + '\0' +
      "-hide_banner" + '\0' + "-nostdin" + '\0' + "-i" + '\0' + "in.wav" +
      '\0' + "-af" + '\0' + kFiniteSamples +
      ",highpass=f=100:threads=1,lowpass=f=4000:threads=1,silencedetect=noise="
      "-48.5dB:d=0.35" +
      '\0' + "-f" + '\0' + "null" + '\0' + "-" + '\0' + "\n";
  EXPECT_EQ(read_file(d + "/calls"), want);

  // The method alone, without autoTune, changes nothing: one run, today's
  // filter, today's document.
  const ProgramRun plain = run_program({"in.wav"}, options);
  const ProgramRun method_only = run_program(
      {"in.wav", "{\"options\": {\"autoTuneMethod\": \"noise\"}}"}, options);
  EXPECT_EQ(method_only.out, plain.out);
  const std::string calls = read_file(d + "/calls");
  const std::string today =
      program + '\0' + "-hide_banner" + '\0' + "-nostdin" + '\0' + "-i" + '\0' +
      "in.wav" + '\0' + "-af" + '\0' + "silencedetect=noise=-30.0dB:d=0.3" +
      '\0' + "-f" + '\0' + "null" + '\0' + "-" + '\0' + "\n";
  EXPECT_EQ(calls, want + today + today);
}

}  // namespace
}  // namespace qs_test
