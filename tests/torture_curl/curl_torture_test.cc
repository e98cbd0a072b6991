// Allocation failures in the libcurl transport: its request and reply logic on its own, the
// creation and release of a transport, and whole HTTPS exchanges with the local service of
// tests/e2e (e2e_service.py; ctest starts it for this test as it does for the end-to-end tests).
//
// What is failed, and why not everything:
// - The request unit (src/io_curl/kvdbx_io_curl_request.h) runs here without libcurl: every
//   allocation of its operations is refused in turn, as in the core library's sweep; so does the inflater
//   (src/io_curl/kvdbx_io_curl_inflate.h), where the transport inflates with libdeflate. There the
//   service's compressed replies are inflated inside the exchanges too, and their clean runs
//   count the inflater's allocations as well.
// - libcurl and OpenSSL are built to survive allocation failures, but not to leave no trace, and
//   a handshake is big: the first exchange of a process over a new transport makes some 11,000
//   allocations, of which about 4,300 blocks are still live after the transport is gone
//   (OpenSSL's process-wide caches: providers, algorithms, error tables, released only at
//   exit); every later one about 4,500. A live-block count cannot tell a leak from a cache
//   filled late because of a refusal, and a sweep over a handshake's allocations in both modes,
//   each run with a handshake of its own, would take many minutes. So the process hands both
//   libraries allocators of their own before anything else runs (curl_global_init_mem,
//   CRYPTO_set_mem_functions), which pass through the hooks suspended: their allocations are
//   neither counted nor refused nor tracked. What stays counted in an exchange are the
//   transport's own allocations: the rewritten URL, the header lines, the reply and the error
//   texts. The clean run of each such exchange is checked to count exactly the allocations that
//   the request unit makes for the same URL, content type and reply, so the window holds
//   nothing but ours.
// - The exchanges run over a connection that an unarmed exchange has opened first: a new
//   connection also reads the CA file, whose FILE block comes from the C library on OpenSSL's
//   behalf and would be counted.
// - libcurl's own allocations are counted where that is sound: in kvdbx_io_curl_create/destroy
//   (the handle and its options; a second sweep besides the one over our allocation alone), and
//   in one POST over an open connection (the request, the connection's bookkeeping; OpenSSL
//   still not), where libcurl must come back with an error that the transport reports by its
//   texts. libcurl's blocks of that POST may stay with the handle between runs, so its check for
//   live blocks comes once, after the transport's release at the end of the sweep.
// - The process holds a reference on libcurl's global state for the whole run (the one from
//   curl_global_init_mem), so that the transports' curl_global_init/cleanup pairs neither set up
//   nor tear down anything inside a run.
//
// After every run: no crash; the result follows the transport's contract (0 with the reply and
// the status of the exchange; or non-zero, status 0, no reply, and an error text from the
// transport's fixed set or none); every text handed out was handed back once through the
// record's free callback (counted through a forwarding record, as in the end-to-end tests); no
// block allocated while armed is still live; and, with failures off, the same transport performs
// the exchange in full.
#include <dlfcn.h>
#if defined(KVDBX_INFLATE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_hooks.h"
#include "figures.h"
#include "kvdbx.h"
#include "kvdbx_io_curl.h"
#include "kvdbx_io_curl_request.h"
#if defined(KVDBX_INFLATE_LIBDEFLATE)
#include "kvdbx_io_curl_inflate.h"
#endif
#include "local_service.h"
#include "sweep_driver.h"

namespace kvdbx_torture {
namespace {

namespace req = kvdbx_curl_request;

// ---- Whose allocations count ------------------------------------------------------------------

// libcurl's allocations count while this is set; OpenSSL's never do.
bool g_count_libcurl = false;
bool g_openssl_quiet = false;  // OpenSSL took the allocators below
bool g_openssl_backend = false;

void *curl_malloc_cb(size_t n) {
  if (g_count_libcurl) return std::malloc(n);
  Suspend quiet;
  return std::malloc(n);
}
void curl_free_cb(void *p) { std::free(p); }
void *curl_realloc_cb(void *p, size_t n) {
  if (g_count_libcurl) return std::realloc(p, n);
  Suspend quiet;
  return std::realloc(p, n);
}
char *curl_strdup_cb(const char *s) {
  if (g_count_libcurl) return strdup(s);
  Suspend quiet;
  return strdup(s);
}
void *curl_calloc_cb(size_t n, size_t size) {
  if (g_count_libcurl) return std::calloc(n, size);
  Suspend quiet;
  return std::calloc(n, size);
}

// OpenSSL's own allocator returns no block for a size of 0; so do these.
void *ssl_malloc_cb(size_t n, const char *, int) {
  if (n == 0) return nullptr;
  Suspend quiet;
  return std::malloc(n);
}
void *ssl_realloc_cb(void *p, size_t n, const char *, int) {
  Suspend quiet;
  return std::realloc(p, n);
}
void ssl_free_cb(void *p, const char *, int) { std::free(p); }

// Runs before anything in the process has used OpenSSL or libcurl (main calls it first).
// OpenSSL is reached through the symbol table, so that nothing here needs its headers.
void quiet_the_libraries() {
  using SetMem = int (*)(void *(*)(size_t, const char *, int),
                         void *(*)(void *, size_t, const char *, int),
                         void (*)(void *, const char *, int));
  auto set_mem = reinterpret_cast<SetMem>(dlsym(RTLD_DEFAULT, "CRYPTO_set_mem_functions"));
  g_openssl_quiet = set_mem && set_mem(ssl_malloc_cb, ssl_realloc_cb, ssl_free_cb) == 1;
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_malloc_cb, curl_free_cb, curl_realloc_cb,
                           curl_strdup_cb, curl_calloc_cb) != CURLE_OK) {
    std::fprintf(stderr, "curl_global_init_mem failed\n");
    std::exit(1);
  }
  const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
  g_openssl_backend = v && v->ssl_version && std::strncmp(v->ssl_version, "OpenSSL", 7) == 0;
}

