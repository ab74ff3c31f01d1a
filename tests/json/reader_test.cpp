#include "json/reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "json/json_test_text.h"

namespace qs {
namespace {

using namespace std::string_view_literals;

// The test text of what the reader gives, or "invalid".
std::string Read(std::string_view text) {
  const std::optional<JsonValue> value = read_json(text);
  return value ? test_text(*value) : "invalid";
}

TEST(ReadJson, ReadsEveryKind) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {.text = "null", .want = "null"},
      {.text = "true", .want = "true"},
      {.text = "false", .want = "false"},
      {.text = " \t\r\n[ 1 ,\t2 ]\r\n ", .want = "[1,2]"},
      {.text = "[]", .want = "[]"},
      {.text = "{}", .want = "{}"},
      {.text = R"({"b": {"c": []}, "a": [null, {}]})",
       .want = R"({"b":{"c":[]},"a":[null,{}]})"},
      {.text = R"({"":1})", .want = R"({"":1})"},
      // Brackets, commas and escaped quotes inside strings are only text.
      {.text = R"(["[,{", "\\", "\"]", {"}": ","}, [[], {}], "a\\\"b"])",
       .want = R"(["[,{","\\","\"]",{"}":","},[[],{}],"a\\\"b"])"},
      // Integers stay integers, exactly; the sign of zero goes.
      {.text = "0", .want = "0"},
      {.text = "-0", .want = "0"},
      {.text = "5", .want = "5"},
      {.text = "-123", .want = "-123"},
      {.text = "123456789012345678901234567890",
       .want = "123456789012345678901234567890"},
      {.text = "-98765432109876543210", .want = "-98765432109876543210"},
      // Reals: a fraction or an exponent makes one.
      {.text = "5.0", .want = "5.0"},
      {.text = "-0.0", .want = "-0.0"},
      {.text = "0e0", .want = "0.0"},
      {.text = "1e2", .want = "100.0"},
      {.text = "1E+2", .want = "100.0"},
      {.text = "25e-1", .want = "2.5"},
      {.text = "0.1", .want = "0.1"},
      {.text = "-1.5e-5", .want = "-1.5e-05"},
      // Correctly rounded: the halfway case goes to even, one digit past the
      // halfway point far down the text rounds up.
      {.text = "9007199254740993.0", .want = "9007199254740992.0"},
      {.text =
           "1.00000000000000011102230246251565404236316680908203125000000001",
       .want = "1.0000000000000002"},
      {.text = "2.2250738585072011e-308", .want = "2.225073858507201e-308"},
      {.text = "4.9e-324", .want = "5e-324"},
      // Beyond the doubles: infinity above, a signed zero below.
      {.text = "1e400", .want = "inf"},
      {.text = "-1e400", .want = "-inf"},
      {.text = "1e-400", .want = "0.0"},
      {.text = "-1e-400", .want = "-0.0"},
      {.text = "2e-324", .want = "0.0"},
      {.text = "0.00000000000000000000000000000000000001e-300", .want = "0.0"},
      {.text = "123456789e99999999999999999999", .want = "inf"},
      {.text = "0.0e99999999999999999999", .want = "0.0"},
      // The three bare words.
      {.text = "NaN", .want = "nan"},
      {.text = "Infinity", .want = "inf"},
      {.text = "-Infinity", .want = "-inf"},
      {.text = "[NaN,Infinity,-Infinity]", .want = "[nan,inf,-inf]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text), c.want);
  }
}

TEST(ReadJson, ReadsStrings) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {.text = R"("")", .want = R"("")"},
      {.text = R"("plain text")", .want = R"("plain text")"},
      {.text = R"("\"\\\/\b\f\n\r\t")",
       .want = R"("\"\\/\x08\x0C\x0A\x0D\x09")"},
      {.text = R"("\u0041\u00e9\u00E9\u20ac")",
       .want = R"("A\xC3\xA9\xC3\xA9\xE2\x82\xAC")"},
      {.text = R"("\u0000")", .want = R"("\x00")"},
      // Raw UTF-8 of every length, and DEL, pass as they are.
      {.text = "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"",
       .want = R"("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F")"},
      {.text = "\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"",
       .want = R"("\xEF\xBF\xBF\xF4\x8F\xBF\xBF")"},
      // A surrogate pair becomes one four-byte character.
      {.text = R"("\ud83d\ude00")", .want = R"("\xF0\x9F\x98\x80")"},
      {.text = R"("\uD800\uDC00")", .want = R"("\xF0\x90\x80\x80")"},
      {.text = R"("\udbff\udfff")", .want = R"("\xF4\x8F\xBF\xBF")"},
      // An unpaired surrogate is kept in its three-byte form.
      {.text = R"("\ud800")", .want = R"("\xED\xA0\x80")"},
      {.text = R"("\udfff")", .want = R"("\xED\xBF\xBF")"},
      {.text = R"("\ud800x")", .want = R"("\xED\xA0\x80x")"},
      {.text = R"("\ud800\n")", .want = R"("\xED\xA0\x80\x0A")"},
      {.text = R"("\ud800\u0041")", .want = R"("\xED\xA0\x80A")"},
      {.text = R"("\ude00\ud83d")", .want = R"("\xED\xB8\x80\xED\xA0\xBD")"},
      {.text = R"("\ud800\ud83d\ude00")",
       .want = R"("\xED\xA0\x80\xF0\x9F\x98\x80")"},
      // Member names are read the same way.
      {.text = R"({"\u00e9\ud800":1})",
       .want = R"({"\xC3\xA9\xED\xA0\x80":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text), c.want);
  }
}

