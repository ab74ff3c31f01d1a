/*
 * Reports no break at any time, so throw_if_interrupted returns without throwing.
 */
#include "ffmpeg/interrupt.h"
#include "app/error.h"
namespace qs {
void install_interrupt_handler() {}
bool interrupt_requested() { return false; }
void throw_if_interrupted() { if (interrupt_requested()) throw Interrupted{}; }
}  // namespace qs
