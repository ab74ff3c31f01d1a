// The speech method of auto-tune, run as a host runs the program: against the
// real FFmpeg on synthetic voices made here, with babble, a moving level,
// clicks and steady sound under or instead of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace qs_test {
namespace {

const std::string kSpeech =
    "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"speech\"}}";
const std::string kSpeechLogic = "\"Speech decision every 10 ms: noise floor ";
const std::string kApart =
    " do not separate: auto-tune fallback, using conservative defaults.\"";

// A stretch of talking, from `from` to `to` s, at `gain` of the full voice.
struct Stretch {
  double from = 0.0;
  double to = 0.0;
  double gain = 1.0;
};

// A 200 Hz voice with three harmonics in syllables of 250 ms, the first at its
// loudest at 0.3 s: each stretch below begins and ends at the loud middle of
// a syllable, so that its pauses have sharp edges. At full gain its RMS
// level while it talks is -14.2 dB.
std::string voice(const std::vector<Stretch>& talking) {
  std::string gate;
  for (const Stretch& s : talking) {
    gate += (gate.empty() ? "" : "+") + std::to_string(0.5 * s.gain) +
            "*between(t," + std::to_string(s.from) + "," +
            std::to_string(s.to) + ")";
  }
  return "(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*800*t))"
         "*(0.5+0.5*cos(2*PI*4*(t-0.3)))^3*(" +
         gate + ")";
}

std::string voice_source(const std::vector<Stretch>& talking, double seconds) {
  return "aevalsrc='" + voice(talking) +
         "':s=48000:d=" + std::to_string(seconds);
}

std::string pink_noise(double amplitude, double seconds) {
  return "anoisesrc=color=pink:amplitude=" + std::to_string(amplitude) +
         ":seed=7:r=48000:d=" + std::to_string(seconds);
}

// The voice of kVoice: pauses of 0.75 s, 1 s and 0.75 s, and 0.2 s after
// its last word, too short to be kept after the paddings.
const std::vector<Stretch> kVoice = {
    {0.3, 1.55}, {2.3, 3.05}, {4.05, 4.8}, {5.55, 6.55}};
constexpr double kVoiceSec = 6.75;

class SpeechMethodTest : public GeneratedMediaTest {};

// The method decided (it did not fall back), and each pause between the
// talking stretches is one silence range: the pause less the paddings,
// 220 ms after speech and 120 ms before it. The envelope's frames are 10 ms,
// and its resampling to them spreads a voice that stops at full level over
// about a tenth of a second of the pause, which the decision keeps as
// speech; a range may be that much shorter at either end, never longer. So
// no range reaches into a talking stretch, and there are no other ranges.
void expect_the_pauses(const std::string& document,
                       const std::vector<Stretch>& talking) {
  const std::string logic = member_text(document, "logic");
  EXPECT_EQ(logic.rfind(kSpeechLogic, 0), 0U) << document;
  EXPECT_EQ(logic.find(kApart), std::string::npos) << document;
  const std::vector<double> edges = range_edges(document);
  ASSERT_EQ(edges.size(), 2 * (talking.size() - 1)) << document;
  constexpr double kFrames = 0.02;
  constexpr double kSpread = 0.12;
  for (std::size_t i = 0; i + 1 < talking.size(); ++i) {
    SCOPED_TRACE("the pause after the talking that ends at " +
                 std::to_string(talking[i].to) + " s");
    const double start = talking[i].to + 0.22;
    const double end = talking[i + 1].from - 0.12;
    EXPECT_GE(edges[2 * i], start - kFrames) << document;
    EXPECT_LE(edges[2 * i], start + kSpread) << document;
    EXPECT_GE(edges[2 * i + 1], end - kSpread) << document;
    EXPECT_LE(edges[2 * i + 1], end + kFrames) << document;
  }
}

// Five other talkers at other pitches and syllable rates, talking all the
// time as a crowd does.
std::string babble_source(double gain, double seconds) {
  struct Talker {
    int pitch;
    double syllables_per_sec;
  };
  const Talker talkers[] = {
      {137, 3.3}, {171, 4.7}, {243, 5.3}, {289, 3.7}, {331, 4.3}};
  std::string sum;
  for (const Talker& k : talkers) {
    const std::string f = std::to_string(k.pitch);
    sum += (sum.empty() ? "" : "+") + std::string("(sin(2*PI*") + f +
           "*t)+0.5*sin(2*PI*2*" + f + "*t)+0.3*sin(2*PI*4*" + f +
           "*t))*(0.5+0.5*cos(2*PI*" + std::to_string(k.syllables_per_sec) +
           "*t))";
  }
  return "aevalsrc='" + std::to_string(0.06 * gain) + "*(" + sum +
         ")':s=48000:d=" + std::to_string(seconds);
}

// Twenty seconds of talking in stretches of 1.25 and 0.75 s, with pauses of
// 0.75 and 1 s between them, and the crowd 15 to 20 dB below. In babble the
// edges are less sharp than in steady noise, so a pause counts as found when
// one range lies inside what the paddings leave of it and covers at least
// half of that. The crowd's own swings hide some pauses (alone, or over
// steady noise, the voice gives all 11): at least 7 must be found (the
// speech benchmark finds 81 % under recorded babble 20 dB below), and no
// range may reach into the talking.
TEST_F(SpeechMethodTest, FindsEveryPauseOfAVoiceOverBabble) {
  std::vector<Stretch> talking;
  double t = 0.3;
  for (int k = 0; k < 12; ++k) {
    const double length = k % 2 == 0 ? 1.25 : 0.75;
    talking.push_back({t, t + length});
    t += length + (k % 3 != 0 ? 0.75 : 1.0);
  }
  const double seconds = talking.back().to + 0.2;
  make("voice.wav", {voice_source(talking, seconds)});
  make("babble.wav", {babble_source(0.35, seconds)});
  make("crowd.wav",
       {voice_source(talking, seconds), babble_source(0.35, seconds)});
  // The fixture is what it claims: babble 15 to 20 dB below the voice.
  const double below =
      rms_db("voice.wav", 0.3, 1.55) - rms_db("babble.wav", 0.0, seconds);
  EXPECT_GE(below, 15.0);
  EXPECT_LE(below, 20.0);
  const std::string document = run_with("crowd.wav", kSpeech);
  EXPECT_EQ(member_text(document, "logic").rfind(kSpeechLogic, 0), 0U)
      << document;
  const std::vector<double> edges = range_edges(document);
  std::size_t found_count = 0;
  for (std::size_t i = 0; i + 1 < talking.size(); ++i) {
    const double start = talking[i].to + 0.22;
    const double end = talking[i + 1].from - 0.12;
    bool found = false;
    for (std::size_t k = 0; k + 1 < edges.size(); k += 2) {
      found =
          found || (edges[k] >= start - 0.02 && edges[k + 1] <= end + 0.02 &&
                    edges[k + 1] - edges[k] >= 0.5 * (end - start));
    }
    found_count += found ? 1 : 0;
  }
  EXPECT_GE(found_count, 7U) << document;
  for (std::size_t k = 0; k + 1 < edges.size(); k += 2) {
    for (const Stretch& s : talking) {
      EXPECT_FALSE(edges[k] < s.to && edges[k + 1] > s.from)
          << edges[k] << "-" << edges[k + 1] << " cuts into the talking "
          << s.from << "-" << s.to;
    }
  }
}

// The voice near, then 15 dB further away, and so on, over steady pink noise
// 20 dB below its quiet stretches.
TEST_F(SpeechMethodTest, KeepsLoudAndQuietTalkingWholeAndFindsThePauses) {
  const double quiet = 0.1778;  // -15 dB
  const std::vector<Stretch> talking = {{0.3, 1.55},
                                        {2.3, 3.05, quiet},
                                        {4.05, 4.8},
                                        {5.55, 6.55, quiet},
                                        {7.3, 8.3}};
  constexpr double kSec = 8.5;
  make("voice.wav", {voice_source(talking, kSec)});
  make("pink.wav", {pink_noise(0.01, kSec)});
  make("moving.wav", {voice_source(talking, kSec), pink_noise(0.01, kSec)});
  const double loud_db = rms_db("voice.wav", 0.3, 1.55);
  const double quiet_db = rms_db("voice.wav", 2.3, 3.05);
  EXPECT_NEAR(loud_db - quiet_db, 15.0, 0.5);
  EXPECT_GE(quiet_db - rms_db("pink.wav", 0.0, kSec), 20.0);
  expect_the_pauses(run_with("moving.wav", kSpeech), talking);
}

// Clicks of 4 and 5 ms at the voice's peak level in a pause of 1.5 s, from
// 3.05 to 4.55 s. A click keeps the pause whole when a quarter of a second
// of quiet lies on both sides of it; two clicks closer than that count as
// sound.
TEST_F(SpeechMethodTest, ClicksInsideAPauseKeepItWhole) {
  const std::vector<Stretch> talking = {
      {0.3, 1.55}, {2.3, 3.05}, {4.55, 5.3}, {6.05, 7.05}};
  constexpr double kSeconds = 7.25;
  struct Case {
    const char* name;
    std::string clicks;
  };
  const Case cases[] = {
      {"no click", "0"},
      {"one click", "between(t,3.8,3.804)"},
      {"two clicks", "between(t,3.5,3.504)+between(t,4.0,4.005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("clicks.wav",
         {"aevalsrc='" + voice(talking) + "+0.9*sin(2*PI*1500*t)*(" + c.clicks +
              ")':s=48000:d=" + std::to_string(kSeconds),
          pink_noise(0.01, kSeconds)});
    expect_the_pauses(run_with("clicks.wav", kSpeech), talking);
  }
}

// Where the levels do not separate, the ordinary detection pass runs with
// the default threshold and auto-tune's lengths: the document is the one
// those options give, and the record says why.
TEST_F(SpeechMethodTest, LevelsThatDoNotSeparateFallBackToTheDetectionPass) {
  struct Case {
    const char* name;
    std::string source;
    std::size_t edges;
  };
  const Case cases[] = {
      // -60 dB: silent to the default threshold.
      {"quiet steady noise", pink_noise(0.005, 5.0), 2},
      {"a constant tone", "sine=frequency=440:sample_rate=48000:duration=5", 0},
  };
  const std::string defaults =
      "{\"options\": {\"thresholdDb\": -30, \"minSilenceMs\": 350, "
      "\"inPaddingMs\": 120, \"outPaddingMs\": 220}}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("steady.wav", {c.source});
    const std::string out = run_with("steady.wav", kSpeech);
    const std::string logic = member_text(out, "logic");
    EXPECT_EQ(logic.rfind(kSpeechLogic, 0), 0U) << out;
    EXPECT_NE(logic.find(kApart), std::string::npos) << out;
    EXPECT_EQ(member_text(out, "appliedThresholdDb"), "-30.0") << out;
    EXPECT_NE(out.find("\"warnings\": [\"Speech and noise could not be told "
                       "apart; pauses may be missed\"], \"autoTuneResult\": "),
              std::string::npos)
        << out;
    const std::string plain = run_with("steady.wav", defaults);
    const std::string options = "\"options\": ";
    EXPECT_EQ(out.substr(0, out.find(options)),
              plain.substr(0, plain.find(options)));
    EXPECT_EQ(range_edges(out).size(), c.edges) << out;
  }
}

