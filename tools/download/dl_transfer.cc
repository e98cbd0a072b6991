// The download's transfer; see dl_transfer.h.
#include "dl_transfer.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "dl_output_file.h"
#include "dl_progress.h"
#include "dl_verify.h"
#include "kvdbx_curl_policy.h"

namespace kvdbx_cli {

namespace {

// Drives one HTTP download through libcurl and passes its body on to the output, the hash check
// and the progress bar. configure() hooks the callbacks to a shared transfer record, which must
// outlive the run, and perform() then drives the handle until it finishes or is aborted. The first
// body bytes are accepted only after the status and announced length pass. A callback that ends
// the transfer notes its reason in the record, because libcurl's result code alone does not tell
// the reasons apart.
constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr int kPollIntervalMs = 100;

// The status and the announced length, looked at before the first byte is written.
bool reply_acceptable(transfer &t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  // The rest of a file is a partial content; a server that sends the whole again (200) would
  // repeat the bytes already held.
  if (status < 200 || status > 299 || (t.resumed_from > 0 && status != 206)) {
    t.stop = stop_reason::status;
    return false;
  }
  curl_off_t length = -1;
  // With 1000 bytes expected and 400 held, the reply must announce 600; an unknown length or
  // unknown expected size skips the comparison.
  const int64_t rest = t.expected - static_cast<int64_t>(t.resumed_from);
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0 && t.expected >= 0 && length != rest) {
    t.announced = length;
    t.stop = stop_reason::announced;
    return false;
  }
  t.reply_checked = true;
  return true;
}

// CURLOPT_WRITEFUNCTION: anything but n ends the transfer.
size_t on_body(char *data, size_t size, size_t count, void *user) noexcept {
  auto &t = *static_cast<transfer *>(user);
  size_t n = size * count;
  if (t.aborted()) {
    t.stop = stop_reason::abort;
    return 0;
  }
  // The check runs here rather than in on_header, so that an error page's body never reaches the
  // output.
  if (!t.reply_checked && !reply_acceptable(t)) return 0;
  // Subtracting instead of adding n to the count cannot overflow. With 1000 expected and 900
  // counted, a block of 100 passes and one of 101 is refused whole.
  if (t.expected >= 0 && n > static_cast<uint64_t>(t.expected) - t.bytes) {
    t.stop = stop_reason::too_long;  // bytes never exceeds expected
    return 0;
  }
  if (!t.out->write_all(data, n)) {
    // errno is saved at once, before another call can change it.
    t.write_error = errno;
    t.stop = stop_reason::write;
    return 0;
  }
  // Only bytes already written are hashed and counted, so the hash and the count follow the
  // output.
  if (t.check) t.check->feed(data, n);
  t.bytes += n;
  return n;
}

// CURLOPT_HEADERFUNCTION: notes a chunked reply. A new status line starts a new reply (after
// an interim 1xx one).
size_t on_header(char *data, size_t size, size_t count, void *user) noexcept {
  auto &t = *static_cast<transfer *>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") t.chunked = false;
  constexpr std::string_view kName = "transfer-encoding:";
  if (line.size() > kName.size()) {
    std::string lower;
    // Header names are case-insensitive, so the line is lowered in ASCII, independent of the
    // locale.
    for (char c : line) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (std::string_view(lower).substr(0, kName.size()) == kName &&
        lower.find("chunked", kName.size()) != std::string::npos)
      t.chunked = true;
  }
  return n;
}

// CURLOPT_XFERINFOFUNCTION: libcurl calls it whenever the transfer is driven, at least every
// kPollIntervalMs (see perform). Non-zero ends the transfer.
int on_progress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) noexcept {
  auto &t = *static_cast<transfer *>(user);
  if (t.aborted()) {
    t.stop = stop_reason::abort;
    return 1;
  }
  const auto clock_now = stall_watch::clock::now();
  // The stall watch gets libcurl's count for this transfer, while the bar gets t.bytes, which
  // includes the bytes held before.
  if (t.stall->stalled(static_cast<int64_t>(now), clock_now)) {
    t.stop = stop_reason::stall;
    return 1;
  }
  t.bar->draw(t.bytes, t.expected >= 0 ? t.expected : static_cast<int64_t>(total), clock_now);
  return 0;
}

}  // namespace

bool framed(const transfer &t) {
  if (t.chunked) return true;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    return true;
  long version = 0;
  curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
  // Version 0 means libcurl does not know the protocol, so the body is not taken as whole.
  return version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1 && version != 0;
}

bool stall_watch::stalled(int64_t bytes, clock::time_point now) {
  // The clock restarts on a change of count, not on a call. Until the first byte it runs from the
  // start time given to the constructor, so a slow connection counts too.
  if (bytes != bytes_) {
    bytes_ = bytes;
    last_ = now;
    return false;
  }
  return now - last_ > limit_;
}

// The chain stops at the first option refused and gives false. A timeout of zero or less selects
// the default for connecting and passes 0 for the total.
bool configure(CURL *easy, const char *url, const DownloadOptions &options, transfer &t) {
  long connect_ms =
      options.connect_timeout_ms > 0 ? options.connect_timeout_ms : kDefaultConnectTimeoutMs;
  long total_ms = options.total_timeout_ms > 0 ? options.total_timeout_ms : 0;
  return kvdbx_curl_policy::apply(easy, connect_ms, total_ms, options.ca_file) &&
         curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
         // No Accept-Encoding: the bytes written are the file's own, as many as its size says.
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         (t.resumed_from == 0 ||
          curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE,
                           static_cast<curl_off_t>(t.resumed_from)) == CURLE_OK);
}

CURLcode perform(CURL *easy, transfer &t) {
  CURLM *multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  // Kept as the result when the multi interface itself fails before the transfer reports its own.
  CURLcode result = CURLE_FAILED_INIT;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    bool done = false;
    int left = 0;
    // Results are read before the abort flag is looked at, so a transfer that finished in this
    // round keeps its own result.
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (t.aborted()) {
      t.stop = stop_reason::abort;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) break;
  }
  // The easy handle is detached before the multi handle goes; it stays the caller's, so framed()
  // can still query it.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace kvdbx_cli
