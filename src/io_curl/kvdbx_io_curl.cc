// The libcurl transport: a kelvaron_io whose callbacks perform the library's exchanges over
// HTTPS with one curl handle, kept for the life of the transport so that consecutive requests
// (the pages of a listing) share a connection.
//
// What it guarantees on top of plain libcurl:
// - verification of the server's certificate and host name is always on; redirects are never
//   followed; only HTTPS URLs are accepted;
// - the URL's "authorization" query parameter leaves the request line and travels as an
//   Authorization header instead, so that proxies and server logs do not keep the token;
// - the error texts it hands out are fixed texts (plus libcurl's static description of a
//   result code), never the URL, the host or the token, each behind the tag of its class
//   (KVDBX_FAILURE_TAG_*), so that a host can tell a failure that may pass from one that will
//   not;
// - a reply larger than the configured cap, or one that holds a NUL byte, fails the exchange;
//   so does a compressed one that does not decode, and the cap holds for its decoded size
//   (kvdbx_curl_encoding.h);
// - a long-poll gets the time the service may hold its reply, beyond the total time-out.
//
// Nothing here throws; every block handed to the library comes from malloc and goes back
// through the record's free callback, which calls free().
#include "kvdbx_io_curl.h"

#include <curl/curl.h>
#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kvdbx_curl_encoding.h"
#include "kvdbx_curl_policy.h"
#include "kvdbx_io_curl_request.h"
#include "kvdbx_response_release.h"

struct kvdbx_curl {
  CURL *easy;
  long connect_timeout_ms;
  long total_timeout_ms;
  uint64_t max_reply_bytes;
  // The host's interrupt flag, or null; read while an exchange is in flight.
  const volatile std::sig_atomic_t *abort_flag;
};

namespace {

using kvdbx_curl_request::Bytes;
using kvdbx_curl_request::copy_text;
using kvdbx_curl_request::on_reply_bytes;
using kvdbx_curl_request::Prepared;
using kvdbx_curl_request::ReplySink;

constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDefaultTotalTimeoutMs = 60000;
constexpr uint64_t kDefaultMaxReplyBytes = uint64_t{64} << 20;

// A header list for one request; libcurl copies each line.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList &) = delete;
  HeaderList &operator=(const HeaderList &) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }
  bool add(const char *line) {
    curl_slist *grown = curl_slist_append(list_, line);
    if (!grown) return false;
    list_ = grown;
    return true;
  }
  curl_slist *get() const { return list_; }

 private:
  curl_slist *list_ = nullptr;
};

// Hands a failure description to the library, when one can be allocated, behind the tag of
// its class (kvdbx.h), which the library takes off again.
void set_error(char **error, const char *tag, const char *text) {
  if (!error) return;
  char tagged[192];
  std::snprintf(tagged, sizeof tagged, "%s%s", tag, text);
  *error = copy_text(tagged);
}

constexpr const char *kTransient = KVDBX_FAILURE_TAG_TRANSIENT;
constexpr const char *kTimeout = KVDBX_FAILURE_TAG_TIMEOUT;
constexpr const char *kPermanent = KVDBX_FAILURE_TAG_PERMANENT;

// The tag of a kind of failure, which the library reads the failure's class from.
const char *tag_of(kvdbx_curl_policy::failure_kind kind) {
  switch (kind) {
    case kvdbx_curl_policy::failure_kind::timeout: return kTimeout;
    case kvdbx_curl_policy::failure_kind::permanent: return kPermanent;
    case kvdbx_curl_policy::failure_kind::transient: break;
  }
  return kTransient;
}

// The error text of a failed transfer. libcurl's error buffer is not used: its texts can name
// the host.
void describe_failure(CURLcode code, const ReplySink &sink, uint64_t limit, char **error) {
  char text[160];
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    std::snprintf(text, sizeof text, "reply larger than %llu bytes",
                  static_cast<unsigned long long>(limit));
    set_error(error, kPermanent, text);
    return;
  }
  if (sink.out_of_memory || code == CURLE_OUT_OF_MEMORY) {
    set_error(error, kPermanent, "out of memory for the reply");
    return;
  }
  if (sink.holds_nul) {
    set_error(error, kPermanent, "reply holds a NUL byte");
    return;
  }
  if (const kvdbx_curl_policy::failure_text *f = kvdbx_curl_policy::find_failure(code)) {
    set_error(error, tag_of(f->kind), f->text);
    return;
  }
  // curl_easy_strerror gives a static description of the code, never request data.
  std::snprintf(text, sizeof text, "HTTPS request failed: %s", curl_easy_strerror(code));
  set_error(error, tag_of(kvdbx_curl_policy::kind_of(code)), text);
}

