// Reading the command line: PROG [-h] [--payload PAYLOAD_FLAG] input_file
// [payload].
//
// Tested by command_line_test.cpp.
//
// The words are read in two passes. The first gives every word its kind
// (positional, -h/--help, --payload, an option word that names no option, or
// the "--" that ends the options); a word that could name either long option
// ("--=...") is a usage error already here, before any word has an effect.
// The second pass acts on the words from left to right: the help option
// ends the reading at once, a --payload without its value is an error where
// it stands, and a missing input path and unrecognised words are reported
// only after the last word, in that order.
//
// Positional words fill input_file and payload only in the first run of
// positional words, the run that the next option word (known or not) ends;
// every positional word outside it is unrecognised. So "in.wav --payload X P"
// rejects P, while "--payload X in.wav P" takes it. The "--" itself is
// dropped when it stands before or inside that run, and is unrecognised like
// a positional word when it comes after the run is over ("in.wav -x --").
#include "app/command_line.h"

#include <cstddef>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/unicode.h"
#include "os/file_system.h"

namespace qs {
namespace {

constexpr std::string_view kUsagePrefix = "usage: ";
constexpr std::string_view kOptionalsUsage[] = {"[-h]",
                                                "[--payload PAYLOAD_FLAG]"};
constexpr std::string_view kPositionalsUsage[] = {"input_file", "[payload]"};

// The help text of every argument starts in this column (0-based).
constexpr std::size_t kHelpColumn = 24;

enum class WordKind {
  kPositional,
  kTerminator,
  kHelp,
  kPayload,
  kUnknownOption
};

struct Word {
  WordKind kind = WordKind::kPositional;
  std::string_view text;  // the whole word
  // kPayload: the value given after "=", when there is one. kHelp: the
  // attached text that the help option cannot take, when there is one.
  std::optional<std::string_view> attached = std::nullopt;
};

struct Classified {
  std::vector<Word> words;
  std::string error;  // set for an ambiguous option word
};

// A minus sign and digits, or a minus sign, optional digits, a point and
// digits. Digits of every script count.
bool looks_like_negative_number(std::string_view word) {
  if (word.size() < 2 || word[0] != '-')
    return false;
  std::size_t pos = 1;
  std::size_t digits_before = 0;
  std::size_t digits_after = 0;
  bool point = false;
  while (pos < word.size()) {
    if (!point && word[pos] == '.') {
      point = true;
      ++pos;
      continue;
    }
    if (nd_digit_value(next_code_point(word, pos)) < 0)
      return false;
    ++(point ? digits_after : digits_before);
  }
  return point ? digits_after > 0 : digits_before > 0;
}

// What "-h" does with the text glued to it ("-hTEXT", "-h=TEXT"): more h
// letters repeat the help option; any other text is rejected from its first
// letter that is no h on. An empty "-h=" value is rejected as it is.
Word short_help(std::string_view word, std::string_view attached) {
  Word result{.kind = WordKind::kHelp, .text = word};
  if (attached.empty()) {
    result.attached = attached;
    return result;
  }
  const std::size_t other = attached.find_first_not_of('h');
  if (other != std::string_view::npos)
    result.attached = attached.substr(other);
  return result;
}

// Matches one word that begins with "-" against the options.
Word classify_dashed(std::string_view word, std::string& error) {
  const std::size_t eq = word.find('=');
  if (word.starts_with("--")) {
    // A long option, its name given in full or as an unambiguous prefix,
    // and its value after the first "=".
    const std::string_view name = word.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos)
      value = word.substr(eq + 1);
    const bool help = std::string_view("--help").starts_with(name);
    const bool payload = std::string_view("--payload").starts_with(name);
    if (help && payload) {
      error = "ambiguous option: " + std::string(word) +
              " could match --help, --payload";
      return {};
    }
    if (help)
      return {.kind = WordKind::kHelp, .text = word, .attached = value};
    if (payload)
      return {.kind = WordKind::kPayload, .text = word, .attached = value};
  } else if (word[1] == 'h') {
    // "-h=TEXT" splits at the "=", any other "-hTEXT" after the h.
    if (eq == 2)
      return short_help(word, word.substr(3));
    if (word.size() == 2)
      return {.kind = WordKind::kHelp, .text = word};
    return short_help(word, word.substr(2));
  }
  if (looks_like_negative_number(word) ||
      word.find(' ') != std::string_view::npos) {
    return {.kind = WordKind::kPositional, .text = word};
  }
  return {.kind = WordKind::kUnknownOption, .text = word};
}

Classified classify(std::span<const std::string> words) {
  Classified result;
  bool options_ended = false;
  for (const std::string& word : words) {
    if (options_ended) {
      result.words.push_back({.kind = WordKind::kPositional, .text = word});
    } else if (word == "--") {
      options_ended = true;
      result.words.push_back({.kind = WordKind::kTerminator, .text = word});
    } else if (word.size() < 2 || word[0] != '-') {
      result.words.push_back({.kind = WordKind::kPositional, .text = word});
    } else {
      result.words.push_back(classify_dashed(word, result.error));
      if (!result.error.empty())
        return result;
    }
  }
  return result;
}

// Fills lines from `parts`, starting a new line before a part that would
// reach past `text_width`. With a `prefix`, the first line leaves room for
// it and carries no indent of its own.
std::vector<std::string> wrap_parts(
    const std::vector<std::string_view>& parts, const std::string& indent,
    long text_width, std::optional<std::string_view> prefix = {}) {
  std::vector<std::string> lines;
  std::string line;
  bool line_empty = true;
  const long indent_length = static_cast<long>(indent.size());
  long line_length =
      (prefix ? static_cast<long>(prefix->size()) : indent_length) - 1;
  for (std::string_view part : parts) {
    const long part_length = static_cast<long>(part.size());
    if (line_length + 1 + part_length > text_width && !line_empty) {
      lines.push_back(indent + line);
      line.clear();
      line_empty = true;
      line_length = indent_length - 1;
    }
    if (!line_empty)
      line += ' ';
    line += part;
    line_empty = false;
    line_length += part_length + 1;
  }
  if (!line_empty)
    lines.push_back(indent + line);
  if (prefix && !lines.empty())
    lines.front().erase(0, indent.size());
  return lines;
}

void append(std::vector<std::string>& lines, std::vector<std::string> more) {
  for (std::string& line : more)
    lines.push_back(std::move(line));
}

// One argument's line of the help text: its name, then its help text in the
// help column, or on the next line when the name reaches into that column.
std::string help_entry(std::string_view name, std::string_view help) {
  std::string entry = "  " + std::string(name);
  if (entry.size() + 2 > kHelpColumn) {
    entry += '\n';
    entry.append(kHelpColumn, ' ');
  } else {
    entry.append(kHelpColumn - entry.size(), ' ');
  }
  entry += help;
  entry += '\n';
  return entry;
}

ParseOutcome usage_error(std::string_view prog, int width,
                         const std::string& message) {
  ParseOutcome outcome;
  outcome.exit_status = 2;
  outcome.standard_error = usage_text(prog, width) + std::string(prog) +
                           ": error: " + message + "\n";
  return outcome;
}

// How far the first run of positional words has come: not begun, holding
// the input path, holding the payload too, or over (an option word ended
// it, or a third positional word went past it).
enum class Run { kNotBegun, kInput, kInputAndPayload, kEnded };

// What the second pass has gathered so far.
struct Reading {
  Run run = Run::kNotBegun;
  CommandLine args;
  std::vector<std::string_view> unrecognized;
};

// An option word ends the first run once it has begun.
void end_run(Run& run) {
  if (run != Run::kNotBegun)
    run = Run::kEnded;
}

// A positional word is the input path, then the payload, while the first
// run lasts; past it, the word is unrecognised.
void take_positional(Reading& reading, std::string_view text) {
  if (reading.run == Run::kNotBegun) {
    reading.args.input_file = text;
    reading.run = Run::kInput;
  } else if (reading.run == Run::kInput) {
    reading.args.payload = std::string(text);
    reading.run = Run::kInputAndPayload;
  } else {
    reading.unrecognized.push_back(text);
    reading.run = Run::kEnded;
  }
}

// Gives --payload, the word at `i`, its value: the one after its "=", else
// the next word when that is positional, which `i` then moves onto. False
// when it has neither.
bool take_payload_value(const std::vector<Word>& all, std::size_t& i,
                        CommandLine& args) {
  if (all[i].attached) {
    args.payload_flag = std::string(*all[i].attached);
  } else if (i + 1 < all.size() && all[i + 1].kind == WordKind::kPositional) {
    args.payload_flag = std::string(all[++i].text);
  } else {
    return false;
  }
  return true;
}

// What the help option ends the reading with: the help text, or a usage
// error for the text glued to it.
ParseOutcome help_outcome(const Word& word, std::string_view prog, int width) {
  if (word.attached) {
    return usage_error(prog, width,
                       "argument -h/--help: ignored explicit argument '" +
                           std::string(*word.attached) + "'");
  }
  ParseOutcome help;
  help.standard_output = help_text(prog, width);
  return help;
}

std::string unrecognized_message(const std::vector<std::string_view>& words) {
  std::string message = "unrecognized arguments:";
  for (std::string_view word : words) {
    message += ' ';
    message += word;
  }
  return message;
}

}  // namespace

