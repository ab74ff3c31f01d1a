// clang-format off
#include "os/command_words.h"

#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "base/utf16.h"

// Windows hands the program one UTF-16 command line. It is split here by the
// system's own rules (the ones the C runtime follows), so argc and argv are
// not used, and each word becomes WTF-8: an unpaired surrogate stays in its
// three-byte form, still names the same file, and makes any document that
// would carry it a write error.

namespace qs {

std::vector<std::string> command_words(int, char**) {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr)
    return words;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::wstring_view word(split[i]);
    words.push_back(wtf8_from_utf16(std::u16string(word.begin(), word.end())));
  }
  LocalFree(split);
  return words;
}

}  // namespace qs
