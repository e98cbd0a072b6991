// The download's hashing thread; see dl_hash_worker.h.
#include "dl_hash_worker.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <new>
#include <system_error>

namespace kvdbx_cli {

hash_worker::hash_worker(kvdbx_content_hasher *hasher) : hasher_(hasher) {
  buffers_.reset(new (std::nothrow) char[kBuffers * kBufferSize]);
  if (!buffers_) return;
  // The thread takes no signals: Ctrl-C stays with the receiving thread, whose wait it ends.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error &) {
    // No thread: started() says so, and the caller hashes on its own thread.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void hash_worker::feed(const char *data, size_t n) {
  while (n > 0) {
    if (!have_buffer_) {
      std::unique_lock<std::mutex> lock(mutex_);
      to_receiver_.wait(lock, [this] { return handed_ - hashed_ < kBuffers; });
      have_buffer_ = true;
      filling_ = 0;
    }
    // handed_ changes only here, on this side: reading it needs no lock.
    char *buffer = buffers_.get() + (handed_ % kBuffers) * kBufferSize;
    const size_t take = n < kBufferSize - filling_ ? n : kBufferSize - filling_;
    std::memcpy(buffer + filling_, data, take);
    filling_ += take;
    data += take;
    n -= take;
    if (filling_ == kBufferSize) hand_over();
  }
}

void hash_worker::hand_over() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_[handed_ % kBuffers] = filling_;
    handed_++;
  }
  have_buffer_ = false;
  to_worker_.notify_one();
}

void hash_worker::finish() {
  if (!thread_.joinable()) return;
  if (have_buffer_ && filling_ > 0) hand_over();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  to_worker_.notify_one();
  thread_.join();
  finished_ = true;
}

void hash_worker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    to_worker_.wait(lock, [this] { return hashed_ < handed_ || closing_; });
    if (hashed_ == handed_) return;  // closing, and everything is hashed
    const size_t index = hashed_ % kBuffers;
    const size_t size = sizes_[index];
    lock.unlock();
    kvdbx_content_hasher_update(hasher_, buffers_.get() + index * kBufferSize, size);
    lock.lock();
    hashed_++;
    to_receiver_.notify_one();
  }
}

}  // namespace kvdbx_cli
