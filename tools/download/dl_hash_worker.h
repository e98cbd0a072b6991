// Hashes a download's bytes on a thread of its own while they arrive, so that the content hash
// costs the transfer one copy of each byte instead of the time to hash it: on a fast link the
// receiving thread is busy decrypting and writing, and hashing on it too would slow the
// download by the hash's whole run time.
//
// The bytes are copied into a few fixed buffers in turn; a full buffer goes to the thread, and
// the receiving side waits only when every buffer is still being hashed. Nothing is read back
// from the file.
#ifndef KVDBX_TOOLS_DL_HASH_WORKER_H
#define KVDBX_TOOLS_DL_HASH_WORKER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "kvdbx.h"

namespace kvdbx_cli {

class hash_worker {
 public:
  static constexpr size_t kBuffers = 4;
  static constexpr size_t kBufferSize = 1 << 20;

  // Starts the thread, which feeds `hasher` (borrowed; untouched by anyone else until finish()
  // returns). started() is false when there was no memory or no thread for it.
  explicit hash_worker(kvdbx_content_hasher *hasher);
  ~hash_worker() { finish(); }
  hash_worker(const hash_worker &) = delete;
  hash_worker &operator=(const hash_worker &) = delete;

  bool started() const { return thread_.joinable() || finished_; }
  // Copies n bytes for the thread to hash after those fed before.
  void feed(const char *data, size_t n);
  // Hands over what is left and returns once every byte fed is in the hasher; the thread is
  // gone then. Further calls do nothing.
  void finish();

 private:
  void run();
  void hand_over();

  kvdbx_content_hasher *hasher_;
  std::unique_ptr<char[]> buffers_;  // kBuffers x kBufferSize
  size_t sizes_[kBuffers] = {};      // bytes in each buffer handed over
  size_t filling_ = 0;               // bytes in the buffer being filled (handed_ % kBuffers)
  bool have_buffer_ = false;         // whether the receiving side holds that buffer
  bool finished_ = false;

  std::mutex mutex_;
  std::condition_variable to_worker_;    // a buffer was handed over, or the end
  std::condition_variable to_receiver_;  // a buffer was hashed
  uint64_t handed_ = 0;  // buffers handed over so far
  uint64_t hashed_ = 0;  // buffers hashed so far, at most handed_
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_HASH_WORKER_H
