// The program's entry: one run per start.
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "os/command_words.h"
#include "os/host_watch.h"
#include "os/interrupt.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  std::vector<std::string> words = qs::command_words(argc, argv);
  qs::install_interrupt_handler();
  qs::watch_host();
  const std::string prog = qs::start_name(words.empty() ? "" : words.front());
  std::span<const std::string> rest(words);
  if (!rest.empty())
    rest = rest.subspan(1);
  return qs::run_program(prog, rest);
}
