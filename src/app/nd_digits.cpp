/*
 * Only ASCII digits have a value; other scripts' digits give -1.
 */
#include "app/values.h"
namespace qs {
int nd_digit_value(char32_t c) { return c >= U'0' && c <= U'9' ? int(c - U'0') : -1; }
}  // namespace qs
