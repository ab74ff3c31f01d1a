/*
 * Pins the exact text that to_json_text gives for a JsonValue, the strings it refuses, and what
 * append_real_text, set_member and find_member do beside it. The larger tests are tables: a loop
 * hands each row to the writer and compares the whole output, while a trace names the row that
 * failed. A string that is not valid UTF-8 makes the writer throw an Error, and refusal() turns
 * that into text so a table can compare it like any other result. The rows share no state, so they
 * can be added or reordered freely.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/real.h"
#include "json/value.h"

namespace qs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so the tests compare the text it is written as and not the value.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

JsonValue pair(double start, double end) {
  return JsonArray{JsonValue(start), JsonValue(end)};
}

// The text to_json_text refuses with, or "" when it writes the value.
std::string refusal(const JsonValue& value) {
  // Only Error counts as a refusal; an exception of an unrelated type passes through and fails the
  // calling test.
  try {
    (void)to_json_text(value);
    // An Error with an empty text would look like success here, so the EXPECT_NE checks against ""
    // rely on each refusal carrying a message.
    return "";
  } catch (const Error& error) {
    return error.what();
  }
}

TEST(JsonWriter, WritesAResultDocumentOnOneLine) {
  // Integers and reals are mixed on purpose: the ids and the zero duration must come out without a
  // fraction, while 14.0, -30.0 and 300.0 must keep their ".0".
  const JsonValue document = JsonObject{
      {"ok", true},
      {"message", "Silent ranges detected: 2"},
      {"path", "C:\\clips\\take1.wav"},
      {"silenceRanges", JsonArray{pair(12.5, 14.0), pair(16.75, 17.5)}},
      {"startsWithSilence", true},
      {"segments", JsonArray{JsonObject{{"id", json_integer(1)},
                                        {"startSeconds", 12.5},
                                        {"endSeconds", 14.0},
                                        {"durationSeconds", 1.5}},
                             JsonObject{{"id", json_integer(2)},
                                        {"startSeconds", 16.75},
                                        {"endSeconds", 17.5},
                                        {"durationSeconds", 0.75}}}},
      {"workArea", JsonObject{{"startSeconds", nullptr},
                              {"durationSeconds", json_integer(0)}}},
      {"options", JsonObject{{"thresholdDb", -30.0},
                             {"minSilenceMs", 300.0},
                             {"detectorMode", "silence"},
                             {"maxLogging", false}}},
      {"warnings", JsonArray{}},
  };
  // The adjacent raw literals join into one string, so the space before a closing )" belongs to
  // the expected text.
  EXPECT_EQ(
      to_json_text(document),
      R"({"ok": true, "message": "Silent ranges detected: 2", )"
      R"("path": "C:\\clips\\take1.wav", )"
      R"("silenceRanges": [[12.5, 14.0], [16.75, 17.5]], )"
      R"("startsWithSilence": true, )"
      R"("segments": [{"id": 1, "startSeconds": 12.5, "endSeconds": 14.0, )"
      R"("durationSeconds": 1.5}, {"id": 2, "startSeconds": 16.75, )"
      R"("endSeconds": 17.5, "durationSeconds": 0.75}], )"
      R"("workArea": {"startSeconds": null, "durationSeconds": 0}, )"
      R"("options": {"thresholdDb": -30.0, "minSilenceMs": 300.0, )"
      R"("detectorMode": "silence", "maxLogging": false}, "warnings": []})");
}

TEST(JsonWriter, WritesEveryKindOfValue) {
  struct Case {
    JsonValue value;
    std::string want;
  };
  // The reals mark where the notation changes: 1e15 is still written out in full, 1e16 gets an
  // exponent, and so does 0.00005. Negative zero keeps its sign, but a negated NaN does not. The
  // 400-digit integer is built from a string because no built-in type can hold it.
  const Case cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {JsonObject{}, "{}"},
      {JsonArray{}, "[]"},
      {JsonArray{JsonArray{}, JsonObject{}, JsonArray{JsonArray{}}},
       "[[], {}, [[]]]"},
      {JsonObject{{"z", 1.0}, {"a", JsonObject{{"", nullptr}}}},
       R"({"z": 1.0, "a": {"": null}})"},  // members keep their order
      {JsonArray{JsonValue(1.0), JsonValue("x"), JsonValue(nullptr)},
       R"([1.0, "x", null])"},
      // Integers as their digits, however long; reals keep ".0".
      {json_integer(5), "5"},
      {json_integer(-42), "-42"},
      {json_integer(0), "0"},
      {json_integer(std::numeric_limits<long long>::min()),
       "-9223372036854775808"},
      {JsonInteger{std::string(400, '9')}, std::string(400, '9')},
      {5.0, "5.0"},
      {1000.0, "1000.0"},
      {-0.0, "-0.0"},
      {0.00005, "5e-05"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {kNan, "NaN"},
      {-kNan, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {JsonArray{JsonValue(kNan), JsonValue(-kInf)}, "[NaN, -Infinity]"},
  };
  for (const Case& c : cases) {
    // Cut short so that the row of 400 nines does not flood the failure message.
    SCOPED_TRACE(c.want.substr(0, 40));
    EXPECT_EQ(to_json_text(c.value), c.want);
  }
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    // A view carries its own length, so the row with a NUL inside keeps all three characters; a
    // plain C string would end after "a".
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\clips\)", R"("C:\\clips\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"\x0b", R"("\u000b")"},
      {" /\x7f", "\" /\x7f\""},  // slash and DEL stay
      // Every character beyond ASCII is written as it is.
      {"Caf\u00E9 \u00FC", "\"Caf\u00E9 \u00FC\""},
      {"\u0645\u0644\u0641 \u97F3\u58F0",
       "\"\u0645\u0644\u0641 \u97F3\u58F0\""},
      {"\u0085\u2028\uFFFF", "\"\u0085\u2028\uFFFF\""},
      {"\U0001F600\U0010FFFF", "\"\U0001F600\U0010FFFF\""},
      {"\u00E9\n\u00E9", "\"\u00E9\\n\u00E9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(to_json_text(std::string(c.text)), c.want);
  }
}

// The name holds a real quote and a real line feed. Unescaped, the quote would end the name early.
TEST(JsonWriter, EscapesMemberNamesLikeStrings) {
  const JsonValue object = JsonObject{{"a\"b\n", json_integer(1)}};
  EXPECT_EQ(to_json_text(object), R"({"a\"b\n": 1})");
}

TEST(JsonWriter, RefusesStringsThatAreNotUtf8) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // A surrogate is named by its code point: ED A0 80 decodes to 0xD000 + (0x20 << 6) = U+D800. For
  // other bad input the message names the byte that starts the broken sequence, not the one that
  // breaks it, so E2 82 followed by "x" reports 0xE2. Valid text in front is passed over.
  const Case cases[] = {
      // The forms the request reader keeps for escaped lone surrogates.
      {"\xED\xA0\x80", "unpaired surrogate U+D800"},
      {"ab\xED\xAF\xBF", "unpaired surrogate U+DBFF"},
      {"\xED\xB0\x80", "unpaired surrogate U+DC00"},
      {"\xED\xBF\xBF", "unpaired surrogate U+DFFF"},
      // A high and a low surrogate each in three bytes are no pair in UTF-8.
      {"\xED\xA0\xBD\xED\xB8\x80", "unpaired surrogate U+D83D"},
      // Bytes that are not UTF-8, as in a command-line word.
      {"\xFF", "invalid UTF-8 byte 0xFF"},
      {"caf\xE9", "invalid UTF-8 byte 0xE9"},
      {"\x80", "invalid UTF-8 byte 0x80"},
      {"\xC0\x80", "invalid UTF-8 byte 0xC0"},  // overlong
      {"\xC1\xBF", "invalid UTF-8 byte 0xC1"},
      {"\xE0\x9F\xBF", "invalid UTF-8 byte 0xE0"},
      {"\xF0\x8F\xBF\xBF", "invalid UTF-8 byte 0xF0"},
      {"\xF4\x90\x80\x80", "invalid UTF-8 byte 0xF4"},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", "invalid UTF-8 byte 0xF5"},
      {"\xE2\x82", "invalid UTF-8 byte 0xE2"},  // cut off at the end
      {"\xE2\x82x", "invalid UTF-8 byte 0xE2"},
      {"\xF0\x9F\x98", "invalid UTF-8 byte 0xF0"},
      {"ok \xC3", "invalid UTF-8 byte 0xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(refusal(std::string(c.text)),
              "cannot encode the document as UTF-8: " + std::string(c.want));
  }
}

TEST(JsonWriter, RefusesAnywhereInTheDocument) {
  const std::string bad = "\xED\xA0\x80";
  // One bad string refuses the whole document, be it a member name, a value in a nested array or a
  // value that follows a valid element.
  EXPECT_NE(refusal(JsonObject{{bad, 1.0}}), "");
  EXPECT_NE(refusal(JsonObject{{"a", JsonArray{JsonValue(1.0), bad}}}), "");
  EXPECT_NE(refusal(JsonArray{JsonObject{}, JsonObject{{"m", bad}}}), "");
}

TEST(JsonWriter, AcceptsTheBoundariesOfUtf8) {
  // The first and last characters around each limit: U+0080, U+07FF, U+0800, U+D7FF, U+E000,
  // U+FFFF, U+10000 and U+10FFFF. Several sit right beside a refused row above, as E0 A0 80 does
  // beside E0 9F BF.
  const std::string_view texts[] = {
      "\xC2\x80",     "\xDF\xBF",     "\xE0\xA0\x80",     "\xED\x9F\xBF",
      "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(to_json_text(std::string(text)), "\"" + std::string(text) + "\"");
  }
}

TEST(AppendRealText, AppendsToWhatIsThere) {
  std::string out = "x=";
  append_real_text(out, 0.001);
  out += ' ';
  append_real_text(out, 1.5e-05);
  out += ' ';
  // Non-finite values are spelled "-inf" and "nan" here, unlike the "-Infinity" and "NaN" of
  // to_json_text.
  append_real_text(out, -kInf);
  out += ' ';
  append_real_text(out, kNan);
  EXPECT_EQ(out, "x=0.001 1.5e-05 -inf nan");
}

TEST(SetMember, ReplacesInPlaceOrAppends) {
  JsonObject object{{"a", 1.0}, {"b", 2.0}};
  // The new value may be of another kind than the old one, and the member still keeps its place.
  set_member(object, "a", "first");
  set_member(object, "c", nullptr);
  EXPECT_EQ(to_json_text(object), R"({"a": "first", "b": 2.0, "c": null})");
  // Fatal on failure, because the next line dereferences the pointer.
  ASSERT_NE(find_member(object, "b"), nullptr);
  EXPECT_EQ(*find_member(object, "b")->as_real(), 2.0);
  EXPECT_EQ(find_member(object, "B"), nullptr);
  EXPECT_EQ(find_member(JsonObject{}, "a"), nullptr);
}

}  // namespace
}  // namespace qs