// The host's flag may be raised by a signal handler on another thread: read atomically.
bool interrupted(const kvdbx_curl *t) {
  return t->abort_flag && __atomic_load_n(t->abort_flag, __ATOMIC_RELAXED) != 0;
}

// libcurl calls this while a transfer runs, also while it waits for a reply; a non-zero result
// ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void *ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupted(static_cast<const kvdbx_curl *>(ctx)) ? 1 : 0;
}

// One exchange; body and content_type are null for a GET.
int exchange(void *ctx, const char *url, const char *body, const char *content_type,
             char **response, int64_t *status, char **error) {
  if (response) *response = nullptr;
  if (status) *status = 0;
  if (error) *error = nullptr;
  auto *t = static_cast<kvdbx_curl *>(ctx);
  if (!t || !t->easy || !url) {
    set_error(error, kPermanent, "curl transport: missing transport or URL");
    return -1;
  }
  if (interrupted(t)) {
    set_error(error, kPermanent, "request interrupted");
    return -1;
  }

  Bytes target;
  Bytes authorization;
  switch (kvdbx_curl_request::prepare_url(url, target, authorization)) {
    case Prepared::kOk: break;
    case Prepared::kOom: set_error(error, kPermanent, "out of memory for the request"); return -1;
    case Prepared::kBadValue:
      set_error(error, kPermanent, "authorization value cannot be sent in a header");
      return -1;
  }

  HeaderList headers;
  bool headers_ok = true;
  if (authorization.size()) headers_ok = headers.add(authorization.data());
  Bytes type_line;
  if (headers_ok && body && content_type && *content_type) {
    switch (kvdbx_curl_request::content_type_line(content_type, type_line)) {
      case Prepared::kOk: headers_ok = headers.add(type_line.data()); break;
      case Prepared::kOom: headers_ok = false; break;
      case Prepared::kBadValue:
        set_error(error, kPermanent, "content type cannot be sent in a header");
        return -1;
    }
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (headers_ok && body) headers_ok = headers.add("Expect:");
  if (!headers_ok) {
    set_error(error, kPermanent, "out of memory for the request");
    return -1;
  }

  ReplySink sink;
  sink.limit = t->max_reply_bytes;
  CURL *easy = t->easy;
  bool set_ok = curl_easy_setopt(easy, CURLOPT_URL, target.data()) == CURLE_OK &&
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
                kvdbx_curl_encoding::ask_for_gzip(easy, &sink);
  if (set_ok && body) {
    set_ok = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(std::strlen(body))) == CURLE_OK;
  } else if (set_ok) {
    set_ok = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  // A long-poll may rightly outlast the usual time limit; the limit is put back after it.
  const long long_ms = kvdbx_curl_request::long_exchange_ms(url, body);
  const bool longer = long_ms > t->total_timeout_ms;
  if (set_ok && longer) set_ok = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long_ms) == CURLE_OK;
  CURLcode code = set_ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
  if (longer) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, t->total_timeout_ms);
  long http_status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_status);
  // The handle outlives this call: drop its pointers into memory that this call releases.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
  kvdbx_curl_encoding::ask_for_gzip(easy, nullptr);
  if (body) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
  // A compressed body is decoded once it is whole.
  if (code == CURLE_OK) code = kvdbx_curl_encoding::finish_body(sink);

  if (code != CURLE_OK) {
    describe_failure(code, sink, t->max_reply_bytes, error);
    return -1;
  }
  if (status) *status = http_status;
  // An empty body is handed over as an empty text; should even that allocation fail, the reply
  // stays NULL, which the library also reads as an empty body.
  if (response) *response = sink.body.release();
  return 0;
}

int curl_post(void *ctx, const char *url, const char *body, const char *content_type,
              char **response, int64_t *status, char **error) {
  return exchange(ctx, url, body ? body : "", content_type, response, status, error);
}

int curl_get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
  return exchange(ctx, url, nullptr, nullptr, response, status, error);
}

void curl_free_text(void *, void *text) { std::free(text); }

// libcurl's global state, shared by every transport of the process: set up when the first one
// is created and released with the last one. curl_global_init and curl_global_cleanup are not
// safe to call from several threads at once, so the count and both calls run under one lock;
// requests never take it, so transports on different threads still run fully in parallel.
pthread_mutex_t g_global_lock = PTHREAD_MUTEX_INITIALIZER;
long g_global_users = 0;

