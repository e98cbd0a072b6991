// kvdbx thumb: the thumbnails of files, each written as a new file DIR/STEM.thumb.EXT beside
// the others; a file without one is said on standard error and the rest are written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmd_get.h"
#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

// The file names' extension of each format.
std::string extension_of(const std::string &format) {
  if (format == "png") return "png";
  if (format == "webp") return "webp";
  return "jpg";
}

// A name without its extension: "IMG_1.jpg" gives "IMG_1", "a.tar.gz" "a.tar", "notes" itself.
std::string stem_of(const std::string &name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Writes bytes as the new file `path`, never over anything that is there: into a hidden
// temporary file beside it, then linked under the final name, which fails when the name is
// taken. "" on success, else why not.
std::string write_new_file(const std::string &dir, const std::string &name,
                           const std::string &bytes) {
  std::string temp = dir + "/." + name + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  // mkstemp makes it readable by its owner alone; a new file gets what the umask leaves.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  int error = done == bytes.size() ? 0 : errno;
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && link(temp.c_str(), (dir + "/" + name).c_str()) != 0) error = errno;
  unlink(temp.c_str());
  if (!error) return "";
  return error == EEXIST ? "a file of that name exists; it is never replaced"
                         : std::strerror(error);
}

}  // namespace

int cmd_thumb(const options &opts, session &s) {
  const std::string dir = opts.output.value_or(".");
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail_with(KVDBX_INVALID_ARG, "'" + dir + "' is not a folder to write thumbnails into");
  std::vector<std::string> paths;
  for (const std::string &arg : opts.args) paths.push_back(request_path(arg));
  const std::string format = opts.thumb_format.value_or("jpeg");
  if (int rc = s.thumbnails(paths, format.c_str(),
                            opts.thumb_size ? opts.thumb_size->c_str() : nullptr))
    return request_failure(s, rc);
  const std::string ext = extension_of(format);
  bool any_failed = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (interrupted()) return kExitInterrupted;
    const int index = static_cast<int>(i);
    const session::thumbnail_outcome t = s.thumbnail(index);
    const std::string &asked = opts.args[i];
    if (t.code != KVDBX_OK) {
      std::fprintf(stderr, "kvdbx: no thumbnail of '%s': %s (%s)\n", show(asked).c_str(),
                   show(t.message).c_str(), kvdbx_strerror(t.code));
      any_failed = true;
      continue;
    }
    // The name of get's new files: the path's last segment, or for an "id:" reference without
    // a path after the id the service's name for the entry.
    const bool by_id = paths[i].compare(0, 3, "id:") == 0 && paths[i].find('/') == std::string::npos;
    const std::string name = stem_of(by_id ? s.entry(index).name : last_segment(paths[i])) +
                             ".thumb." + ext;
    if (!plain_file_name(name)) {
      std::fprintf(stderr, "kvdbx: '%s' is not a plain file name for a new file here\n",
                   show(name).c_str());
      any_failed = true;
      continue;
    }
    if (std::string why = write_new_file(dir, name, t.bytes); !why.empty()) {
      std::fprintf(stderr, "kvdbx: cannot write '%s': %s\n", show(dir + "/" + name).c_str(),
                   why.c_str());
      any_failed = true;
      continue;
    }
    std::printf("%s\n", show(opts.output ? dir + "/" + name : name).c_str());
    std::fflush(stdout);
  }
  return any_failed ? kExitService : kExitOk;
}

}  // namespace kvdbx_cli
