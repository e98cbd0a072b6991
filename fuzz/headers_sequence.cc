// Fuzz target: a kvdbx_transport (the record with headers and bytes) whose replies come from the
// input, across operations the input chooses: listing and its next pages, stat, link, the
// current-account check and account, and downloads from an offset into a writer that may refuse.
// Access and refresh credentials are set, so that a rejected token is renewed through the token
// endpoint and the request sent again.
//
// Input: pieces separated by NUL bytes. The first piece is the program: letters, each with an
// optional decimal number after it, run in order (at most 16):
//   L kvdbx_client_list("/Music")        N kvdbx_client_list_next
//   S kvdbx_client_stat                  K kvdbx_client_locator into a buffer of N bytes (256)
//   C kvdbx_client_check                 A kvdbx_client_account into two buffers of N bytes (256)
//   D kvdbx_client_download from byte N (0)
//   W the writer of later downloads refuses a piece once it holds N bytes (none: it takes all)
//   R the refresh credentials are dropped
// Each further piece is one reply, used in order:
//   a line "STATUS[LETTERS]", then, when the piece holds an empty line, header lines
//   "Name: value" (or "Name:value") up to it; the rest is the body, in which a backslash and a
//   '0' stand for a NUL byte;
//   letters: x the exchange fails (exchange returns -1); e an error text is handed over, with a
//            class tag in front when t (transient), o (timeout) or p (permanent) is there too;
//            n no body (NULL); s a download's body goes to the request's writer in pieces of
//            3 bytes; g the transport goes on with the pieces after the writer refused one;
//            c kvdbx_client_cancel is called from inside the exchange.
// When the replies run out, every exchange fails with a transient class tag.
//
// The transport allocates every text, header table and body of a response and frees them all in
// release, so that the sanitizers see any pointer the library keeps into a released response.
// Checked: release is called exactly once after every exchange, with the response that exchange
// filled in; no request URL carries an "authorization" parameter and the token travels only in
// the Authorization header (never towards the token endpoint); a download's writer gets bytes
// only during a reply of 200 without an offset or 206 with one that names its Dropbox-API-Result,
// exactly that reply's body, in order, and nothing after it refused; a download that succeeded
// handed over the whole body; every result, code and class is one that the header documents; a
// 429 whose body names no wait takes the one of its Retry-After header.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "fuzz_support.h"
#include "kvdbx_response_release.h"