// Strings and numbers are scanned eight bytes at a time and then byte by
// byte, so every kind of byte that ends a plain run is placed at every
// offset in a word. Reals short enough for one exact multiplication or
// division must give what the full conversion gives.
TEST(ReadJson, FindsTheEndOfARunAtEveryOffset) {
  for (std::size_t n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    const std::string run(n, 'a');
    EXPECT_EQ(Read("\"" + run + "\""), "\"" + run + "\"");
    EXPECT_EQ(Read("[\"" + run + "\",\"" + run + "\"]"),
              "[\"" + run + "\",\"" + run + "\"]");
    EXPECT_EQ(Read("\"" + run + "\\n" + run + "\""),
              "\"" + run + "\\x0A" + run + "\"");
    EXPECT_EQ(Read("\"" + run + "\xC3\xA9\""), "\"" + run + "\\xC3\\xA9\"");
    EXPECT_EQ(Read("\"" + run + "\x01\""), "invalid");
    EXPECT_EQ(Read("\"" + run), "invalid");

    const std::string digits = "1" + std::string(n, '2');
    EXPECT_EQ(Read("[" + digits + "," + digits + "]"),
              "[" + digits + "," + digits + "]");
    EXPECT_EQ(Read("[" + digits + "x]"), "invalid");
    for (const std::string& real :
         {"-" + digits + "." + std::string(n + 1, '3') + "e-" +
              std::to_string(n),
          digits + "e" + std::to_string(n), "0." + digits,
          "-" + digits + ".75"}) {
      SCOPED_TRACE(real);
      double want = 0.0;
      std::from_chars(real.data(), real.data() + real.size(), want);
      const std::optional<JsonValue> value = read_json(real);
      ASSERT_TRUE(value.has_value());
      ASSERT_NE(value->as_real(), nullptr);
      EXPECT_EQ(*value->as_real(), want);
    }
  }
}

