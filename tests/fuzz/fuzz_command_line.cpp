// Fuzzes the command-line parser and the usage and help texts.
//
// Byte 0 sets the output width (-8..247); the rest is split at NUL bytes
// into words, the first of which gives PROG through start_name. Checked:
// - the parsing either gives the values with nothing written, or a parser
//   exit: status 0 with exactly the help text, or status 2 with the usage
//   line and one "PROG: error: ..." line;
// - the values come from the words: the input path and the positional
//   payload are words, the --payload value is a word or the text after the
//   "=" of a word that begins with "--";
// - "-h" as the first word gives the help, unless a word before any "--"
//   could name both long options;
// - the usage text holds PROG and the usage parts in order, however it is
//   wrapped, and the help text begins with it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz_check.h"

namespace {

bool is_one_of(std::string_view text, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == text) {
      return true;
    }
  }
  return false;
}

bool is_attached_value(std::string_view text,
                       const std::vector<std::string>& words) {
  for (std::string_view word : words) {
    const std::size_t eq = word.find('=');
    if (word.starts_with("--") && eq != std::string_view::npos &&
        word.substr(eq + 1) == text) {
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> blank_separated(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \n", pos);
    if (begin == std::string_view::npos) {
      break;
    }
    std::size_t end = text.find_first_of(" \n", begin);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    tokens.push_back(text.substr(begin, end - begin));
    pos = end;
  }
  return tokens;
}

void check_usage(std::string_view prog, int width) {
  const std::string usage = qs::usage_text(prog, width);
  QS_FUZZ_CHECK(usage.starts_with("usage: "));
  QS_FUZZ_CHECK(usage.ends_with("\n"));
  const std::string help = qs::help_text(prog, width);
  QS_FUZZ_CHECK(help.starts_with(usage));
  QS_FUZZ_CHECK(help.ends_with("JSON payload string\n"));
  if (prog.find_first_of(" \n") != std::string_view::npos) {
    return;  // its own blanks would split PROG
  }
  const std::vector<std::string_view> tokens = blank_separated(usage);
  std::vector<std::string_view> expected = {"usage:"};
  if (!prog.empty()) {
    expected.push_back(prog);
  }
  for (std::string_view part :
       {"[-h]", "[--payload", "PAYLOAD_FLAG]", "input_file", "[payload]"}) {
    expected.push_back(part);
  }
  QS_FUZZ_CHECK(tokens == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int width = static_cast<int>(data[0]) - 8;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  std::vector<std::string> words;
  for (std::size_t begin = 0;;) {
    const std::size_t end = rest.find('\0', begin);
    words.emplace_back(rest.substr(begin, end - begin));
    if (end == std::string_view::npos) {
      break;
    }
    begin = end + 1;
  }
  const std::string prog = qs::start_name(words.front());
  words.erase(words.begin());

  check_usage(prog, width);

  const qs::ParseOutcome outcome = qs::parse_command_line(words, prog, width);
  if (outcome.args) {
    QS_FUZZ_CHECK(outcome.exit_status == 0);
    QS_FUZZ_CHECK(outcome.standard_output.empty());
    QS_FUZZ_CHECK(outcome.standard_error.empty());
    const qs::CommandLine& args = *outcome.args;
    QS_FUZZ_CHECK(is_one_of(args.input_file, words));
    if (args.payload) {
      QS_FUZZ_CHECK(is_one_of(*args.payload, words));
    }
    if (args.payload_flag) {
      QS_FUZZ_CHECK(is_one_of(*args.payload_flag, words) ||
                    is_attached_value(*args.payload_flag, words));
    }
    const std::optional<std::string> selected = qs::select_payload(args);
    if (args.payload_flag && !args.payload_flag->empty()) {
      QS_FUZZ_CHECK(selected == args.payload_flag);
    } else {
      QS_FUZZ_CHECK(selected == args.payload);
    }
  } else if (outcome.exit_status == 0) {
    QS_FUZZ_CHECK(outcome.standard_output == qs::help_text(prog, width));
    QS_FUZZ_CHECK(outcome.standard_error.empty());
  } else {
    QS_FUZZ_CHECK(outcome.exit_status == 2);
    QS_FUZZ_CHECK(outcome.standard_output.empty());
    const std::string usage = qs::usage_text(prog, width);
    const std::string& error = outcome.standard_error;
    QS_FUZZ_CHECK(error.starts_with(usage));
    QS_FUZZ_CHECK(std::string_view(error)
                      .substr(usage.size())
                      .starts_with(prog + ": error: "));
    // A message of its own, then the line feed.
    QS_FUZZ_CHECK(error.size() >= usage.size() + prog.size() + 9 + 2);
    QS_FUZZ_CHECK(error.ends_with("\n"));
  }

  if (!words.empty() && words.front() == "-h") {
    bool ambiguous = false;
    for (const std::string& word : words) {
      if (word == "--") {
        break;
      }
      ambiguous = ambiguous || word.starts_with("--=");
    }
    QS_FUZZ_CHECK(outcome.exit_status == (ambiguous ? 2 : 0));
    QS_FUZZ_CHECK(!outcome.args.has_value());
  }
  return 0;
}
