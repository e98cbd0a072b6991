// Command-line paths; see tool_paths.h.
#include "tool_paths.h"

#include <locale.h>

#include <cwctype>

#include "text_table.h"

namespace kvdbx_cli {

std::string request_path(const std::string &arg) {
  std::string path = arg;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string shown_path(const std::string &path) {
  if (path.empty() || path == "/") return "/";
  if (path.compare(0, 3, "id:") == 0 || path.front() == '/') return path;
  return "/" + path;
}

std::string last_segment(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The UTF-8 character at text[i], advancing i; a byte that begins no valid sequence stands for
// itself.
char32_t next_char(std::string_view text, std::size_t &i) {
  char32_t c = 0;
  const std::size_t len = decode_utf8(text, i, c);
  if (len == 0) return static_cast<unsigned char>(text[i++]);
  i += len;
  return c;
}

void append_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Lower case of one character, by the C.UTF-8 locale's tables whatever the program's locale
// is (ASCII only where that locale is missing).
char32_t lower(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  if (!utf8 || c > 0x10FFFF) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

std::string path_key(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++i;
    } else {
      append_utf8(out, lower(next_char(path, i)));
    }
  }
  return out;
}

namespace {

// Whether a path names its place by its text alone: after the leading '/' (and before any
// trailing ones) no segment is empty, "." or "..", which a reader of the path (a shell, a
// script that joins it to a folder) would take to mean another place than its prefix says.
bool plain_segments(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    if (segment.empty() || segment == "." || segment == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool strictly_below(std::string_view root, std::string_view path) {
  if (path.empty() || path.front() != '/' || !plain_segments(path)) return false;
  const std::string r = path_key(root);
  if (!r.empty() && r.front() != '/') return false;
  const std::string p = path_key(path);
  return p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

std::optional<std::string> path_below(std::string_view root, std::string_view path) {
  if (!strictly_below(root, path)) return std::nullopt;
  // Case folding keeps every '/': the root's segments are the first ones of the path.
  const std::string r = path_key(root);
  std::size_t skip = 0;
  for (char c : r) skip += c == '/';
  std::size_t at = 0;
  for (std::size_t n = 0; n <= skip; ++n) at = path.find('/', at) + 1;
  while (path.size() > at && path.back() == '/') path.remove_suffix(1);
  return std::string(path.substr(at));
}

}  // namespace kvdbx_cli