namespace {

struct Header {
  std::string name, value;
};

struct Reply {
  int32_t status = 0;
  bool fail = false;
  bool error = false;
  const char *tag = "";
  bool no_body = false;
  bool stream = false;
  bool go_on = false;
  bool cancel = false;
  std::vector<Header> headers;
  std::string body;
};

// What the writer of a download does and has seen.
struct Sink {
  long refuse_at = -1;      // refuses a piece that would take it past this many bytes; -1: never
  bool refused = false;     // it refused a piece of this download
  size_t taken = 0;         // bytes taken during the current download
};

struct Run {
  std::vector<Reply> replies;
  size_t next = 0;
  int exchanges = 0;
  int releases = 0;
  kvdbx_http_response *pending = nullptr;  // filled in by exchange, not yet released
  kvdbx_http_response filled{};            // what exchange put into it
  // The exchange in progress or last made: its reply (null when the replies had run out), its
  // URL, and how many of its body's bytes the writer has taken.
  const Reply *current = nullptr;
  std::string current_url;
  size_t written = 0;
  bool failed_exchange = false;
  // The download in progress.
  bool downloading = false;
  int64_t offset = 0;
  Sink sink;
};

Run *g_run;

constexpr char kApi[] = "https://api.dropboxapi.com/2/";
constexpr char kDownload[] = "https://content.dropboxapi.com/2/files/download";
constexpr char kToken[] = "https://api.dropboxapi.com/oauth2/token";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

char *copy_text(const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  FUZZ_CHECK(copy != nullptr);
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The value of a reply header as the service's reader would find it: the first of that name,
// compared without regard to case; null when absent.
const std::string *reply_header(const Reply &r, const char *name) {
  for (const Header &h : r.headers)
    if (lower(h.name) == lower(name)) return &h.value;
  return nullptr;
}

void check_request(const kvdbx_http_request *req, const kvdbx_http_response *resp) {
  FUZZ_CHECK(req && resp);
  FUZZ_CHECK(req->struct_size == sizeof(kvdbx_http_request) && req->flags == 0);
  FUZZ_CHECK(req->method && std::strcmp(req->method, "POST") == 0);
  FUZZ_CHECK(req->url != nullptr);
  const std::string_view url = req->url;
  // No credential in the URL: the library's URLs carry no parameters at all.
  FUZZ_CHECK(lower(url).find("authorization") == std::string::npos);
  FUZZ_CHECK(url.find('?') == std::string::npos);
  const bool token = url == kToken;
  const bool download = url == kDownload;
  FUZZ_CHECK(token || download || starts_with(url, kApi));
  FUZZ_CHECK((req->body == nullptr) == (req->body_size == 0));
  FUZZ_CHECK(download == (req->write != nullptr));
  FUZZ_CHECK(!download || g_run->downloading);
  FUZZ_CHECK(req->header_count == 0 || req->headers != nullptr);
  int bearers = 0;
  for (size_t i = 0; i < req->header_count; i++) {
    const kvdbx_header &h = req->headers[i];
    FUZZ_CHECK(h.name && h.value);
    // A line break would end the header and begin another.
    for (const char *p = h.value; *p; p++) FUZZ_CHECK(*p != '\r' && *p != '\n');
    if (lower(h.name) != "authorization") continue;
    bearers++;
    FUZZ_CHECK(g_state.access_token != nullptr);
    FUZZ_CHECK(std::string("Bearer ") + g_state.access_token == h.value);
  }
  // The token endpoint gets the refresh form and no access token; the service gets the token.
  FUZZ_CHECK(bearers == (token ? 0 : 1));
  // The response comes zeroed but for its size.
  FUZZ_CHECK(resp->struct_size == sizeof(kvdbx_http_response));
  FUZZ_CHECK(resp->status == 0 && resp->headers == nullptr && resp->header_count == 0);
  FUZZ_CHECK(resp->body == nullptr && resp->body_size == 0 && resp->error == nullptr);
}

int exchange_cb(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
  FUZZ_CHECK(ctx == g_run);
  // The response before was released before this exchange began.
  FUZZ_CHECK(g_run->pending == nullptr && g_run->releases == g_run->exchanges);
  check_request(req, resp);
  g_run->exchanges++;
  g_run->pending = resp;
  g_run->current_url = req->url;
  g_run->written = 0;
  g_run->failed_exchange = true;
  if (g_run->next >= g_run->replies.size()) {
    g_run->current = nullptr;
    resp->error = copy_text(KVDBX_FAILURE_TAG_TRANSIENT "fuzz: no more replies");
    g_run->filled = *resp;
    return -1;
  }
  const Reply &r = g_run->replies[g_run->next++];
  g_run->current = &r;
  if (r.cancel) kvdbx_client_cancel(&g_state);
  resp->status = r.status;
  if (!r.headers.empty()) {
    auto *headers = static_cast<kvdbx_header *>(std::malloc(r.headers.size() * sizeof(kvdbx_header)));
    FUZZ_CHECK(headers != nullptr);
    for (size_t i = 0; i < r.headers.size(); i++)
      headers[i] = {copy_text(r.headers[i].name), copy_text(r.headers[i].value)};
    resp->headers = headers;
    resp->header_count = r.headers.size();
  }
  if (r.error) resp->error = copy_text(std::string(r.tag) + "fuzz: exchange failed");
  int rc = r.fail ? -1 : 0;
  if (r.stream && req->write && !r.no_body) {
    // The status and headers are in place before the first piece.
    g_run->filled = *resp;
    bool refused = false;
    for (size_t at = 0; at < r.body.size(); at += 3) {
      const size_t n = std::min<size_t>(3, r.body.size() - at);
      if (req->write(req->write_ctx, r.body.data() + at, n) != 0) {
        refused = true;
        if (!r.go_on) break;
      }
    }
    if (refused && !r.go_on) rc = -1;
  } else if (!r.no_body) {
    void *body = std::malloc(r.body.size() ? r.body.size() : 1);
    FUZZ_CHECK(body != nullptr);
    if (!r.body.empty()) std::memcpy(body, r.body.data(), r.body.size());
    resp->body = body;
    resp->body_size = r.body.size();
  }
  g_run->filled = *resp;
  g_run->failed_exchange = rc != 0;
  return rc;
}

void release_cb(void *ctx, kvdbx_http_response *resp) {
  FUZZ_CHECK(ctx == g_run);
  // Once, for the response of the exchange just made, as the transport filled it in.
  FUZZ_CHECK(resp != nullptr && resp == g_run->pending);
  const kvdbx_http_response &f = g_run->filled;
  FUZZ_CHECK(resp->struct_size == f.struct_size && resp->status == f.status);
  FUZZ_CHECK(resp->headers == f.headers && resp->header_count == f.header_count);
  FUZZ_CHECK(resp->body == f.body && resp->body_size == f.body_size && resp->error == f.error);
  kvdbx_release_owned_response(resp);
  g_run->pending = nullptr;
  g_run->releases++;
}

int sink_write(void *ctx, const void *data, size_t size) {
  FUZZ_CHECK(ctx == &g_run->sink);
  Sink &sink = g_run->sink;
  FUZZ_CHECK(g_run->downloading && data != nullptr && size > 0);
  // Nothing more once the writer said stop.
  FUZZ_CHECK(!sink.refused);
  // Only during (or right after) a download's success of the right kind, with its metadata.
  const Reply *r = g_run->current;
  FUZZ_CHECK(r != nullptr && g_run->current_url == kDownload);
  FUZZ_CHECK(r->status == (g_run->offset > 0 ? 206 : 200));
  FUZZ_CHECK(reply_header(*r, "Dropbox-API-Result") != nullptr);
  // Exactly that reply's body, in order.
  FUZZ_CHECK(g_run->written + size <= r->body.size());
  FUZZ_CHECK(std::memcmp(r->body.data() + g_run->written, data, size) == 0);
  if (sink.refuse_at >= 0 && sink.taken + size > static_cast<size_t>(sink.refuse_at)) {
    sink.refused = true;
    return 1;
  }
  g_run->written += size;
  sink.taken += size;
  return 0;
}

Reply parse_reply(const std::string &piece) {
  Reply r;
  const size_t nl = piece.find('\n');
  const std::string first = piece.substr(0, nl);
  std::string rest = nl == std::string::npos ? "" : piece.substr(nl + 1);
  r.status = static_cast<int32_t>(std::strtol(first.c_str(), nullptr, 10));
  for (char c : first) {
    r.fail = r.fail || c == 'x';
    r.error = r.error || c == 'e';
    r.no_body = r.no_body || c == 'n';
    r.stream = r.stream || c == 's';
    r.go_on = r.go_on || c == 'g';
    r.cancel = r.cancel || c == 'c';
    if (c == 't') r.tag = KVDBX_FAILURE_TAG_TRANSIENT;
    if (c == 'o') r.tag = KVDBX_FAILURE_TAG_TIMEOUT;
    if (c == 'p') r.tag = KVDBX_FAILURE_TAG_PERMANENT;
  }
  // Header lines come before an empty line; without one, all of the rest is the body.
  size_t end = rest.rfind('\n', 0) == 0 ? 0 : rest.find("\n\n");
  if (end != std::string::npos) {
    std::string lines = rest.substr(0, end);
    rest = rest.substr(end + (end == 0 ? 1 : 2));
    for (size_t at = 0; at <= lines.size() && !lines.empty();) {
      size_t stop = lines.find('\n', at);
      if (stop == std::string::npos) stop = lines.size();
      const std::string line = lines.substr(at, stop - at);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && r.headers.size() < 8) {
        size_t from = colon + 1;
        if (from < line.size() && line[from] == ' ') from++;
        r.headers.push_back({line.substr(0, colon), line.substr(from)});
      }
      at = stop + 1;
    }
  }
  for (size_t i = 0; i < rest.size(); i++) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '0') {
      r.body += '\0';
      i++;
    } else {
      r.body += rest[i];
    }
  }
  return r;
}

