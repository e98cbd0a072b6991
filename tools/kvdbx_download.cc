// Downloads for the command-line host; the rules are described in kvdbx_download.h.
#include "kvdbx_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "kvdbx_curl_policy.h"

namespace kvdbx_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDefaultStallTimeoutMs = 60000;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The name part of a temporary file keeps at most this many bytes of the final name, so that
// ".NAME.XXXXXX" stays within the usual 255-byte limit of a file name.
constexpr size_t kTempNameBytes = 200;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

DownloadResult failure(DownloadStatus status, std::string message) {
  DownloadResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// ---- The output -----------------------------------------------------------------------------------

// Where the bytes go: standard output, a device or FIFO written in place, or a temporary file
// that becomes the final file on commit() and is removed otherwise.
class Output {
 public:
  Output() = default;
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  ~Output() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  }

  // Opens the output; on failure the result says why.
  DownloadResult open(const char *path);
  // Writes all n bytes; false with errno set on failure.
  bool write_all(const char *data, size_t n);
  // For a temporary file: sync it, give it the final name and sync the directory.
  DownloadResult commit();
  // The output as messages name it.
  const std::string &name() const { return name_; }

 private:
  DownloadResult open_temp(const std::string &final_path, mode_t mode);
  DownloadResult io_failure(const char *what, int error) const {
    return failure(DownloadStatus::kLocalIo,
                   format("%s %s: %s", what, name_.c_str(), std::strerror(error)));
  }

  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
  std::string final_path_;
  std::string temp_path_;  // non-empty while a temporary file exists
  std::string dir_;        // the directory of the final name, for its sync
};

DownloadResult Output::open(const char *path) {
  if (std::strcmp(path, "-") == 0) {
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    return {};
  }
  name_ = path;
  struct stat st;
  if (::lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return failure(DownloadStatus::kLocalIo, format("%s is a directory", path));
    }
    if (S_ISLNK(st.st_mode)) {
      return failure(DownloadStatus::kLocalIo,
                     format("%s is a symbolic link, which is not replaced", path));
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      // Such as /dev/null: written in place, never replaced.
      fd_ = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return io_failure("cannot open", errno);
      owned_ = true;
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      return failure(DownloadStatus::kLocalIo,
                     format("%s is not a regular file, which is not replaced", path));
    }
    return open_temp(path, st.st_mode & 0777);
  }
  if (errno != ENOENT) return io_failure("cannot use", errno);
  mode_t mask = ::umask(0);
  ::umask(mask);
  return open_temp(path, 0666 & ~mask);
}

DownloadResult Output::open_temp(const std::string &final_path, mode_t mode) {
  size_t slash = final_path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  if (base.empty()) {
    return failure(DownloadStatus::kLocalIo, format("%s is a directory", final_path.c_str()));
  }
  if (base.size() > kTempNameBytes) {
    size_t cut = kTempNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) cut--;
    base.resize(cut);  // ends before a UTF-8 continuation byte
  }
  std::string templ = dir + "." + base + ".XXXXXX";
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return io_failure("cannot create a temporary file next to", errno);
  fd_ = fd;
  owned_ = true;
  temp_path_ = templ;
  final_path_ = final_path;
  dir_ = dir.empty() ? "." : dir;
  // mkostemp makes the file private to its owner; the final file gets the permissions that a
  // new file would get, or those of the file it replaces. Failing that it stays private.
  (void)::fchmod(fd_, mode);
  return {};
}

bool Output::write_all(const char *data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd_, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

DownloadResult Output::commit() {
  if (temp_path_.empty()) return {};
  if (::fsync(fd_) != 0) return io_failure("cannot sync", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return io_failure("cannot write", errno);
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    return io_failure("cannot rename the temporary file to", errno);
  }
  temp_path_.clear();
  // The rename is durable once the directory is synced; a directory that cannot be opened or
  // synced (some file systems refuse) still holds the complete file.
  int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

// ---- The progress bar ------------------------------------------------------------------------------

// "1234 B", "12.1 KiB", "3.0 GiB".
void human_size(char *out, size_t out_size, uint64_t bytes) {
  static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) {
    std::snprintf(out, out_size, "%llu B", static_cast<unsigned long long>(bytes));
    return;
  }
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    unit++;
  }
  std::snprintf(out, out_size, "%.1f %s", value, kUnits[unit]);
}