TEST(ReadJson, RefusesInvalidText) {
  const std::string_view cases[] = {
      ""sv,
      " \r\n\t"sv,
      // Only space, tab, LF and CR around the value, and nothing else after it.
      "\xEF\xBB\xBF{}"sv,
      "\v1"sv,
      "1\f"sv,
      "\xC2\xA0"
      "1"sv,
      "1\0"sv,
      "{} {}"sv,
      "[] x"sv,
      "1 2"sv,
      "nullnull"sv,
      // Comments, trailing commas, single quotes.
      "// note\n{}"sv,
      "/* note */{}"sv,
      "{}// note"sv,
      "[1,]"sv,
      R"({"a":1,})"sv,
      "[,]"sv,
      "[,1]"sv,
      "'a'"sv,
      "{'a':1}"sv,
      R"({"a":'b'})"sv,
      // Numbers.
      "+1"sv,
      ".5"sv,
      "-.5"sv,
      "01"sv,
      "-01"sv,
      "00"sv,
      "-00"sv,
      "0x10"sv,
      "1."sv,
      "1.e5"sv,
      "1e"sv,
      "1e+"sv,
      "1E-"sv,
      "-"sv,
      "--1"sv,
      "- 1"sv,
      "1_000"sv,
      "1,5"sv,
      // Words: only the exact spellings count.
      "nan"sv,
      "NAN"sv,
      "nAn"sv,
      "-NaN"sv,
      "+NaN"sv,
      "infinity"sv,
      "INFINITY"sv,
      "inf"sv,
      "-inf"sv,
      "+Infinity"sv,
      "Infinit"sv,
      "-Infinit"sv,
      "Infinityy"sv,
      "NaNx"sv,
      "True"sv,
      "tru"sv,
      "nul"sv,
      "nulls"sv,
      "undefined"sv,
      // Structure.
      "["sv,
      "]"sv,
      "{"sv,
      "}"sv,
      "[1"sv,
      "[1}"sv,
      R"({"a":1])"sv,
      "{a:1}"sv,
      R"({"a" 1})"sv,
      R"({"a":})"sv,
      R"({"a"})"sv,
      R"({"a":1 "b":2})"sv,
      "[1 2]"sv,
      R"({1:2})"sv,
      // Strings.
      R"("abc)"sv,
      "\""sv,
      R"("\x41")"sv,
      R"("\U0041")"sv,
      R"("\u12")"sv,
      R"("\u12G4")"sv,
      R"("\")"sv,
      R"("\ud800\u12")"sv,
      "\"a\x01"
      "b\""sv,
      "\"\t\""sv,
      "\"\n\""sv,
      "\"\r\""sv,
      "\"\x1F\""sv,
      "\"a\0b\""sv,
      "{\"a\nb\":1}"sv,
      // Text that is not UTF-8: stray, overlong, truncated, beyond U+10FFFF,
      // raw surrogates.
      "\"\x80\""sv,
      "\"\xBF\""sv,
      "\"\xFF\""sv,
      "\"\xFE\""sv,
      "\"\xC0\xAF\""sv,
      "\"\xC1\xBF\""sv,
      "\"\xE0\x80\xAF\""sv,
      "\"\xE0\x9F\xBF\""sv,
      "\"\xF0\x80\x80\xAF\""sv,
      "\"\xF0\x8F\xBF\xBF\""sv,
      "\"\xC3\""sv,
      "\"\xE2\x82\""sv,
      "\"\xF0\x9F\x98\""sv,
      "\"\xC3\x41\""sv,
      "\"\xF4\x90\x80\x80\""sv,
      "\"\xF5\x80\x80\x80\""sv,
      "\"\xF8\x88\x80\x80\x80\""sv,
      "\"\xED\xA0\x80\""sv,
      "\"\xED\xBF\xBF\""sv,
      "\"\xED\xA0\xBD\xED\xB8\x80\""sv,
      "{\"\xFF\":1}"sv,
      "\xC3\xA9"sv,
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(test_text(JsonValue(std::string(text))));
    EXPECT_EQ(Read(text), "invalid");
  }
}

TEST(ReadJson, LimitsIntegersTo4300Digits) {
  const std::string digits_4300 = "1" + std::string(4299, '7');
  const std::string digits_4301 = digits_4300 + "7";
  EXPECT_EQ(Read(digits_4300), digits_4300);
  EXPECT_EQ(Read("-" + digits_4300), "-" + digits_4300);
  EXPECT_EQ(Read("[" + digits_4300 + "]"), "[" + digits_4300 + "]");
  EXPECT_EQ(Read(digits_4301), "invalid");
  EXPECT_EQ(Read("-" + digits_4301), "invalid");
  EXPECT_EQ(Read(R"({"a":)" + digits_4301 + "}"), "invalid");
  // Reals have no such limit.
  EXPECT_EQ(Read(digits_4301 + ".0"), "inf");
  EXPECT_EQ(Read("0." + std::string(5000, '0') + "1e5001"), "1.0");
}