long number(const std::string &text, size_t &pos, long fallback) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return fallback;
  long v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (v < 1000000) v = v * 10 + (text[pos] - '0');
    pos++;
  }
  return v;
}

bool documented(int rc) { return rc <= 0 && rc >= -KVDBX_BAD_CONFIG; }

// The whole seconds of a Retry-After value: blanks, digits (0 to 86400), blanks; else -1.
int retry_after_seconds(const std::string &value) {
  size_t i = value.find_first_not_of(" \t");
  if (i == std::string::npos) return -1;
  const size_t digits_end = value.find_first_not_of("0123456789", i);
  const std::string digits = value.substr(i, digits_end - i);
  if (digits.empty()) return -1;
  if (digits_end != std::string::npos &&
      value.find_first_not_of(" \t", digits_end) != std::string::npos)
    return -1;
  // Leading zeros are digits like any other: "0005" is five seconds.
  const size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - significant > 6) return -1;
  const long seconds = std::strtol(digits.c_str() + significant, nullptr, 10);
  return seconds <= 86400 ? static_cast<int>(seconds) : -1;
}

// After every operation: each exchange released, and what the client records in range.
void check_after(int rc) {
  FUZZ_CHECK(documented(rc));
  FUZZ_CHECK(g_run->pending == nullptr && g_run->releases == g_run->exchanges);
  const int code = kvdbx_client_last_code(&g_state);
  FUZZ_CHECK(code >= KVDBX_OK && code <= KVDBX_BAD_CONFIG);
  const int failure = kvdbx_client_failure_class(&g_state);
  FUZZ_CHECK(failure >= KVDBX_FAILURE_NONE && failure <= KVDBX_FAILURE_UNCLASSIFIED);
  if (rc != 0) FUZZ_CHECK(rc == -code);
  const int wait = kvdbx_client_retry_after_s(&g_state);
  const int given = kvdbx_client_retry_after_given(&g_state);
  FUZZ_CHECK(wait >= 0 && wait <= 86400 && (given == 0 || given == 1));
  // A rate limit from the last reply, whose body names no wait: the header's wait, when it
  // reads as one.
  const Reply *r = g_run->current;
  if (rc == -KVDBX_RATE_LIMITED && r && r->status == 429 && !g_run->failed_exchange &&
      g_run->current_url != kToken && r->body.find("retry_after") == std::string::npos) {
    const std::string *value = reply_header(*r, "Retry-After");
    const int seconds = value ? retry_after_seconds(*value) : -1;
    FUZZ_CHECK(given == (seconds >= 0 ? 1 : 0));
    if (seconds >= 0) FUZZ_CHECK(wait == seconds);
  }
  FUZZ_CHECK(kvdbx_client_last_error(&g_state) != nullptr);
}

