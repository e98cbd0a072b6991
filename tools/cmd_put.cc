// kvdbx put: uploads one local file (or standard input) to the remote path it names
// (tool_upload.h does the upload).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "dl_progress.h"
#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_upload.h"

namespace kvdbx_cli {

namespace {

// Uploads one opened stream, a named file or standard input, to a single remote path and prints
// the path it was written under. The recursive form is handed over before anything is opened.
// Otherwise the local side is opened and checked first, then the remote path is settled, which may
// take a metadata request on the same session that then uploads.
struct file_closer {
  void operator()(std::FILE *f) const {
    if (f && f != stdin) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The remote path: REMOTE as given, or inside it when it ends in '/' or names a folder.
int remote_path(const options &opts, session &s, const std::string &name, std::string &out) {
  const std::string given = opts.args.size() > 1 ? opts.args[1] : "/";
  const bool inside = given.empty() || given.back() == '/';
  if (inside) {
    // If the folder part is "/" itself, the join gives "//a.txt", and one slash is dropped to
    // leave "/a.txt".
    out = request_path(given) + "/" + name;
    if (out.compare(0, 2, "//") == 0) out.erase(0, 1);
    // -1 means out is set and the upload goes on; the caller returns any status from 0 up as the
    // exit code.
    return -1;
  }
  out = request_path(given);
  entry_info there;
  const int rc = s.stat(out, there);
  if (rc == 0 && there.folder) {
    out += '/';
    out += name;
  }
  // Not found is no failure here: the path then names the file to be created.
  if (rc != 0 && rc != -KVDBX_NOT_FOUND) return request_failure(s, rc);
  return -1;
}

int io_failure(const std::string &what) {
  return fail_with(KVDBX_INVALID_ARG, what + ": " + std::strerror(errno));
}

}  // namespace

int cmd_put(const options &opts, session &s) {
  if (opts.recursive) return cmd_put_tree(opts, s);
  const std::string &local = opts.args.front();
  const bool from_stdin = local == "-";
  // Standard input has no name to place inside a folder. The size test must come first, as it
  // guards args[1].
  if (from_stdin && (opts.args.size() < 2 || opts.args[1].empty() || opts.args[1].back() == '/'))
    return usage_error("put - needs a REMOTE file path");
  file_ptr file(from_stdin ? stdin : std::fopen(local.c_str(), "rb"));
  if (!file) {
    std::string what = "cannot read ";
    what += quoted(local);
    return io_failure(what);
  }
  struct stat st{};
  const bool regular = fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode);
  // Opening a folder for reading can succeed, so a non-null stream does not rule one out.
  if (!from_stdin && S_ISDIR(st.st_mode))
    return fail_with(KVDBX_INVALID_ARG, quoted(local) + " is a folder");
  std::string remote;
  if (from_stdin) {
    remote = request_path(opts.args[1]);
  } else if (int status = remote_path(opts, s, last_segment(local), remote); status >= 0) {
    return status;
  }

  kvdbx_upload_options how{};
  how.struct_size = sizeof how;
  how.mode = opts.overwrite ? KVDBX_UPLOAD_OVERWRITE : KVDBX_UPLOAD_ADD;
  how.flags = opts.autorename ? KVDBX_WRITE_AUTORENAME : 0u;
  // Standard input redirected from a regular file has its size and time too; a pipe gets -1 and no
  // time.
  upload_source src{file.get(), regular, regular ? static_cast<int64_t>(st.st_size) : -1,
                    regular ? utc_time(st.st_mtime) : ""};
  progress_bar bar(isatty(STDERR_FILENO) != 0);
  std::string problem;
  const int rc = upload_file(s, src, remote, how, opts.chunk_size, &bar, problem);
  bar.clear();
  if (rc == -KVDBX_CANCELLED && interrupted()) return report_interrupt();
  // A problem text takes precedence over the session's own failure.
  if (!problem.empty()) return fail_with(KVDBX_INVALID_ARG, problem);
  if (rc != 0) return request_failure(s, rc);
  std::printf("%s\n", show(s.written().path_display).c_str());
  return kExitOk;
}

}  // namespace kvdbx_cli