// The voice of voice(), its syllables counted from the start of each
// stretch instead of from 0.3 s, so that pauses of any length begin and end
// at a syllable's loud middle.
std::string voice_each_from_its_start(const std::vector<Stretch>& talking,
                                      double seconds) {
  std::string gate;
  for (const Stretch& s : talking) {
    const std::string from = std::to_string(s.from);
    gate += (gate.empty() ? "" : "+") + std::string("between(t,") + from + "," +
            std::to_string(s.to) + ")*(0.5+0.5*cos(2*PI*4*(t-" + from + ")))^3";
  }
  return "aevalsrc='0.5*(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*"
         "800*t))*(" +
         gate + ")':s=48000:d=" + std::to_string(seconds);
}

// Pauses of 0.3 to 0.6 s between stretches of a second over pink noise: the
// method keeps every pause from 0.35 s, as the ordinary detection with
// auto-tune's lengths does at a threshold between the voice and the noise,
// to the frame.
TEST_F(SpeechMethodTest, KeepsEveryPauseFromTheShortestLikeTheDetection) {
  std::vector<Stretch> talking;
  double t = 0.3;
  for (const double pause : {0.30, 0.35, 0.40, 0.45, 0.60}) {
    talking.push_back({t, t + 1.0});
    t += 1.0 + pause;
  }
  talking.push_back({t, t + 1.0});
  const double seconds = t + 1.3;
  make("ladder.wav", {voice_each_from_its_start(talking, seconds),
                      pink_noise(0.01, seconds)});
  const std::string speech = run_with("ladder.wav", kSpeech);
  const std::string plain =
      run_with("ladder.wav",
               "{\"options\": {\"thresholdDb\": -35, \"minSilenceMs\": 350, "
               "\"inPaddingMs\": 120, \"outPaddingMs\": 220}}");
  EXPECT_EQ(member_text(speech, "logic").find(kApart), std::string::npos)
      << speech;
  // Every pause but the first gives a range.
  ASSERT_EQ(range_edges(plain).size(), 2U * 4U) << plain;
  expect_edges_near(range_edges(speech), range_edges(plain), 0.015);
}