// ---- Arming around parts of an operation ------------------------------------------------------

// Counts one run's allocations across several armed windows as if they were one: the k-th
// counted allocation of the run is refused, whichever window it falls in.
class Windows {
 public:
  Windows(uint64_t k, FailMode mode) : k_(k), mode_(mode) {}
  void open() {
    uint64_t at = 0;
    if (k_ > total_.allocations) {
      at = k_ - total_.allocations;
    } else if (k_ != 0 && mode_ == FailMode::kFromOn) {
      at = 1;
    }
    arm(at, mode_);
  }
  void close() {
    ArmedRun r = disarm();
    total_.allocations += r.allocations;
    total_.refused += r.refused;
  }
  ArmedRun total() const { return total_; }

 private:
  uint64_t k_;
  FailMode mode_;
  ArmedRun total_;
};

// An operation under test. The driver calls, with the hooks disarmed:
//   setup()     before each run;
//   run(w)      the operation, opening and closing the windows in which allocations count; it
//               must not allocate on the test side inside a window;
//   check(a)    the outcome is admissible (with no refusal met: the full success);
//   teardown()  releases everything the case made, after which no block allocated in a window
//               may be live.
// After a run that met a refusal, run and check follow once more with failures off, on the
// state the failed run left.
class Case {
 public:
  virtual ~Case() = default;
  virtual const char *name() const = 0;
  virtual void setup() {}
  virtual void run(Windows &w) = 0;
  virtual void check(const Attempt &a) = 0;
  virtual void teardown() {}
  // The number of allocations that the clean run must count, when the case can say (0: no
  // claim).
  virtual uint64_t expected_points() { return 0; }
  // Whether the clean run's allocations are the same from run to run (not so where libcurl's
  // count, which depend on the connection's state).
  virtual bool deterministic() const { return true; }
  // Whether blocks allocated in a run may stay live, held by what the case keeps between runs
  // (libcurl's handle, when its allocations count); then the check that none is live comes
  // once, after finish() has released it, and covers every run of the sweep.
  virtual bool holds_blocks() const { return false; }
  virtual void finish() {}
};

constexpr uint64_t kMaxPoints = 2000;

// A case as the shared driver runs it: the hooks count only inside the case's windows; after
// both runs of an attempt the case releases what it made, and no block allocated in a window
// may then be live (or, for a case that holds blocks, once the sweep is over).
class CurlSweep : public Sweep {
 public:
  explicit CurlSweep(Case &c) : c_(c) {}
  const char *name() const override { return c_.name(); }
  void begin() override {
    forget_tracked();
    c_.setup();
  }
  ArmedRun run_armed(uint64_t k, FailMode mode) override {
    Windows w(k, mode);
    c_.run(w);
    return w.total();
  }
  void verify(const Attempt &a) override { c_.check(a); }
  void end() override {
    c_.teardown();
    if (!c_.holds_blocks()) {
      EXPECT_EQ(0u, live_blocks()) << "blocks allocated while armed are still live";
      forget_tracked();
    }
  }
  void finish() override {
    c_.finish();
    EXPECT_EQ(0u, live_blocks()) << c_.name() << ": blocks allocated while armed are still live";
    forget_tracked();
  }
  bool deterministic() const override { return c_.deterministic(); }
  uint64_t expected_points() override { return c_.expected_points(); }

 private:
  Case &c_;
};

void sweep(Case &c) {
  CurlSweep s(c);
  drive(s, kMaxPoints);
}

// ---- The local service ------------------------------------------------------------------------

struct Service {
  std::string dir;
  int port = 0;
  std::string ca_file;
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
};

// Read once; an empty port means the service is not running.
const Service &service() {
  static Service s = [] {
    Service r;
    kvdbx_e2e::LocalService found = kvdbx_e2e::find_local_service();
    r.dir = found.dir;
    r.port = found.port;
    r.ca_file = r.dir + "/server.pem";
    return r;
  }();
  return s;
}

#define REQUIRE_SERVICE()                                                                    \
  do {                                                                                       \
    ASSERT_GT(service().port, 0)                                                             \
        << "no " << service().dir << "/ports: the local service is not running (ctest "      \
        << "starts it; by hand: python3 tests/e2e/e2e_service.py start --dir "               \
        << service().dir << ")";                                                             \
    if (!g_openssl_backend) GTEST_SKIP() << "libcurl does not use OpenSSL here";             \
    ASSERT_TRUE(g_openssl_quiet)                                                             \
        << "OpenSSL allocated before main: its allocations cannot be told from the "         \
        << "transport's";                                                                    \
  } while (0)

// The token of every request here, with characters that the library percent-encodes.
constexpr char kToken[] = "torture+tok/x=";
constexpr char kTokenParam[] = "authorization=Bearer%20torture%2Btok%2Fx%3D";
constexpr char kRealOrigin[] = "https://api.dropboxapi.com";

kvdbx_curl_options trusting() {
  kvdbx_curl_options o{};
  o.ca_file = service().ca_file.c_str();
  return o;
}

// A transport, created and released unarmed.
class Transport {
 public:
  explicit Transport(const kvdbx_curl_options &o) { curl_ = kvdbx_io_curl_create(&o, &io_); }
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;
  ~Transport() { kvdbx_io_curl_destroy(curl_); }
  bool ok() const { return curl_ != nullptr; }
  const kelvaron_io &io() const { return io_; }

