// The request reading and the JSON writer: the README's example request, the
// largest payload one command-line word can carry, payloads and documents of
// about 10 MB, and the refusal of a payload nested a million levels deep.
// Each case reports bytes per second over the text it reads or writes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "request/request.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace qs {
namespace {

constexpr std::size_t kTextBytes = 10 * 1000 * 1000;

// Linux refuses a command-line word of 128 KiB or more (the limit counts
// the word's terminating NUL), so no payload the program is given is longer.
constexpr std::size_t kLongestWord = 128 * 1024 - 1;

// The example request of the README, as a host would send it.
constexpr std::string_view kReadmeRequest = R"({
  "options": {
    "thresholdDb": -30.0, "minSilenceMs": 300.0,
    "inPaddingMs": 0.0, "outPaddingMs": 0.0, "mergeGapMs": 0.0, "minKeepMs": 0.0,
    "detectorMode": "silence", "maxLogging": false, "autoTune": false, "useWorkArea": false
  },
  "analysisRange": {"startSeconds": 0.0, "endSeconds": null, "durationSeconds": null},
  "workArea": {"enabled": false, "hasRange": false, "startSeconds": null, "endSeconds": null, "durationSeconds": 0},
  "ffmpegPath": "C:\\tools\\ffmpeg.exe"
})";

// A request shaped like the README's whose detectorMode is an array (a text
// when `in_string`) of `item` repeated and then `last`, as long as
// kLongestWord allows. `item` ends in a comma when it is an array element.
std::string longest_word_payload(std::string_view item, std::string_view last,
                                 bool in_string) {
  const std::string head = std::string(R"({"options":{"thresholdDb":-30.0,)") +
                           R"("minSilenceMs":300.0,"detectorMode":)" +
                           (in_string ? "\"" : "[");
  const std::string tail =
      std::string(in_string ? "\"" : "]") +
      R"(,"autoTune":false},"analysisRange":{"startSeconds":0.0},)"
      R"("workArea":{"enabled":false,"durationSeconds":0},)"
      R"("ffmpegPath":"C:\\tools\\ffmpeg.exe"})";
  std::string text = head;
  while (text.size() + item.size() + last.size() + tail.size() <= kLongestWord)
    text += item;
  text += last;
  text += tail;
  return text;
}

// {"options":{"detectorMode":[ ... ], "minSilenceMs":"250"}, ...} with the
// array made of every kind of value.
std::string long_array_payload() {
  std::string items;
  for (int i = 0; items.size() < kTextBytes; ++i) {
    items += std::to_string(i * 7919LL) + ",-" + std::to_string(i) +
             ".25e-3,\"mode " + std::to_string(i) +
             "\",true,null,{\"k\":[false]},";
  }
  items += "0";
  return R"({"options":{"thresholdDb":-42.5,"minSilenceMs":"250","detectorMode":[)" +
         items +
         R"(]},"analysisRange":{"startSeconds":12.5},"workArea":{"enabled":true},)"
         R"("ffmpegPath":"/opt/ff/ffmpeg"})";
}

// {"options":{"detectorMode":[ ... ]}} with integers and reals only.
std::string number_array_payload() {
  std::string items;
  for (long long i = 0; items.size() < kTextBytes; ++i) {
    items += std::to_string(i * 7919) + "," + std::to_string(i) + ".5,";
  }
  items += "0";
  return R"({"options":{"detectorMode":[)" + items + "]}}";
}

// A detectorMode text of 10 MB: mostly ASCII, with two- to four-byte
// characters and escapes mixed in.
std::string long_string_payload() {
  std::string text;
  while (text.size() < kTextBytes) {
    text +=
        "silence detection \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 "
        "\\n\\t\\\" \\u00e9 ";
    text += "\\ud83d\\ude00 and a little more plain text to make runs longer. ";
  }
  return R"({"options":{"detectorMode":")" + text + R"("}})";
}