// One line on standard error, redrawn in place; its width stays under 80 columns.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  void draw(uint64_t now_bytes, int64_t total) noexcept {
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (drawn_ && now - last_ < kRedrawInterval) return;
    last_ = now;
    char have[32];
    human_size(have, sizeof have, now_bytes);
    char line[128];
    int n;
    if (total > 0) {
      uint64_t whole = static_cast<uint64_t>(total);
      uint64_t shown = now_bytes < whole ? now_bytes : whole;
      int percent = static_cast<int>(shown * 100 / whole);
      constexpr int kBarCells = 30;
      char bar[kBarCells + 1];
      int filled = static_cast<int>(shown * kBarCells / whole);
      for (int i = 0; i < kBarCells; i++) bar[i] = i < filled ? '#' : '.';
      bar[kBarCells] = '\0';
      char all[32];
      human_size(all, sizeof all, whole);
      n = std::snprintf(line, sizeof line, "\r[%s] %3d%%  %s of %s", bar, percent, have, all);
    } else {
      n = std::snprintf(line, sizeof line, "\r%s received", have);
    }
    if (n <= 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    // Pad over the rest of a longer earlier line.
    size_t width = len - 1;
    while (width < width_ && len + 1 < sizeof line) {
      line[len++] = ' ';
      width++;
    }
    width_ = width;
    std::fwrite(line, 1, len, stderr);
    std::fflush(stderr);
    drawn_ = true;
  }
  // Blanks the line, leaving the cursor at its start.
  void clear() noexcept {
    if (!enabled_ || !drawn_) return;
    std::fputc('\r', stderr);
    for (size_t i = 0; i < width_; i++) std::fputc(' ', stderr);
    std::fputc('\r', stderr);
    std::fflush(stderr);
    drawn_ = false;
    width_ = 0;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  size_t width_ = 0;
  Clock::time_point last_{};
};

// ---- The transfer ----------------------------------------------------------------------------------

// Why a callback ended the transfer.
enum class Stop { kNone, kAbort, kStall, kStatus, kAnnounced, kTooLong, kWrite };

struct Transfer {
  CURL *easy = nullptr;
  Output *out = nullptr;
  int64_t expected = -1;
  const volatile std::sig_atomic_t *abort_flag = nullptr;
  Clock::duration stall{};
  ProgressBar *bar = nullptr;

  uint64_t bytes = 0;
  bool reply_checked = false;
  curl_off_t announced = -1;
  Stop stop = Stop::kNone;
  int write_error = 0;
  curl_off_t last_count = 0;
  Clock::time_point last_arrival{};

  bool aborted() const { return abort_flag && *abort_flag != 0; }
};

// The status and the announced length, looked at before the first byte is written.
bool reply_acceptable(Transfer &t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.stop = Stop::kStatus;
    return false;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0 && t.expected >= 0 && length != t.expected) {
    t.announced = length;
    t.stop = Stop::kAnnounced;
    return false;
  }
  t.reply_checked = true;
  return true;
}

// CURLOPT_WRITEFUNCTION: anything but n ends the transfer.
size_t on_body(char *data, size_t size, size_t count, void *user) noexcept {
  auto &t = *static_cast<Transfer *>(user);
  size_t n = size * count;
  if (t.aborted()) {
    t.stop = Stop::kAbort;
    return 0;
  }
  if (!t.reply_checked && !reply_acceptable(t)) return 0;
  if (t.expected >= 0 && n > static_cast<uint64_t>(t.expected) - t.bytes) {
    t.stop = Stop::kTooLong;  // bytes never exceeds expected
    return 0;
  }
  if (!t.out->write_all(data, n)) {
    t.write_error = errno;
    t.stop = Stop::kWrite;
    return 0;
  }
  t.bytes += n;
  return n;
}

