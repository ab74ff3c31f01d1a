#include <string>
#include <string_view>
#include <vector>

#include "os/command_words.h"
#include "os/win_command_line.h"

// The words are those the C runtime split the command line into before
// wmain: its rules are the ones a host's quoting follows (and the ones the
// command line of our own children is joined for). CommandLineToArgvW reads
// "" inside a quoted word differently: "a""b" is a"b to the runtime. Each
// word becomes WTF-8: an unpaired surrogate stays in its three-byte form,
// still names the same file, and makes any document that would carry it a
// write error.

namespace qs {

std::vector<std::string> command_words(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  if (argc <= 0 || argv == nullptr)
    return words;
  words.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    const std::wstring_view word(argv[i]);
    words.push_back(wtf8_from_utf16(std::u16string(word.begin(), word.end())));
  }
  return words;
}

}  // namespace qs