int run_download(int64_t offset) {
  g_run->downloading = true;
  g_run->offset = offset;
  g_run->sink.refused = false;
  g_run->sink.taken = 0;
  const int rc = kvdbx_client_download(&g_state, "/Music/song.mp3", offset, sink_write,
                                       &g_run->sink);
  g_run->downloading = false;
  if (rc == 0) {
    // The whole body of the last reply went to the writer, which took it all.
    const Reply *r = g_run->current;
    FUZZ_CHECK(r != nullptr && g_run->current_url == kDownload && !g_run->sink.refused);
    FUZZ_CHECK(r->status == (offset > 0 ? 206 : 200));
    const std::string *result = reply_header(*r, "Dropbox-API-Result");
    FUZZ_CHECK(result != nullptr);
    FUZZ_CHECK(g_run->written == (r->no_body ? 0 : r->body.size()));
    // The stat accessors describe that file: its rev, when it has one of a form the library
    // keeps, is the one of the result header.
    const char *rev = kvdbx_client_stat_rev(&g_state);
    FUZZ_CHECK(rev != nullptr);
    if (*rev) {
      kvdbx_fuzz::Parsed doc(result->c_str());
      yyjson_val *given = yyjson_obj_get(doc.root(), "rev");
      FUZZ_CHECK(yyjson_is_str(given) && std::strcmp(yyjson_get_str(given), rev) == 0);
    }
  }
  if (g_run->sink.refused) FUZZ_CHECK(rc == -KVDBX_CANCELLED);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  std::vector<std::string> pieces = kvdbx_fuzz::split_at_nul(data, size, 64);
  Run run;
  for (size_t i = 1; i < pieces.size(); i++) run.replies.push_back(parse_reply(pieces[i]));
  g_run = &run;
  kvdbx_transport t{};
  t.struct_size = sizeof t;
  t.ctx = &run;
  t.exchange = exchange_cb;
  t.release = release_cb;
  FUZZ_CHECK(kvdbx_client_set_transport(&g_state, &t) == 1);
  kvdbx_client_set_token(&g_state, "sl.u.fuzz-access-token");
  kvdbx_client_set_refresh(&g_state, "fuzz-refresh-token", "fuzz-app-key");

  const std::string &program = pieces[0];
  int ops = 0;
  for (size_t pos = 0; pos < program.size() && ops < 16;) {
    const char op = program[pos++];
    const long n = number(program, pos, -1);
    int rc = 0;
    switch (op) {
      case 'L': rc = kvdbx_client_list(&g_state, "/Music"); break;
      case 'N': {
        rc = kvdbx_client_list_next(&g_state);
        FUZZ_CHECK(rc == 1 || documented(rc));
        if (rc == 1) rc = 0;
        break;
      }
      case 'S': {
        int64_t item_size = -7;
        int is_folder = -7;
        char id[64];
        char display[300];
        rc = kvdbx_client_stat(&g_state, "Music/song.mp3", &item_size, &is_folder, id, sizeof id,
                               display, sizeof display);
        if (rc == 0) {
          FUZZ_CHECK(is_folder == 0 || is_folder == 1);
          FUZZ_CHECK(std::strlen(id) < sizeof id && std::strlen(display) < sizeof display);
        }
        break;
      }
      case 'K': {
        const long buf_size = n >= 1 ? 1 + (n - 1) % 8192 : 256;
        // One byte more than the library is told of, which it must leave alone.
        std::vector<char> link(static_cast<size_t>(buf_size) + 1, 'x');
        rc = kvdbx_client_locator(&g_state, "id:a4ayc_80_OEAAAAAAAAAYa", link.data(),
                                  link.size() - 1);
        FUZZ_CHECK(std::memchr(link.data(), '\0', link.size() - 1) != nullptr);
        FUZZ_CHECK(link.back() == 'x');
        if (rc != 0) FUZZ_CHECK(link[0] == '\0');
        break;
      }
      case 'C': rc = kvdbx_client_check(&g_state); break;
      case 'A': {
        const size_t buf_size = n >= 0 ? static_cast<size_t>(n % 1024) : 256;
        std::vector<char> name(buf_size + 1, 'x'), email(buf_size + 1, 'x');
        rc = kvdbx_client_account(&g_state, name.data(), buf_size, email.data(), buf_size);
        FUZZ_CHECK(name.back() == 'x' && email.back() == 'x');
        if (buf_size > 0) {
          FUZZ_CHECK(std::strlen(name.data()) < buf_size && std::strlen(email.data()) < buf_size);
          if (rc != 0) FUZZ_CHECK(name[0] == '\0' && email[0] == '\0');
        }
        break;
      }
      case 'D': rc = run_download(n > 0 ? n : 0); break;
      case 'W': run.sink.refuse_at = n; continue;
      case 'R': kvdbx_client_set_refresh(&g_state, nullptr, nullptr); continue;
      default: continue;
    }
    ops++;
    check_after(rc);
  }
  kvdbx_fuzz::check_items_document();
  kvdbx_fuzz::check_accessors();

  FUZZ_CHECK(kvdbx_client_set_transport(&g_state, nullptr) == 0);
  FUZZ_CHECK(run.pending == nullptr && run.releases == run.exchanges);
  g_run = nullptr;
  kvdbx_fuzz::reset_client();
  return 0;
}
