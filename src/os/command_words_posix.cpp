/*
 * Copies each of the argc words up to its NUL, unconverted.
 */
#include "os/command_words.h"
namespace qs {
std::vector<std::string> command_words(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
}  // namespace qs
