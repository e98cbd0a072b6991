// Command-line paths; see tool_paths.h.
#include "tool_paths.h"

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

}  // namespace kvdbx_cli