TEST(ReadJson, LimitsNestingDepth) {
  const auto nested = [](std::size_t depth, std::string_view open,
                         std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
      text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i)
      text += close;
    return text;
  };
  struct Case {
    std::string_view open;
    std::string_view close;
  };
  const Case cases[] = {{"[", "]"}, {R"({"a":)", "}"}, {R"([{"":)", "}]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    const std::size_t unit = c.open == "[" || c.open == R"({"a":)" ? 1 : 2;
    const std::size_t allowed = kMaxJsonDepth / unit;
    const std::optional<JsonValue> deepest =
        read_json(nested(allowed, c.open, c.close));
    ASSERT_TRUE(deepest.has_value());
    // Walk down to the innermost value.
    const JsonValue* inner = &*deepest;
    std::size_t depth = 0;
    for (;;) {
      if (const JsonArray* a = inner->as_array()) {
        ASSERT_EQ(a->size(), 1u);
        inner = &a->front();
      } else if (const JsonObject* o = inner->as_object()) {
        ASSERT_EQ(o->size(), 1u);
        inner = &o->front().value;
      } else {
        break;
      }
      ++depth;
    }
    EXPECT_EQ(depth, kMaxJsonDepth);
    EXPECT_EQ(test_text(*inner), "0");

    EXPECT_EQ(Read(nested(allowed + 1, c.open, c.close)), "invalid");
  }
  // Far too deep, closed or not, and empty containers at the limit.
  EXPECT_EQ(Read(nested(1'000'000, "[", "]")), "invalid");
  EXPECT_EQ(Read(std::string(1'000'000, '[')), "invalid");
  EXPECT_EQ(Read(std::string(1'000'000, '{')), "invalid");
  const std::string empty_at_limit =
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(Read(empty_at_limit), empty_at_limit);
  EXPECT_EQ(Read(std::string(kMaxJsonDepth + 1, '[') +
                 std::string(kMaxJsonDepth + 1, ']')),
            "invalid");
  // The depth counts open containers, not all containers seen.
  std::string wide = "[";
  for (int i = 0; i < 5000; ++i)
    wide += "[[]],";
  wide += "0]";
  EXPECT_NE(Read(wide), "invalid");
}

TEST(ReadJson, RepeatedNameKeepsFirstPlaceAndLastValue) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {.text = R"({"a":1,"b":2,"a":3})", .want = R"({"a":3,"b":2})"},
      {.text = R"({"a":1,"a":null})", .want = R"({"a":null})"},
      {.text = R"({"a":{"x":1},"b":0,"a":[2.5],"b":"c","a":{}})",
       .want = R"({"a":{},"b":"c"})"},
      {.text = R"({"a":{"x":1,"x":2},"x":3})",
       .want = R"({"a":{"x":2},"x":3})"},
      {.text = R"([{"a":1},{"a":2}])", .want = R"([{"a":1},{"a":2}])"},
      // Names are compared byte for byte, after their escapes.
      {.text = R"({"\u0061":1,"a":2,"A":3})", .want = R"({"a":2,"A":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text), c.want);
  }
}

// Large objects look their names up differently from small ones; both must
// give the order of first occurrence and the last values.
TEST(ReadJson, RepeatedNamesInLargeObjects) {
  for (const int count : {5, 15, 16, 17, 100, 5000}) {
    SCOPED_TRACE(count);
    std::string text = "{";
    std::vector<std::string> order;
    std::map<std::string, int> last;
    int value = 0;
    const auto add = [&](const std::string& name) {
      if (text.size() > 1)
        text += ',';
      text += "\"" + name + "\":" + std::to_string(value);
      if (!last.contains(name))
        order.push_back(name);
      last[name] = value++;
    };
    for (int i = 0; i < count; ++i)
      add("m" + std::to_string(i));
    for (int i = 0; i < count; i += 3)
      add("m" + std::to_string(i));  // repeats
    for (int i = count; i < count + 7; ++i)
      add("m" + std::to_string(i));
    add("m0");
    add("m" + std::to_string(count - 1));
    text += "}";

    std::string want = "{";
    for (const std::string& name : order) {
      if (want.size() > 1)
        want += ',';
      want += "\"" + name + "\":" + std::to_string(last[name]);
    }
    want += "}";
    EXPECT_EQ(Read(text), want);
  }
}

}  // namespace
}  // namespace qs
