#include "app/run.h"
namespace qs {
int run_program(const std::string&, std::span<const std::string>) { return 0; }
}  // namespace qs
