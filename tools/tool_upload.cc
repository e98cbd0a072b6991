// One file's upload; see tool_upload.h.
#include "tool_upload.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "dl_progress.h"
#include "tool_interrupt.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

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

}  // namespace

std::string utc_time(std::time_t t) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

int upload_file(session &s, const upload_source &src, const std::string &remote,
                const kvdbx_upload_options &how, std::size_t chunk, progress_bar *bar,
                std::string &problem) {
  kvdbx_upload_options opts = how;
  if (!src.client_modified.empty()) opts.client_modified = src.client_modified.c_str();
  std::unique_ptr<kvdbx_upload, upload_freer> up(s.new_upload(remote, opts));
  if (!up) return -KVDBX_OOM;
  auto unreadable = [&] {
    problem = "cannot read: ";
    problem += std::strerror(errno);
    return -KVDBX_INVALID_ARG;
  };
  std::vector<char> buf(chunk);
  std::size_t n = 0;
  if (!read_full(src.file, buf.data(), chunk, n)) return unreadable();
  for (;;) {
    if (interrupted()) return -KVDBX_CANCELLED;
    // A full piece is the last one only when nothing follows it.
    int next = EOF;
    if (n == chunk) {
      next = std::fgetc(src.file);
      if (next != EOF) std::ungetc(next, src.file);
    }
    if (std::ferror(src.file)) return unreadable();
    const bool last = next == EOF;
    const int rc = last ? s.upload_finish(up.get(), buf.data(), n)
                        : s.upload_append(up.get(), buf.data(), n);
    if (rc < 0) return rc;
    if (rc > 0) {
      // The service holds another number of bytes than this piece ends at: read from there.
      const int64_t at = kvdbx_upload_offset(up.get());
      if (!src.seekable || fseeko(src.file, static_cast<off_t>(at), SEEK_SET) != 0) {
        problem = "the service holds ";
        problem += std::to_string(at);
        problem += " bytes of the upload, and the input cannot be read again from there";
        return -KVDBX_INVALID_ARG;
      }
    } else if (last) {
      return 0;
    }
    if (bar) {
      bar->draw(static_cast<uint64_t>(kvdbx_upload_offset(up.get())), src.size,
                progress_bar::clock::now());
    }
    if (!read_full(src.file, buf.data(), chunk, n)) return unreadable();
  }
}

}  // namespace kvdbx_cli
