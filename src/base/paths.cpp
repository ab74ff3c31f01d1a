#include "base/paths.h"

#include "base/ascii.h"

// Both styles are plain string code, so the Windows rules run in the tests
// of every build. Normalisation follows the usual lexical rules (those of
// Python's os.path.normpath): the root is split off first and kept as it
// is, then the components after it are folded one by one.

namespace qs {
namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

bool is_bare_drive(std::string_view path) {
  return path.size() == 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

// The length of the Windows prefix that normalisation keeps unchanged (a
// drive "C:", a share "\\server\share" or a device "\\?\UNC\server\share",
// with the root separator after it when there is one) and whether a root
// separator is part of it. `path` has only backslashes.
struct WindowsPrefix {
  std::size_t length = 0;
  bool rooted = false;
};

WindowsPrefix windows_prefix(std::string_view path) {
  if (!path.empty() && path[0] == '\\') {
    if (path.size() < 2 || path[1] != '\\') {
      return {.length = 1, .rooted = true};  // \Windows, rooted on no drive
    }
    const std::size_t start =
        equals_ignoring_ascii_case(path.substr(0, 8), "\\\\?\\unc\\") ? 8 : 2;
    const std::size_t server_end = path.find('\\', start);
    if (server_end == std::string_view::npos) {
      return {.length = path.size(), .rooted = false};
    }
    const std::size_t share_end = path.find('\\', server_end + 1);
    if (share_end == std::string_view::npos) {
      return {.length = path.size(), .rooted = false};
    }
    return {.length = share_end + 1, .rooted = true};
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    if (path.size() >= 3 && path[2] == '\\') {
      return {.length = 3, .rooted = true};
    }
    return {.length = 2, .rooted = false};  // C:dir, relative to the drive
  }
  return {};
}

// Folds the components of `rest` (separated by `sep`) onto `prefix`: empty
// and "." components vanish, ".." removes the component before it, and a
// ".." with nothing before it stays, unless the path is rooted, where it is
// dropped.
std::string fold_components(std::string_view prefix, bool rooted,
                            std::string_view rest, char sep) {
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find(sep, pos);
    if (end == std::string_view::npos) {
      end = rest.size();
    }
    const std::string_view comp = rest.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") {
      continue;
    }
    if (comp == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (rooted) {
        continue;
      }
    }
    kept.push_back(comp);
  }
  if (prefix.empty() && kept.empty()) {
    return std::string(".");
  }
  std::string out(prefix);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += kept[i];
  }
  return out;
}

std::string normalize_posix(std::string_view path) {
  // Exactly two leading slashes may mean something else to the system
  // (POSIX leaves it open), so they stay; one or three and more are "/".
  std::size_t slashes = 0;
  while (slashes < path.size() && path[slashes] == '/') {
    ++slashes;
  }
  const std::string_view prefix = slashes == 2 ? "//" : slashes > 0 ? "/" : "";
  return fold_components(prefix, slashes > 0, path.substr(slashes), '/');
}

std::string normalize_windows(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') {
      c = '\\';
    }
  }
  const WindowsPrefix prefix = windows_prefix(text);
  const std::string_view view = text;
  return fold_components(view.substr(0, prefix.length), prefix.rooted,
                         view.substr(prefix.length), '\\');
}

}  // namespace

std::string join_path(std::string_view base, std::string_view name,
                      PathStyle style) {
  std::string out(base);
  const bool needs_separator =
      !base.empty() && !is_separator(base.back(), style) &&
      !(style == PathStyle::kWindows && is_bare_drive(base));
  if (needs_separator) {
    out += style == PathStyle::kWindows ? '\\' : '/';
  }
  out += name;
  return out;
}

std::string normalize_path(std::string_view path, PathStyle style) {
  return style == PathStyle::kWindows ? normalize_windows(path)
                                      : normalize_posix(path);
}

std::vector<std::string> split_search_path(std::string_view value,
                                           PathStyle style) {
  const char sep = style == PathStyle::kWindows ? ';' : ':';
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(sep, pos);
    if (end == std::string_view::npos) {
      end = value.size();
    }
    if (end > pos) {
      entries.emplace_back(value.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return entries;
}

}  // namespace qs