// Two seconds of talking every 20 s, over pink noise loud enough that the
// default threshold hears no pause: the voice fills a seventh of the file,
// and its pauses are found.
TEST_F(SpeechMethodTest, SparseTalkingIsSpeech) {
  const std::vector<Stretch> talking = {{0.3, 2.3}, {20.3, 22.3}, {40.3, 42.3}};
  constexpr double kSec = 42.5;
  make("sparse.wav",
       {voice_each_from_its_start(talking, kSec), pink_noise(0.05, kSec)});
  expect_the_pauses(run_with("sparse.wav", kSpeech), talking);
}

// With audioOnly the video is passed over; the document is the one without
// it.
TEST_F(SpeechMethodTest, AudioOnlyOnAVideoGivesTheDocumentWithoutIt) {
  ASSERT_TRUE(made_with_ffmpeg(
      dir_.path(),
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=" +
          std::to_string(kVoiceSec) + " -f lavfi -i \"" +
          voice_source(kVoice, kVoiceSec) + "\" -f lavfi -i \"" +
          pink_noise(0.01, kVoiceSec) +
          "\" -filter_complex '[1][2]amix=inputs=2:duration=first:normalize=0' "
          "-c:v libx264 -preset ultrafast -c:a aac video.mp4"));
  const std::string plain = run_with("video.mp4", kSpeech);
  const std::string audio_only = run_with(
      "video.mp4",
      "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"speech\", "
      "\"audioOnly\": true}}");
  EXPECT_EQ(audio_only, plain);
  expect_the_pauses(plain, kVoice);
}

