// What a download checks and sets beyond its size: that the bytes have the service's content
// hash (fed as they are written and hashed on a thread of their own, dl_hash_worker.h; a
// mismatch writes nothing under the final name, so the old file stays), and the file's
// modification time, the service's client_modified.
#ifndef KVDBX_TOOLS_DL_VERIFY_H
#define KVDBX_TOOLS_DL_VERIFY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dl_download.h"
#include "dl_hash_worker.h"
#include "kvdbx.h"

namespace kvdbx_cli {

// The content hash check of one download; it takes no bytes when no hash is to be checked.
class content_check {
 public:
  explicit content_check(const char *expected);
  content_check(const content_check &) = delete;
  content_check &operator=(const content_check &) = delete;
  ~content_check();
  // Whether the bytes are to be fed.
  bool wanted() const { return hasher_ != nullptr; }
  // Whether a hasher is wanted but could not be made.
  bool failed() const { return !expected_.empty() && !hasher_; }
  // Takes the next n bytes of the content: to the hashing thread, or hashed here where no
  // thread could be started.
  void feed(const char *data, size_t n);
  // kOk when no hash is checked or the bytes fed have it; else kHashMismatch saying both.
  DownloadResult verdict();

 private:
  std::string expected_;
  kvdbx_content_hasher *hasher_ = nullptr;
  std::unique_ptr<hash_worker> worker_;  // null, or started
};

// Gives the file at path the modification (and access) time `seconds`; false when the system
// refuses (the download stands: the time is a courtesy, the bytes are what was asked for).
bool set_modified_time(const std::string &path, int64_t seconds);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_VERIFY_H