// Holds g_global_lock for its scope (pthread's own lock: std::mutex would bring in the C++
// runtime's exceptions).
class GlobalLock {
 public:
  GlobalLock() { pthread_mutex_lock(&g_global_lock); }
  GlobalLock(const GlobalLock &) = delete;
  GlobalLock &operator=(const GlobalLock &) = delete;
  ~GlobalLock() { pthread_mutex_unlock(&g_global_lock); }
};

bool global_acquire() {
  GlobalLock hold;
  if (g_global_users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  g_global_users++;
  return true;
}

void global_release() {
  GlobalLock hold;
  if (--g_global_users == 0) curl_global_cleanup();
}

// The options that stay the same for every request of the transport.
bool configure(kvdbx_curl *t, const kvdbx_curl_options *options) {
  CURL *easy = t->easy;
  bool ok = kvdbx_curl_policy::apply(easy, t->connect_timeout_ms, t->total_timeout_ms,
                                     options ? options->ca_file : nullptr) &&
            kvdbx_curl_encoding::set_up_decoding(easy) &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_reply_bytes) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t) == CURLE_OK;
  // An announced length above the cap fails before the body is read; the write callback
  // catches the rest (no length, or a compressed body that grows when decoded).
  if (ok && t->max_reply_bytes <= static_cast<uint64_t>(INT64_MAX)) {
    ok = curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                          static_cast<curl_off_t>(t->max_reply_bytes)) == CURLE_OK;
  }
  return ok;
}

}  // namespace

extern "C" {

kvdbx_curl *kvdbx_io_curl_create(const kvdbx_curl_options *options, kelvaron_io *io) {
  if (!io) return nullptr;
  std::memset(io, 0, sizeof *io);
  if (!global_acquire()) return nullptr;
  auto *t = static_cast<kvdbx_curl *>(std::calloc(1, sizeof(kvdbx_curl)));
  if (!t) {
    global_release();
    return nullptr;
  }
  t->connect_timeout_ms = options && options->connect_timeout_ms > 0
                              ? options->connect_timeout_ms
                              : kDefaultConnectTimeoutMs;
  t->total_timeout_ms = options && options->total_timeout_ms > 0 ? options->total_timeout_ms
                                                                 : kDefaultTotalTimeoutMs;
  t->max_reply_bytes = options && options->max_reply_bytes > 0 ? options->max_reply_bytes
                                                                : kDefaultMaxReplyBytes;
  t->easy = curl_easy_init();
  if (!t->easy || !configure(t, options)) {
    kvdbx_io_curl_destroy(t);
    return nullptr;
  }
  io->ctx = t;
  io->get = curl_get;
  io->post = curl_post;
  io->free = curl_free_text;
  return t;
}

int kvdbx_io_curl_set_abort_flag(kvdbx_curl *curl, const volatile sig_atomic_t *flag) {
  if (!curl) return -1;
  // The progress callback runs only when asked for; without a flag it has nothing to read.
  if (curl_easy_setopt(curl->easy, CURLOPT_NOPROGRESS, flag ? 0L : 1L) != CURLE_OK) return -1;
  curl->abort_flag = flag;
  return 0;
}

void kvdbx_io_curl_destroy(kvdbx_curl *curl) {
  if (!curl) return;
  if (curl->easy) curl_easy_cleanup(curl->easy);
  std::free(curl);
  global_release();
}

}  // extern "C"

// ---- The transport with headers and bytes ------------------------------------------------------
// kvdbx_io_curl_transport fills a kvdbx_transport on the same handle: the request's headers as
// given (the token already in its Authorization header), a body of bytes, the reply's headers,
// and a streamed reply handed to the request's writer piece by piece.