 private:
  kelvaron_io io_{};
  kvdbx_curl *curl_ = nullptr;
};

// The raw outcome of one call of a callback, and what it is as texts.
struct Raw {
  int result = -99;
  int64_t status = -1;
  char *reply = nullptr;
  char *error = nullptr;
};
struct Seen {
  int result = -99;
  int64_t status = -1;
  std::optional<std::string> reply;
  std::optional<std::string> error;
};

// A transport error text without the class tag that every one of them begins with; a text
// without one fails the test.
std::string untagged(const char *error) {
  std::string_view text = error;
  for (std::string_view tag : {KVDBX_FAILURE_TAG_TRANSIENT, KVDBX_FAILURE_TAG_TIMEOUT,
                               KVDBX_FAILURE_TAG_PERMANENT}) {
    if (text.substr(0, tag.size()) == tag) return std::string(text.substr(tag.size()));
  }
  ADD_FAILURE() << "no class tag: " << error;
  return std::string(text);
}

// Copies the texts and hands them back through the record's free callback.
Seen take(const kelvaron_io &io, Raw &raw) {
  Seen s;
  s.result = raw.result;
  s.status = raw.status;
  if (raw.reply) s.reply = std::string(raw.reply);
  if (raw.error) s.error = untagged(raw.error);
  if (raw.reply) io.free(io.ctx, raw.reply);
  if (raw.error) io.free(io.ctx, raw.error);
  raw = Raw{};
  return s;
}

Seen unarmed_get(const kelvaron_io &io, const std::string &url) {
  Raw raw;
  raw.result = io.get(io.ctx, url.c_str(), &raw.reply, &raw.status, &raw.error);
  return take(io, raw);
}

std::string text_or_null(const std::optional<std::string> &t) {
  return t ? "\"" + *t + "\"" : "<null>";
}

// The texts that the transport hands over for a failed exchange, as it builds them.
bool is_transport_error(const std::string &e) {
  static const char *const kFixed[] = {
      "curl transport: missing transport or URL",
      "out of memory for the request",
      "authorization value cannot be sent in a header",
      "content type cannot be sent in a header",
      "out of memory for the reply",
      "request timed out",
      "could not connect to the server",
      "could not resolve the server's name",
      "could not resolve the proxy's name",
      "server certificate failed verification",
      "CA file could not be read",
      "TLS handshake failed",
      "only HTTPS URLs are supported",
      "malformed URL",
      "server closed the connection without a reply",
      "sending the request failed",
      "receiving the reply failed",
      "reply encoding could not be decoded",
  };
  for (const char *f : kFixed) {
    if (e == f) return true;
  }
  if (e.rfind("reply larger than ", 0) == 0) return true;
  // libcurl's static description of a code; it names nothing of the request.
  return e.rfind("HTTPS request failed: ", 0) == 0 && e.find("127.0.0.1") == std::string::npos &&
         e.find("torture") == std::string::npos && e.find("https:") == std::string::npos;
}

// A failed exchange: non-zero, status 0, no reply; an error text from the fixed set, or none
// when its copy could not be made. With only the transport's allocations counted, the text
// names the allocation that failed (a single refusal), or is missing (refusals from k on, which
// take its copy too).
void expect_failed_exchange(const Seen &s, const Attempt &a, bool only_ours) {
  EXPECT_NE(0, s.result);
  EXPECT_EQ(0, s.status);
  EXPECT_FALSE(s.reply) << text_or_null(s.reply);
  if (s.error) {
    EXPECT_TRUE(is_transport_error(*s.error)) << *s.error;
  }
  if (only_ours && a.met() && !a.single()) {
    EXPECT_FALSE(s.error) << text_or_null(s.error);
  }
}

