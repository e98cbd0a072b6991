// The content hash and modification time of a download; see dl_verify.h.
#include "dl_verify.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "dl_failure.h"

namespace kvdbx_cli {

// Checks received bytes against an expected content hash and sets a file's times. The constructor
// makes a hasher only for a non-empty hash, feed() passes it the bytes in order, through the
// worker thread if that started, and verdict() ends the hashing and compares.
content_check::content_check(const char *expected) : expected_(expected ? expected : "") {
  if (expected_.empty()) return;
  hasher_ = kvdbx_content_hasher_new();
  if (!hasher_) return;
  worker_ = std::make_unique<hash_worker>(hasher_);
  if (!worker_->started()) worker_.reset();
}

content_check::~content_check() {
  worker_.reset();  // the thread is done with the hasher before it goes
  kvdbx_content_hasher_free(hasher_);
}

void content_check::feed(const char *data, size_t n) {
  if (worker_) {
    worker_->feed(data, n);
  } else if (hasher_) {
    kvdbx_content_hasher_update(hasher_, data, n);
  }
}

DownloadResult content_check::verdict() {
  if (expected_.empty()) return DownloadResult{};
  // The worker may still have bytes queued, so it must finish before the hash is read.
  if (worker_) worker_->finish();
  // Room for 64 characters and the terminating null.
  char got[65];
  if (kvdbx_content_hasher_final(hasher_, got) != 0) {
    return failure(DownloadStatus::kOom, "the content hash could not be computed");
  }
  if (expected_ == got) return DownloadResult{};
  return failure(DownloadStatus::kHashMismatch,
                 format("content hash mismatch: the service gives %.64s, the bytes received "
                        "have %.64s",
                        expected_.c_str(), got));
}

bool set_modified_time(const std::string &path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  // Entry 0 is the access time and entry 1 the modification time; both get the same whole second.
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace kvdbx_cli