namespace {

// The state of one exchange of kvdbx_transport.
struct HeadersExchange {
  kvdbx_curl *t;
  const kvdbx_http_request *req;
  kvdbx_http_response *resp;
  size_t header_room = 0;
  bool started = false;  // status and headers handed over
  bool write_refused = false;
  bool out_of_memory = false;
  bool too_large = false;
  char *body = nullptr;
  size_t body_size = 0;
  // How a reply kept whole is encoded (kvdbx_curl_encoding.h).
  ReplySink encoding{};
};

// libcurl's header callback: one line of the reply's head. A status line starts a new head
// (an interim reply's headers are dropped).
size_t on_reply_header(char *data, size_t size, size_t count, void *user) {
  auto *x = static_cast<HeadersExchange *>(user);
  const size_t n = size * count;
  kvdbx_curl_encoding::note_header_line(data, n, x->encoding);
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    kvdbx_release_owned_headers(x->resp);
    x->header_room = 0;
    return n;
  }
  const char *colon = static_cast<const char *>(std::memchr(data, ':', n));
  if (!colon) return n;  // the blank line that ends the head
  size_t end = n;
  while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n')) end--;
  const char *value = colon + 1;
  while (value < data + end && (*value == ' ' || *value == '\t')) value++;
  if (x->resp->header_count == x->header_room) {
    const size_t room = x->header_room ? x->header_room * 2 : 16;
    auto *grown = static_cast<kvdbx_header *>(
        std::realloc(x->resp->headers, room * sizeof(kvdbx_header)));
    if (!grown) {
      x->out_of_memory = true;
      return 0;
    }
    x->resp->headers = grown;
    x->header_room = room;
  }
  auto copy = [](const char *from, size_t len) {
    auto *text = static_cast<char *>(std::malloc(len + 1));
    if (text) {
      std::memcpy(text, from, len);
      text[len] = '\0';
    }
    return text;
  };
  char *name = copy(data, static_cast<size_t>(colon - data));
  char *val = copy(value, static_cast<size_t>(data + end - value));
  if (!name || !val) {
    std::free(name);
    std::free(val);
    x->out_of_memory = true;
    return 0;
  }
  x->resp->headers[x->resp->header_count++] = {name, val};
  return n;
}

// libcurl's write callback: the status is known from the first byte on, so the writer learns
// it (and the headers) before any piece.
size_t on_reply_piece(char *data, size_t size, size_t count, void *user) {
  auto *x = static_cast<HeadersExchange *>(user);
  const size_t n = size * count;
  if (!x->started) {
    long status = 0;
    curl_easy_getinfo(x->t->easy, CURLINFO_RESPONSE_CODE, &status);
    x->resp->status = static_cast<int32_t>(status);
    x->started = true;
  }
  if (x->req->write) {
    if (n && x->req->write(x->req->write_ctx, data, n) != 0) {
      x->write_refused = true;
      return 0;
    }
    return n;
  }
  if (x->body_size + n > x->t->max_reply_bytes) {
    x->too_large = true;
    return 0;
  }
  auto *grown = static_cast<char *>(std::realloc(x->body, x->body_size + n + 1));
  if (!grown) {
    x->out_of_memory = true;
    return 0;
  }
  std::memcpy(grown + x->body_size, data, n);
  x->body = grown;
  x->body_size += n;
  return n;
}

// Whether the reply's own framing says its body is whole: a Content-Length, chunked encoding,
// or HTTP/2 and later, which frame every stream.
bool framed_reply(CURL *easy, const kvdbx_http_response &resp) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    return true;
  for (size_t i = 0; i < resp.header_count; i++)
    if (strcasecmp(resp.headers[i].name, "Transfer-Encoding") == 0 &&
        strcasestr(resp.headers[i].value, "chunked"))
      return true;
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  return version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1 && version != 0;
}

// The request's header lines; false with the error set when one cannot be sent.
bool header_lines(const kvdbx_http_request *req, HeaderList &headers, char **error) {
  bool has_type = false;
  for (size_t i = 0; i < req->header_count; i++) {
    const char *name = req->headers[i].name;
    const char *value = req->headers[i].value;
    if (!name || !value || !*name || std::strpbrk(name, ":\r\n ") || std::strpbrk(value, "\r\n")) {
      set_error(error, kPermanent, "header cannot be sent");
      return false;
    }
    const size_t n = std::strlen(name) + std::strlen(value) + 3;
    auto *line = static_cast<char *>(std::malloc(n));
    if (!line) {
      set_error(error, kPermanent, "out of memory for the request");
      return false;
    }
    std::snprintf(line, n, "%s: %s", name, value);
    const bool ok = headers.add(line);
    // The line may hold the token: it goes as soon as libcurl has its copy.
    std::memset(line, 0, n);
    std::free(line);
    if (!ok) {
      set_error(error, kPermanent, "out of memory for the request");
      return false;
    }
    has_type = has_type || strcasecmp(name, "Content-Type") == 0;
  }
  // No content type of libcurl's own for a request without one, no 100-continue round trip.
  if ((!has_type && !headers.add("Content-Type:")) || !headers.add("Expect:")) {
    set_error(error, kPermanent, "out of memory for the request");
    return false;
  }
  return true;
}

