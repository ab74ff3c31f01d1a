/*
 * Discards the text for both output streams and reports 80 columns.
 */
#include "result/output.h"
namespace qs {
void write_standard_output(std::string_view) {}
void write_standard_error(std::string_view) {}
int standard_output_width() { return 80; }
}  // namespace qs
