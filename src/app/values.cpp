#include "app/values.h"
namespace qs {
bool is_unicode_space(char32_t) { return false; }
char32_t next_code_point(std::string_view text, std::size_t& pos) { return static_cast<unsigned char>(text[pos++]); }
std::optional<double> parse_real_literal(std::string_view) { return std::nullopt; }
std::optional<double> _to_float(const JsonValue*, std::optional<double> fallback) { return fallback; }
bool _to_bool(const JsonValue*, bool fallback) { return fallback; }
std::string real_text(double) { return ""; }
double decimal_round(double x, int) { return x; }
}  // namespace qs