int curl_exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
  auto *t = static_cast<kvdbx_curl *>(ctx);
  if (!t || !t->easy || !req || !req->url || std::strncmp(req->url, "https://", 8) != 0) {
    set_error(&resp->error, kPermanent, "curl transport: missing transport or https URL");
    return -1;
  }
  if (interrupted(t)) {
    set_error(&resp->error, kPermanent, "request interrupted");
    return -1;
  }
  HeaderList headers;
  if (!header_lines(req, headers, &resp->error)) return -1;
  HeadersExchange x{t, req, resp};
  CURL *easy = t->easy;
  const bool streamed = req->write != nullptr;
  bool set_ok =
      curl_easy_setopt(easy, CURLOPT_URL, req->url) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_reply_piece) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_reply_header) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req->body ? req->body : "") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(req->body ? req->body_size : 0)) == CURLE_OK &&
      // A reply kept whole may come compressed and is inflated whole; a streamed one comes as
      // the service keeps it.
      kvdbx_curl_encoding::ask_for_gzip_whole(easy, !streamed);
  // A streamed reply is the host's to hold: neither the reply cap nor the total time-out (a
  // large file takes as long as it takes) applies; a transfer that stalls for the time-out
  // fails instead.
  if (set_ok && streamed)
    set_ok = curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0)) ==
                 CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                              t->total_timeout_ms / 1000 > 0 ? t->total_timeout_ms / 1000 : 1L) ==
                 CURLE_OK;
  const CURLcode code = set_ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
  long http_status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_status);
  resp->status = static_cast<int32_t>(http_status);
  // Back to the handle's settings for the text record's exchanges; no pointer into this call.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_reply_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(nullptr));
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(nullptr));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
  kvdbx_curl_encoding::ask_for_gzip_whole(easy, false);
  kvdbx_curl_encoding::set_up_decoding(easy);  // the text record's header callback again
  if (streamed) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, t->total_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 0L);
    if (t->max_reply_bytes <= static_cast<uint64_t>(INT64_MAX))
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(t->max_reply_bytes));
  }
  // A streamed body that ends when the connection closes (HTTP/1 without a length or chunked
  // framing) cannot be told from a cut one: it is not taken as whole.
  if (code == CURLE_OK && streamed && http_status >= 200 && http_status <= 299 &&
      !framed_reply(easy, *resp)) {
    set_error(&resp->error, kTransient,
              "download incomplete: the server gave neither the length nor a chunked end of "
              "the file");
    std::free(x.body);
    return -1;
  }
  CURLcode decoded = code;
  if (code == CURLE_OK && !streamed)
    decoded = kvdbx_curl_encoding::inflate_whole(x.encoding, x.body, x.body_size,
                                                 t->max_reply_bytes);
  if (decoded != CURLE_OK) {
    std::free(x.body);
    if (x.write_refused) {
      set_error(&resp->error, kPermanent, "reply refused by its writer");
    } else {
      ReplySink sink;
      sink.too_large = x.too_large || x.encoding.too_large;
      sink.out_of_memory = x.out_of_memory || x.encoding.out_of_memory;
      describe_failure(decoded, sink, t->max_reply_bytes, &resp->error);
    }
    return -1;
  }
  // An inflated body no longer has the encoding its header names.
  if (!streamed && x.encoding.encoding != kvdbx_curl_request::BodyEncoding::kIdentity) {
    size_t kept = 0;
    for (size_t i = 0; i < resp->header_count; i++) {
      if (strcasecmp(resp->headers[i].name, "Content-Encoding") == 0) {
        std::free(const_cast<char *>(resp->headers[i].name));
        std::free(const_cast<char *>(resp->headers[i].value));
      } else {
        resp->headers[kept++] = resp->headers[i];
      }
    }
    resp->header_count = kept;
  }
  resp->body = x.body;
  resp->body_size = x.body_size;
  return 0;
}

void curl_release(void *, kvdbx_http_response *resp) { kvdbx_release_owned_response(resp); }

}  // namespace

extern "C" kvdbx_transport *kvdbx_io_curl_transport(kvdbx_curl *curl, kvdbx_transport *t) {
  if (!curl || !t) return nullptr;
  std::memset(t, 0, sizeof *t);
  t->struct_size = sizeof *t;
  t->ctx = curl;
  t->exchange = curl_exchange;
  t->release = curl_release;
  return t;
}
