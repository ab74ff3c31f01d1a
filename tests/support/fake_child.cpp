// A child for the child-run tests of both platforms. Each word is an order,
// carried out in turn:
//   out:TEXT   TEXT to standard output, each %XX the byte of hex value XX
//   err:TEXT   the same to standard error
//   fill:N     N bytes "o" to standard output and N "e" to standard error,
//              in turns of 64 KiB, so that a parent that reads one stream
//              to its end before the other stalls with both pipes full
//   sleep:MS   a pause
//   exit:N     ends at once with status N
//   pid        this process's id and a line end to standard output
//   alive:DIR  marks this run alive in folder DIR until it ends by itself,
//              then writes "alive A started S" and a line end: how many
//              runs are alive there and how many have started there, this
//              one included
//   meet:N     waits until N runs have started in the folder of alive:,
//              30 s at most (then exit 9)
//   words      every later word to standard output as "[word]" and a line
//              end
// It ends with status 0 after the last word. It uses no project code.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path alive_mark;  // removed when the run ends by itself

std::string decoded(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

fs::path path_of(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void write(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

std::string process_id() {
#ifdef _WIN32
  return std::to_string(GetCurrentProcessId());
#else
  return std::to_string(::getpid());
#endif
}

int count_starting_with(const fs::path& folder, std::string_view prefix) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix))
      ++count;
  }
  return count;
}

[[noreturn]] void end(int status) {
  std::error_code ignored;
  if (!alive_mark.empty())
    fs::remove(alive_mark, ignored);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void fill(std::size_t bytes) {
  const std::string out(64 * 1024, 'o');
  const std::string err(64 * 1024, 'e');
  while (bytes > 0) {
    const std::size_t piece = bytes < out.size() ? bytes : out.size();
    write(stdout, std::string_view(out).substr(0, piece));
    write(stderr, std::string_view(err).substr(0, piece));
    bytes -= piece;
  }
}

void obey(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::size_t colon = word.find(':');
    const std::string order = word.substr(0, colon);
    const std::string value =
        colon == std::string::npos ? "" : word.substr(colon + 1);
    if (order == "out") {
      write(stdout, decoded(value));
    } else if (order == "err") {
      write(stderr, decoded(value));
    } else if (order == "fill") {
      fill(std::stoull(value));
    } else if (order == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    } else if (order == "exit") {
      end(std::stoi(value));
    } else if (order == "pid") {
      write(stdout, process_id() + "\n");
    } else if (order == "alive") {
      const fs::path folder = path_of(value);
      std::ofstream(folder / ("started." + process_id()));
      alive_mark = folder / ("alive." + process_id());
      std::ofstream(alive_mark).put('x');
      write(stdout,
            "alive " + std::to_string(count_starting_with(folder, "alive.")) +
                " started " +
                std::to_string(count_starting_with(folder, "started.")) + "\n");
    } else if (order == "meet") {
      const int wanted = std::stoi(value);
      for (int waited = 0;
           count_starting_with(alive_mark.parent_path(), "started.") < wanted;
           ++waited) {
        if (waited == 1500)
          end(9);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (order == "words") {
      for (++i; i < words.size(); ++i)
        write(stdout, "[" + words[i] + "]\n");
    } else {
      write(stderr, "fake_child: unknown order '" + word + "'\n");
      end(120);
    }
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes as they are: no line ends made CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0,
                                         nullptr, nullptr);
    std::string word(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word.data(), size, nullptr,
                        nullptr);
    words.push_back(word);
  }
  obey(words);
  end(0);
}
#else
int main(int argc, char** argv) {
  obey(std::vector<std::string>(argv, argv + argc));
  end(0);
}
#endif
