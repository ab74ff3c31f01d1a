// The process's command line as UTF-8 text.
#ifndef QS_OS_COMMAND_WORDS_H_
#define QS_OS_COMMAND_WORDS_H_

#include <string>
#include <vector>

namespace qs {

// Every command-line word, the program's own first. POSIX gives the bytes
// as they are; Windows converts the UTF-16 words, keeping an unpaired
// surrogate in its three-byte form.
[[nodiscard]] std::vector<std::string> command_words(int argc, char** argv);

}  // namespace qs

#endif  // QS_OS_COMMAND_WORDS_H_
