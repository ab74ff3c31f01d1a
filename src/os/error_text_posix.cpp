/*
 * Builds the text from strerror, copying its result into the string at once.
 */
#include <cstring>
#include <string>

#include "os/error_text.h"

namespace qs {

std::string system_error_text(int code) {
  return "[Errno " + std::to_string(code) + "] " + std::strerror(code);
}

}  // namespace qs