// The allocations that the request unit makes for one exchange: the URL and its header, the
// Content-Type line (for a body), and the reply gathered in chunks of the given sizes.
uint64_t unit_points(const std::string &url, const char *content_type, size_t reply_size) {
  // A short reply is gathered in one block, however libcurl cuts it into chunks.
  EXPECT_LT(reply_size, 1024u);
  arm(0, FailMode::kOnce);
  {
    req::Bytes target;
    req::Bytes header;
    req::prepare_url(url, target, header);
    req::Bytes line;
    if (content_type) req::content_type_line(content_type, line);
    req::ReplySink sink;
    sink.limit = UINT64_MAX;
    std::string_view filler(
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    while (reply_size > 0) {
      size_t n = reply_size < filler.size() ? reply_size : filler.size();
      req::on_reply_bytes(const_cast<char *>(filler.data()), 1, n, &sink);
      reply_size -= n;
    }
    char *text = sink.body.release();
    std::free(text);
  }
  return disarm().allocations;
}

// ---- The request unit on its own --------------------------------------------------------------

struct UrlCase {
  const char *url;
  req::Prepared result;
  const char *sent;
  const char *header;
};
const UrlCase kUrls[] = {
    {"https://api.dropboxapi.com/2/files/list_folder?authorization=Bearer%20sl.tok%2B%2F%3D",
     req::Prepared::kOk, "https://api.dropboxapi.com/2/files/list_folder",
     "Authorization: Bearer sl.tok+/="},
    {"https://h/echo?a=1&AUTHORIZATION=Bearer%20t&b=two%20words#f", req::Prepared::kOk,
     "https://h/echo?a=1&b=two%20words#f", "Authorization: Bearer t"},
    {"https://h/echo?authorization=Bearer%20t%0D%0AX:%201", req::Prepared::kBadValue, nullptr,
     nullptr},
    {"https://api.dropboxapi.com/oauth2/token", req::Prepared::kOk,
     "https://api.dropboxapi.com/oauth2/token", ""},
};
constexpr size_t kNumUrls = sizeof kUrls / sizeof kUrls[0];

class PrepareUrl : public Case {
 public:
  const char *name() const override { return "request: URL and Authorization line"; }
  void run(Windows &w) override {
    out_.reset();
    out_.emplace();
    w.open();
    for (size_t i = 0; i < kNumUrls; i++) {
      result_[i] = req::prepare_url(kUrls[i].url, out_->url[i], out_->header[i]);
    }
    w.close();
  }
  void check(const Attempt &a) override {
    size_t first_oom = kNumUrls;
    size_t ooms = 0;
    for (size_t i = 0; i < kNumUrls; i++) {
      SCOPED_TRACE(kUrls[i].url);
      if (result_[i] == req::Prepared::kOom) {
        ooms++;
        if (first_oom == kNumUrls) first_oom = i;
        continue;
      }
      ASSERT_EQ(static_cast<int>(kUrls[i].result), static_cast<int>(result_[i]));
      if (result_[i] != req::Prepared::kOk) continue;
      const req::Bytes &u = out_->url[i];
      const req::Bytes &h = out_->header[i];
      EXPECT_EQ(kUrls[i].sent, std::string(u.data() ? u.data() : "", u.size()));
      EXPECT_EQ(kUrls[i].header, std::string(h.data() ? h.data() : "", h.size()));
    }
    if (!a.met()) {
      EXPECT_EQ(0u, ooms);
    } else if (a.single()) {
      EXPECT_EQ(1u, ooms);  // only the call that met the refusal
    } else {
      EXPECT_EQ(kNumUrls - first_oom, ooms);  // every call from that one on
    }
  }
  void teardown() override { out_.reset(); }

 private:
  struct Out {
    req::Bytes url[kNumUrls];
    req::Bytes header[kNumUrls];
  };
  std::optional<Out> out_;
  req::Prepared result_[kNumUrls] = {};
};

TEST(CurlAllocationSweep, RequestUrl) {
  PrepareUrl c;
  sweep(c);
}

class ContentTypeLine : public Case {
 public:
  const char *name() const override { return "request: Content-Type line"; }
  void run(Windows &w) override {
    out_.reset();
    out_.emplace();
    w.open();
    for (size_t i = 0; i < 3; i++) result_[i] = req::content_type_line(kTypes[i], out_->line[i]);
    w.close();
  }
  void check(const Attempt &a) override {
    for (size_t i = 0; i < 3; i++) {
      SCOPED_TRACE(kTypes[i]);
      if (i == 2) {
        EXPECT_EQ(static_cast<int>(req::Prepared::kBadValue), static_cast<int>(result_[i]));
        continue;
      }
      if (result_[i] == req::Prepared::kOom) {
        EXPECT_TRUE(a.met());
        continue;
      }
      ASSERT_EQ(static_cast<int>(req::Prepared::kOk), static_cast<int>(result_[i]));
      EXPECT_EQ(std::string("Content-Type: ") + kTypes[i],
                std::string(out_->line[i].data(), out_->line[i].size()));
    }
  }
  void teardown() override { out_.reset(); }

 private:
  static constexpr const char *kTypes[3] = {"application/json",
                                            "application/x-www-form-urlencoded",
                                            "text/plain\r\nX-Injected: 1"};
  struct Out {
    req::Bytes line[3];
  };
  std::optional<Out> out_;
  req::Prepared result_[3] = {};
};

TEST(CurlAllocationSweep, ContentTypeLine) {
  ContentTypeLine c;
  sweep(c);
}

// A reply that grows the body four times, and a second sink whose cap the reply passes.
class ReplyChunks : public Case {
 public:
  ReplyChunks() : bytes_(8192, 'r') {
    for (size_t i = 0; i < bytes_.size(); i++) bytes_[i] = static_cast<char>('a' + i % 26);
  }
  const char *name() const override { return "reply: chunks, and a cap passed"; }
  void run(Windows &w) override {
    sink_.reset();
    sink_.emplace();
    capped_.reset();
    capped_.emplace();
    sink_->limit = UINT64_MAX;
    capped_->limit = 2000;
    text_ = nullptr;
    w.open();
    // As libcurl does, nothing more is handed over once the callback has refused a chunk.
    accepted_ = 0;
    size_t at = 0;
    for (size_t n : kChunks) {
      if (req::on_reply_bytes(bytes_.data() + at, 1, n, &*sink_) != n) break;
      at += n;
      accepted_ += n;
    }
    capped_first_ = req::on_reply_bytes(bytes_.data(), 1500, 1, &*capped_);
    capped_second_ = capped_first_ ? req::on_reply_bytes(bytes_.data(), 1, 600, &*capped_) : 0;
    text_ = sink_->body.release();
    w.close();
  }
  void check(const Attempt &a) override {
    size_t total = 0;
    for (size_t n : kChunks) total += n;
    if (!a.met()) {
      EXPECT_EQ(total, accepted_);
    }
    EXPECT_EQ(accepted_ < total, sink_->out_of_memory);
    EXPECT_FALSE(sink_->too_large);
    if (text_) {
      EXPECT_EQ(bytes_.substr(0, accepted_), std::string(text_));
    } else {
      // Only when not even the empty text could be made.
      EXPECT_EQ(0u, accepted_);
      EXPECT_TRUE(a.met() && !a.single());
    }
    std::free(text_);
    text_ = nullptr;
    // The capped sink: 1500 bytes fit, 600 more do not; a refused block ends it earlier.
    if (capped_first_ == 1500) {
      EXPECT_EQ(0u, capped_second_);
      EXPECT_TRUE(capped_->too_large);
      EXPECT_FALSE(capped_->out_of_memory);
      EXPECT_EQ(1500u, capped_->body.size());
    } else {
      EXPECT_EQ(0u, capped_first_);
      EXPECT_TRUE(a.met());
      EXPECT_TRUE(capped_->out_of_memory);
      EXPECT_FALSE(capped_->too_large);
      EXPECT_EQ(0u, capped_->body.size());
    }
  }
  void teardown() override {
    sink_.reset();
    capped_.reset();
  }

 private:
  static constexpr size_t kChunks[] = {700, 700, 1500, 3000};
  std::string bytes_;
  std::optional<req::ReplySink> sink_;
  std::optional<req::ReplySink> capped_;
  size_t accepted_ = 0;
  size_t capped_first_ = 0;
  size_t capped_second_ = 0;
  char *text_ = nullptr;
};

TEST(CurlAllocationSweep, ReplyChunks) {
  ReplyChunks c;
  sweep(c);
}

// An empty reply is handed over as an empty text, or (when even that fails) as no text.
class EmptyReply : public Case {
 public:
  const char *name() const override { return "reply: empty body"; }
  void run(Windows &w) override {
    sink_.reset();
    sink_.emplace();
    w.open();
    text_ = sink_->body.release();
    w.close();
  }
  void check(const Attempt &a) override {
    if (a.met()) {
      EXPECT_EQ(nullptr, text_);
    } else {
      ASSERT_NE(nullptr, text_);
      EXPECT_STREQ("", text_);
    }
    std::free(text_);
    text_ = nullptr;
  }
  void teardown() override { sink_.reset(); }

 private:
  std::optional<req::ReplySink> sink_;
  char *text_ = nullptr;
};

TEST(CurlAllocationSweep, EmptyReply) {
  EmptyReply c;
  sweep(c);
}

#if defined(KVDBX_INFLATE_LIBDEFLATE)

namespace inflate = kvdbx_curl_inflate;

// One gzip member of `text`, made unarmed.
std::string gzip_of(const std::string &text) {
  libdeflate_compressor *c = libdeflate_alloc_compressor(6);
  if (!c) return std::string();
  std::string out(libdeflate_gzip_compress_bound(c, text.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// The allocations that the inflater makes for a body, with nothing refused.
uint64_t inflate_points(const std::string &gz, uint64_t cap) {
  arm(0, FailMode::kOnce);
  inflate::Block block;
  inflate::inflate_gzip(gz.data(), gz.size(), cap, block);
  std::free(block.data);
  return disarm().allocations;
}

// Bodies that inflate in one pass, through a buffer that grows, and not at all (a bomb over
// the cap, a bad CRC); each of them allocates, so a refusal from k on reaches every later one.
class InflateBodies : public Case {
 public:
  InflateBodies() {
    std::string page(200000, ' ');
    for (size_t i = 0; i < page.size(); i++) page[i] = static_cast<char>('a' + i * 7 % 26);
    std::string gz_page = gzip_of(page);
    std::string bad_crc = gz_page;
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 1);
    cases_ = {
        {gz_page, 64 << 20, inflate::Inflated::kOk, page},
        // The last member's trailer announces 2 bytes: the buffer doubles its way up.
        {gz_page + gzip_of("{}"), 64 << 20, inflate::Inflated::kOk, page + "{}"},
        {gzip_of(std::string(4 << 20, '0')), 65536, inflate::Inflated::kTooLarge, ""},
        {bad_crc, 64 << 20, inflate::Inflated::kCorrupt, ""},
    };
  }
  const char *name() const override { return "inflater: whole bodies"; }
  void run(Windows &w) override {
    release();
    w.open();
    for (size_t i = 0; i < kCases; i++) {
      results_[i] = inflate::inflate_gzip(cases_[i].in.data(), cases_[i].in.size(),
                                          cases_[i].cap, blocks_[i]);
    }
    w.close();
  }
  void check(const Attempt &a) override {
    size_t first_oom = kCases;
    size_t ooms = 0;
    for (size_t i = 0; i < kCases; i++) {
      SCOPED_TRACE(i);
      if (results_[i] == inflate::Inflated::kOom) {
        ooms++;
        if (first_oom == kCases) first_oom = i;
        EXPECT_EQ(nullptr, blocks_[i].data);
        continue;
      }
      ASSERT_EQ(static_cast<int>(cases_[i].result), static_cast<int>(results_[i]));
      if (results_[i] != inflate::Inflated::kOk) {
        EXPECT_EQ(nullptr, blocks_[i].data);
        continue;
      }
      ASSERT_NE(nullptr, blocks_[i].data);
      EXPECT_EQ(cases_[i].out, std::string(blocks_[i].data, blocks_[i].size));
    }
    if (!a.met()) {
      EXPECT_EQ(0u, ooms);
    } else if (a.single()) {
      EXPECT_EQ(1u, ooms);
    } else {
      EXPECT_EQ(kCases - first_oom, ooms);
    }
    release();
  }
  void teardown() override { release(); }

 private:
  static constexpr size_t kCases = 4;
  struct Body {
    std::string in;
    uint64_t cap;
    inflate::Inflated result;
    std::string out;
  };
  void release() {
    for (inflate::Block &b : blocks_) {
      std::free(b.data);
      b = inflate::Block{};
    }
  }
  std::vector<Body> cases_;
  inflate::Block blocks_[kCases];
  inflate::Inflated results_[kCases] = {};
};

TEST(CurlAllocationSweep, InflateBodies) {
  InflateBodies c;
  sweep(c);
}

#endif  // KVDBX_INFLATE_LIBDEFLATE

// ---- Creation and release ---------------------------------------------------------------------

class CreateDestroy : public Case {
 public:
  explicit CreateDestroy(bool count_libcurl) : count_libcurl_(count_libcurl) {}
  const char *name() const override {
    return count_libcurl_ ? "kvdbx_io_curl_create/destroy, libcurl's too"
                          : "kvdbx_io_curl_create/destroy";
  }
  void run(Windows &w) override {
    kvdbx_curl_options o = trusting();
    std::memset(&io_, 0x5A, sizeof io_);
    g_count_libcurl = count_libcurl_;
    w.open();
    curl_ = kvdbx_io_curl_create(&o, &io_);
    w.close();
    g_count_libcurl = false;
    // A transport that was handed out works: one exchange, unarmed.
    seen_ = Seen{};
    if (curl_) seen_ = unarmed_get(io_, service().origin() + "/sized?n=0&" + kTokenParam);
    g_count_libcurl = count_libcurl_;
    w.open();
    kvdbx_io_curl_destroy(curl_);
    w.close();
    g_count_libcurl = false;
  }
  void check(const Attempt &a) override {
    if (!curl_) {
      EXPECT_TRUE(a.met()) << "no transport without a refusal";
      kelvaron_io zero{};
      EXPECT_EQ(0, std::memcmp(&zero, &io_, sizeof io_)) << "the record is not zeroed";
      return;
    }
    EXPECT_EQ(static_cast<void *>(curl_), io_.ctx);
    EXPECT_EQ(0, seen_.result) << text_or_null(seen_.error);
    // The service refuses a token left in the URL with 400.
    EXPECT_EQ(200, seen_.status) << text_or_null(seen_.reply);
    EXPECT_EQ("\"\"", text_or_null(seen_.reply));
    EXPECT_FALSE(seen_.error);
  }

 private:
  bool count_libcurl_;
  kelvaron_io io_{};
  kvdbx_curl *curl_ = nullptr;
  Seen seen_;
};

TEST(CurlAllocationSweep, CreateDestroy) {
  REQUIRE_SERVICE();
  CreateDestroy c(false);
  sweep(c);
}

TEST(CurlAllocationSweep, CreateDestroyWithLibcurl) {
  REQUIRE_SERVICE();
  CreateDestroy c(true);
  sweep(c);
}

// ---- Exchanges over an open connection --------------------------------------------------------

// Exchanges over a connection that is open before the run: a failed exchange may have closed
// it (libcurl drops a connection whose transfer was cut short), and the next run then starts
// with an unarmed exchange that opens it again. The transport lives for the whole sweep.
class ExchangeCase : public Case {
 public:
  void setup() override {
    if (!transport_) {
      transport_.emplace(options());
      ASSERT_TRUE(transport_->ok());
      stale_ = true;
    }
    if (stale_) {
      // An empty reply comes in one segment: no wait for the service's delayed second write.
      Seen warm = unarmed_get(transport_->io(), service().origin() + "/sized?n=0");
      ASSERT_EQ(0, warm.result) << text_or_null(warm.error);
      stale_ = false;
    }
  }
  void finish() override { transport_.reset(); }

 protected:
  virtual kvdbx_curl_options options() { return trusting(); }
  const kelvaron_io &io() const { return transport_->io(); }
  // Called with the result of every exchange of a run.
  void exchanged(int result) {
    if (result != 0) stale_ = true;
  }

 private:
  std::optional<Transport> transport_;
  bool stale_ = true;
};

// A POST with the token in the URL, a body and a content type; the service describes what it
// got.
class PostEcho : public ExchangeCase {
 public:
  PostEcho() : url_(service().origin() + "/echo?x=1&" + kTokenParam) {}
  const char *name() const override { return "exchange: POST"; }
  void run(Windows &w) override {
    raw_ = Raw{};
    w.open();
    raw_.result = io().post(io().ctx, url_.c_str(), "{\"k\":\"v\"}", "application/json",
                            &raw_.reply, &raw_.status, &raw_.error);
    w.close();
  }
  void check(const Attempt &a) override {
    Seen s = take(io(), raw_);
    exchanged(s.result);
    if (!a.met()) {
      ASSERT_EQ(0, s.result) << text_or_null(s.error);
      EXPECT_EQ(200, s.status);
      EXPECT_FALSE(s.error);
      ASSERT_TRUE(s.reply);
      reply_size_ = s.reply->size();
      const std::string &r = *s.reply;
      EXPECT_NE(std::string::npos, r.find("\"target\": \"/echo?x=1\"")) << r;
      EXPECT_NE(std::string::npos, r.find("\"authorization\": \"Bearer torture+tok/x=\"")) << r;
      EXPECT_NE(std::string::npos, r.find("\"content_type\": \"application/json\"")) << r;
      EXPECT_NE(std::string::npos, r.find("\"body\": \"{\\\"k\\\":\\\"v\\\"}\"")) << r;
      return;
    }
    expect_failed_exchange(s, a, true);
    if (a.single()) {
      ASSERT_TRUE(s.error);
      EXPECT_TRUE(*s.error == "out of memory for the request" ||
                  *s.error == "out of memory for the reply")
          << *s.error;
    }
  }
  uint64_t expected_points() override {
    return unit_points(url_, "application/json", reply_size_);
  }

 protected:
  std::string url_;
  Raw raw_;
  size_t reply_size_ = 0;
};

TEST(CurlAllocationSweep, PostExchange) {
  REQUIRE_SERVICE();
  PostEcho c;
  sweep(c);
}

// A GET whose reply is empty: a refused empty text leaves the reply NULL, which the contract
// allows (the library reads it as an empty body).
class GetEmpty : public ExchangeCase {
 public:
  GetEmpty() : url_(service().origin() + "/sized?n=0") {}
  const char *name() const override { return "exchange: GET, empty reply"; }
  void run(Windows &w) override {
    raw_ = Raw{};
    w.open();
    raw_.result = io().get(io().ctx, url_.c_str(), &raw_.reply, &raw_.status, &raw_.error);
    w.close();
  }
  void check(const Attempt &a) override {
    Seen s = take(io(), raw_);
    exchanged(s.result);
    if (s.result == 0) {
      EXPECT_EQ(200, s.status);
      EXPECT_FALSE(s.error);
      if (a.met()) {
        EXPECT_FALSE(s.reply) << text_or_null(s.reply);
      } else {
        EXPECT_EQ("\"\"", text_or_null(s.reply));
      }
      return;
    }
    ASSERT_TRUE(a.met());
    expect_failed_exchange(s, a, true);
    if (a.single()) {
      EXPECT_EQ("\"out of memory for the request\"", text_or_null(s.error));
    }
  }
  uint64_t expected_points() override { return unit_points(url_, nullptr, 0); }

 private:
  std::string url_;
  Raw raw_;
};

TEST(CurlAllocationSweep, GetEmptyReply) {
  REQUIRE_SERVICE();
  GetEmpty c;
  sweep(c);
}

// A listing request whose reply (1 MiB, chunked) passes the cap: the body grows block by block
// up to the cap, the exchange fails and the error text is copied.
class OverTheCap : public ExchangeCase {
 public:
  OverTheCap() : url_(service().origin() + "/2/files/get_metadata?" + kTokenParam) {}
  const char *name() const override { return "exchange: reply over the cap"; }
  void run(Windows &w) override {
    raw_ = Raw{};
    w.open();
    raw_.result = io().post(io().ctx, url_.c_str(), "{\"path\":\"/large-chunked\"}",
                            "application/json", &raw_.reply, &raw_.status, &raw_.error);
    w.close();
  }
  void check(const Attempt &a) override {
    Seen s = take(io(), raw_);
    exchanged(s.result);
    expect_failed_exchange(s, a, true);
    if (!a.met()) {
      EXPECT_EQ("\"reply larger than 65536 bytes\"", text_or_null(s.error));
    } else if (a.single() && s.error) {
      EXPECT_TRUE(*s.error == "out of memory for the request" ||
                  *s.error == "out of memory for the reply")
          << *s.error;
    }
  }

 protected:
  kvdbx_curl_options options() override {
    kvdbx_curl_options o = trusting();
    o.max_reply_bytes = 65536;
    return o;
  }

 private:
  std::string url_;
  Raw raw_;
};

TEST(CurlAllocationSweep, ReplyOverTheCap) {
  REQUIRE_SERVICE();
  OverTheCap c;
  sweep(c);
}

// A POST with libcurl's allocations counted too (OpenSSL's still not): a failure inside libcurl
// during an exchange must come back as a failed exchange with one of the transport's texts, or
// be got over with the exchange whole. The reply is empty, so that the service answers in one
// write (see ExchangeCase) and the many runs stay quick; the service refuses the request with
// 400 if the token were still in the URL.
class PostWithLibcurl : public ExchangeCase {
 public:
  PostWithLibcurl() : url_(service().origin() + "/sized?n=0&" + kTokenParam) {}
  const char *name() const override { return "exchange: POST, libcurl's too"; }
  void run(Windows &w) override {
    raw_ = Raw{};
    g_count_libcurl = true;
    w.open();
    raw_.result = io().post(io().ctx, url_.c_str(), "{}", "application/json", &raw_.reply,
                            &raw_.status, &raw_.error);
    w.close();
    g_count_libcurl = false;
  }
  void check(const Attempt &a) override {
    Seen s = take(io(), raw_);
    exchanged(s.result);
    if (!a.met() || s.result == 0) {
      ASSERT_EQ(0, s.result) << text_or_null(s.error);
      EXPECT_EQ(200, s.status);
      EXPECT_FALSE(s.error) << text_or_null(s.error);
      // The empty text, or none when even that could not be made.
      if (!a.met() || s.reply) {
        EXPECT_EQ("\"\"", text_or_null(s.reply));
      }
      return;
    }
    expect_failed_exchange(s, a, false);
  }
  // libcurl's count depends on what the connection has cached.
  bool deterministic() const override { return false; }

  // libcurl's blocks of a run (a connection it opens again, its caches) belong to the handle:
  // the check for live blocks comes after its release, at the end of the sweep.
  bool holds_blocks() const override { return true; }

 private:
  std::string url_;
  Raw raw_;
};

TEST(CurlAllocationSweep, PostExchangeWithLibcurl) {
  REQUIRE_SERVICE();
  PostWithLibcurl c;
  sweep(c);
}

// ---- The library over the transport -----------------------------------------------------------

// Forwards the library's requests to the local service through the curl transport, arming only
// around the transport's callback, and checks that every text the transport hands out comes
// back through the free callback exactly once.
class CountingRoute {
 public:
  explicit CountingRoute(const kelvaron_io &inner) : inner_(inner) {}
  void install() {
    kelvaron_io io{};
    io.ctx = this;
    io.get = on_get;
    io.post = on_post;
    io.free = on_free;
    kvdbx_set_io(&io);
  }
  void set_windows(Windows *w) { windows_ = w; }
  size_t outstanding() const { return live_.size(); }
  int bad_frees() const { return bad_frees_; }
  int exchanges() const { return exchanges_; }

 private:
  std::string route(const char *url) {
    std::string u(url);
    if (u.compare(0, sizeof kRealOrigin - 1, kRealOrigin) == 0) {
      u.replace(0, sizeof kRealOrigin - 1, service().origin());
    } else {
      ADD_FAILURE() << "the library addressed another origin: " << url;
    }
    return u;
  }
  void handed(char **response, char **error) {
    exchanges_++;
    for (char *t : {*response, *error}) {
      if (t && !live_.insert(t).second) bad_frees_++;  // the same block handed out twice
    }
  }
  static int on_post(void *ctx, const char *url, const char *body, const char *content_type,
                     char **response, int64_t *status, char **error) {
    auto *self = static_cast<CountingRoute *>(ctx);
    std::string u = self->route(url);
    if (self->windows_) self->windows_->open();
    int result = self->inner_.post(self->inner_.ctx, u.c_str(), body, content_type, response,
                                   status, error);
    if (self->windows_) self->windows_->close();
    self->handed(response, error);
    return result;
  }
  static int on_get(void *ctx, const char *url, char **response, int64_t *status,
                    char **error) {
    auto *self = static_cast<CountingRoute *>(ctx);
    std::string u = self->route(url);
    if (self->windows_) self->windows_->open();
    int result = self->inner_.get(self->inner_.ctx, u.c_str(), response, status, error);
    if (self->windows_) self->windows_->close();
    self->handed(response, error);
    return result;
  }
  static void on_free(void *ctx, void *text) {
    auto *self = static_cast<CountingRoute *>(ctx);
    if (!text) return;
    if (self->live_.erase(text) != 1) {
      self->bad_frees_++;  // never handed out, or handed back twice: not passed on
      return;
    }
    self->inner_.free(self->inner_.ctx, text);
  }

  kelvaron_io inner_;
  Windows *windows_ = nullptr;
  std::set<void *> live_;
  int bad_frees_ = 0;
  int exchanges_ = 0;
};

// kvdbx_stat of a file, the library's request going out through the transport: the library
// builds the URL with the token, the transport moves it into the header (and, with libdeflate,
// inflates the service's compressed reply), and the library copies the reply and hands the
// transport's texts back.
class LibraryStat : public ExchangeCase {
 public:
  const char *name() const override { return "kvdbx_stat over the transport"; }
  void setup() override {
    ExchangeCase::setup();
    if (::testing::Test::HasFatalFailure()) return;
    route_.emplace(io());
    route_->install();
    kvdbx_set_token(kToken);
  }
  void run(Windows &w) override {
    route_->set_windows(&w);
    size_ = 12345;
    folder_ = -1;
    std::memset(id_, 0, sizeof id_);
    rc_ = kvdbx_stat("/Documents/report.pdf", &size_, &folder_, id_, sizeof id_, nullptr, 0);
    route_->set_windows(nullptr);
  }
  void check(const Attempt &a) override {
    exchanged(rc_);
    EXPECT_EQ(0u, route_->outstanding()) << "texts of the transport not handed back";
    EXPECT_EQ(0, route_->bad_frees()) << "a text handed back twice, or one never handed out";
    std::string message = kvdbx_last_error();
    if (!a.met()) {
      ASSERT_EQ(0, rc_) << message;
      EXPECT_EQ(48213, size_);
      EXPECT_EQ(0, folder_);
      EXPECT_STREQ("id:rEp0rtAAAAAAAAAAAAAAAw", id_);
      EXPECT_EQ(200, kvdbx_last_http_code());
      return;
    }
    EXPECT_EQ(-KVDBX_TRANSPORT, rc_);
    EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
    EXPECT_EQ(0, kvdbx_last_http_code());
    EXPECT_EQ(12345, size_);  // untouched
    if (a.single()) {
      EXPECT_TRUE(message == "out of memory for the request" ||
                  message == "out of memory for the reply")
          << message;
    } else {
      EXPECT_EQ("transport failure", message);  // the error text's copy was refused too
    }
  }
  void teardown() override {
    kvdbx_set_io(nullptr);
    kvdbx_set_token(nullptr);
    route_.reset();
    ExchangeCase::teardown();
  }
  uint64_t expected_points() override {
    // The metadata of the file, as the service sends it (its length, not its content, counts).
    constexpr size_t kReplySize = 400;
    uint64_t points = unit_points(std::string(kRealOrigin) + "/2/files/get_metadata?" +
                                      kTokenParam, "application/json", kReplySize);
#if defined(KVDBX_INFLATE_LIBDEFLATE)
    points += inflate_points(gzip_of(std::string(kReplySize, 'm')), uint64_t{64} << 20);
#endif
    return points;
  }

 private:
  std::optional<CountingRoute> route_;
  int rc_ = 0;
  int64_t size_ = 0;
  int folder_ = 0;
  char id_[64] = {};
};

TEST(CurlAllocationSweep, LibraryStat) {
  REQUIRE_SERVICE();
  LibraryStat c;
  sweep(c);
}

}  // namespace
}  // namespace kvdbx_torture

// ---- Entry point ------------------------------------------------------------------------------

int main(int argc, char **argv) {
  // Before anything else can reach OpenSSL or libcurl.
  kvdbx_torture::quiet_the_libraries();
  // The service is local: no proxy in between, whatever the environment says.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  kvdbx_torture::print_figures(
      "Allocation points failed, per operation of the curl transport", 46,
      ". libcurl's allocations count only where the operation says so; OpenSSL's never do");
  curl_global_cleanup();
  return rc;
}