std::string start_name(std::string_view first_word) {
  const bool windows = native_path_style() == PathStyle::kWindows;
  // A bare drive prefix ("C:prog.exe") names no directory of its own.
  if (windows && first_word.size() >= 2 && first_word[1] == ':')
    first_word.remove_prefix(2);
  const std::string_view separators = windows ? "/\\" : "/";
  const std::size_t last = first_word.find_last_of(separators);
  if (last != std::string_view::npos)
    first_word.remove_prefix(last + 1);
  return std::string(first_word);
}

std::string usage_text(std::string_view prog, int width) {
  // The text may use the width less two columns.
  const long text_width = static_cast<long>(width) - 2;
  std::string one_line(prog);
  for (const auto* group : {&kOptionalsUsage, &kPositionalsUsage}) {
    for (std::string_view part : *group) {
      if (!one_line.empty())
        one_line += ' ';
      one_line += part;
    }
  }
  if (static_cast<long>(kUsagePrefix.size() + one_line.size()) <= text_width) {
    return std::string(kUsagePrefix) + one_line + "\n";
  }

  const std::vector<std::string_view> optionals(std::begin(kOptionalsUsage),
                                                std::end(kOptionalsUsage));
  const std::vector<std::string_view> positionals(std::begin(kPositionalsUsage),
                                                  std::end(kPositionalsUsage));
  std::vector<std::string> lines;
  if (static_cast<double>(kUsagePrefix.size() + prog.size()) <=
      0.75 * text_width) {
    // A short PROG keeps the options on its line; the positionals follow
    // under them.
    const std::string indent(kUsagePrefix.size() + prog.size() + 1, ' ');
    std::vector<std::string_view> first = {prog};
    first.insert(first.end(), optionals.begin(), optionals.end());
    lines = wrap_parts(first, indent, text_width, kUsagePrefix);
    append(lines, wrap_parts(positionals, indent, text_width));
  } else {
    // A long PROG stands alone; the arguments follow on one line when they
    // fit, else the options and the positionals on lines of their own.
    const std::string indent(kUsagePrefix.size(), ' ');
    std::vector<std::string_view> all = optionals;
    all.insert(all.end(), positionals.begin(), positionals.end());
    lines = wrap_parts(all, indent, text_width);
    if (lines.size() > 1) {
      lines = wrap_parts(optionals, indent, text_width);
      append(lines, wrap_parts(positionals, indent, text_width));
    }
    lines.insert(lines.begin(), std::string(prog));
  }
  std::string text(kUsagePrefix);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      text += '\n';
    text += lines[i];
  }
  text += '\n';
  return text;
}