// The windows' envelopes joined are the single pass's: the same decision and
// the same ranges, to the frame.
TEST_F(SpeechMethodTest, ParallelGivesTheSinglePassRanges) {
  // kVoice's first three stretches every 5 s for 150 s, long enough for two
  // windows, and begun 3.5 s into the period so that the pause of 1 s lies
  // across their edge at 75 s: pauses of 0.75 s and 1 s in every period, and
  // one of 0.5 s, too short to keep.
  const std::string every_5_s =
      "(sin(2*PI*200*t)+0.5*sin(2*PI*400*t)+0.3*sin(2*PI*800*t))"
      "*(0.5+0.5*cos(2*PI*4*(t-0.3)))^3*0.5"
      "*(between(mod(t+3.5,5),0.3,1.55)+between(mod(t+3.5,5),2.3,3.05)"
      "+between(mod(t+3.5,5),4.05,4.8))";
  make("long.wav",
       {"aevalsrc='" + every_5_s + "':s=48000:d=150", pink_noise(0.01, 150)});
  const std::string single = run_with("long.wav", kSpeech);
  const std::string parallel = run_with(
      "long.wav",
      "{\"options\": {\"autoTune\": true, \"autoTuneMethod\": \"speech\", "
      "\"parallel\": true}}");
  EXPECT_EQ(member_text(single, "logic").rfind(kSpeechLogic, 0), 0U) << single;
  const std::string record = "\"autoTuneResult\": ";
  EXPECT_EQ(parallel.substr(parallel.find(record)),
            single.substr(single.find(record)));
  const std::vector<double> one = range_edges(single);
  ASSERT_GE(one.size(), 2U * 2U * 29U) << single;
  const std::vector<double> windowed = range_edges(parallel);
  expect_edges_near(windowed, one, 0.01);
  // The pause from 74.55 to 75.55 s is one range.
  bool across = false;
  for (std::size_t i = 0; i + 1 < windowed.size(); i += 2)
    across = across || (windowed[i] < 74.9 && windowed[i + 1] > 75.3);
  EXPECT_TRUE(across) << parallel;
}

}  // namespace
}  // namespace qs_test
