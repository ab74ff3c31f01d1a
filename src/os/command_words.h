// The process's command line as UTF-8 text.
#ifndef QS_OS_COMMAND_WORDS_H_
#define QS_OS_COMMAND_WORDS_H_

#include <string>
#include <vector>

namespace qs {

// A command-line word as the C runtime hands it to the entry: UTF-16 on
// Windows (wmain), bytes elsewhere.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// Every command-line word, the program's own first. POSIX gives the bytes
// as they are; Windows converts the UTF-16 words, keeping an unpaired
// surrogate in its three-byte form.
[[nodiscard]] std::vector<std::string> command_words(int argc,
                                                     NativeChar** argv);

}  // namespace qs

#endif  // QS_OS_COMMAND_WORDS_H_
