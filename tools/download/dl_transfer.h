// One download's transfer: libcurl's callbacks that check the reply before the first byte is
// written, keep the body within the expected size, watch for a stall and Ctrl-C and draw the
// progress bar, and the loop that drives the transfer in short waits.
#ifndef KVDBX_TOOLS_DL_TRANSFER_H
#define KVDBX_TOOLS_DL_TRANSFER_H

#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <cstdint>

#include "dl_download.h"
#include "kvdbx.h"

namespace kvdbx_cli {

class content_check;
class output_file;
class progress_bar;

// The stall limit: a transfer fails once no byte has arrived for longer than the limit, however
// long it has run before; a transfer that keeps receiving has no limit.
class stall_watch {
 public:
  using clock = std::chrono::steady_clock;
  stall_watch(clock::duration limit, clock::time_point start) : limit_(limit), last_(start) {}
  // Whether the transfer, which has received `bytes` in all by `now`, has stalled.
  bool stalled(int64_t bytes, clock::time_point now);

 private:
  clock::duration limit_;
  clock::time_point last_;  // when the count last changed
  int64_t bytes_ = 0;
};

// Why a callback ended the transfer.
enum class stop_reason { none, abort, stall, status, announced, too_long, write };

struct transfer {
  CURL *easy = nullptr;
  output_file *out = nullptr;
  progress_bar *bar = nullptr;
  int64_t expected = -1;  // the size the service gave, -1 when unknown
  const volatile std::sig_atomic_t *abort_flag = nullptr;
  stall_watch *stall = nullptr;
  // Fed every byte written, when the content hash is checked (dl_verify).
  content_check *check = nullptr;
  // The bytes held before this transfer: it asks for the rest (Range) and needs 206 for it.
  uint64_t resumed_from = 0;

  uint64_t bytes = 0;  // in all, resumed_from included
  bool chunked = false;  // the reply's Transfer-Encoding is chunked
  bool reply_checked = false;
  curl_off_t announced = -1;
  stop_reason stop = stop_reason::none;
  int write_error = 0;

  bool aborted() const { return abort_flag && __atomic_load_n(abort_flag, __ATOMIC_RELAXED) != 0; }
};

// Whether the transfer's own framing says the body is whole: libcurl fails a body that ends
// before its Content-Length or its terminating chunk, and HTTP/2 and later frame every stream;
// an HTTP/1 reply with neither ends only when the connection closes, which a cut connection
// does too.
bool framed(const transfer &t);

// Sets up the handle for a GET of url into t, with the HTTPS rules of the project.
bool configure(CURL *easy, const char *url, const DownloadOptions &options, transfer &t);

// Runs the transfer through a multi handle, waiting for its socket at most 100 ms at a time, so
// that the abort flag is looked at after every wait (and a signal ends a wait at once).
CURLcode perform(CURL *easy, transfer &t);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_TRANSFER_H
