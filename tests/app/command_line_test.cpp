/*
 * Runs tables of start words through parse_command_line and compares the whole outcome: the values
 * read, the exit status and the text for each output stream. The small helpers parse and args keep
 * a table row down to the words and the wanted result. Expected error and help texts are partly
 * built with usage_text, so those tests would not notice a change in its layout. The UsageText
 * test and the texts written out in full pin that layout instead. The last two tests cover the
 * steps around the reading: taking the program name from the first word, and choosing between the
 * two ways to give a payload.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qs {
namespace {

using Words = std::vector<std::string>;

// The error table spells this name out again in "prog: error: ", so the two must change together.
constexpr std::string_view kProg = "prog";

// The defaults let most rows give words alone; the wrapping tests pass their own name and width.
ParseOutcome parse(const Words& words, std::string_view prog = kProg,
                   int width = 80) {
  return parse_command_line(words, prog, width);
}

// The brackets keep empty words and blanks visible in a failure message: the words "a b" and ""
// give "[a b][]".
std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words)
    text += "[" + word + "]";
  return text;
}

// An absent optional means that the word was not given, which differs from one given as an empty
// string. In the tables, {} in the second place therefore means no payload word, while "" means an
// empty one.
CommandLine args(std::string input,
                 std::optional<std::string> payload = std::nullopt,
                 std::optional<std::string> payload_flag = std::nullopt) {
  // Designated initializers must follow the order in which CommandLine declares its members, so
  // reordering them there breaks this line.
  return {.input_file = std::move(input),
          .payload = std::move(payload),
          .payload_flag = std::move(payload_flag)};
}

// What help_text puts after the usage part, starting with the blank line between them.
// Descriptions start at column 24. "  --payload PAYLOAD_FLAG" is itself 24 characters long and
// leaves no gap, so its description moves to the next line.
constexpr std::string_view kHelpAfterUsage =
    "\n"
    "Quenfold silence detection helper\n"
    "\n"
    "positional arguments:\n"
    "  input_file            Path to input audio/video\n"
    "  payload               JSON payload string\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --payload PAYLOAD_FLAG\n"
    "                        JSON payload string\n";

// An accepted command line has values, status 0 and nothing to print; a row fails if one of these
// differs.
TEST(ParseCommandLine, AcceptsWords) {
  struct Case {
    Words words;
    CommandLine want;
  };
  // An attached value is cut at the first "=", so "--payload=x=y" gives "x=y". Attached values may
  // also look like options: "--payload=-h" is accepted, while the separate words "--payload" "-h"
  // are an error in the table further down. "--p" is enough for --payload because --help, the
  // other long option, does not start that way. A repeated option overwrites the earlier value,
  // even with an empty one, as the row ending in "--pay=" shows.
  const Case cases[] = {
      {{"in.wav"}, args("in.wav")},
      {{"in.wav", "P"}, args("in.wav", "P")},
      {{"in.wav", "--payload", "X"}, args("in.wav", {}, "X")},
      {{"in.wav", "extra", "--payload", "X"}, args("in.wav", "extra", "X")},
      {{"--payload", "X", "in.wav", "P"}, args("in.wav", "P", "X")},
      // Options before the input: the first run after them is the one.
      {{"--payload", "X", "a", "--payload", "Y"}, args("a", {}, "Y")},
      // Long option names, prefixes and values after "=".
      {{"in.wav", "--payload=X"}, args("in.wav", {}, "X")},
      {{"in.wav", "--pay=X"}, args("in.wav", {}, "X")},
      {{"in.wav", "--p", "X"}, args("in.wav", {}, "X")},
      {{"in.wav", "--payloa", "X"}, args("in.wav", {}, "X")},
      {{"in.wav", "--p=a b"}, args("in.wav", {}, "a b")},
      {{"in.wav", "--payload=x=y"}, args("in.wav", {}, "x=y")},
      {{"in.wav", "--payload=-h"}, args("in.wav", {}, "-h")},
      {{"in.wav", "--payload="}, args("in.wav", {}, "")},
      {{"in.wav", "P", "--payload="}, args("in.wav", "P", "")},
      // The value of --payload may be any positional word.
      {{"in.wav", "--payload", "-5"}, args("in.wav", {}, "-5")},
      {{"in.wav", "--payload", "-.5"}, args("in.wav", {}, "-.5")},
      {{"in.wav", "--payload", "-"}, args("in.wav", {}, "-")},
      {{"in.wav", "--payload", ""}, args("in.wav", {}, "")},
      {{"in.wav", "--payload", "-x y"}, args("in.wav", {}, "-x y")},
      {{"in.wav", "--payload", "{\"a\": 1}"}, args("in.wav", {}, "{\"a\": 1}")},
      // The last --payload counts.
      {{"in.wav", "--payload", "A", "--payload", "B"}, args("in.wav", {}, "B")},
      {{"in.wav", "--payload=A", "--p", "B", "--pay="}, args("in.wav", {}, "")},
      // "--" ends the options; it is dropped, a later "--" is a word.
      {{"--", "-h"}, args("-h")},
      {{"--", "--", "x"}, args("--", "x")},
      {{"in.wav", "--", "P"}, args("in.wav", "P")},
      {{"in.wav", "--", "--payload"}, args("in.wav", "--payload")},
      {{"x", "--", "--"}, args("x", "--")},
      {{"a", "b", "--"}, args("a", "b")},
      {{"--", "--=x", "-hx"}, args("--=x", "-hx")},
      {{"--payload", "X", "--", "in.wav", "P"}, args("in.wav", "P", "X")},
      // Negative numbers, words with a blank, "-" and the empty word are
      // positional words.
      {{"-5"}, args("-5")},
      {{"-1.5", "-.5"}, args("-1.5", "-.5")},
      {{"-x y"}, args("-x y")},
      {{"--no such option", "-"}, args("--no such option", "-")},
      {{"-"}, args("-")},
      {{""}, args("")},
      {{"", ""}, args("", "")},
  };
  for (const Case& c : cases) {
    // The rows share the same assertion lines, so the words are what tells a failing row from the
    // others.
    SCOPED_TRACE(joined(c.words));
    const ParseOutcome outcome = parse(c.words);
    // This has to be an ASSERT, because the next line dereferences the optional. The error text is
    // printed to show why the words were refused.
    ASSERT_TRUE(outcome.args.has_value()) << outcome.standard_error;
    EXPECT_EQ(*outcome.args, c.want);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(outcome.standard_error, "");
  }
}

// A word that starts with "-" is positional when the rest is a number. If just ASCII digits
// counted, these two words would be taken for unknown options. They must also come back byte for
// byte, not rewritten with ASCII digits.
TEST(ParseCommandLine, NegativeNumbersInAnyScriptArePositional) {
  // Fullwidth and Arabic-Indic digits.
  const Words words = {"-\xEF\xBC\x95", "-.\xD9\xA3"};
  const ParseOutcome outcome = parse(words);
  ASSERT_TRUE(outcome.args.has_value()) << outcome.standard_error;
  EXPECT_EQ(*outcome.args, args(words[0], words[1]));
}

// The rows fix which error wins when several apply. An ambiguous option word comes first, then
// errors met while reading from left to right, such as a missing value. After the reading comes
// the missing input file, and last the unrecognized words. For example, "--pay" "-x" "--=1"
// reports the ambiguity although --pay lacks its value too.
TEST(ParseCommandLine, ReportsUsageErrors) {
  struct Case {
    Words words;
    std::string message;
  };
  // The messages leave out the "prog: error: " part, which the comparison below adds.
  const std::string kRequired =
      "the following arguments are required: input_file";
  const std::string kExpected = "argument --payload: expected one argument";
  // Ends in a blank because the rows append the refused text in quotes.
  const std::string kIgnored = "argument -h/--help: ignored explicit argument ";
  // Positional words fill the two places from the first unbroken run. In "a" "--x" "b" the option
  // ends that run, so "b" is left over although no payload was given. In a short option word each
  // further "h" is read as another -h: "-hhx" fails at "x". An "=" right after the first "h" is
  // dropped, so "-h=x" reports 'x', but after a second "h" it stays, so "-hh=x" reports '=x'.
  const Case cases[] = {
      {{}, kRequired},
      {{"--payload", "X"}, kRequired},
      {{"--"}, kRequired},
      {{"--x"}, kRequired},  // a missing input comes before unrecognised words
      {{"--payload=", "--x"}, kRequired},
      // Words outside the first run of positional words.
      {{"in.wav", "--payload", "X", "extra"}, "unrecognized arguments: extra"},
      {{"in.wav", "--payload=", "P"}, "unrecognized arguments: P"},
      {{"a", "b", "c", "d"}, "unrecognized arguments: c d"},
      {{"a", "--x", "b", "-5"}, "unrecognized arguments: --x b -5"},
      {{"--payload", "X", "a", "--payload", "Y", "b"},
       "unrecognized arguments: b"},
      // A "--" after the first run is over is left over too.
      {{"in.wav", "-x", "--"}, "unrecognized arguments: -x --"},
      {{"in.wav", "--payload", "X", "--"}, "unrecognized arguments: --"},
      {{"a", "b", "c", "--", "d"}, "unrecognized arguments: c -- d"},
      // Option words that name no option.
      {{"in.wav", "--PAYLOAD", "X"}, "unrecognized arguments: --PAYLOAD X"},
      {{"in.wav", "-x"}, "unrecognized arguments: -x"},
      {{"in.wav", "-p", "X"}, "unrecognized arguments: -p X"},
      {{"in.wav", "-H"}, "unrecognized arguments: -H"},
      {{"in.wav", "--payloadx", "--helpx", "---"},
       "unrecognized arguments: --payloadx --helpx ---"},
      {{"in.wav", "--x=1", "-x=1"}, "unrecognized arguments: --x=1 -x=1"},
      {{"in.wav", "-5.", "-1e5", "-1.5.3", "-", "-5\n"},
       "unrecognized arguments: -5. -1e5 -1.5.3 - -5\n"},
      // --payload without its value.
      {{"in.wav", "--payload"}, kExpected},
      {{"in.wav", "--payload", "-x"}, kExpected},
      {{"in.wav", "--payload", "--x", "y"}, kExpected},
      {{"in.wav", "--payload", "--help"}, kExpected},
      {{"in.wav", "--payload", "--p"}, kExpected},
      {{"in.wav", "--payload", "--", "X"}, kExpected},
      {{"--payload", "-h"}, kExpected},
      {{"--payload", "-hx", "in.wav"}, kExpected},
      {{"extra", "more", "--x", "--pay"}, kExpected},  // beats the later errors
      // The help option with a value attached.
      {{"-hx"}, kIgnored + "'x'"},
      {{"-h=x"}, kIgnored + "'x'"},
      {{"-hhx"}, kIgnored + "'x'"},
      {{"-h=hx"}, kIgnored + "'x'"},
      {{"-hh=x"}, kIgnored + "'=x'"},
      {{"-h="}, kIgnored + "''"},
      {{"-h-x"}, kIgnored + "'-x'"},
      {{"-h x"}, kIgnored + "' x'"},
      {{"--help=x"}, kIgnored + "'x'"},
      {{"--he=x"}, kIgnored + "'x'"},
      {{"--h=a b"}, kIgnored + "'a b'"},
      {{"--help="}, kIgnored + "''"},
      {{"--help=h"}, kIgnored + "'h'"},
      {{"in.wav", "extra", "-hx", "-h"}, kIgnored + "'x'"},
      {{"in.wav", "--payload", "X", "--help=", "--payload"}, kIgnored + "''"},
      // A word that begins with "--=" could be either long option; that is
      // found before any word is read, the help option included.
      {{"--=x"}, "ambiguous option: --=x could match --help, --payload"},
      {{"--="}, "ambiguous option: --= could match --help, --payload"},
      {{"-h", "--=x"}, "ambiguous option: --=x could match --help, --payload"},
      {{"--payload", "in.wav", "--=a=b c"},
       "ambiguous option: --=a=b c could match --help, --payload"},
      {{"--pay", "-x", "--=1"},
       "ambiguous option: --=1 could match --help, --payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const ParseOutcome outcome = parse(c.words);
    // Help leaves the values absent too, so the exit status is what separates an error (2) from a
    // request for help (0).
    EXPECT_FALSE(outcome.args.has_value());
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.standard_output, "");
    // usage_text ends its last line itself, so the error line follows without a newline between
    // them.
    EXPECT_EQ(outcome.standard_error,
              usage_text(kProg, 80) + "prog: error: " + c.message + "\n");
  }
}

// Words after the help option are not read, so a later "--payload" without a value does no harm.
// An earlier error still wins, as does an ambiguous word at any place; both are in the table
// above.
TEST(ParseCommandLine, HelpEndsTheReadingAtOnce) {
  // "-h=h" belongs here because the "=" is dropped and the second "h" is again the help option,
  // whereas "-h=x" is an error.
  const Words cases[] = {
      {"-h"},
      {"--help"},
      {"--h"},
      {"--he"},
      {"--hel"},
      {"-hh"},
      {"-hhh"},
      {"-h=h"},
      {"in.wav", "-h"},
      {"-h", "in.wav", "--payload"},  // what follows does not matter
      {"-h", "-hx"},
      {"-h", "--x", "a", "b", "c"},
      {"a", "b", "c", "--x", "-h"},  // nor unrecognised words before it
      {"--payload", "X", "-h"},
      {"--payload=", "--he", "--payload"},
      {"in.wav", "--payload", "X", "extra", "--help", "--PAYLOAD"},
  };
  for (const Words& words : cases) {
    SCOPED_TRACE(joined(words));
    const ParseOutcome outcome = parse(words);
    EXPECT_FALSE(outcome.args.has_value());
    EXPECT_EQ(outcome.exit_status, 0);
    // Help was asked for, so it goes to standard output, unlike the usage text of an error.
    EXPECT_EQ(outcome.standard_output, help_text(kProg, 80));
    EXPECT_EQ(outcome.standard_error, "");
  }
}

// The texts are written out in full, so this also catches a wrong usage layout, which the error
// table would miss by calling usage_text for its expected text.
TEST(ParseCommandLine, UsageErrorWritesUsageLineAndErrorLine) {
  EXPECT_EQ(
      parse({"in.wav", "--payload"}, "quenfold-silence").standard_error,
      "usage: quenfold-silence [-h] [--payload PAYLOAD_FLAG] input_file "
      "[payload]\n"
      "quenfold-silence: error: argument --payload: expected one argument\n");
  // A long start name wraps the usage line of the error too.
  const std::string prog(21, 'q');
  // The line would need 7 + 21 + 1 + 50 = 79 characters, one more than the 78 that fit in a width
  // of 80. The second line is indented by 7 + 21 + 1 = 29, which puts it under "[-h]".
  EXPECT_EQ(parse({}, prog).standard_error,
            "usage: " + prog + " [-h] [--payload PAYLOAD_FLAG]\n" +
                std::string(29, ' ') + "input_file [payload]\n" + prog +
                ": error: the following arguments are required: input_file\n");
  // So does a narrow output.
  EXPECT_EQ(parse({}, "prog", 30).standard_error,
            "usage: prog [-h]\n"
            "            [--payload PAYLOAD_FLAG]\n"
            "            input_file\n"
            "            [payload]\n"
            "prog: error: the following arguments are required: input_file\n");
}

// Repeats the body instead of using kHelpAfterUsage, so that an edit to the constant alone does
// not change what is expected here.
TEST(HelpText, IsTwelveLinesAtWidth80) {
  EXPECT_EQ(help_text("quenfold-silence", 80),
            "usage: quenfold-silence [-h] [--payload PAYLOAD_FLAG] input_file "
            "[payload]\n"
            "\n"
            "Quenfold silence detection helper\n"
            "\n"
            "positional arguments:\n"
            "  input_file            Path to input audio/video\n"
            "  payload               JSON payload string\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --payload PAYLOAD_FLAG\n"
            "                        JSON payload string\n");
}

// The body keeps its layout even where it is too wide: the line for --help has 55 characters and
// stays whole at width 30.
TEST(HelpText, OnlyTheUsageLineFollowsTheWidth) {
  struct Case {
    std::string prog;
    int width;
  };
  // The usage part takes one line for "prog" at 80, two for each of the long names and four at
  // width 30, so the body is checked after usage parts of different heights.
  const Case cases[] = {
      {"prog", 80},
      {std::string(21, 'q'), 80},
      {std::string(70, 'q'), 80},
      {"prog", 30},
      {"prog", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prog + " at " + std::to_string(c.width));
    EXPECT_EQ(help_text(c.prog, c.width),
              usage_text(c.prog, c.width) + std::string(kHelpAfterUsage));
  }
}

// Two limits decide the layout, both taken from the text width, which is the width less 2. Text
// that fits stays on one line. Otherwise the options stand beside the name if "usage: " and the
// name take at most 0.75 of the text width. At width 80 that is 0.75 * 78 = 58.5: a name of 51
// gives 58 and stays, one of 52 gives 59 and gets its own line.
TEST(UsageText, WrapsALongLine) {
  struct Case {
    std::string prog;
    int width;
    std::string want;
  };
  // These are 50 characters. With "usage: prog " before them they make 62, so a width of 64 is the
  // narrowest that keeps one line and 63 wraps.
  const std::string args_line =
      "[-h] [--payload PAYLOAD_FLAG] input_file [payload]";
  const Case cases[] = {
      // 78 characters fit in the width of 80.
      {std::string(20, 'q'), 80,
       "usage: " + std::string(20, 'q') + " " + args_line + "\n"},
      {"", 80, "usage: " + args_line + "\n"},
      {"prog", 64, "usage: prog " + args_line + "\n"},
      // A PROG of up to 0.75 of the text width keeps the options beside it.
      {std::string(21, 'q'), 80,
       "usage: " + std::string(21, 'q') + " [-h] [--payload PAYLOAD_FLAG]\n" +
           std::string(29, ' ') + "input_file [payload]\n"},
      {std::string(51, 'q'), 80,
       "usage: " + std::string(51, 'q') + " [-h]\n" + std::string(59, ' ') +
           "[--payload PAYLOAD_FLAG]\n" + std::string(59, ' ') +
           "input_file\n" + std::string(59, ' ') + "[payload]\n"},
      {"prog", 63,
       "usage: prog [-h] [--payload PAYLOAD_FLAG]\n"
       "            input_file [payload]\n"},
      // A longer PROG stands on a line of its own.
      {std::string(52, 'q'), 80,
       "usage: " + std::string(52, 'q') + "\n       " + args_line + "\n"},
      {std::string(200, 'q'), 80,
       "usage: " + std::string(200, 'q') + "\n       " + args_line + "\n"},
      {std::string(30, 'q'), 40,
       "usage: " + std::string(30, 'q') +
           "\n"
           "       [-h] [--payload PAYLOAD_FLAG]\n"
           "       input_file [payload]\n"},
      // Parts wider than the line stand one to a line.
      {"prog", 10,
       "usage: prog\n"
       "       [-h]\n"
       "       [--payload PAYLOAD_FLAG]\n"
       "       input_file\n"
       "       [payload]\n"},
      {"", 0,
       "usage: \n"
       "       [-h]\n"
       "       [--payload PAYLOAD_FLAG]\n"
       "       input_file\n"
       "       [payload]\n"},
  };
  for (const Case& c : cases) {
    // The same name occurs with several widths, so the trace needs both.
    SCOPED_TRACE(c.prog + " at " + std::to_string(c.width));
    EXPECT_EQ(usage_text(c.prog, c.width), c.want);
  }
}

// Whatever stands before the last separator is dropped, so a word that ends in one gives an empty
// name. On Windows a backslash and the colon of a drive separate as well; elsewhere a backslash is
// an ordinary character of the name and is kept.
TEST(StartName, KeepsTheLastPathComponent) {
  struct Case {
    std::string_view first_word;
    std::string_view want;
  };
  const Case cases[] = {
      {"quenfold-silence", "quenfold-silence"},
      {"/opt/host/bin/quenfold-silence", "quenfold-silence"},
      {"./tools/qs.exe", "qs.exe"},
      {"tools//qs.v2.bin", "qs.v2.bin"},
      {"bin/", ""},
      {"", ""},
#ifdef _WIN32
      {"C:\\Host\\quenfold-silence.exe", "quenfold-silence.exe"},
      {"C:\\Host/bin\\qs.exe", "qs.exe"},
      {"C:qs.exe", "qs.exe"},
#else
      {"dir\\qs.exe", "dir\\qs.exe"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_word);
    EXPECT_EQ(start_name(c.first_word), c.want);
  }
}

// The option wins when it is given and not empty; a single blank counts as not empty. Otherwise
// the positional payload is the result as it stands, whether absent or empty. So "P" with an empty
// option gives "P", and an empty option alone gives no payload.
TEST(SelectPayload, PrefersANonEmptyPayloadOption) {
  struct Case {
    CommandLine args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {args("in.wav"), std::nullopt},  {args("in.wav", "P"), "P"},
      {args("in.wav", "P", "X"), "X"}, {args("in.wav", {}, "X"), "X"},
      {args("in.wav", "P", ""), "P"},  {args("in.wav", {}, ""), std::nullopt},
      {args("in.wav", "", ""), ""},    {args("in.wav", "P", " "), " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.payload.value_or("<none>") + " / " +
                 c.args.payload_flag.value_or("<none>"));
    EXPECT_EQ(select_payload(c.args), c.want);
  }
}

}  // namespace
}  // namespace qs
