// get through the library; see dl_service.h.
#include "dl_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "cmd_get.h"
#include "dl_failure.h"
#include "dl_hash_worker.h"
#include "dl_output_file.h"
#include "dl_progress.h"
#include "dl_verify.h"
#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_interrupt.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

constexpr char kRevSuffix[] = ".rev";

// Where the bytes go while they arrive: the output, the hash and the progress bar.
struct sink {
  output_file *out = nullptr;
  kvdbx_content_hasher *hasher = nullptr;
  hash_worker *worker = nullptr;  // hashes on a thread of its own when there is one
  progress_bar *bar = nullptr;
  int64_t total = -1;  // the file's size when known
  const volatile std::sig_atomic_t *abort_flag = nullptr;
  uint64_t bytes = 0;  // in the output, held bytes included
  int write_error = 0;
  bool aborted = false;

  static int write(void *ctx, const void *data, size_t n) {
    auto *s = static_cast<sink *>(ctx);
    if (s->abort_flag && __atomic_load_n(s->abort_flag, __ATOMIC_RELAXED)) {
      s->aborted = true;
      return 1;
    }
    if (!s->out->write_all(static_cast<const char *>(data), n)) {
      s->write_error = errno;
      return 1;
    }
    if (s->worker)
      s->worker->feed(static_cast<const char *>(data), n);
    else
      kvdbx_content_hasher_update(s->hasher, data, n);
    s->bytes += n;
    s->bar->draw(s->bytes, s->total, progress_bar::clock::now());
    return 0;
  }
};

// The rev recorded beside a partial file, or "".
std::string recorded_rev(const std::string &part) {
  std::ifstream in(part + kRevSuffix);
  std::string rev;
  std::getline(in, rev);
  return rev;
}

bool record_rev(const std::string &part, const std::string &rev) {
  std::ofstream out(part + kRevSuffix, std::ios::trunc);
  out << rev << '\n';
  return static_cast<bool>(out.flush());
}

// Feeds the bytes a partial file holds to the hasher; false when it cannot be read whole.
bool hash_held(const std::string &part, uint64_t held, kvdbx_content_hasher *h) {
  int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20);
  uint64_t left = held;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.data(), left < buf.size() ? left : buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    kvdbx_content_hasher_update(h, buf.data(), static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
  ::close(fd);
  return left == 0;
}

// The service's refusals that get words itself: a folder, and a file without content.
int refusal(const session &s, const service_get &g, int rc) {
  const failure_info f = s.last_failure();
  if (rc == -KVDBX_BAD_REQUEST && f.reason == KVDBX_REASON_NOT_FILE) {
    std::string message(1, '\'');
    message += g.requested;
    message += "' is a folder; get downloads files";
    return fail_with(KVDBX_BAD_REQUEST, message);
  }
  if (rc == -KVDBX_BAD_REQUEST && f.reason == KVDBX_REASON_UNSUPPORTED_FILE) {
    std::string message(1, '\'');
    message += g.requested;
    message += "' cannot be downloaded: the service keeps it in a form of its own (such as a "
               "Paper doc) and offers no content for it";
    return fail_with(KVDBX_UNSUPPORTED, message);
  }
  return request_failure(s, rc);
}

}  // namespace