std::string help_text(std::string_view prog, int width) {
  return usage_text(prog, width) +
         "\n"
         "Quenfold silence detection helper\n"
         "\n"
         "positional arguments:\n" +
         help_entry("input_file", "Path to input audio/video") +
         help_entry("payload", "JSON payload string") +
         "\n"
         "options:\n" +
         help_entry("-h, --help", "show this help message and exit") +
         help_entry("--payload PAYLOAD_FLAG", "JSON payload string");
}

ParseOutcome parse_command_line(std::span<const std::string> words,
                                std::string_view prog, int width) {
  const Classified classified = classify(words);
  if (!classified.error.empty())
    return usage_error(prog, width, classified.error);
  const std::vector<Word>& all = classified.words;

  Reading reading;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Word& word = all[i];
    switch (word.kind) {
    case WordKind::kTerminator:
      // The first run takes the "--" in or next to it; one that comes
      // after the run is over is left over like a positional word.
      if (reading.run == Run::kEnded)
        reading.unrecognized.push_back(word.text);
      break;
    case WordKind::kPositional:
      take_positional(reading, word.text);
      break;
    case WordKind::kHelp:
      return help_outcome(word, prog, width);
    case WordKind::kUnknownOption:
      end_run(reading.run);
      reading.unrecognized.push_back(word.text);
      break;
    case WordKind::kPayload:
      end_run(reading.run);
      if (!take_payload_value(all, i, reading.args)) {
        return usage_error(prog, width,
                           "argument --payload: expected one argument");
      }
      break;
    }
  }

  if (reading.run == Run::kNotBegun) {
    return usage_error(prog, width,
                       "the following arguments are required: input_file");
  }
  if (!reading.unrecognized.empty())
    return usage_error(prog, width, unrecognized_message(reading.unrecognized));
  ParseOutcome outcome;
  outcome.args = std::move(reading.args);
  return outcome;
}

std::optional<std::string> select_payload(const CommandLine& args) {
  if (args.payload_flag && !args.payload_flag->empty())
    return args.payload_flag;
  return args.payload;
}

}  // namespace qs