// One object with many members, a fifth of them repeated.
std::string many_members_payload() {
  std::string members;
  for (int i = 0; members.size() < kTextBytes; ++i) {
    const int name = i % 5 == 4 ? i / 2 : i;
    members +=
        "\"member" + std::to_string(name) + "\":" + std::to_string(i) + ",";
  }
  members += "\"last\":0";
  return R"({"options":{"detectorMode":{)" + members + "}}}";
}

void read_and_normalize(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    Request request = normalize_request(parse_payload(text));
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadRequestReadmeExample(benchmark::State& state) {
  static const std::string text(kReadmeRequest);
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestReadmeExample)->Unit(benchmark::kMicrosecond);

// A detectorMode array of small records, as long as a command line allows.
void BM_ReadRequestLongestWordArray(benchmark::State& state) {
  static const std::string text = longest_word_payload(
      R"({"mode":"silence","level":-30.5,"minMs":300,"on":true},)",
      R"({"mode":"end"})", /*in_string=*/false);
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestLongestWordArray)->Unit(benchmark::kMicrosecond);

// A detectorMode text as long as a command line allows, non-ASCII and
// escapes mixed in.
void BM_ReadRequestLongestWordString(benchmark::State& state) {
  static const std::string text = longest_word_payload(
      "silence \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \\n\\\" \\u00e9 plain words, ",
      "end", /*in_string=*/true);
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestLongestWordString)->Unit(benchmark::kMicrosecond);

void BM_ReadRequestLongArray(benchmark::State& state) {
  static const std::string text = long_array_payload();
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestLongArray)->Unit(benchmark::kMillisecond);

void BM_ReadRequestNumberArray(benchmark::State& state) {
  static const std::string text = number_array_payload();
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestNumberArray)->Unit(benchmark::kMillisecond);

void BM_ReadRequestLongString(benchmark::State& state) {
  static const std::string text = long_string_payload();
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestLongString)->Unit(benchmark::kMillisecond);

void BM_ReadRequestManyMembers(benchmark::State& state) {
  static const std::string text = many_members_payload();
  read_and_normalize(state, text);
}
BENCHMARK(BM_ReadRequestManyMembers)->Unit(benchmark::kMillisecond);

// The reader alone, without the copies the request makes of what it echoes.
void BM_ReadJsonLongArray(benchmark::State& state) {
  static const std::string text = long_array_payload();
  for (auto _ : state) {
    std::optional<JsonValue> value = read_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJsonLongArray)->Unit(benchmark::kMillisecond);

// Refused at the depth limit, long before the end of the text.
void BM_ReadRequestDeeplyNested(benchmark::State& state) {
  static const std::string text = R"({"options":)" +
                                  std::string(1'000'000, '[') +
                                  std::string(1'000'000, ']') + "}";
  for (auto _ : state) {
    Request request = normalize_request(parse_payload(text));
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRequestDeeplyNested)->Unit(benchmark::kMicrosecond);

// A result-like document of about 10 MB: many segment records, reals and
// integers, plus a long echoed text.
JsonValue large_document() {
  JsonArray segments;
  for (int i = 0; i < 120'000; ++i) {
    const double start = i * 1.25 + 0.123456;
    segments.push_back(JsonObject{{"id", json_integer(i)},
                                  {"startSeconds", start},
                                  {"endSeconds", start + 0.75},
                                  {"durationSeconds", 0.75}});
  }
  std::string echo;
  while (echo.size() < 1'000'000)
    echo += "mode \xC3\xA9t\xC3\xA9 \"quoted\"\t\\ ";
  return JsonObject{{"ok", true},
                    {"segments", std::move(segments)},
                    {"options", JsonObject{{"detectorMode", std::move(echo)}}}};
}

void BM_WriteLargeDocument(benchmark::State& state) {
  static const JsonValue document = large_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json_text(document);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLargeDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qs
