#include "app/command_line.h"
namespace qs {
std::string start_name(std::string_view w) { return std::string(w); }
std::string usage_text(std::string_view, int) { return ""; }
std::string help_text(std::string_view, int) { return ""; }
ParseOutcome parse_command_line(std::span<const std::string>, std::string_view, int) { return {}; }
std::optional<std::string> select_payload(const CommandLine& a) { return a.payload; }
}  // namespace qs