int get_through_library(session &s, const service_get &g, const DownloadOptions &how) {
  output_file out;
  DownloadResult opened = out.open_part(g.out_path.c_str(), g.replace, g.resume);
  if (opened.status != DownloadStatus::kOk)
    return fail_with(download_code(opened.status), opened.message);
  const std::string part = out.part_path();  // "" for standard output and devices
  kvdbx_content_hasher *hasher = kvdbx_content_hasher_new();
  if (!hasher) return fail_with(KVDBX_OOM, "out of memory");
  struct hasher_guard {
    kvdbx_content_hasher *h;
    ~hasher_guard() { kvdbx_content_hasher_free(h); }
  } guard{hasher};

  // A part to go on from: only while the file is the one it began (the same rev).
  entry_info file;
  bool have_all = false;
  if (!part.empty() && out.held() > 0) {
    const std::string rev = recorded_rev(part);
    entry_info now;
    int rc = s.stat(g.path, now);
    if (rc != 0) return refusal(s, g, rc);
    if (!rev.empty() && rev == now.rev && now.size >= 0 &&
        out.held() <= static_cast<uint64_t>(now.size) && hash_held(part, out.held(), hasher)) {
      have_all = out.held() == static_cast<uint64_t>(now.size);
      if (have_all) file = now;
    } else {
      kvdbx_content_hasher_free(hasher);
      guard.h = hasher = kvdbx_content_hasher_new();
      if (!hasher || !out.restart()) return fail_with(KVDBX_OOM, "out of memory");
    }
  }
  if (!part.empty()) ::unlink((part + kRevSuffix).c_str());

  // The bytes that arrive are hashed on a thread of their own, so that hashing does not slow
  // the transfer; without a thread, on this one.
  std::unique_ptr<hash_worker> worker = std::make_unique<hash_worker>(hasher);
  if (!worker->started()) worker.reset();
  progress_bar bar(how.progress);
  sink to{&out, hasher, worker.get(), &bar, -1, how.abort_flag, out.held()};
  std::string rev_written;
  int rc = 0;
  if (!have_all) {
    // The rev goes beside the part as soon as the first bytes arrive (the result is decoded
    // before them), so that even a killed run leaves a part that can be resumed.
    struct first_bytes {
      sink *to;
      session *s;
      const std::string *part;
      std::string *rev;
      static int write(void *ctx, const void *data, size_t n) {
        auto *f = static_cast<first_bytes *>(ctx);
        if (!f->part->empty() && f->rev->empty()) {
          entry_info e;
          f->s->download_result(e);
          *f->rev = e.rev.empty() ? "-" : e.rev;
          record_rev(*f->part, *f->rev);
        }
        return sink::write(f->to, data, n);
      }
    } first{&to, &s, &part, &rev_written};
    rc = s.download(g.path, [&] { return static_cast<int64_t>(to.bytes); }, first_bytes::write,
                    &first, file, how.resumes);
  }
  bar.clear();
  if (worker) worker->finish();  // every byte fed is in the hasher
  if (rc != 0) {
    // What arrived stays for --continue when the transfer, not the service, ended it.
    const bool transfer_cut = to.aborted || interrupted() || rc == -KVDBX_TRANSPORT ||
                              rc == -KVDBX_CANCELLED;
    if (!part.empty() && to.bytes > 0 && transfer_cut && to.write_error == 0 &&
        !rev_written.empty()) {
      out.keep();
    } else if (!part.empty()) {
      ::unlink((part + kRevSuffix).c_str());
    }
    if (to.write_error)
      return fail_with(KVDBX_INVALID_ARG, format("cannot write %s: %s", out.name().c_str(),
                                                 std::strerror(to.write_error)));
    if (to.aborted || interrupted()) return kExitInterrupted;
    return refusal(s, g, rc);
  }
  if (!part.empty()) ::unlink((part + kRevSuffix).c_str());
  // The bytes must be the service's.
  if (!file.content_hash.empty()) {
    char got[65];
    if (kvdbx_content_hasher_final(hasher, got) != 0)
      return fail_with(KVDBX_OOM, "the content hash could not be computed");
    if (file.content_hash != got) {
      std::string message = format(
          "content hash mismatch: the service gives %.64s, the bytes received have %.64s",
          file.content_hash.c_str(), got);
      if (!part.empty()) message += "; " + out.name() + " was not written";
      return fail_with(KVDBX_PROTOCOL, message);
    }
  }
  DownloadResult committed = out.commit();
  if (committed.status != DownloadStatus::kOk)
    return fail_with(download_code(committed.status), committed.message);
  if (std::optional<std::time_t> t = service_time_seconds(file.client_modified);
      t && !out.file_path().empty())
    (void)set_modified_time(out.file_path(), static_cast<int64_t>(*t));
  return kExitOk;
}

}  // namespace kvdbx_cli