// CURLOPT_XFERINFOFUNCTION: libcurl calls it whenever the transfer is driven, at least every
// kPollIntervalMs (see perform). Non-zero ends the transfer.
int on_progress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) noexcept {
  auto &t = *static_cast<Transfer *>(user);
  if (t.aborted()) {
    t.stop = Stop::kAbort;
    return 1;
  }
  Clock::time_point clock = Clock::now();
  if (now != t.last_count) {
    t.last_count = now;
    t.last_arrival = clock;
  } else if (clock - t.last_arrival > t.stall) {
    t.stop = Stop::kStall;
    return 1;
  }
  t.bar->draw(t.bytes, t.expected >= 0 ? t.expected : static_cast<int64_t>(total));
  return 0;
}

// Runs the transfer through a multi handle, so that it waits for its socket at most
// kPollIntervalMs at a time (curl_easy_perform waits up to a second): the abort flag is looked at
// after every wait, and a signal ends a wait at once.
constexpr int kPollIntervalMs = 100;

CURLcode perform(CURL *easy, Transfer &t) {
  CURLM *multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_FAILED_INIT;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    bool done = false;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (t.aborted()) {
      t.stop = Stop::kAbort;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

// libcurl's global state, for the length of one download.
class CurlGlobal {
 public:
  CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  CurlGlobal(const CurlGlobal &) = delete;
  CurlGlobal &operator=(const CurlGlobal &) = delete;
  ~CurlGlobal() {
    if (ok_) curl_global_cleanup();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

class Easy {
 public:
  Easy() : easy_(curl_easy_init()) {}
  Easy(const Easy &) = delete;
  Easy &operator=(const Easy &) = delete;
  ~Easy() {
    if (easy_) curl_easy_cleanup(easy_);
  }
  CURL *get() const { return easy_; }

 private:
  CURL *easy_;
};

bool configure(CURL *easy, const char *url, const DownloadOptions &options, Transfer &t) {
  long connect_ms =
      options.connect_timeout_ms > 0 ? options.connect_timeout_ms : kDefaultConnectTimeoutMs;
  long total_ms = options.total_timeout_ms > 0 ? options.total_timeout_ms : 0;
  return kvdbx_curl_policy::apply(easy, connect_ms, total_ms, options.ca_file) &&
         curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
         // No Accept-Encoding: the bytes written are the file's own, as many as its size says.
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
}

// The fixed text of a failed transfer. libcurl's error buffer is not used: its texts can name
// the host and the URL.
const char *transfer_failure(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "the download timed out";
    case CURLE_COULDNT_CONNECT: return "could not connect to the server";
    case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve the server's name";
    case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve the proxy's name";
    case CURLE_PEER_FAILED_VERIFICATION: return "the server certificate failed verification";
    case CURLE_SSL_CACERT_BADFILE: return "the CA file could not be read";
    case CURLE_SSL_CONNECT_ERROR: return "the TLS handshake failed";
    case CURLE_UNSUPPORTED_PROTOCOL: return "the link is not an HTTPS URL";
    case CURLE_URL_MALFORMAT: return "the link is malformed";
    case CURLE_GOT_NOTHING: return "the server closed the connection without a reply";
    case CURLE_PARTIAL_FILE: return "the connection closed before the whole file arrived";
    case CURLE_SEND_ERROR: return "sending the request failed";
    case CURLE_RECV_ERROR: return "receiving the file failed";
    default: return nullptr;
  }
}

DownloadResult outcome(CURLcode code, const Transfer &t, long stall_ms) {
  DownloadResult r;
  switch (t.stop) {
    case Stop::kNone: break;
    case Stop::kAbort: return failure(DownloadStatus::kInterrupted, "interrupted");
    case Stop::kStall:
      return failure(DownloadStatus::kTransport,
                     format("download failed: no data arrived for %ld ms", stall_ms));
    case Stop::kStatus: break;  // below, with the status
    case Stop::kAnnounced:
      return failure(DownloadStatus::kSizeMismatch,
                     format("size mismatch: the server announced %lld bytes, the file has %lld",
                            static_cast<long long>(t.announced),
                            static_cast<long long>(t.expected)));
    case Stop::kTooLong:
      return failure(DownloadStatus::kSizeMismatch,
                     format("size mismatch: more than the file's %lld bytes arrived",
                            static_cast<long long>(t.expected)));
    case Stop::kWrite:
      return failure(DownloadStatus::kLocalIo,
                     format("cannot write %s: %s", t.out->name().c_str(),
                            std::strerror(t.write_error)));
  }
  if (code == CURLE_OK || t.stop == Stop::kStatus) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      r = failure(DownloadStatus::kHttpStatus,
                  format("download refused: HTTP status %ld%s", status,
                         status == 404 || status == 410 ? " (the link expired or the file is gone)"
                                                        : ""));
      r.http_status = status;
      return r;
    }
  }
  if (code == CURLE_OUT_OF_MEMORY) return failure(DownloadStatus::kOom, "out of memory");
  if (code != CURLE_OK) {
    const char *fixed = transfer_failure(code);
    // curl_easy_strerror gives a static description of the code, never request data.
    std::string text = format("download failed: %s", fixed ? fixed : curl_easy_strerror(code));
    if (t.bytes > 0) {
      text += format(" (%llu bytes received)", static_cast<unsigned long long>(t.bytes));
    }
    return failure(DownloadStatus::kTransport, std::move(text));
  }
  if (t.expected >= 0 && t.bytes != static_cast<uint64_t>(t.expected)) {
    return failure(DownloadStatus::kSizeMismatch,
                   format("size mismatch: %llu bytes arrived, the file has %lld",
                          static_cast<unsigned long long>(t.bytes),
                          static_cast<long long>(t.expected)));
  }
  return r;
}

DownloadResult download(const char *url, int64_t expected_size, const char *out_path,
                        const DownloadOptions &options) {
  if (!url || !*url) return failure(DownloadStatus::kInvalidArg, "no link to download from");
  if (!out_path || !*out_path) return failure(DownloadStatus::kInvalidArg, "no output file");
  if (options.abort_flag && *options.abort_flag) {
    return failure(DownloadStatus::kInterrupted, "interrupted");
  }
  // The output first: a file that cannot be written fails before anything is fetched.
  Output out;
  DownloadResult r = out.open(out_path);
  if (r.status != DownloadStatus::kOk) return r;

  CurlGlobal global;
  if (!global.ok()) return failure(DownloadStatus::kTransport, "libcurl could not be initialised");
  Easy easy;
  if (!easy.get()) return failure(DownloadStatus::kOom, "out of memory");
  long stall_ms =
      options.stall_timeout_ms > 0 ? options.stall_timeout_ms : kDefaultStallTimeoutMs;
  ProgressBar bar(options.progress);
  Transfer t;
  t.easy = easy.get();
  t.out = &out;
  t.expected = expected_size >= 0 ? expected_size : -1;
  t.abort_flag = options.abort_flag;
  t.stall = std::chrono::milliseconds(stall_ms);
  t.bar = &bar;
  t.last_arrival = Clock::now();
  if (!configure(easy.get(), url, options, t)) {
    return failure(DownloadStatus::kTransport, "libcurl refused the download's options");
  }
  CURLcode code = perform(easy.get(), t);
  bar.clear();
  r = outcome(code, t, stall_ms);
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &r.http_status);
  r.bytes = t.bytes;
  if (r.status != DownloadStatus::kOk) return r;  // out removes its temporary file
  DownloadResult committed = out.commit();
  if (committed.status != DownloadStatus::kOk) {
    committed.http_status = r.http_status;
    committed.bytes = r.bytes;
    return committed;
  }
  return r;
}

}  // namespace

DownloadResult download_to(const char *url, int64_t expected_size, const char *out_path,
                           const DownloadOptions &options) noexcept {
  try {
    return download(url, expected_size, out_path, options);
  } catch (...) {  // std::bad_alloc from a message or a path; the output is cleaned up
    DownloadResult r;
    r.status = DownloadStatus::kOom;
    r.message = "out of memory";  // fits the string's own buffer: no allocation
    return r;
  }
}

}  // namespace kvdbx_cli
