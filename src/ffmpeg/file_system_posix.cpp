/*
 * Answers each query as if nothing exists: false or empty text.
 */
#include "ffmpeg/file_system.h"
namespace qs {
bool is_regular_file(const std::string&) { return false; }
std::string program_directory() { return ""; }
std::string path_variable() { return ""; }
}  // namespace qs
