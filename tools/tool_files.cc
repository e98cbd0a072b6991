// Files and the environment; see tool_files.h.
#include "tool_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_wipe.h"

namespace kvdbx_cli {

bool read_file(const std::string &path, std::string &out, std::string &error) {
  std::FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const bool ok = read_stream(f, out, error);
  if (f != stdin) std::fclose(f);
  return ok;
}

bool read_stream(std::FILE *f, std::string &out, std::string &error) {
  // A settings file holds credentials: the text is read in with room made from the file's size
  // where it has one, and the buffer it passes through is wiped, so that no copy is left behind.
  wipe(out);
  struct stat st {};
  if (f != stdin && ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  wipe(buf, sizeof buf);
  const bool ok = std::ferror(f) == 0;
  if (!ok) error = std::strerror(errno);
  return ok;
}

std::optional<std::string> env(const char *name) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace kvdbx_cli
