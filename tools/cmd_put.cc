// kvdbx put: uploads one local file (or standard input), in one request up to the chunk size,
// else in an upload session of chunk-size pieces. At most one piece is held in memory; a piece
// whose exchange failed is sent again by the retry rules, and when the service says it holds a
// different number of bytes the file is read again from there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dl_progress.h"
#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

struct file_closer {
  void operator()(std::FILE *f) const {
    if (f && f != stdin) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct upload_freer {
  void operator()(kvdbx_upload *u) const { kvdbx_upload_free(u); }
};

// Reads up to `want` bytes; fewer only at the end of the file. False on a read error.
bool read_full(std::FILE *f, char *buf, std::size_t want, std::size_t &got) {
  got = 0;
  while (got < want) {
    const std::size_t n = std::fread(buf + got, 1, want - got, f);
    got += n;
    if (n == 0) return !std::ferror(f);
  }
  return true;
}

// The file's modification time as the service takes it, "2024-01-02T03:04:05Z".
std::string utc_time(std::time_t t) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The remote path: REMOTE as given, or inside it when it ends in '/' or names a folder.
int remote_path(const options &opts, session &s, const std::string &name, std::string &out) {
  const std::string given = opts.args.size() > 1 ? opts.args[1] : "/";
  const bool inside = given.empty() || given.back() == '/';
  if (inside) {
    out = request_path(given) + "/" + name;
    if (out.compare(0, 2, "//") == 0) out.erase(0, 1);
    return -1;
  }
  out = request_path(given);
  entry_info there;
  const int rc = s.stat(out, there);
  if (rc == 0 && there.folder) out += "/" + name;
  if (rc != 0 && rc != -KVDBX_NOT_FOUND) return request_failure(s, rc);
  return -1;
}

int io_failure(const std::string &what) {
  return fail_with(KVDBX_INVALID_ARG, what + ": " + std::strerror(errno));
}

}  // namespace

int cmd_put(const options &opts, session &s) {
  const std::string &local = opts.args.front();
  const bool from_stdin = local == "-";
  if (from_stdin && (opts.args.size() < 2 || opts.args[1].empty() || opts.args[1].back() == '/'))
    return usage_error("put - needs a REMOTE file path");
  file_ptr file(from_stdin ? stdin : std::fopen(local.c_str(), "rb"));
  if (!file) return io_failure("cannot read '" + show(local) + "'");
  struct stat st{};
  const bool regular = fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode);
  if (!from_stdin && S_ISDIR(st.st_mode))
    return fail_with(KVDBX_INVALID_ARG, "'" + show(local) + "' is a folder");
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
  const std::string modified = regular ? utc_time(st.st_mtime) : "";
  if (!modified.empty()) how.client_modified = modified.c_str();
  std::unique_ptr<kvdbx_upload, upload_freer> up(s.new_upload(remote, how));
  if (!up) return request_failure(s, -KVDBX_OOM);

  const std::size_t chunk = opts.chunk_size;
  std::vector<char> buf(chunk);
  const int64_t total = regular ? static_cast<int64_t>(st.st_size) : -1;
  progress_bar bar(isatty(STDERR_FILENO) != 0);
  std::size_t n = 0;
  if (!read_full(file.get(), buf.data(), chunk, n)) return io_failure("cannot read");
  for (;;) {
    if (interrupted()) {
      bar.clear();
      return report_interrupt();
    }
    // A full piece is the last one only when nothing follows it.
    int next = EOF;
    if (n == chunk) {
      next = std::fgetc(file.get());
      if (next != EOF) std::ungetc(next, file.get());
    }
    const bool last = next == EOF;
    if (std::ferror(file.get())) return io_failure("cannot read");
    const int rc = last ? s.upload_finish(up.get(), buf.data(), n)
                        : s.upload_append(up.get(), buf.data(), n);
    if (rc < 0) {
      bar.clear();
      return request_failure(s, rc);
    }
    if (rc > 0) {
      // The service holds another number of bytes than this piece ends at: read from there.
      const int64_t at = kvdbx_upload_offset(up.get());
      if (!regular || fseeko(file.get(), static_cast<off_t>(at), SEEK_SET) != 0) {
        bar.clear();
        return fail_with(KVDBX_PROTOCOL, "the service holds " + std::to_string(at) +
                                             " bytes of the upload, and the input cannot be "
                                             "read again from there");
      }
    } else if (last) {
      break;
    }
    bar.draw(static_cast<uint64_t>(kvdbx_upload_offset(up.get())), total,
             progress_bar::clock::now());
    if (!read_full(file.get(), buf.data(), chunk, n)) return io_failure("cannot read");
  }
  bar.clear();
  std::printf("%s\n", show(s.written().path_display).c_str());
  return kExitOk;
}

}  // namespace kvdbx_cli
